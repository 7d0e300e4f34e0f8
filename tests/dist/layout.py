"""What an install lays out, shared by the install and package tests."""

import argparse
import os
import shutil
import sys

SKIP = 77

SITE = ["DOCS/ABOUT.TXT", "DOCS/GOPHER.TXT", "DOCS/INDEX.GOP", "DOCS/NOTES/INDEX.GOP",
        "DOCS/NOTES/OPLOG.TXT", "DOCS/SEARCH.TXT", "GOPHPROG.DAT", "INDEX.GOP",
        "SEARCH/FIND.BAT"]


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


def expected_files(prefix, sysconf, qbsite):
    """Every file (not folder) of the tree, as absolute paths."""
    files = ["bin/quillbank", "bin/qbshell", "share/man/man8/quillbank.8",
             "share/man/man1/qbshell.1", "share/doc/quillbank/README.md",
             "lib/systemd/system/quillbank.service", "lib/systemd/system/quillbank.socket",
             "lib/sysusers.d/quillbank.conf"]
    files += ["share/doc/quillbank/examples/site/" + f for f in SITE]
    if qbsite:
        files += ["bin/qbsite", "share/man/man1/qbsite.1"]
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
