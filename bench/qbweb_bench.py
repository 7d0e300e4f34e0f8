#!/usr/bin/env python3
"""qbweb beside slow clients: the server on the example site, qbweb in front
of it, 200 clients that send half a request head and then one byte now and
then (from several loopback addresses, each below the per-address limit),
and meanwhile normal requests of the start menu. Prints the time to the
first byte and to the whole page, and qbweb's resident memory before and
with the slow clients, as `name: value unit`; the figures are for reading,
not asserted. Skipped (exit 0) where qbweb is not built."""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/testing"))
from ports import free_port  # noqa: E402

SLOW = 200
ADDRESSES = 8  # 25 slow clients each, below the default limit of 32


def wait_for_port(port, deadline):
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def normal_request(port):
    """Seconds to the first byte and to the end of the start menu."""
    start = time.monotonic()
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    first = None
    data = b""
    while True:
        chunk = s.recv(65536)
        if first is None:
            first = time.monotonic() - start
        if not chunk:
            break
        data += chunk
    s.close()
    if b" 200 " not in data.split(b"\r\n", 1)[0]:
        raise RuntimeError("the start menu was not served: %r" % data[:80])
    return first, time.monotonic() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--requests", type=int, default=20)
    args = parser.parse_args()
    bindir = os.path.abspath(os.path.join(args.build, "bin"))
    qbweb = os.path.join(bindir, "qbweb")
    if not os.path.exists(qbweb):
        print("qbweb is not built: skipped")
        return 0
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "site")
    with tempfile.TemporaryDirectory() as work:
        site = os.path.join(work, "site")
        shutil.copytree(source, site)
        gopher_port, web_port = free_port(), free_port()
        subprocess.run([os.path.join(bindir, "qbsite"), "retarget", "--quiet", "--host",
                        "127.0.0.1", "--port", str(gopher_port), site], check=True)
        env = dict(os.environ, QB_DRIVE_C=site, MYIP="127.0.0.1")
        server = subprocess.Popen([os.path.join(bindir, "quillbank"), str(gopher_port)],
                                  cwd=site, env=env, stdin=subprocess.PIPE,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        gateway = subprocess.Popen([qbweb, "--listen", "127.0.0.1:%d" % web_port, "--gopher",
                                    "127.0.0.1:%d" % gopher_port],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        slow = []
        try:
            deadline = time.monotonic() + 20
            if not (wait_for_port(gopher_port, deadline) and wait_for_port(web_port, deadline)):
                print("the server or qbweb did not start", file=sys.stderr)
                return 1
            normal_request(web_port)
            idle_kib = resident_kib(gateway.pid)
            for i in range(SLOW):
                s = socket.socket()
                s.bind(("127.0.0.%d" % (2 + i % ADDRESSES), 0))
                s.connect(("127.0.0.1", web_port))
                s.sendall(b"GET / HTTP/1.1\r\nHo")
                slow.append(s)
            time.sleep(0.5)
            loaded_kib = resident_kib(gateway.pid)
            firsts, wholes = [], []
            for _ in range(min(args.requests, 10)):
                for s in slow:  # a byte now and then: never silent for long
                    try:
                        s.send(b"s")
                    except OSError:
                        pass
                first, whole = normal_request(web_port)
                firsts.append(first)
                wholes.append(whole)
            firsts.sort()
            wholes.sort()
            print("qbweb_first_byte_beside_%d_slow_clients_median: %.3f s" %
                  (SLOW, firsts[len(firsts) // 2]))
            print("qbweb_first_byte_beside_%d_slow_clients_max: %.3f s" % (SLOW, firsts[-1]))
            print("qbweb_start_menu_beside_%d_slow_clients_max: %.3f s" % (SLOW, wholes[-1]))
            print("qbweb_resident_idle: %d KiB" % idle_kib)
            print("qbweb_resident_with_%d_slow_clients: %d KiB" % (SLOW, loaded_kib))
        finally:
            for s in slow:
                s.close()
            gateway.terminate()
            gateway.wait(timeout=30)
            server.communicate(b"x", timeout=30)
    return 0


if __name__ == "__main__":
    sys.exit(main())
