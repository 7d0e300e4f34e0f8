#!/usr/bin/env python3
"""Figures of the real server on 127.0.0.1, printed as `name: value unit`.

    bench/server_bench.py [--build DIR] [--requests N]

- pacing overhead: the wall time of an N-line document (N = 50, 200) over
  the floor that the 50 ms pause after each line sets, (N + 1) x 50 ms;
- CPU per request (user + system of the server) for a 1,000-line document
  and a 20-line menu, over --requests requests each (default 20; the
  document alone then takes about 17 minutes of pauses);
- idle: the CPU share of one core while the server waits 10 s for a client,
  and the server's peak resident memory;
- type 9 throughput: requests per second over 200 sequential connections
  (a request that gets no reply still costs a reply line's 50 ms pause, so
  about 20 a second), and the log's growth under a flood of the requests
  that write the most (255 characters of C1 controls, each written as four
  bytes): log bytes per second;
- the CPU that one bare 50 ms pause costs this machine, measured by the C
  program pause_cost of the build (a script's own sleep costs more), and
  the request figures less that cost for each of their pauses: on a virtual
  machine a pause's wake-up alone can cost more than the server's work for a
  line. bench/compare measures the server's own work on a build without the
  pause instead.

Nothing is asserted: the figures are for a reader to compare with the
targets (pacing under 1.01, document CPU under 2 ms, idle under 1%).
"""

import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/testing"))
from ports import free_port  # noqa: E402
from server import Process  # noqa: E402

PAUSE = 0.050  # seconds after every reply line


class Server(Process):
    def __init__(self, binary, site):
        self.port = free_port()
        env = {"MYIP": "127.0.0.1", "QB_DRIVE_C": site, "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        super().__init__([binary, str(self.port)], site, env, stdin=subprocess.PIPE)
        if not self.wait_for(b"Server started"):
            raise SystemExit("bench: the server did not start:\n" + self.out.decode(errors="replace"))

    def cpu_seconds(self):
        """User + system time of every thread, in seconds, to the nanosecond."""
        total = 0.0
        task = "/proc/%d/task" % self.proc.pid
        for tid in os.listdir(task):
            try:
                with open(os.path.join(task, tid, "schedstat")) as f:
                    total += int(f.read().split()[0]) / 1e9
            except (OSError, ValueError, IndexError):
                with open("/proc/%d/stat" % self.proc.pid) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        return total

    def peak_resident_kib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            m = re.search(r"VmHWM:\s+(\d+) kB", f.read())
        return int(m.group(1)) if m else -1

    def request(self, line):
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
            s.settimeout(120)
            s.sendall(line)
            data = bytearray()
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    return bytes(data)
                data.extend(chunk)

    def stop(self):
        try:
            self.proc.stdin.write(b"q")
            self.proc.stdin.flush()
            self.proc.wait(15)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait(5)


def write_site(root):
    def text(path, lines):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(b"".join(l + b"\r\n" for l in lines))

    text(os.path.join(root, "INDEX.GOP"), [b"iBench site\t\t127.0.0.1\t70"])
    for n in (50, 200, 1000):
        text(os.path.join(root, "L%d.TXT" % n),
             [b"Line %04d of a document of %d lines, of a length like prose." % (i, n) for i in range(n)])
    text(os.path.join(root, "MENU20", "INDEX.GOP"),
         [b"0Item %02d\t0L50.TXT\t127.0.0.1\t70" % i for i in range(20)])


def pause_cpu_seconds(build, count=40):
    """What one bare 50 ms pause costs this machine in CPU, as the scheduler
    counts it: the floor under every reply line, whatever the server does."""
    program = os.path.join(build, "bin", "pause_cost")
    if not os.access(program, os.X_OK):
        raise SystemExit("bench: no pause_cost program at %s" % program)
    out = subprocess.run([program, str(count)], capture_output=True, text=True, check=True).stdout
    return float(out.split(":")[1].split()[0]) / 1e6


def figure(name, value, unit):
    print("%s: %s %s" % (name, value, unit), flush=True)


def arguments(doc, requests=None):
    """The command line of a server bench (--build, and --requests where it
    counts requests) and the server program of that build."""
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    p = argparse.ArgumentParser(description=doc.split("\n")[0])
    p.add_argument("--build", default=os.path.join(source, "build"))
    if requests is not None:
        p.add_argument("--requests", type=int, default=requests)
    a = p.parse_args()
    binary = os.path.abspath(os.path.join(a.build, "bin", "quillbank"))
    if not os.access(binary, os.X_OK):
        raise SystemExit("bench: no server program at %s" % binary)
    return a, binary


def main():
    a, binary = arguments(__doc__, requests=20)

    top = tempfile.mkdtemp(prefix="qbbench.")
    server = None
    try:
        site = os.path.join(top, "site")
        write_site(site)
        server = Server(binary, site)

        # Idle first, on a server that has served nothing yet.
        cpu0 = server.cpu_seconds()
        t0 = time.monotonic()
        time.sleep(10)
        share = (server.cpu_seconds() - cpu0) / (time.monotonic() - t0)
        figure("idle_cpu_share", "%.2f" % (share * 100), "%")

        for n in (50, 200):
            t0 = time.monotonic()
            reply = server.request(b"0L%d.TXT\r\n" % n)
            wall = time.monotonic() - t0
            if reply.count(b"\r\n") != n + 1:
                raise SystemExit("bench: the %d-line document came back with %d lines" % (n, reply.count(b"\r\n")))
            figure("pacing_overhead_%d_lines" % n, "%.4f" % (wall / ((n + 1) * PAUSE)), "x")

        pause = pause_cpu_seconds(a.build)
        figure("pause_cpu_cost", "%.1f" % (pause * 1e6), "us per 50 ms pause")
        for name, line, lines in (("menu_20_lines", b"1MENU20\r\n", 21),
                                  ("document_1000_lines", b"0L1000.TXT\r\n", 1001)):
            cpu0 = server.cpu_seconds()
            for _ in range(a.requests):
                if server.request(line).count(b"\r\n") != lines:
                    raise SystemExit("bench: %s came back short" % name)
            per = (server.cpu_seconds() - cpu0) / a.requests
            figure("cpu_per_request_%s" % name, "%.3f" % (per * 1000), "ms")
            figure("cpu_per_request_%s_less_pauses" % name, "%.3f" % ((per - lines * pause) * 1000), "ms")

        count = 200
        t0 = time.monotonic()
        for _ in range(count):
            server.request(b"9bench\r\n")
        figure("type9_throughput", "%.0f" % (count / (time.monotonic() - t0)), "requests/s")
        log = os.path.join(site, "QBANKLOG.LOG")
        for name, line in (("unsupported", b"9" + b"\x9b" * 254), ("missing_menu", b"1" + b"\x9b" * 254)):
            size0, t0 = os.path.getsize(log), time.monotonic()
            for _ in range(100):
                server.request(line + b"\r\n")
            rate = (os.path.getsize(log) - size0) / (time.monotonic() - t0)
            figure("flood_log_bytes_per_second_%s" % name, "%.0f" % rate, "bytes/s")
        figure("peak_resident_memory", server.peak_resident_kib(), "KiB")
    finally:
        if server is not None:
            server.stop()
        shutil.rmtree(top, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
