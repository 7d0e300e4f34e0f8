#!/usr/bin/env python3
"""The files extension on 127.0.0.1, printed as `name: value unit`.

    bench/files_bench.py [--build DIR] [--requests N]

A 1 MiB image of random bytes, served with QB_EXTENSIONS=files, fetched N
times (default 20) over loopback: the mean and the slowest wall time from
connect to the server's close, and whether every copy arrived byte for
byte. The target: byte-identical, under 1 s each. Nothing is asserted.
"""

import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/testing"))
from ports import free_port  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
SIZE = 1 << 20


def fetch(port, line, timeout=30.0):
    deadline = time.monotonic() + timeout
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(line)
        got = bytearray()
        while time.monotonic() < deadline:
            s.settimeout(max(0.01, deadline - time.monotonic()))
            chunk = s.recv(1 << 16)
            if not chunk:
                return bytes(got)
            got.extend(chunk)
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--requests", type=int, default=20)
    args = parser.parse_args()
    site = tempfile.mkdtemp(prefix="qbfiles.")
    image = os.urandom(SIZE)
    with open(os.path.join(site, "IMAGE.PNG"), "wb") as fh:
        fh.write(image)
    port = free_port()
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "QB_DRIVE_C": site,
           "MYIP": "127.0.0.1", "QB_EXTENSIONS": "files"}
    server = subprocess.Popen([os.path.join(os.path.abspath(args.build), "bin", "quillbank"), str(port)], cwd=site,
                              env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 15
        while True:  # until the server listens
            try:
                fetch(port, b"i\r\n", 5)
                break
            except ConnectionRefusedError:
                if time.monotonic() > deadline:
                    raise SystemExit("files: the server did not start")
                time.sleep(0.05)
        times, identical = [], 0
        for _ in range(args.requests):
            began = time.monotonic()
            got = fetch(port, b"IIMAGE.PNG\r\n")
            times.append(time.monotonic() - began)
            identical += got == image
        print("files_1mib_image_mean: %.3f s" % (sum(times) / len(times)))
        print("files_1mib_image_slowest: %.3f s" % max(times))
        print("files_1mib_image_identical: %d of %d" % (identical, len(times)))
    finally:
        server.send_signal(signal.SIGTERM)
        try:
            server.wait(30)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
        shutil.rmtree(site, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
