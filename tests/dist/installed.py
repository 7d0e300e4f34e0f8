"""What an install lays out, and a run of the installed server: shared by the
install and package tests."""

import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../testing"))
from ports import free_port  # noqa: E402

SKIP = 77

SITE = ["DOCS/ABOUT.TXT", "DOCS/GOPHER.TXT", "DOCS/INDEX.GOP", "DOCS/NOTES/INDEX.GOP",
        "DOCS/NOTES/OPLOG.TXT", "DOCS/SEARCH.TXT", "GOPHPROG.DAT", "INDEX.GOP"]


def arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    args = parser.parse_args()
    args.source = os.path.abspath(args.source)
    args.build = os.path.abspath(args.build)
    return args


def has_qbsite(build):
    return os.path.exists(os.path.join(build, "bin", "qbsite"))


def has_qbfind(build):
    return os.path.exists(os.path.join(build, "bin", "qbfind"))


def has_qbweb(build):
    return os.path.exists(os.path.join(build, "bin", "qbweb"))


def expected_files(prefix, sysconf, qbsite, qbfind, man_suffix="", qbweb=False):
    """Every file (not folder) of the tree, as absolute paths; the package's
    man pages end in .gz."""
    files = ["bin/quillbank", "bin/qbshell", "share/man/man8/quillbank.8" + man_suffix,
             "share/man/man1/qbshell.1" + man_suffix, "share/doc/quillbank/README.md",
             "share/doc/quillbank/guide.md",
             "lib/systemd/system/quillbank.service", "lib/systemd/system/quillbank.socket",
             "lib/systemd/system/quillbank@.service", "lib/systemd/system/quillbank-one.socket",
             "lib/sysusers.d/quillbank.conf"]
    files += ["share/doc/quillbank/examples/site/" + f for f in SITE]
    if qbsite:
        files += ["bin/qbsite", "share/man/man1/qbsite.1" + man_suffix]
    if qbfind:
        files += ["bin/qbfind", "share/man/man1/qbfind.1" + man_suffix]
    if qbweb:
        files += ["bin/qbweb", "share/man/man1/qbweb.1" + man_suffix,
                  "lib/systemd/system/qbweb.service"]
    paths = {prefix + "/" + f for f in files}
    paths.add(sysconf + "/logrotate.d/quillbank")
    return paths


def unit_settings(text):
    """The Key=value lines of a unit file, a key given more than once kept as a list."""
    settings = {}
    for line in text.splitlines():
        line = line.strip()
        if "=" in line and not line.startswith(("#", "[")):
            key, value = line.split("=", 1)
            settings.setdefault(key, []).append(value)
    return settings


def skip_without(*tools):
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        print("skipped: " + ", ".join(missing) + " not found")
        sys.exit(SKIP)


def fail(what):
    print("FAILED: " + what)
    sys.exit(1)


def request(server, port, line, deadline):
    while True:
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            break
        except OSError:
            if server.poll() is not None:
                fail("the installed server ended with %d: %s" %
                     (server.returncode, server.stderr.read().decode(errors="replace")))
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


def terminate(server):
    """SIGTERM, and a kill if it has not stopped within 30 s: its output
    (out, err) and whether it stopped by itself."""
    server.send_signal(signal.SIGTERM)
    try:
        out, err = server.communicate(timeout=30)
        return out, err, True
    except subprocess.TimeoutExpired:
        server.kill()
        out, err = server.communicate()
        return out, err, False


def serve_example_site(root, prefix, site, settings=None, activated=False):
    """The server installed under root+prefix, started in `site`, a copy of
    the installed example site, with nothing of the build tree in reach,
    serves the site and runs its search (so it finds qbshell beside itself
    and still carries its driver image), then stops on SIGTERM with status 0.
    `settings` are environment variables in place of MYIP=127.0.0.1.
    `activated`: as a socket unit starts it, with no port argument and the
    listening socket handed over by systemd-socket-activate."""
    shutil.copytree(root + prefix + "/share/doc/quillbank/examples/site", site)
    port = free_port()
    env = {"PATH": "/usr/bin:/bin", "HOME": os.path.dirname(site)}
    env.update(settings if settings is not None else {"MYIP": "127.0.0.1"})
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    command = [root + prefix + "/bin/quillbank"]
    if activated:
        # It hands the started program only the variables it is given.
        command = ["systemd-socket-activate", "-l", "127.0.0.1:%d" % port] + \
            ["--setenv=%s=%s" % item for item in env.items()] + command
    else:
        command.append(str(port))
    server = subprocess.Popen(command, cwd=site, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 30
        menu = request(server, port, b"", deadline)
        if b"7Q:\\QBFIND" not in menu:
            fail("the start menu is not the example site's: %r" % menu[:200])
        found = request(server, port, b"7Q:\\QBFIND\tgopher", deadline)
        if b"\t0DOCS\\" not in found or not found.endswith(b".\r\n"):
            fail("the search gave no result menu: %r" % found[:300])
    finally:
        _, err, stopped = terminate(server)
        if not stopped:
            fail("the installed server did not stop on SIGTERM")
    if server.returncode != 0:
        fail("the installed server exited with %d: %s" % (server.returncode, err.decode()))
