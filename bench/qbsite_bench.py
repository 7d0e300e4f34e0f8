#!/usr/bin/env python3
"""qbsite's peak memory on big files: a 1 GiB sparse file imported, a
1 GiB sparse document checked, and a menu of 900,000 lines retargeted.
Prints `name: value unit`; the figures are for reading, not asserted."""
import argparse
import os
import subprocess
import sys
import tempfile
import time

GIB = 1 << 30


PEAK = None  # bench/peak_memory: a script's own memory would count for its child


def run(argv):
    """Runs argv; its exit code, seconds taken and peak resident MiB."""
    start = time.monotonic()
    proc = subprocess.run([PEAK] + argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          text=True)
    peak = [l for l in proc.stderr.splitlines() if l.startswith("peak_kib: ")]
    kib = int(peak[-1].split()[1]) if peak else -1
    return proc.returncode, time.monotonic() - start, kib / 1024.0


def sparse(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--requests", type=int, default=0)  # bench/run passes it; unused here
    args = ap.parse_args()
    global PEAK
    qbsite = os.path.join(args.build, "bin", "qbsite")
    PEAK = os.path.join(args.build, "bin", "peak_memory")
    for prog in (qbsite, PEAK):
        if not os.access(prog, os.X_OK):
            print("qbsite bench: %s is not built" % prog, file=sys.stderr)
            return 1
    status = 0
    with tempfile.TemporaryDirectory(prefix="qbsite-bench.") as tmp:
        src = os.path.join(tmp, "src")
        os.makedirs(src)
        sparse(os.path.join(src, "big file.bin"), GIB)
        with open(os.path.join(src, "small.txt"), "w") as f:
            f.write("small\n")
        code, secs, mib = run([qbsite, "import", "--quiet", src, os.path.join(tmp, "dest")])
        status |= code
        print("qbsite import of a 1 GiB sparse file: %.1f MiB peak resident (%.1f s)" % (mib, secs))

        site = os.path.join(tmp, "site")
        os.makedirs(site)
        sparse(os.path.join(site, "BIG.TXT"), GIB)
        with open(os.path.join(site, "INDEX.GOP"), "wb") as f:
            f.write(b"0Big\t0BIG.TXT\t127.0.0.1\t70\r\n")
        code, secs, mib = run([qbsite, "check", "--quiet", site])
        # The one finding expected: a line far longer than the server sends.
        status |= 0 if code == 1 else 1
        print("qbsite check of a 1 GiB sparse document: %.1f MiB peak resident (%.1f s)" % (mib, secs))

        menu = os.path.join(tmp, "menu")
        os.makedirs(menu)
        with open(os.path.join(menu, "ABOUT.TXT"), "wb") as f:
            f.write(b"about\r\n")
        with open(os.path.join(menu, "INDEX.GOP"), "wb") as f:
            line = b"0About\t0ABOUT.TXT\t127.0.0.1\t70\r\n"
            for _ in range(90):
                f.write(line * 10000)
        code, secs, mib = run([qbsite, "retarget", "--quiet", "--host", "gopher.example",
                               "--port", "7070", menu])
        status |= code
        print("qbsite retarget of a 900,000-line menu: %.1f MiB peak resident (%.1f s)" % (mib, secs))
    return 1 if status else 0


if __name__ == "__main__":
    sys.exit(main())
