#!/usr/bin/env python3
"""How long a client that never reads holds the real server, and that a slow
reader is not taken for one; printed as `name: value unit`.

    bench/non_reader_bench.py [--build DIR] [--requests N]   (N is unused)

- non_reader_frees_server_dos_window_client: a client with a DOS-sized
  4 KiB receive buffer asks for a 20,000-line document and never reads; a
  second client asks for the menu at once. The figure is the time until the
  second client has its reply. The server holds only a few KiB unsent, so a
  send waits as soon as the first client's buffer is full, and 40 s without
  room end that reply: the figure is that buffer's fill time at the
  server's 20 lines a second, plus 40 s.
- default_buffer_non_reader_*: the same client with the kernel's default
  buffer, which the kernel may grow while the client reads nothing: how
  much it has taken unread after 60 s, and whether it still takes more.
  Until a client's buffer stops taking data, nothing on the server's side
  of TCP tells a client that never reads from one that reads slowly.
- slow_reader_*: a client with the kernel's default receive buffer reads
  one line a second for 420 s (its buffer is full and the server waits on
  it for most of that time), then the rest at once: whether the whole
  document arrived. The whole bench takes about 20 minutes, the length of
  the 20,000-line reply at 20 lines a second.

Nothing is asserted: the figures are for a reader to compare with the
targets (a non-reader frees the server within 45 s of its buffer being
full; the slow reader gets everything).
"""

import fcntl
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/testing"))
from ports import free_port  # noqa: E402
import server_bench  # noqa: E402

LINES = 20000
# Longer than a default receive buffer takes to fill at 20 lines a second,
# plus the send deadline.
SLOW_SECONDS = 420


def figure(name, value, unit):
    print("%s: %s %s" % (name, value, unit), flush=True)


def connect(port, receive_buffer=None):
    s = socket.socket()
    if receive_buffer is not None:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    s.settimeout(600)
    s.connect(("127.0.0.1", port))
    return s


def read_all(s):
    data = bytearray()
    while True:
        chunk = s.recv(65536)
        if not chunk:
            return bytes(data)
        data.extend(chunk)


def main():
    _, binary = server_bench.arguments(__doc__)

    top = tempfile.mkdtemp(prefix="qbbench.")
    server = None
    try:
        site = os.path.join(top, "site")
        os.makedirs(site)
        with open(os.path.join(site, "BIG.TXT"), "wb") as f:
            f.write(b"".join(b"Line %05d of a document that a client asks for and never reads.\r\n" % i
                             for i in range(LINES)))
        with open(os.path.join(site, "INDEX.GOP"), "wb") as f:
            f.write(b"iBench site\t\t127.0.0.1\t70\r\n")
        port = free_port()
        env = {"MYIP": "127.0.0.1", "QB_DRIVE_C": site, "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        server = subprocess.Popen([binary, str(port)], cwd=site, env=env, stdin=subprocess.PIPE,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        read_all(connect(port))  # the probe above was served as an empty request

        idle = connect(port, 4096)
        idle.sendall(b"0BIG.TXT\r\n")
        t0 = time.monotonic()
        second = connect(port)
        second.sendall(b"1\r\n")
        reply = read_all(second)
        figure("non_reader_frees_server_dos_window_client", "%.1f" % (time.monotonic() - t0), "s")
        if not reply.endswith(b".\r\n"):
            raise SystemExit("bench: the second client got %r" % reply[:80])
        idle.close()
        second.close()

        # A client whose kernel keeps growing its receive buffer while it
        # reads nothing: what it has taken after 60 s, and whether it still
        # takes more.
        idle = connect(port)
        idle.sendall(b"0BIG.TXT\r\n")
        time.sleep(60)
        queued = struct.unpack("i", fcntl.ioctl(idle.fileno(), termios.FIONREAD, b"\0\0\0\0"))[0]
        time.sleep(5)
        later = struct.unpack("i", fcntl.ioctl(idle.fileno(), termios.FIONREAD, b"\0\0\0\0"))[0]
        figure("default_buffer_non_reader_unread_after_60s", queued, "bytes")
        figure("default_buffer_non_reader_still_taking", "yes" if later > queued else "no", "")
        idle.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        idle.close()  # a reset: the server's next send fails at once
        read_all(connect(port))  # served again

        # The slow reader: the kernel's default buffer, one line a second
        # until well past the time its buffer is full and the server waits
        # on it, then the rest at once.
        slow = connect(port)
        slow.sendall(b"0BIG.TXT\r\n")
        lines = 0
        got = bytearray()
        t0 = time.monotonic()
        while time.monotonic() - t0 < SLOW_SECONDS:
            while b"\n" not in got:
                chunk = slow.recv(1)
                if not chunk:
                    break
                got.extend(chunk)
            if b"\n" not in got:
                break  # the server gave up on it
            got = got[got.index(b"\n") + 1:]
            lines += 1
            time.sleep(1)
        rest = bytes(got) + read_all(slow)
        lines += rest.count(b"\r\n")
        figure("slow_reader_lines_received", "%d of %d" % (lines, LINES + 1), "lines")
        figure("slow_reader_complete", "yes" if lines == LINES + 1 and rest.endswith(b"\r\n.\r\n") else "no", "")
    finally:
        if server is not None:
            try:
                server.stdin.write(b"q")
                server.stdin.flush()
                server.wait(15)
            except (OSError, subprocess.TimeoutExpired):
                server.kill()
                server.wait(5)
        shutil.rmtree(top, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
