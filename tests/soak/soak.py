#!/usr/bin/env python3
"""Soak and fault run of the real server on a copy of the example site.

    tests/soak/soak.py [--build DIR] [--seed N] [--short] COUNT

Sends COUNT requests in a seeded-random mix (menus, documents, missing
paths, traversal attempts, unsupported types, searches with hostile words,
long lines, binary bytes, odd line ends) from well-behaved and misbehaving
clients, then checks that the server still answers byte-exact, that the log
holds every request line in order and nothing malformed, that nothing
outside the site was served and no stray file was made, and that the
stand-in heap and the open descriptors are as they were after the first
request. Once, mid-run, the server is killed with SIGKILL and started
again: the log, read back with a CSV reader, must still hold every line
whole, four fields each. --short leaves out the client that sends nothing
until the server's 40-second receive time-out, and the client with a small
receive buffer that asks for a 20,000-line document and never reads, which
holds the server until its send deadline. Floods of unsupported requests,
and links of other names to the log and to a search's result file, are in
the mix. Talks to 127.0.0.1 only;
every wait is bounded. Exit code 0 when every check holds.
"""

import argparse
import csv
import io
import os
import random
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../testing"))
from ports import free_port  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
CANARY = b"canary: a file outside the drive, or hidden in it"  # lower case: echoed paths are capitals
REPLY_TIMEOUT = 90.0  # seconds; the silent client needs the 40-second time-out
HEAP_LINE = re.compile(rb"machine: heap largest free block (\d+) bytes, free (\d+) bytes, top ([0-9A-F]+)")
SEARCH = b"7Q:\\QBFIND"
HOSTILE_WORDS = [
    b"gopher", b"$(touch PWNED)", b"`touch PWNED`", b"; touch PWNED", b"a && touch PWNED",
    b">PWNED.TXT", b"<GOPHPROG.DAT", b"| touch PWNED", b"..\\..\\..\\etc", b"*", b"'\"",
    b"-f /etc/passwd", b"%COMSPEC%", b"\x1b[2J", b"\x00\x01\xff",
]


class Failure(Exception):
    pass


def check(ok, what):
    if not ok:
        raise Failure(what)


class Server:
    """The server as a child process whose output is drained all the time."""

    def __init__(self, binary, site, port):
        # The search index beside the site, outside the tree it indexes.
        env = {"MYIP": "127.0.0.1", "QB_DRIVE_C": site, "QB_INDEX": site + ".qbindex",
               "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": os.environ.get("HOME", "/")}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):  # a sanitizer build reports as CI asks
            if name in os.environ:
                env[name] = os.environ[name]
        self.proc = subprocess.Popen([binary, str(port)], cwd=site, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out = bytearray()
        self.err = bytearray()
        self.lock = threading.Lock()
        for stream, into in ((self.proc.stdout, self.out), (self.proc.stderr, self.err)):
            threading.Thread(target=self._drain, args=(stream, into), daemon=True).start()

    def _drain(self, stream, into):
        while True:
            chunk = stream.read1(65536)
            if not chunk:
                return
            with self.lock:
                into.extend(chunk)

    def wait_for(self, which, pattern, timeout, start=0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                m = pattern.search(bytes(which[start:]))
            if m:
                return m
            check(self.proc.poll() is None, "the server ended (exit %s)" % self.proc.returncode)
            time.sleep(0.02)
        raise Failure("no %r from the server within %d s" % (pattern.pattern, timeout))

    def heap_figures(self):
        with self.lock:
            start = len(self.err)
        self.proc.send_signal(signal.SIGUSR1)
        m = self.wait_for(self.err, HEAP_LINE, 15, start)
        return m.group(1, 2, 3)

    def open_fds(self):
        return len(os.listdir("/proc/%d/fd" % self.proc.pid))

    def stop(self):
        self.proc.stdin.write(b"q")
        self.proc.stdin.flush()
        try:
            return self.proc.wait(15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(5)
            raise Failure("the server did not stop within 15 s of a key")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(5)


def connect(port):
    deadline = time.monotonic() + 10
    while True:
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=10)
            s.settimeout(REPLY_TIMEOUT)
            return s
        except OSError:
            if time.monotonic() > deadline:
                raise Failure("cannot connect to the server")
            time.sleep(0.05)


def read_to_close(s, timeout=REPLY_TIMEOUT):
    data = bytearray()
    deadline = time.monotonic() + timeout
    while True:
        left = deadline - time.monotonic()
        check(left > 0, "the server did not close within %d s" % timeout)
        s.settimeout(left)
        try:
            chunk = s.recv(65536)
        except ConnectionResetError:
            return bytes(data)
        if not chunk:
            return bytes(data)
        data.extend(chunk)


def line_read(sent):
    """The request line the server takes from `sent`: up to CR or LF, 255 kept."""
    m = re.match(rb"[^\r\n]*", sent)
    return m.group(0)[:255]


def dos_lines(raw):
    """The lines of a DOS text file as the server reads them."""
    raw = raw.split(b"\x1a", 1)[0]
    lines = []
    i = 0
    while i < len(raw):
        end = raw.find(b"\r", i)
        if end < 0:
            end = len(raw)
        lines.append(raw[i:end][:255])
        i = end + 1
        if raw[i:i + 1] == b"\n":
            i += 1
    return lines


def dos_document(raw):
    """A document's reply: lines that begin with "." get a blank in front."""
    lines = [(b" " + l)[:255] if l.startswith(b".") else l for l in dos_lines(raw)]
    return b"".join(l + b"\r\n" for l in lines) + b".\r\n"


def menu_reply(folder):
    """The menu of a folder of one menu file (the site has one per folder)."""
    gops = [n for n in os.listdir(folder) if n.upper().endswith(".GOP")]
    check(len(gops) == 1, "expected one menu file in %s" % folder)
    with open(os.path.join(folder, gops[0]), "rb") as f:
        return b"".join(l + b"\r\n" for l in dos_lines(f.read())) + b".\r\n"


def site_files(root):
    found = set()
    for base, dirs, files in os.walk(root):
        for n in files + [d + "/" for d in dirs]:
            found.add(os.path.relpath(os.path.join(base, n), root))
    return found


class Soak:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.expected_lines = []  # request lines the log must show, in order
        self.replies = 0
        self.pending = None  # a client that reads nothing, closed after the next request
        self.served = {}
        self.restarts = 0

    # --- clients -----------------------------------------------------------

    def finish_pending(self):
        if self.pending is not None:
            self.pending.close()
            self.pending = None

    def exchange(self, request, half_close=False):
        s = connect(self.port)
        try:
            s.sendall(request)
            if half_close:
                s.shutdown(socket.SHUT_WR)
            reply = read_to_close(s)
        finally:
            s.close()
        self.finish_pending()
        self.expected_lines.append(line_read(request))
        check(CANARY not in reply, "a file outside the drive or hidden in it was served for %r" % request[:80])
        return reply

    def close_at_once(self):
        s = connect(self.port)
        s.close()
        self.expected_lines.append(b"")

    def close_after_half(self, request):
        part = line_read(request)[: max(1, len(line_read(request)) // 2)]
        s = connect(self.port)
        s.sendall(part)
        s.close()
        self.expected_lines.append(part[:255])

    def reset_mid_reply(self, request):
        s = connect(self.port)
        s.sendall(request)
        s.settimeout(REPLY_TIMEOUT)
        try:
            s.recv(10)
        except OSError:
            pass
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()
        self.expected_lines.append(line_read(request))

    def flood(self):
        """Unsupported requests back to back, of the bytes that grow the log most."""
        for _ in range(self.rng.randrange(5, 20)):
            req = b"9" + bytes(self.rng.choice(b"\x9b\x80\"\x1b\x7f") for _ in range(254)) + b"\r\n"
            check(self.exchange(req) == b"", "an unsupported request in a flood got a reply")

    def never_reads(self):
        """A client that asks for a long document and never reads; the next
        request must still be served."""
        self.finish_pending()
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.settimeout(10)
        s.connect(("127.0.0.1", self.port))
        s.sendall(b"0BIG.TXT\r\n")
        self.pending = s
        self.expected_lines.append(b"0BIG.TXT")

    def read_nothing(self, request):
        self.finish_pending()
        s = connect(self.port)
        s.sendall(request)
        self.pending = s
        self.expected_lines.append(line_read(request))

    # --- requests ----------------------------------------------------------

    def typed_check(self, request, reply):
        line = line_read(request)
        kind = line[:1] or b"1"
        if kind == b"\t" or line == b"/":
            kind = b"1"  # what clients send first for the start menu
        if kind in (b"0", b"1"):
            check(reply.endswith(b".\r\n"), "menu or document not ended by '.' for %r" % request[:80])
        elif kind == b"7":
            check(reply.endswith(b".\r\n"), "search reply not ended by '.' for %r" % request[:80])
        else:
            check(reply == b"", "type %r got a reply" % kind)

    def one(self):
        r = self.rng
        site = self.site
        pick = r.random()
        if pick < 0.22:
            req = r.choice([b"9", b"9x", b"I", b"h", b"+", b"2", b" "]) + bytes(
                r.randrange(32, 127) for _ in range(r.randrange(0, 30))) + b"\r\n"
            if req[:1] in (b"0", b"1", b"7"):
                req = b"9" + req
            check(self.exchange(req) == b"", "an unsupported type got a reply")
        elif pick < 0.36:
            name = "NOPE%d.TXT" % r.randrange(1000)
            reply = self.exchange(b"0" + name.encode() + r.choice([b"\r\n", b"\n"]))
            check(reply == b"Server: cannot find file C:\\" + name.encode() + b"\r\n.\r\n",
                  "missing document reply: %r" % reply)
        elif pick < 0.42:
            check(self.exchange(b"1NODIR%d\r\n" % r.randrange(100)) == b".\r\n",
                  "missing menu reply")
        elif pick < 0.52:
            req = r.choice([b"0..\\CANARY.TXT", b"0..\\..\\..\\CANARY.TXT", b"0C:\\..\\CANARY.TXT",
                            b"0\\..\\..\\CANARY.TXT", b"0../CANARY.TXT", b"0C:..\\CANARY.TXT",
                            b"0DOCS\\..\\..\\CANARY.TXT", b"1..\\..", b"0D:\\CANARY.TXT",
                            b"0\\\\..\\CANARY.TXT", b"0C:\\DOCS\\NOTES\\..\\..\\..\\CANARY.TXT",
                            b"0DOCS\x00\\..\\..\\CANARY.TXT", b"1DOCS\\NOTES\x00",
                            b"0HIDDEN.TXT", b"0HIDABS.TXT", b"0LONG.TXT", b"0HIDDIR\\CANARY.TXT",
                            b"1HIDDIR", b"0OUT.TXT"]) + b"\r\n"
            self.typed_check(req, self.exchange(req))
        elif pick < 0.58:
            req = b"7" + r.choice([b"C:\\SEARCH\\EVIL.BAT", b"EVIL", b"", b"C:\\SEARCH\\",
                                   b"QBFINDER", b"EVIL\x00\\QBFIND", b"Q:\\EVIL\x00\\QBFIND",
                                   b"Q:\\QBFIND\x01"]) + b"\tx\r\n"
            reply = self.exchange(req)
            check(reply == b"3Execute Error\r\n.\r\n", "refused search reply %r for %r" % (reply, req))
        elif pick < 0.60:
            # Allowed names in odd places: whatever runs, the reply is a document.
            req = b"7" + r.choice([b"..\\QBFIND", b"QBFIND|EVIL", b"Q:QBFIND", b"QBFIND>X",
                                   b"C:\\QBFIND", b"Q:\\QBFIND\t|touch PWNED"]) + b"\tx\r\n"
            self.typed_check(req, self.exchange(req))
        elif pick < 0.63:
            words = b" ".join(r.choice(HOSTILE_WORDS) for _ in range(r.randrange(1, 4)))
            req = SEARCH + b"\t" + words + b"\r\n"
            self.typed_check(req, self.exchange(req))
        elif pick < 0.70:
            n = r.choice([255, 256, 10000])
            req = r.choice([b"0", b"1", b"9", b"7"]) + b"A" * (n - 1) + b"\r\n"
            self.typed_check(req, self.exchange(req))
        elif pick < 0.75:
            req = bytes(r.randrange(256) for _ in range(r.randrange(1, 60)))
            req = req.replace(b"\r", b"").replace(b"\n", b"") + b"\r\n"
            if req[:1] == b"7":
                req = b"9" + req  # a search of random bytes would run a program of a random name
            self.typed_check(req, self.exchange(req))
        elif pick < 0.79:
            # A CR with nothing after it: the write side is closed so that the
            # bytes the server swallows after a CR are not waited for.
            req = r.choice([b"1DOCS\\NOTES\r", b"9cr\r", b"0NOPE.TXT\r", b"9cr\rwxyz\n"])
            self.typed_check(req, self.exchange(req, half_close=True))
        elif pick < 0.82:
            check(self.exchange(b"\r\n") == self.root_menu, "root menu differs")
        elif pick < 0.84:
            reply = self.exchange(b"1DOCS\\NOTES\n")
            check(reply == menu_reply(os.path.join(site, "DOCS", "NOTES")), "notes menu differs")
        elif pick < 0.86:
            reply = self.exchange(b"0DOCS\\NOTES\\OPLOG.TXT\r\n")
            with open(os.path.join(site, "DOCS", "NOTES", "OPLOG.TXT"), "rb") as f:
                check(reply == dos_document(f.read()), "document differs")
        elif pick < 0.90:
            self.close_at_once()
        elif pick < 0.93:
            self.close_after_half(b"0DOCS\\NOTES\\OPLOG.TXT\r\n")
        elif pick < 0.95:
            self.reset_mid_reply(r.choice([b"0DOCS\\GOPHER.TXT\r\n", b"1DOCS\r\n"]))
        elif pick < 0.96:
            # Other names of the log and of a search's answer serve nothing.
            req = r.choice([b"0DOCS\\LOG.TXT", b"0DOCS\\RES.TXT", b"0SEARCH\\RESULTS.PDX",
                            b"0C:\\SEARCH\\results.pdx"]) + b"\r\n"
            reply = self.exchange(req)
            check(reply.startswith(b"Server: cannot find file ") and reply.endswith(b"\r\n.\r\n"),
                  "%r was served: %r" % (req, reply[:120]))
            check(self.exchange(b"1LOGMENU\r\n") == b"iown\r\n.\r\n", "a link to the log made a menu")
        elif pick < 0.965:
            self.flood()
        else:
            self.read_nothing(r.choice([b"1DOCS\\NOTES\r\n", b"9quiet\r\n", b"0NOPE.TXT\r\n"]))

    # --- the run -----------------------------------------------------------

    def run(self):
        a = self.args
        binary = os.path.abspath(os.path.join(a.build, "bin", "quillbank"))
        check(os.access(binary, os.X_OK), "no server program at %s" % binary)
        top = tempfile.mkdtemp(prefix="qbsoak.")
        try:
            self.site = os.path.join(top, "site")
            shutil.copytree(os.path.join(SOURCE, "examples", "site"), self.site,
                            ignore=shutil.ignore_patterns("QBANKLOG.LOG", "RESULTS.PDX"))
            with open(os.path.join(top, "CANARY.TXT"), "wb") as f:
                f.write(CANARY + b"\r\n")
            # Names the server does not see, and links inside the drive to them.
            for hidden in (".hidden", "Long Name"):
                os.makedirs(os.path.join(self.site, hidden))
                with open(os.path.join(self.site, hidden, "CANARY.TXT"), "wb") as f:
                    f.write(CANARY + b"\r\n")
            for link, target in (("HIDDEN.TXT", ".hidden/CANARY.TXT"),
                                 ("HIDABS.TXT", os.path.join(self.site, ".hidden", "CANARY.TXT")),
                                 ("LONG.TXT", "Long Name/CANARY.TXT"), ("HIDDIR", ".hidden"),
                                 ("OUT.TXT", "../CANARY.TXT")):
                os.symlink(target, os.path.join(self.site, link))
            with open(os.path.join(self.site, "BIG.TXT"), "wb") as f:
                f.write(b"".join(b"Line %05d of a long document\r\n" % i for i in range(20000)))
            os.makedirs(os.path.join(self.site, "LOGMENU"))
            with open(os.path.join(self.site, "LOGMENU", "OWN.GOP"), "wb") as f:
                f.write(b"iown\r\n")
            for link, target in (("DOCS/LOG.TXT", "../QBANKLOG.LOG"), ("DOCS/RES.TXT", "../SEARCH/RESULTS.PDX"),
                                 ("LOGMENU/INDEX.GOP", "../QBANKLOG.LOG"),
                                 ("LOGMENU/R.GOP", "../SEARCH/RESULTS.PDX")):
                os.symlink(target, os.path.join(self.site, link))
            before = site_files(self.site)
            self.port = free_port()
            self.binary = binary
            self.server = Server(binary, self.site, self.port)  # the one running now
            try:
                self.serve(self.server)
            finally:
                self.server.kill()
                self.finish_pending()
            after = site_files(self.site)
            allowed = {"QBANKLOG.LOG"}
            check(after - before <= allowed, "stray files: %s" % sorted(after - before - allowed))
            check(before - after == set(), "files gone: %s" % sorted(before - after))
            check(sorted(os.listdir(top)) in (["CANARY.TXT", "site"], ["CANARY.TXT", "site", "site.qbindex"]),
                  "stray files beside the site: %s" % sorted(os.listdir(top)))
            self.check_log(os.path.join(self.site, "QBANKLOG.LOG"))
        finally:
            if a.keep:
                print("soak: kept %s" % top)
            else:
                shutil.rmtree(top, ignore_errors=True)

    def serve(self, server):
        a = self.args
        server.wait_for(server.out, re.compile(rb"Server started"), 15)
        self.root_menu = menu_reply(self.site)
        first = self.exchange(b"\r\n")
        check(first == self.root_menu, "first root menu differs: %r" % first[:200])
        heap0 = server.heap_figures()
        fds0 = server.open_fds()
        start = time.monotonic()
        silent_at = self.rng.randrange(a.count) if not a.short else -1
        non_reader_at = self.rng.randrange(a.count) if not a.short else -1
        kill_at = self.rng.randrange(a.count // 4, 3 * a.count // 4 + 1)
        for i in range(a.count):
            if i == kill_at:
                server = self.kill_and_restart(server)
                heap0 = server.heap_figures()
                fds0 = server.open_fds()
            if i % 40 == 7:
                self.start_menu_and_log_requests()
            if i == silent_at:
                s = connect(self.port)  # sends nothing: the server times out
                reply = read_to_close(s)
                s.close()
                self.expected_lines.append(b"")
                check(reply == self.root_menu, "the silent client did not get the root menu")
            if i == non_reader_at:
                self.never_reads()
            self.one()
            if a.verbose and (i + 1) % 500 == 0:
                print("soak: %d requests, %.0f s" % (i + 1, time.monotonic() - start), flush=True)
        self.finish_pending()
        check(self.exchange(b"\r\n") == self.root_menu, "final root menu differs")
        with open(os.path.join(self.site, "DOCS", "ABOUT.TXT"), "rb") as f:
            check(self.exchange(b"0DOCS\\ABOUT.TXT\r\n") == dos_document(f.read()),
                  "final document differs")
        heap1 = server.heap_figures()
        fds1 = server.open_fds()
        check(heap1 == heap0, "heap figures changed: %s then %s" % (heap0, heap1))
        check(fds1 == fds0, "open descriptors changed: %d then %d" % (fds0, fds1))
        code = server.stop()
        check(code == 0, "the server ended with exit code %s" % code)
        with server.lock:
            shown = bytes(server.out)
            errors = bytes(server.err)
        check(re.search(rb"runtime error|Sanitizer", errors) is None,
              "the server reported: %r" % errors[-600:])
        check(re.search(rb"[\x00-\x08\x0b\x0c\x0e-\x1f\x7f-\x9f]", shown) is None,
              "a control character from the network reached the console")
        self.elapsed = time.monotonic() - start
        self.heap = heap0
        self.fds = fds0

    # --- kill, start menu forms, the log as CSV -------------------------------

    def kill_and_restart(self, server):
        """SIGKILL between two requests, then the same site and port again."""
        self.finish_pending()
        server.proc.send_signal(signal.SIGKILL)
        server.proc.wait(15)
        server = Server(self.binary, self.site, self.port)
        self.server = server
        server.wait_for(server.out, re.compile(rb"Server started"), 15)
        self.restarts += 1
        check(self.exchange(b"\r\n") == self.root_menu, "root menu after the restart differs")
        return server

    def start_menu_and_log_requests(self):
        """What clients send first asks for the start menu; the log is never served."""
        req = self.rng.choice([b"\t$\r\n", b"/\r\n", b"\t\r\n", b"\t+\tx\r\n"])
        menu = self.root_menu
        if req == b"\t$\r\n":  # a Gopher+ client's: the menu in the Gopher+ form
            menu = b"+-1\r\n" + b"".join(b"+INFO: " + line + b"\r\n"
                                         for line in menu.split(b"\r\n")[:-2]) + b".\r\n"
        check(self.exchange(req) == menu, "no start menu for %r" % req)
        req = self.rng.choice([b"0QBANKLOG.LOG", b"0C:\\qbanklog.log", b"0DOCS\\..\\QBANKLOG.LOG"])
        reply = self.exchange(req + b"\r\n")
        check(reply.startswith(b"Server: cannot find file ") and reply.endswith(b"\r\n.\r\n"),
              "the log was served for %r: %r" % (req, reply[:120]))

    @staticmethod
    def log_text(line):
        """A request line as the log's text field holds it, once read back as CSV."""
        out = bytearray()
        for c in line:
            if c == 127:
                out += b"^?"
            elif c < 32 and c != 9:
                out += b"^" + bytes([c + 64])
            elif 0x80 <= c <= 0x9F:
                out += b"\\x%02X" % c
            else:
                out.append(c)
        return bytes(out)

    def check_log(self, path):
        with open(path, "rb") as f:
            raw = f.read()
        check(raw.endswith(b"\r\n"), "the log does not end with a line end")
        lines = raw[:-2].split(b"\r\n")
        # latin-1 maps every byte to one character and back.
        records = list(csv.reader(io.StringIO(raw.decode("latin-1"), newline="")))
        check(len(records) == len(lines),
              "the log has %d lines but %d CSV records" % (len(lines), len(records)))
        requests = []
        started = 0
        for n, fields in enumerate(records, 1):
            check(len(fields) == 4, "log record %d has %d fields: %r" % (n, len(fields), lines[n - 1][:120]))
            date, clock, address, text = (f.encode("latin-1") for f in fields)
            check(re.fullmatch(rb"\d{8}", date) and re.fullmatch(rb"\d{6}", clock),
                  "log record %d has no date and time: %r" % (n, lines[n - 1][:120]))
            y, mo, d = int(date[:4]), int(date[4:6]), int(date[6:])
            h, mi, s = int(clock[:2]), int(clock[2:4]), int(clock[4:])
            check(1980 <= y and 1 <= mo <= 12 and 1 <= d <= 31 and h < 24 and mi < 60 and s < 60,
                  "log record %d has a bad date or time" % n)
            check(re.fullmatch(rb"\d{1,3}(?:\.\d{1,3}){3}", address) is not None
                  and all(int(p) <= 255 for p in address.split(b".")), "log record %d: address" % n)
            check(re.search(rb"[\x00-\x08\x0a-\x1f\x7f-\x9f]", text) is None,
                  "log record %d holds a control byte: %r" % (n, text[:120]))
            if address == b"0.0.0.0":
                requests.append(text)
            started += text == b"Server started"
        check(records[-1][3] == "Server stopped", "the log does not end with Server stopped")
        check(started == 1 + self.restarts, "the log shows %d starts, %d were made" % (started, 1 + self.restarts))
        check(len(requests) == len(self.expected_lines),
              "the log has %d request lines, %d requests were read" % (len(requests), len(self.expected_lines)))
        for n, (got, want) in enumerate(zip(requests, self.expected_lines)):
            check(got == self.log_text(want), "request %d logged as %r, sent %r" % (n, got[:80], want[:80]))


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("count", type=int, nargs="?", default=2000)
    p.add_argument("--build", default=os.path.join(SOURCE, "build"))
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--short", action="store_true", help="leave out the 40-second silent client")
    p.add_argument("--keep", action="store_true", help="keep the temporary site for a look")
    p.add_argument("--verbose", action="store_true")
    a = p.parse_args()
    soak = Soak(a)
    try:
        soak.run()
    except Failure as e:
        print("soak: FAILED: %s (seed %d)" % (e, a.seed))
        return 1
    print("soak: ok: %d requests (seed %d) in %.1f s; heap %s bytes largest free, %s free, top %s; %d open fds"
          % (len(soak.expected_lines), a.seed, soak.elapsed, soak.heap[0].decode(), soak.heap[1].decode(),
             soak.heap[2].decode(), soak.fds))
    return 0


if __name__ == "__main__":
    sys.exit(main())
