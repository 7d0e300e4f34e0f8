#!/usr/bin/env python3
"""`cmake --install` into a temporary DESTDIR lays out exactly the expected tree
for a /usr prefix (configuration in /etc) and for another prefix (its own
etc), with units that name the installed server; the installed server, plain
or stripped, then serves the installed example site from a folder of its
own, search included."""

import os
import shutil
import stat
import subprocess
import tempfile

import installed

# prefix, where its configuration goes, whether the install strips
INSTALLS = [("/usr", "/etc", False), ("/opt/quillbank", "/opt/quillbank/etc", True)]


def install(build, destdir, prefix, strip):
    env = dict(os.environ, DESTDIR=destdir)
    command = ["cmake", "--install", build, "--prefix", prefix] + (["--strip"] if strip else [])
    run = subprocess.run(command, env=env, capture_output=True, text=True, timeout=60)
    if run.returncode != 0:
        installed.fail("cmake --install --prefix %s: %s" % (prefix, run.stdout + run.stderr))


def files_under(root):
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            found.add("/" + os.path.relpath(os.path.join(folder, name), root))
    return found


def check_tree(build, destdir, prefix, sysconf):
    want = installed.expected_files(prefix, sysconf, installed.has_qbsite(build),
                                     installed.has_qbfind(build),
                                     qbweb=installed.has_qbweb(build))
    got = files_under(destdir)
    if got != want:
        installed.fail("prefix %s: missing %s, not expected %s" %
                       (prefix, sorted(want - got), sorted(got - want)))
    executables = [p for p in want if "/bin/" in p]
    for path in executables:
        if not os.stat(destdir + path).st_mode & stat.S_IXOTH:
            installed.fail(path + " is not executable")

    unitdir = destdir + prefix + "/lib/systemd/system"
    with open(unitdir + "/quillbank.service") as f:
        service = f.read()
    if installed.unit_settings(service).get("ExecStart") != [prefix + "/bin/quillbank"]:
        installed.fail("prefix %s: the service does not start its quillbank" % prefix)
    verify_units(unitdir, destdir, service)
    if installed.has_qbweb(build):
        with open(unitdir + "/qbweb.service") as f:
            web = f.read()
        start = installed.unit_settings(web).get("ExecStart", [""])[0].split()
        if start[:1] != [prefix + "/bin/qbweb"]:
            installed.fail("prefix %s: qbweb.service does not start its qbweb" % prefix)
        verify_web_unit(destdir, web)


UNITS = ["quillbank.socket", "quillbank@.service", "quillbank-one.socket", "quillbank.service"]


def verify_units(unitdir, destdir, service):
    """systemd's own parser accepts every unit (the programs' paths made to
    exist)."""
    if shutil.which("systemd-analyze") is None:
        print("systemd-analyze not found: the units are not verified")
        return
    with tempfile.TemporaryDirectory() as copy:
        for name in UNITS:
            with open(os.path.join(unitdir, name)) as f:
                text = f.read()
            if name.endswith(".service"):
                text = text.replace("ExecStart=", "ExecStart=" + destdir)
            with open(os.path.join(copy, name), "w") as f:
                f.write(text)
        run = subprocess.run(["systemd-analyze", "verify", "--man=no"] +
                             [os.path.join(copy, name) for name in UNITS],
                             capture_output=True, text=True, timeout=60)
        if run.returncode != 0 or run.stderr.strip():
            installed.fail("systemd-analyze verify: " + run.stdout + run.stderr)


def verify_web_unit(destdir, service):
    if shutil.which("systemd-analyze") is None:
        return
    with tempfile.TemporaryDirectory() as copy:
        path = os.path.join(copy, "qbweb.service")
        with open(path, "w") as f:
            f.write(service.replace("ExecStart=", "ExecStart=" + destdir))
        run = subprocess.run(["systemd-analyze", "verify", "--man=no", path],
                             capture_output=True, text=True, timeout=60)
        if run.returncode != 0 or run.stderr.strip():
            installed.fail("systemd-analyze verify qbweb.service: " + run.stdout + run.stderr)


def main():
    args = installed.arguments()
    for prefix, sysconf, strip in INSTALLS:
        with tempfile.TemporaryDirectory() as work:
            destdir = os.path.join(work, "root")
            install(args.build, destdir, prefix, strip)
            check_tree(args.build, destdir, prefix, sysconf)
            installed.serve_example_site(destdir, prefix, os.path.join(work, "site"))
    print("install: tree, units and the installed server are right")


if __name__ == "__main__":
    main()
