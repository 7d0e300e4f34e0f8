#!/usr/bin/env python3
"""The Debian package of this build: its name, control data (dependencies
worked out from the binaries), contents under /usr and /etc owned by root,
its conffile and user creation, units that serve /srv/gopher as gopher on
port 70, and the packaged server (stripped, its driver image appended
again) serving with the environment its unit gives it; qbweb, where it is
built, in a package of its own."""

import glob
import os
import re
import shutil
import subprocess
import tempfile

import installed


def run(command, cwd=None):
    done = subprocess.run(command, cwd=cwd, capture_output=True, text=True, timeout=600)
    if done.returncode != 0:
        installed.fail(" ".join(command) + ": " + done.stdout + done.stderr)
    return done.stdout


def check_control(deb, arch):
    fields = {}
    for name in ("Package", "Version", "Architecture", "Depends", "Maintainer", "Description"):
        fields[name] = run(["dpkg-deb", "-f", deb, name]).strip()
    if fields["Package"] != "quillbank" or fields["Architecture"] != arch:
        installed.fail("package and architecture: %r" % fields)
    if not re.fullmatch(r"\d+\.\d+", fields["Version"]):
        installed.fail("version %r" % fields["Version"])
    if os.path.basename(deb) != "quillbank_%s_%s.deb" % (fields["Version"], arch):
        installed.fail("file name " + os.path.basename(deb))
    depends = {d.split()[0] for d in fields["Depends"].split(",") if d.strip()}
    if "libc6" not in depends:  # the C++ runtime is linked in
        installed.fail("dependencies not from the binaries: " + fields["Depends"])
    if not fields["Maintainer"] or not fields["Description"]:
        installed.fail("no maintainer or description")


def check_contents(deb, build):
    files = set()
    for line in run(["dpkg-deb", "-c", deb]).splitlines():
        mode, owner, _, _, _, path = line.split(None, 5)
        if owner != "root/root":
            installed.fail("%s is owned by %s" % (path, owner))
        if not mode.startswith("d"):
            files.add(path[1:])
    want = installed.expected_files("/usr", "/etc", installed.has_qbsite(build),
                                     installed.has_qbfind(build), ".gz")
    if files != want:
        installed.fail("missing %s, not expected %s" % (sorted(want - files), sorted(files - want)))


def check_web_package(deb, server_deb, arch, version):
    """qbweb is a package of its own, so that the server's does not bring in
    the HTTP library and the TLS library beneath it."""
    if os.path.basename(deb) != "quillbank-web_%s_%s.deb" % (version, arch):
        installed.fail("file name " + os.path.basename(deb))
    depends = run(["dpkg-deb", "-f", deb, "Depends"])
    if "libmicrohttpd" not in depends:
        installed.fail("quillbank-web does not depend on its HTTP library: " + depends)
    if "libmicrohttpd" in run(["dpkg-deb", "-f", server_deb, "Depends"]):
        installed.fail("the server's package depends on qbweb's HTTP library")
    files = {line.split(None, 5)[5][1:] for line in run(["dpkg-deb", "-c", deb]).splitlines()
             if not line.startswith("d")}
    want = {"/usr/bin/qbweb", "/usr/share/man/man1/qbweb.1.gz",
            "/usr/lib/systemd/system/qbweb.service"}
    if files != want:
        installed.fail("quillbank-web: missing %s, not expected %s" %
                       (sorted(want - files), sorted(files - want)))
    if run(["dpkg-deb", "-f", deb, "Description"]).startswith("Gopher server"):
        installed.fail("quillbank-web has the server's description")


def check_scripts(deb, work):
    control = os.path.join(work, "control")
    run(["dpkg-deb", "-e", deb, control])
    with open(os.path.join(control, "conffiles")) as f:
        if f.read().split() != ["/etc/logrotate.d/quillbank"]:
            installed.fail("conffiles")
    postinst = os.path.join(control, "postinst")
    with open(postinst) as f:
        if "systemd-sysusers quillbank.conf" not in f.read():
            installed.fail("postinst does not create the user from its sysusers.d entry")
    if not os.access(postinst, os.X_OK):
        installed.fail("postinst is not executable")


def check_units(deb, work):
    """Returns the service's settings."""
    root = os.path.join(work, "root")
    run(["dpkg-deb", "-x", deb, root])
    units = os.path.join(root, "usr/lib/systemd/system")
    with open(os.path.join(units, "quillbank.service")) as f:
        service = installed.unit_settings(f.read())
    wanted = {"ExecStart": ["/usr/bin/quillbank"], "WorkingDirectory": ["/srv/gopher"],
              "User": ["gopher"], "StandardInput": ["null"], "Restart": ["on-failure"],
              "CapabilityBoundingSet": [""], "AmbientCapabilities": [""]}
    for key, value in wanted.items():
        if service.get(key) != value:
            installed.fail("service %s=%s, not %s" % (key, service.get(key), value))
    if "QB_DRIVE_C=/srv/gopher" not in service.get("Environment", []):
        installed.fail("the service does not serve /srv/gopher as drive C")
    check_sockets(units, service)
    with open(os.path.join(root, "usr/lib/sysusers.d/quillbank.conf")) as f:
        if not re.search(r"^u\s+gopher\s", f.read(), re.M):
            installed.fail("no gopher user in the sysusers.d entry")
    return service


# What confines a server: the per-connection template has it as the
# one-server unit has it.
CONFINEMENT = ("User", "Group", "StandardInput", "CapabilityBoundingSet", "AmbientCapabilities",
               "NoNewPrivileges", "PrivateTmp", "ProtectSystem", "ProtectHome", "WorkingDirectory",
               "ExecStart", "LogsDirectory", "TimeoutStopSec")


def check_sockets(units, service):
    """quillbank.socket starts a server per connection, with a cap, on port
    70; quillbank-one.socket, the one-server way, starts quillbank.service."""
    def settings(name):
        with open(os.path.join(units, name)) as f:
            return installed.unit_settings(f.read())
    per_connection, one = settings("quillbank.socket"), settings("quillbank-one.socket")
    template = settings("quillbank@.service")
    for name, sock in (("quillbank.socket", per_connection), ("quillbank-one.socket", one)):
        if not any(v.endswith(":70") for v in sock.get("ListenStream", [])):
            installed.fail("%s does not bind port 70: %s" % (name, sock.get("ListenStream")))
    if per_connection.get("Accept") != ["yes"] or not per_connection.get("MaxConnections"):
        installed.fail("quillbank.socket is not a capped server per connection: %r" % per_connection)
    if one.get("Accept") != ["no"] or one.get("Service") != ["quillbank.service"]:
        installed.fail("quillbank-one.socket does not start the one server: %r" % one)
    if service.get("Requires") != ["quillbank-one.socket"]:
        installed.fail("quillbank.service needs %s" % service.get("Requires"))
    for key in CONFINEMENT + tuple(k for k in service if k.startswith(("Protect", "Private",
                                                                       "Restrict", "System"))):
        if template.get(key) != service.get(key):
            installed.fail("quillbank@.service %s=%s, the service has %s" %
                           (key, template.get(key), service.get(key)))
    # Drive Q, the results folder, is made in each instance's private /tmp.
    if template.get("PrivateTmp") != ["yes"]:
        installed.fail("instances do not keep their search results apart")
    for name in ("QB_INDEX", "QB_EXTENSIONS"):
        if not any(v.startswith(name + "=") for v in template.get("Environment", [])):
            installed.fail("quillbank@.service does not set %s as the service does" % name)
    if "Restart" in template:
        installed.fail("an instance of one connection must not be restarted")


def serve_as_the_unit(service, work):
    """The packaged server with the environment its unit gives it, on a
    socket handed over as its socket unit would (where systemd-socket-activate
    is there), the unit's folders moved into `work`; it logs in the log
    folder, not in the tree."""
    places = {"/srv/gopher": os.path.join(work, "site"),
              "/var/log/quillbank": os.path.join(work, "log"),
              "/var/lib/quillbank/SITE.IDX": os.path.join(work, "state", "SITE.IDX")}
    os.mkdir(places["/var/log/quillbank"])  # the unit's LogsDirectory
    os.mkdir(os.path.join(work, "state"))  # and its StateDirectory
    settings = {}
    for assignment in service.get("Environment", []):
        name, value = assignment.replace("\\\\", "\\").split("=", 1)
        settings[name] = places.get(value, value)
    settings["MYIP"] = "127.0.0.1"  # a test listens on the loopback only
    if service["WorkingDirectory"] != ["/srv/gopher"]:
        installed.fail("the unit does not start the server in /srv/gopher")
    activated = shutil.which("systemd-socket-activate") is not None
    if not activated:
        print("systemd-socket-activate not found: the unit's server binds its own socket")
    installed.serve_example_site(os.path.join(work, "root"), "/usr", places["/srv/gopher"],
                                 settings, activated)
    if not os.path.exists(places["/var/lib/quillbank/SITE.IDX"]):
        installed.fail("the unit's search keeps no index in its state folder")
    if os.path.exists(os.path.join(places["/srv/gopher"], "QBANKLOG.LOG")):
        installed.fail("the unit's server writes its log into the served tree")
    with open(os.path.join(places["/var/log/quillbank"], "QBANKLOG.LOG"), "rb") as f:
        if not f.read().endswith(b'"Server stopped"\r\n'):
            installed.fail("the unit's log does not end with the server's stop")


def main():
    args = installed.arguments()
    installed.skip_without("cpack", "dpkg-deb", "dpkg-shlibdeps", "dpkg")
    arch = run(["dpkg", "--print-architecture"]).strip()
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "out")
        run(["cpack", "-G", "DEB", "--config", os.path.join(args.build, "CPackConfig.cmake"),
             "-B", out], cwd=args.build)
        debs = sorted(glob.glob(os.path.join(out, "*.deb")))
        web = [d for d in debs if os.path.basename(d).startswith("quillbank-web_")]
        server = [d for d in debs if d not in web]
        if len(server) != 1 or len(web) != (1 if installed.has_qbweb(args.build) else 0):
            installed.fail("cpack made %s" % debs)
        check_control(server[0], arch)
        check_contents(server[0], args.build)
        if web:
            version = run(["dpkg-deb", "-f", server[0], "Version"]).strip()
            check_web_package(web[0], server[0], arch, version)
        check_scripts(server[0], work)
        service = check_units(server[0], work)
        serve_as_the_unit(service, work)
    print("deb: name, control data, contents, scripts and units are right")


if __name__ == "__main__":
    main()
