#!/usr/bin/env python3
"""Every service unit we ship that runs the server scores at most 1.5 on `systemd-analyze security`
(the level the most hardened daemons reach), and its system-call filter lets
through the calls with which the server confines itself."""

import glob
import os
import re
import subprocess
import tempfile

import installed

MOST = 1.5
LANDLOCK = {"landlock_create_ruleset", "landlock_add_rule", "landlock_restrict_self"}


def units(source, into):
    """The units as installed (the service's server path filled in), a
    template under the name of its first instance."""
    found = []
    dist = os.path.join(source, "dist")
    for path in sorted(glob.glob(os.path.join(dist, "*.service")) +
                       glob.glob(os.path.join(dist, "*.service.in")) +
                       glob.glob(os.path.join(source, "examples", "*", "*.service"))):
        name = os.path.basename(path).removesuffix(".in").replace("@.", "@1.")
        folder = os.path.join(into, str(len(found)))
        os.makedirs(folder)
        with open(path) as f:
            text = f.read().replace("@QB_BINDIR@", "/usr/bin")
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
        found.append((path, folder, name, text))
    return found


def exposure(folder, name):
    run = subprocess.run(["systemd-analyze", "security", "--offline=yes", "--no-pager", name],
                         cwd=folder, capture_output=True, text=True, timeout=60)
    level = re.search(r"Overall exposure level for \S+: (\d+\.\d+)", run.stdout)
    if level is None:
        installed.fail("%s: no exposure level: %s" % (name, run.stdout[-500:] + run.stderr))
    return float(level.group(1)), run.stdout


def main():
    args = installed.arguments()
    installed.skip_without("systemd-analyze")
    probe = subprocess.run(["systemd-analyze", "security", "--help"], capture_output=True,
                           text=True, timeout=30)
    if "--offline" not in probe.stdout:
        print("skipped: this systemd-analyze has no --offline")
        return installed.SKIP
    with tempfile.TemporaryDirectory() as work:
        for path, folder, name, text in units(args.source, work):
            settings = installed.unit_settings(text)
            if not any(run.split()[0].endswith("/quillbank") for run in settings["ExecStart"]):
                continue  # not the server: the gateway's own unit
            level, report = exposure(folder, name)
            if level > MOST:
                installed.fail("%s scores %.1f, more than %.1f:\n%s" % (path, level, MOST, report))
            filters = " ".join(settings.get("SystemCallFilter", []))
            if not LANDLOCK <= set(filters.split()):
                installed.fail("%s: its SystemCallFilter= refuses %s" %
                               (path, ", ".join(sorted(LANDLOCK - set(filters.split())))))
            print("%s: %.1f" % (os.path.relpath(path, args.source), level))
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
