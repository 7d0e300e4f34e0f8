#!/usr/bin/env python3
"""Today's clients against the real server on a copy of the example site.

    tests/clients/clients_test.py --build DIR GROUP

extensions: with QB_EXTENSIONS=all, curl fetches an image byte for byte, the
page of a URL: link and robots.txt; with the default it gets nothing for
the image, as ever.
tls: a TLS client (curl gophers://) is closed at once, whatever the
setting, and the log says why.
ipv6: the server started by systemd-socket-activate on [::] serves curl
over IPv6 and IPv4.
umn: the UMN client, as it starts, shows the start menu.

Exits 77, with a line that says why, when a program the group needs is
missing. Talks to 127.0.0.1 and ::1 only; every wait is bounded; exit code
0 when every check holds.
"""

import argparse
import os
import pty
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../testing"))
from ports import free_port  # noqa: E402
from server import Process, server_env  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
BUILD = os.path.join(SOURCE, "build")
SKIP = 77


def need(program):
    if shutil.which(program) is None:
        print("%s is not installed: this group is not tested" % program)
        sys.exit(SKIP)


def curl(url, timeout=20):
    """What curl received, and its exit code."""
    r = subprocess.run(["curl", "-s", "--max-time", str(timeout), url], capture_output=True,
                       timeout=timeout + 10)
    return r.stdout, r.returncode


class Server(Process):
    """The server of the build on a copy of the example site; `command` goes
    in front of it (a socket activator)."""

    def __init__(self, site, port, env=None, command=()):
        self.env = server_env(site, {"QB_DRIVE_C": site, "MYIP": "127.0.0.1"})
        self.env.update(env or {})
        args = list(command)
        if command:  # the activator hands the server only what -E names
            args += ["-E%s=%s" % kv for kv in self.env.items()]
        args += [os.path.join(BUILD, "bin", "quillbank"), str(port)]
        super().__init__(args, site, self.env)

    def wait_for(self, text, timeout=15):
        if not super().wait_for(text, timeout):
            raise AssertionError("no %r from the server:\n%s" %
                                 (text, self.out.decode(errors="replace")))


class SiteCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qbclients.")
        self.site = os.path.join(self.dir, "site")
        shutil.copytree(os.path.join(SOURCE, "examples", "site"), self.site,
                        ignore=shutil.ignore_patterns("QBANKLOG.LOG", "RESULTS.*"))
        self.servers = []

    def tearDown(self):
        for s in self.servers:
            s.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self, env=None, port=None, command=(), wait=True):
        port = port or free_port()
        server = Server(self.site, port, env, command)
        self.servers.append(server)
        if wait:
            server.wait_for(b"Server started")
        return server, port


class Extensions(SiteCase):
    def setUp(self):
        super().setUp()
        # Every byte value, CR LF and "." lines among them, over many blocks.
        self.image = bytes(range(256)) * 64 + b"\r\n.\r\n" + os.urandom(200000)
        with open(os.path.join(self.site, "DOCS", "PICTURE.PNG"), "wb") as fh:
            fh.write(self.image)
        with open(os.path.join(self.site, "ROBOTS.TXT"), "wb") as fh:
            fh.write(b"User-agent: *\r\nDisallow: 7\r\n")

    def test_all_serves_files_url_pages_and_robots(self):
        server, port = self.start({"QB_EXTENSIONS": "all"})
        url = "gopher://127.0.0.1:%d/" % port
        # curl takes the URL's first character as the type and sends the
        # rest; the server's selectors begin with their type.
        self.assertEqual(curl(url + "II" + "DOCS%5CPICTURE.PNG"), (self.image, 0))
        page, code = curl(url + "hhURL:https://example.org/?a=1%26b=2")
        self.assertEqual(code, 0)
        self.assertIn(b'<a href="https://example.org/?a=1&amp;b=2">', page)
        self.assertEqual(curl(url + "0robots.txt"),
                         (b"User-agent: *\r\nDisallow: 7\r\n.\r\n", 0))
        self.assertEqual(server.stop(), 0)

    def test_the_default_sends_nothing_for_an_image(self):
        server, port = self.start()
        self.assertEqual(curl("gopher://127.0.0.1:%d/IIDOCS%%5CPICTURE.PNG" % port), (b"", 0))
        self.assertEqual(server.stop(), 0)
        self.assertIn(b"Selector I unsupported", server.out)


class Tls(SiteCase):
    def test_a_tls_client_is_closed_at_once(self):
        need("curl")
        for setting in ("", "all"):
            server, port = self.start({"QB_EXTENSIONS": setting})
            began = time.monotonic()
            _, code = curl("gophers://127.0.0.1:%d/1" % port, timeout=30)
            # Closed at once: well inside the 40-second wait for a line.
            self.assertLess(time.monotonic() - began, 10)
            self.assertNotEqual(code, 0)
            # The next client is served as ever.
            menu, code = curl("gopher://127.0.0.1:%d/1" % port)
            self.assertEqual(code, 0)
            self.assertIn(b"About Quillbank", menu)
            self.assertEqual(server.stop(), 0)
            self.assertIn(b"TLS handshake refused", server.out)
            self.assertNotIn(b"unsupported", server.out)


class Ipv6(SiteCase):
    def test_socket_activation_on_every_address(self):
        need("systemd-socket-activate")
        need("curl")
        try:
            port = free_port(socket.AF_INET6, "::")
        except OSError:
            print("no IPv6 on this machine: not tested")
            sys.exit(SKIP)
        server, _ = self.start(port=free_port(), wait=False,
                               command=("systemd-socket-activate", "-l", "[::]:%d" % port))
        deadline = time.monotonic() + 15
        while b"Listening on" not in server.out:  # the activator's line
            self.assertLess(time.monotonic(), deadline, server.out.decode(errors="replace"))
            time.sleep(0.02)
        for host in ("[::1]", "127.0.0.1"):
            menu, code = curl("gopher://%s:%d/1" % (host, port))
            self.assertEqual(code, 0, host)
            self.assertIn(b"About Quillbank", menu, host)
        self.assertEqual(server.stop(), 0, server.out.decode(errors="replace"))
        self.assertNotIn(b"cannot listen", server.out)


class Umn(SiteCase):
    def test_the_client_shows_the_start_menu_as_it_starts(self):
        need("gopher")
        server, port = self.start()
        home = os.path.join(self.dir, "home")
        os.makedirs(home)
        pid, fd = pty.fork()
        if pid == 0:
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
                   "TERM": "xterm", "LINES": "30", "COLUMNS": "100"}
            os.execvpe("gopher", ["gopher", "127.0.0.1", str(port)], env)
        screen = bytearray()
        try:
            deadline = time.monotonic() + 20
            answered = False
            while b"About Quillbank" not in screen and b"Nothing available" not in screen:
                left = deadline - time.monotonic()
                self.assertGreater(left, 0, screen.decode(errors="replace")[-2000:])
                ready, _, _ = select.select([fd], [], [], min(left, 0.5))
                if ready:
                    try:
                        screen.extend(os.read(fd, 65536))
                    except OSError:
                        break
                if b"RETURN" in screen and not answered:  # the welcome screen
                    os.write(fd, b"\r")
                    answered = True
            self.assertIn(b"About Quillbank", screen)
            self.assertNotIn(b"Nothing available", screen)
        finally:
            os.kill(pid, signal.SIGTERM)
            os.waitpid(pid, 0)
            os.close(fd)
        self.assertEqual(server.stop(), 0)
        self.assertIn(b"\t$", server.out)


GROUPS = {"extensions": Extensions, "tls": Tls, "ipv6": Ipv6, "umn": Umn}


def main():
    global BUILD
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=BUILD)
    parser.add_argument("group", choices=sorted(GROUPS))
    args = parser.parse_args()
    BUILD = os.path.abspath(args.build)
    if args.group in ("extensions", "tls"):
        need("curl")
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(GROUPS[args.group])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
