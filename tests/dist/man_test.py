#!/usr/bin/env python3
"""The man pages render with no warning from groff (all warnings on) and from
man -l, and together they name every environment variable the programs read."""

import glob
import os
import re
import shutil
import subprocess

import installed

# What the programs read with getEnv/getenv, written out in the source.
READ = re.compile(r'(?:secure_)?get[eE]nv\("([A-Z][A-Z0-9_]*)"\)')


def warnings_of(command):
    run = subprocess.run(command, capture_output=True, text=True, timeout=60,
                         env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"))
    if run.returncode != 0:
        return "exit status %d: %s" % (run.returncode, run.stderr)
    return run.stderr.strip()


def settings_read(source):
    names = set()
    for folder in ("platform", "server", "tcp", "support", "tools"):
        for path in glob.glob(os.path.join(source, folder, "**", "*.cc"), recursive=True):
            with open(path, encoding="utf-8", errors="replace") as f:
                names |= set(READ.findall(f.read()))
    return names


def main():
    args = installed.arguments()
    installed.skip_without("groff")
    pages = sorted(glob.glob(os.path.join(args.source, "dist", "man", "*.[18]")))
    if not pages:
        installed.fail("no man pages in dist/man")
    has_man = shutil.which("man") is not None
    if not has_man:
        print("man not found: only groff renders the pages")
    text = ""
    for page in pages:
        said = warnings_of(["groff", "-ww", "-z", "-man", page])
        if said:
            installed.fail("groff on %s: %s" % (os.path.basename(page), said))
        if has_man:
            said = warnings_of(["man", "--warnings=w", "-l", page])
            if said:
                installed.fail("man -l on %s: %s" % (os.path.basename(page), said))
        with open(page) as f:
            text += f.read()
    # Names are written with \- and \e escapes only where they hold - or \.
    text = text.replace("\\-", "-")
    missing = sorted(n for n in settings_read(args.source)
                     if not re.search(r"(?<![A-Z0-9_])%s(?![A-Z0-9_])" % n, text))
    if missing:
        installed.fail("read by the programs but in no man page: " + ", ".join(missing))
    print("man: %d pages render cleanly and name every setting" % len(pages))


if __name__ == "__main__":
    main()
