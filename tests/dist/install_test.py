#!/usr/bin/env python3
"""`cmake --install` into a temporary DESTDIR lays out exactly the expected tree
for a /usr prefix (configuration in /etc) and for another prefix (its own etc),
with units that name the installed server; the installed server then serves
the installed example site from a folder of its own, search included."""

import os
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time

import layout

PREFIXES = [("/usr", "/etc"), ("/opt/quillbank", "/opt/quillbank/etc")]


def fail(what):
    print("FAILED: " + what)
    sys.exit(1)


def install(build, destdir, prefix):
    env = dict(os.environ, DESTDIR=destdir)
    run = subprocess.run(["cmake", "--install", build, "--prefix", prefix], env=env,
                         capture_output=True, text=True, timeout=60)
    if run.returncode != 0:
        fail("cmake --install --prefix %s: %s" % (prefix, run.stdout + run.stderr))


def files_under(root):
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            found.add("/" + os.path.relpath(os.path.join(folder, name), root))
    return found


def check_tree(build, destdir, prefix, sysconf):
    want = layout.expected_files(prefix, sysconf, layout.has_qbsite(build))
    got = files_under(destdir)
    if got != want:
        fail("prefix %s: missing %s, not expected %s" %
             (prefix, sorted(want - got), sorted(got - want)))
    executables = [p for p in want if "/bin/" in p] + \
        [prefix + "/share/doc/quillbank/examples/site/SEARCH/FIND.BAT"]
    for path in executables:
        if not os.stat(destdir + path).st_mode & stat.S_IXOTH:
            fail(path + " is not executable")

    unitdir = destdir + prefix + "/lib/systemd/system"
    with open(unitdir + "/quillbank.service") as f:
        service = f.read()
    if layout.unit_settings(service).get("ExecStart") != [prefix + "/bin/quillbank"]:
        fail("prefix %s: the service does not start %s/bin/quillbank" % (prefix, prefix))
    verify_units(unitdir, destdir, service)


def verify_units(unitdir, destdir, service):
    """systemd's own parser accepts both units (the server path made to exist)."""
    if shutil.which("systemd-analyze") is None:
        print("systemd-analyze not found: the units are not verified")
        return
    with tempfile.TemporaryDirectory() as copy:
        with open(os.path.join(copy, "quillbank.service"), "w") as f:
            f.write(service.replace("ExecStart=", "ExecStart=" + destdir))
        shutil.copy(os.path.join(unitdir, "quillbank.socket"), copy)
        run = subprocess.run(["systemd-analyze", "verify", "--man=no",
                              os.path.join(copy, "quillbank.socket"),
                              os.path.join(copy, "quillbank.service")],
                             capture_output=True, text=True, timeout=60)
        if run.returncode != 0 or run.stderr.strip():
            fail("systemd-analyze verify: " + run.stdout + run.stderr)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(port, line, deadline):
    while True:
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            break
        except OSError:
            if time.monotonic() > deadline:
                fail("the installed server never listened on port %d" % port)
            time.sleep(0.2)
    with s:
        s.settimeout(30)
        s.sendall(line + b"\r\n")
        reply = b""
        while chunk := s.recv(65536):
            reply += chunk
        return reply


def serve_installed(destdir, prefix, work):
    """The installed server, started from the site's folder with nothing of the
    build tree in reach, finds its interpreter next to it and runs the search."""
    site = os.path.join(work, "site")
    shutil.copytree(destdir + prefix + "/share/doc/quillbank/examples/site", site)
    port = free_port()
    env = {"MYIP": "127.0.0.1", "PATH": "/usr/bin:/bin", "HOME": work}
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    server = subprocess.Popen([destdir + prefix + "/bin/quillbank", str(port)], cwd=site, env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 30
        menu = request(port, b"", deadline)
        if b"7C:\\SEARCH\\FIND.BAT" not in menu:
            fail("the start menu is not the example site's: %r" % menu[:200])
        found = request(port, b"7C:\\SEARCH\\FIND.BAT\tgopher", deadline)
        if b"0C:\\DOCS\\" not in found or not found.endswith(b".\r\n"):
            fail("the search gave no result menu: %r" % found[:300])
    finally:
        server.send_signal(signal.SIGTERM)
        try:
            _, err = server.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            server.kill()
            _, err = server.communicate()
            fail("the installed server did not stop on SIGTERM")
    if server.returncode != 0:
        fail("the installed server exited with %d: %s" % (server.returncode, err.decode()))


def main():
    args = layout.arguments()
    for prefix, sysconf in PREFIXES:
        with tempfile.TemporaryDirectory() as work:
            destdir = os.path.join(work, "root")
            install(args.build, destdir, prefix)
            check_tree(args.build, destdir, prefix, sysconf)
            if prefix == "/usr":
                serve_installed(destdir, prefix, work)
    print("install: tree, units and the installed server are right")


if __name__ == "__main__":
    main()
