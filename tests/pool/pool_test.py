#!/usr/bin/env python3
"""Servers pooled on one tree, run for real on 127.0.0.1.

    tests/pool/pool_test.py --build DIR two-servers
    tests/pool/pool_test.py --build DIR haproxy

two-servers: two servers on one tree at once. Searches running at the same
time each get their own results (each server has its own search folder,
drive S); both append to one log on drive L, and no line is torn or lost;
nothing is written inside the tree.

haproxy: the recipe of examples/pool as shipped (its haproxy.cfg, the
settings of its quillbank-pool@.service, its start menu and search program),
with free ports in place of 7070 to 7074. Exits 77, with a line that says
why, when haproxy is not installed.

Every wait is bounded; exit code 0 when every check holds.
"""

import argparse
import csv
import io
import os
import re
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../testing"))
from ports import free_port  # noqa: E402
from server import Process, server_env  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
POOL = os.path.join(SOURCE, "examples", "pool")
BUILD = os.path.join(SOURCE, "build")
SKIP = 77


def listens(port):
    """Whether a socket listens on `port` of any address, as the kernel's
    tables say (a test connection would reach the servers)."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as fh:
                rows = fh.read().split("\n")[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if len(fields) > 3 and fields[3] == "0A" and fields[1].endswith(":%04X" % port):
                return True
    return False


def request(port, line, timeout=60.0):
    """Sends one request line and reads the reply until the other side
    closes; None when it did not close within `timeout`."""
    deadline = time.monotonic() + timeout
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(line)
        reply = bytearray()
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            s.settimeout(left)
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                return None
            if not chunk:
                return bytes(reply)
            reply.extend(chunk)


def in_parallel(calls):
    """Runs every (function, args) at once; their results in order."""
    results = [None] * len(calls)

    def run(i, fn, args):
        results[i] = fn(*args)

    threads = [threading.Thread(target=run, args=(i, fn, args))
               for i, (fn, args) in enumerate(calls)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    return results


def snapshot(root):
    """Every file and folder below `root` with its bytes."""
    out = {}
    for folder, dirs, files in os.walk(root):
        for d in dirs:
            out[os.path.relpath(os.path.join(folder, d), root) + "/"] = None
        for f in files:
            path = os.path.join(folder, f)
            with open(path, "rb") as fh:
                out[os.path.relpath(path, root)] = fh.read()
    return out


def write(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as fh:
        fh.write(data)
    os.chmod(path, mode)


class Server(Process):
    """One server of the build, started."""

    def __init__(self, port, cwd, env):
        self.port = port
        super().__init__([os.path.join(BUILD, "bin", "quillbank"), str(port)], cwd,
                         server_env(os.environ.get("HOME", "/"), env))
        if not self.wait_for(b"Server started"):
            self.proc.kill()
            raise AssertionError("the server did not start:\n" +
                                 self.out.decode(errors="replace"))


def has_ipv6():
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


def make_certificate(folder):
    """A self-signed certificate for localhost and its key in one PEM file;
    None without openssl."""
    if shutil.which("openssl") is None:
        return None
    key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=localhost", "-keyout", key, "-out", cert],
                   check=True, capture_output=True, timeout=60)
    pem = os.path.join(folder, "gopher.pem")
    with open(pem, "wb") as out:
        for part in (cert, key):
            with open(part, "rb") as fh:
                out.write(fh.read())
    return pem


def curl(url, timeout=30):
    """What curl received (certificates not checked: the test's own is
    self-signed), and its exit code."""
    r = subprocess.run(["curl", "-s", "-k", "--max-time", str(timeout), url],
                       capture_output=True, timeout=timeout + 10)
    return r.stdout, r.returncode


class PoolCase(unittest.TestCase):
    """A temporary folder holding the tree, the search folders and the log
    folder; servers started in it are stopped at the end."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qbpool.")
        self.tree = os.path.join(self.dir, "tree")
        self.logs = os.path.join(self.dir, "log")
        os.makedirs(self.logs)
        self.servers = []

    def tearDown(self):
        for s in self.servers:
            s.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def search_folder(self, n):
        return os.path.join(self.dir, "search", str(n))

    def start(self, n, extra=None, port=None):
        env = {"MYIP": "127.0.0.1", "QB_DRIVE_C": self.tree, "QB_DRIVE_S": self.search_folder(n),
               "QBANKLOG": "L:\\QBANKLOG.LOG", "QB_DRIVE_L": self.logs}
        env.update(extra or {})
        server = Server(port or free_port(), self.tree, env)
        self.servers.append(server)
        return server

    def stop_all(self):
        for s in self.servers:
            self.assertEqual(s.stop(), 0, s.out.decode(errors="replace"))

    def log_records(self):
        with open(os.path.join(self.logs, "QBANKLOG.LOG"), "rb") as fh:
            data = fh.read()
        return data, list(csv.reader(io.StringIO(data.decode("latin-1"), newline="")))


# Writes its search words as its result, then marks that it runs and waits
# until the other server's run has marked it too, so that the runs of both
# servers overlap whatever the machine's speed. Two servers sharing one
# search folder would both serve the result written last. A confined search
# program writes only in its own folder: the other's is its drive T, which
# it can read.
OVERLAPPING_FIND = b"""#!/bin/sh
printf 'i%s\\tfake\\t(NULL)\\t0\\r\\n' "$*" > RESULTS.PDX
: > RUNNING
n=0
while [ ! -e "$QB_DRIVE_T/RUNNING" ] && [ $n -lt 300 ]; do
  sleep 0.1
  n=$((n + 1))
done
"""


class TwoServersOneTree(PoolCase):
    def setUp(self):
        super().setUp()
        write(os.path.join(self.tree, "GOPHPROG.DAT"), b"FIND\r\n")
        write(os.path.join(self.tree, "INDEX.GOP"), b"7Search\t7S:\\FIND\t127.0.0.1\t7070\r\n")
        write(os.path.join(self.tree, "DOCS", "ABOUT.TXT"), b"About\r\n")
        for n in (1, 2):
            write(os.path.join(self.search_folder(n), "FIND.BAT"), OVERLAPPING_FIND, 0o755)

    def test_searches_at_the_same_time_get_their_own_results(self):
        before = snapshot(self.tree)
        a, b = (self.start(n, {"QB_DRIVE_T": self.search_folder(3 - n)}) for n in (1, 2))
        marks = [os.path.join(self.search_folder(n), "RUNNING") for n in (1, 2)]
        for words in (("alpha", "beta"), ("gamma", "delta")):
            replies = in_parallel([(request, (s.port, b"7S:\\FIND\t" + w.encode() + b"\r\n"))
                                   for s, w in zip((a, b), words)])
            for w, reply in zip(words, replies):
                self.assertEqual(reply, b"i" + w.encode() + b"\tfake\t(NULL)\t0\r\n.\r\n", w)
            self.assertTrue(all(os.path.exists(m) for m in marks), "the two runs did not overlap")
            for m in marks:
                os.remove(m)
        self.stop_all()
        self.assertEqual(snapshot(self.tree), before)
        for n in (1, 2):
            self.assertEqual(sorted(os.listdir(self.search_folder(n))), ["FIND.BAT", "RESULTS.PDX"])

    def test_both_append_to_one_log_and_write_nothing_in_the_tree(self):
        before = snapshot(self.tree)
        a, b = self.start(1), self.start(2)
        # Lines longer than any buffer a log might keep, written as fast as
        # the servers can: requests of a type that gets no reply.
        count = 60
        texts = {s.port: ["9%s-%03d-" % (tag, i) + tag * (150 + i) for i in range(count)]
                 for s, tag in ((a, "a"), (b, "b"))}

        def send_all(server):
            for t in texts[server.port]:
                request(server.port, t.encode() + b"\r\n", 20)

        in_parallel([(send_all, (a,)), (send_all, (b,))])
        self.stop_all()

        data, records = self.log_records()
        self.assertEqual(data.count(b"\r\n"), len(records), "a record spans lines")
        self.assertTrue(data.endswith(b"\r\n"))
        bad = [r for r in records if len(r) != 4 or not re.fullmatch(r"\d{8}", r[0])]
        self.assertEqual(bad, [])
        logged = [r[3] for r in records]
        for sent in texts.values():
            for t in sent:
                self.assertEqual(logged.count(t), 1, t[:12])
        for text, times in (("Selector 9 unsupported", 2 * count), ("Server started", 2),
                            ("Server stopped", 2)):
            self.assertEqual(logged.count(text), times, text)
        self.assertEqual(snapshot(self.tree), before)


# Keeps its server busy until the test makes the file "release" beside the
# search folders.
HOLD = b"""#!/bin/sh
n=0
while [ ! -e ../../release ] && [ $n -lt 300 ]; do
  sleep 0.1
  n=$((n + 1))
done
printf 'iheld\\tfake\\t(NULL)\\t0\\r\\n' > RESULTS.PDX
"""


def unit_settings(instance, paths):
    """The environment that quillbank-pool@.service gives instance `instance`,
    with its host folders moved to the test's own by `paths`."""
    env = {}
    with open(os.path.join(POOL, "quillbank-pool@.service")) as fh:
        for line in fh:
            if line.startswith("Environment="):
                for word in shlex.split(line[len("Environment="):].replace("%i", str(instance))):
                    name, _, value = word.partition("=")
                    for old, new in paths.items():
                        if value.startswith(old):
                            value = new + value[len(old):]
                    env[name] = value
    return env


class HaproxyBase(PoolCase):
    """The recipe: the example site as it is, servers with the unit's
    settings (each its own results folder, one index), HAProxy with the
    shipped configuration (CONFIG), a certificate made for the test in the
    one place that names it."""

    CONFIG = "haproxy.cfg"

    def setUp(self):
        super().setUp()
        shutil.copytree(os.path.join(SOURCE, "examples", "site"), self.tree)
        if os.path.exists(os.path.join(self.tree, "QBANKLOG.LOG")):  # left by a make run
            os.remove(os.path.join(self.tree, "QBANKLOG.LOG"))
        self.front = free_port()
        self.ports = [free_port() for _ in range(4)]
        with open(os.path.join(POOL, self.CONFIG)) as fh:
            cfg = fh.read()
        sent = re.search(r'tcp-check send "([^"]*)"', cfg)
        self.check_line = sent and sent.group(1).replace("\\r\\n", "\r\n")
        cfg = cfg.replace("127.0.0.1:7070", "127.0.0.1:%d" % self.front)
        self.ipv6 = has_ipv6()
        cfg = cfg.replace("bind [::1]:7070", "bind [::1]:%d" % self.front if self.ipv6 else "")
        cfg = cfg.replace("/etc/haproxy/quillbank-busy.lua", os.path.join(POOL, "quillbank-busy.lua"))
        # Abstract sockets are one namespace for the machine: two runs at
        # once must not bind the same names.
        cfg = cfg.replace("abns@quillbank-", "abns@%s-" % os.path.basename(self.dir))
        self.certificate = make_certificate(self.dir)
        cfg = cfg.replace(" crt /etc/haproxy/gopher.pem",
                          " crt " + self.certificate if self.certificate else "")
        if not self.certificate:
            cfg = cfg.replace(" ssl", "")
        for i, port in enumerate(self.ports):
            cfg = cfg.replace("127.0.0.1:%d" % (7071 + i), "127.0.0.1:%d" % port)
        # Abstract socket names are machine-wide: a run beside another (or
        # beside a HAProxy left over) must not meet its sockets.
        cfg = cfg.replace("abns@quillbank-", "abns@quillbank-%d-%d-" % (os.getpid(), self.front))
        if os.geteuid() != 0:  # only root can become the haproxy user
            cfg = re.sub(r"(?m)^\s*(user|group) .*\n", "", cfg)
        self.cfg = os.path.join(self.dir, "haproxy.cfg")
        with open(self.cfg, "w") as fh:
            fh.write(cfg)
        check = subprocess.run(["haproxy", "-c", "-q", "-f", self.cfg], capture_output=True,
                               text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.haproxy = None

    def tearDown(self):
        if self.haproxy is not None and self.haproxy.poll() is None:
            self.haproxy.terminate()
            try:
                self.haproxy.wait(15)
            except subprocess.TimeoutExpired:
                self.haproxy.kill()
                self.haproxy.wait()
        super().tearDown()

    def start_instance(self, n):
        env = unit_settings(n, {"/srv/gopher": self.tree,
                                "/var/lib/quillbank": os.path.join(self.dir, "search"),
                                "/var/log/quillbank": self.logs})
        # What the unit's StateDirectory makes.
        os.makedirs(self.search_folder(n))
        os.makedirs(os.path.join(self.dir, "search", "index"), exist_ok=True)
        return self.start(n, env, self.ports[n - 1])

    def start_haproxy(self):
        """Starts HAProxy and waits until it listens on the front port. A
        front port taken meanwhile by another test is traded for a free one
        (twice at most); any other failure shows HAProxy's own words.

        Servers of the recipe that the test did not start are left out:
        until its checks find them down, HAProxy would send clients there
        and, refused, redispatch them, on a loaded machine even into the
        queue of a server the test holds."""
        started = {port for port in self.ports if any(s.port == port for s in self.servers)}
        with open(self.cfg) as fh:
            cfg = fh.read()
        for port in set(self.ports) - started:
            cfg = re.sub(r"(?m)^\s*server q\d+ 127\.0\.0\.1:%d\b.*\n" % port, "", cfg)
        with open(self.cfg, "w") as fh:
            fh.write(cfg)
        for attempt in range(3):
            errors = open(os.path.join(self.dir, "haproxy.err"), "w+b")
            self.haproxy = subprocess.Popen(["haproxy", "-db", "-f", self.cfg],
                                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                            stderr=errors)
            deadline = time.monotonic() + 15
            while self.haproxy.poll() is None and time.monotonic() < deadline:
                if listens(self.front):
                    errors.close()
                    return
                time.sleep(0.05)
            self.haproxy.kill()
            self.haproxy.wait()
            errors.seek(0)
            said = errors.read().decode(errors="replace")
            errors.close()
            if "cannot bind" not in said or attempt == 2:
                self.fail("HAProxy did not start:\n" + said)
            with open(self.cfg) as fh:
                cfg = fh.read()
            old, self.front = self.front, free_port()
            with open(self.cfg, "w") as fh:
                fh.write(re.sub(r":%d\b" % old, ":%d" % self.front, cfg))

    def front_request(self, line):
        deadline = time.monotonic() + 15
        while True:  # until HAProxy listens
            try:
                return request(self.front, line)
            except ConnectionRefusedError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def hold(self, servers):
        """Starts a search that holds a server until release(); waits until
        it runs. GOPHPROG.DAT must allow HOLD before the servers start."""
        for n in range(1, len(servers) + 1):
            write(os.path.join(self.search_folder(n), "HOLD.BAT"), HOLD, 0o755)
        holder = threading.Thread(target=request, args=(self.front, b"7S:\\HOLD\t\r\n"))
        holder.start()
        deadline = time.monotonic() + 15
        while not any(b"7S:\\HOLD" in s.out for s in servers):
            self.assertLess(time.monotonic(), deadline, "the holding search did not start")
            time.sleep(0.02)
        return holder

    def release(self, holder):
        write(os.path.join(self.dir, "release"), b"")
        holder.join(60)

    def check_plain_and_tls_on_one_port(self, menu):
        if shutil.which("curl") is None:
            self.skipTest("curl is not installed")
        hosts = ["127.0.0.1"] + (["[::1]"] if self.ipv6 else [])
        schemes = ["gopher"] + (["gophers"] if self.certificate else [])
        for host in hosts:
            for scheme in schemes:
                url = "%s://%s:%d/1" % (scheme, host, self.front)
                self.assertEqual(curl(url), (menu + b".\r\n", 0), url)


class HaproxyPool(HaproxyBase):
    def test_plain_gopher_and_tls_on_one_port_over_ipv4_and_ipv6(self):
        self.start_instance(1)
        self.start_instance(2)
        self.start_haproxy()
        self.front_request(b"9\r\n")  # HAProxy listens
        with open(os.path.join(self.tree, "INDEX.GOP"), "rb") as fh:
            self.check_plain_and_tls_on_one_port(fh.read())
        if not self.certificate:
            print("openssl is not installed: Gopher over TLS is not tested")

    def test_a_client_that_waits_eight_seconds_is_told_the_pool_is_busy(self):
        with open(os.path.join(self.tree, "GOPHPROG.DAT"), "ab") as fh:
            fh.write(b"HOLD\r\n")
        servers = [self.start_instance(1)]
        self.start_haproxy()
        self.front_request(b"9\r\n")  # HAProxy listens
        holder = self.hold(servers)
        try:
            began = time.monotonic()
            reply = request(self.front, b"0DOCS\\ABOUT.TXT\r\n", 30)
            waited = time.monotonic() - began
            self.assertEqual(reply, b"3The server is busy, please try again in a minute\r\n.\r\n")
            self.assertGreater(waited, 7)  # it did wait for a server first
        finally:
            self.release(holder)
        self.assertTrue(self.front_request(b"0DOCS\\ABOUT.TXT\r\n").endswith(b"\r\n.\r\n"))

    def test_clients_are_queued_for_the_next_free_server(self):
        servers = [self.start_instance(n) for n in (1, 2)]
        self.start_haproxy()
        with open(os.path.join(self.tree, "INDEX.GOP"), "rb") as fh:
            menu = fh.read()
        self.assertIn(b"\t7Q:\\QBFIND\t", menu)
        self.assertEqual(self.front_request(b"\r\n"), menu + b".\r\n")

        # Five clients at once for two servers, which take one at a time.
        document = request(servers[0].port, b"0DOCS\\GOPHER.TXT\r\n")
        self.assertTrue(document.endswith(b"\r\n.\r\n"))
        replies = in_parallel([(request, (self.front, b"0DOCS\\GOPHER.TXT\r\n"))] * 5)
        self.assertEqual(replies, [document] * 5)
        for s in servers:
            self.assertIn(b"0DOCS\\GOPHER.TXT", s.out, "a server was left out")

        reply = self.front_request(b"7Q:\\QBFIND\tgopher SERVER\r\n")
        hits = [line for line in reply.split(b"\r\n") if line.startswith(b"0")]
        self.assertEqual(hits,
                         [b"0The Gopher protocol in brief\t0DOCS\\GOPHER.TXT\t127.0.0.1\t7070",
                          b"0About Quillbank\t0DOCS\\ABOUT.TXT\t127.0.0.1\t7070"], reply)
        self.assertTrue(reply.endswith(b"\r\n.\r\n"))
        # Only drive Q reaches the server's own program: the tree has none.
        self.assertEqual(self.front_request(b"7C:\\QBFIND\tgopher\r\n"),
                         b"Server: cannot find file C:\\RESULTS.PDX\r\n.\r\n")

    def test_a_busy_server_gets_no_second_client(self):
        with open(os.path.join(self.tree, "GOPHPROG.DAT"), "ab") as fh:
            fh.write(b"HOLD\r\n")
        servers = [self.start_instance(n) for n in (1, 2)]
        for n in (1, 2):
            write(os.path.join(self.search_folder(n), "HOLD.BAT"), HOLD, 0o755)
        self.start_haproxy()
        self.front_request(b"9\r\n")  # HAProxy listens
        holder = threading.Thread(target=request, args=(self.front, b"7S:\\HOLD\t\r\n"))
        holder.start()
        try:
            deadline = time.monotonic() + 15
            while not any(b"7S:\\HOLD" in s.out for s in servers):
                self.assertLess(time.monotonic(), deadline, "the holding search did not start")
                time.sleep(0.02)
            # Queued behind the held server, a request would wait for the
            # release, which comes after these have been answered.
            replies = in_parallel([(request, (self.front, b"0DOCS\\ABOUT.TXT\r\n", 30))] * 3)
            whole = [r is not None and r.endswith(b"\r\n.\r\n") for r in replies]
            self.assertEqual(whole, [True] * 3, replies)
            served = [s.out.count(b"0DOCS\\ABOUT.TXT") for s in servers]
            self.assertEqual(sorted(served), [0, 3])
        finally:
            write(os.path.join(self.dir, "release"), b"")
            holder.join(60)

    def test_a_client_without_a_request_line_holds_no_server(self):
        for n in (1, 2, 3, 4):
            self.start_instance(n)
        self.start_haproxy()
        self.front_request(b"9\r\n")  # HAProxy listens
        # A server would wait 40 seconds for the line of each of these.
        silent = [socket.create_connection(("127.0.0.1", self.front), timeout=10) for _ in range(4)]
        try:
            for s in silent:
                s.sendall(b"1DO")
            reply = request(self.front, b"0DOCS\\ABOUT.TXT\r\n", 30)
            self.assertIsNotNone(reply)
            self.assertTrue(reply.endswith(b"\r\n.\r\n"), reply)
        finally:
            for s in silent:
                s.close()

    def test_a_server_that_stops_leaves_its_clients_to_the_others(self):
        servers = [self.start_instance(n) for n in (1, 2)]
        self.start_haproxy()
        self.assertIsNotNone(self.front_request(b"1DOCS\r\n"))
        self.assertEqual(servers[1].stop(), 0)
        for _ in range(3):
            self.assertEqual(self.front_request(b"0DOCS\\ABOUT.TXT\t\r\n")[-3:], b".\r\n")

    def test_a_health_check_gets_no_reply_and_two_log_lines(self):
        server = self.start_instance(1)
        self.assertEqual(request(server.port, self.check_line.encode(), 10), b"")
        self.stop_all()
        console = server.out.decode(errors="replace").splitlines()
        events = [l[16:] for l in console[console.index("      127.0.0.1 Server started") + 1:]]
        self.assertEqual(events,
                         [self.check_line.strip(), "Selector %s unsupported" % self.check_line[0],
                          "Server stopped"])


class HaproxySingle(HaproxyBase):
    """The variant for a site of one server: TLS and IPv6 at the edge."""

    CONFIG = "haproxy-single.cfg"

    def test_one_server_behind_the_edge(self):
        self.start_instance(1)
        self.start_haproxy()
        self.front_request(b"9\r\n")  # HAProxy listens
        with open(os.path.join(self.tree, "INDEX.GOP"), "rb") as fh:
            self.check_plain_and_tls_on_one_port(fh.read())


def main():
    global BUILD
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=BUILD)
    parser.add_argument("group", choices=["two-servers", "haproxy"])
    args, rest = parser.parse_known_args()
    BUILD = os.path.abspath(args.build)
    case = TwoServersOneTree
    if args.group == "haproxy":
        if shutil.which("haproxy") is None:
            print("haproxy is not installed (Debian package haproxy): "
                  "the pool tests through it are skipped")
            return SKIP
        case = HaproxyPool
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(case)
    if args.group == "haproxy":
        suite.addTests(unittest.defaultTestLoader.loadTestsFromTestCase(HaproxySingle))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
