#!/usr/bin/env python3
"""The server under the restrictions of quillbank.service, without systemd as
PID 1: what the unit's directives stand for is built by hand. A mount
namespace (unshare) gives the file system directives (a read-only system
but the log and the search folder, private /tmp and devices, no home
folders, a /proc of the own processes only); setpriv gives the user, no
capability and no new privileges; a seccomp filter, built with the
libseccomp that systemd itself uses, gives SystemCallFilter=,
RestrictAddressFamilies=, MemoryDenyWriteExecute= and RestrictNamespaces=.
Under all that the server serves the example site's menu, a document and its
search, confines itself further (no word on standard error), and writes its
log. Under a filter that refuses the three calls of the sandbox, it says so
once and serves all the same.

The script runs itself as the last step before the server (--exec), to
load the filter and start the server in its place."""

import ctypes
import ctypes.util
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

import installed

USER = 65534  # nobody stands for the unit's user gopher
PORT_GIVEN = "QB_CONFINED_PORT"

# ---- The seccomp filter (--exec) ---------------------------------------------

SCMP_ACT_ALLOW = 0x7FFF0000
SCMP_CMP_EQ = 4
SCMP_CMP_MASKED_EQ = 7
PROT_WRITE, PROT_EXEC = 0x2, 0x4
AF_INET, AF_INET6 = 2, 10
# The namespace flags of clone(2).
CLONE_NEW = 0x00020000 | 0x02000000 | 0x04000000 | 0x08000000 | 0x10000000 | 0x20000000 | \
    0x40000000 | 0x00000080


class ArgCmp(ctypes.Structure):
    _fields_ = [("arg", ctypes.c_uint), ("op", ctypes.c_int),
                ("datum_a", ctypes.c_uint64), ("datum_b", ctypes.c_uint64)]


def errno_action(code):
    return 0x00050000 | code


def groups():
    """Every group of `systemd-analyze syscall-filter`, with its members."""
    out = subprocess.run(["systemd-analyze", "syscall-filter", "--no-pager"], capture_output=True,
                         text=True, check=True).stdout
    found, current = {}, None
    for line in out.splitlines():
        if line.startswith("@"):
            current = found.setdefault(line.strip(), [])
        elif line.strip() and not line.strip().startswith("#") and current is not None:
            current.append(line.strip())
    return found


def expand(names, known, into=None):
    into = set() if into is None else into
    for name in names:
        if name.startswith("@"):
            expand(known.get(name, []), known, into)
        else:
            into.add(name)
    return into


def allowed_calls(filters):
    """The calls that the unit's SystemCallFilter= lines leave: the first
    allows, each "~" line takes away."""
    known = groups()
    allowed = set()
    for line in filters:
        if line.startswith("~"):
            allowed -= expand(line[1:].split(), known)
        else:
            allowed |= expand(line.split(), known)
    return allowed


def load_filter(settings):
    lib = ctypes.CDLL(ctypes.util.find_library("seccomp") or "libseccomp.so.2", use_errno=True)
    lib.seccomp_init.restype = ctypes.c_void_p
    lib.seccomp_init.argtypes = [ctypes.c_uint32]
    lib.seccomp_syscall_resolve_name.argtypes = [ctypes.c_char_p]
    lib.seccomp_rule_add_array.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_int,
                                           ctypes.c_uint, ctypes.POINTER(ArgCmp)]
    lib.seccomp_load.argtypes = [ctypes.c_void_p]
    errno = {"EPERM": 1, "ENOSYS": 38}
    refusal = errno_action(errno[settings.get("SystemCallErrorNumber", ["EPERM"])[-1]])
    ctx = lib.seccomp_init(refusal)

    def rule(action, name, *cmps):
        number = lib.seccomp_syscall_resolve_name(name.encode())
        if number < 0:
            return
        array = (ArgCmp * max(1, len(cmps)))(*cmps)
        if lib.seccomp_rule_add_array(ctx, action, number, len(cmps), array) != 0:
            installed.fail("seccomp: no rule for " + name)

    calls = allowed_calls(settings.get("SystemCallFilter", []))
    conditional = {"socket", "mmap", "mprotect", "pkey_mprotect", "clone", "clone3", "unshare",
                   "setns"}
    for name in sorted(calls - conditional):
        rule(SCMP_ACT_ALLOW, name)
    families = settings.get("RestrictAddressFamilies", [""])[-1].split()
    if "socket" in calls:
        for family in families:
            rule(SCMP_ACT_ALLOW, "socket", ArgCmp(0, SCMP_CMP_EQ, {"AF_INET": AF_INET,
                                                                  "AF_INET6": AF_INET6}[family]))
    wx = PROT_WRITE | PROT_EXEC
    for name in ("mmap", "mprotect", "pkey_mprotect"):
        if name in calls:
            for prot in (0, PROT_WRITE, PROT_EXEC):
                rule(SCMP_ACT_ALLOW, name, ArgCmp(2, SCMP_CMP_MASKED_EQ, wx, prot))
    if "clone" in calls:
        rule(SCMP_ACT_ALLOW, "clone", ArgCmp(0, SCMP_CMP_MASKED_EQ, CLONE_NEW, 0))
    # As systemd does: clone3 cannot be looked into, so the C library is
    # sent back to clone.
    rule(errno_action(errno["ENOSYS"]), "clone3")
    if lib.seccomp_load(ctx) != 0:
        installed.fail("seccomp: the filter was not loaded")


def exec_server(unit_path, command):
    with open(unit_path) as f:
        settings = installed.unit_settings(f.read())
    load_filter(settings)
    os.execv(command[0], command)


# ---- The namespace ---------------------------------------------------------


def environment(settings):
    env = {}
    for line in settings.get("Environment", []):
        # Quoted and escaped as a shell word: a doubled backslash is one.
        for item in shlex.split(line):
            key, value = item.split("=", 1)
            env[key] = value
    return env


def mount_script(settings, site, logs, build, port, unit, here):
    """What the unit's file-system directives make of the mount namespace,
    then the user and privileges, then the filter and the server."""
    rw = [p.lstrip("-") for p in settings.get("ReadWritePaths", [])]
    logdir = "/var/log/" + settings["LogsDirectory"][-1]
    writable = rw + [logdir, "/tmp", "/var/tmp"]
    lines = ["set -e", "mount --make-rprivate /",
             "mount -t tmpfs -o mode=0755 tmpfs /srv", "mkdir /srv/gopher",
             # Where the last step reads it once /tmp is private.
             "cp %s /srv/quillbank.service" % shlex.quote(unit),
             "mount --bind %s /srv/gopher" % shlex.quote(site),
             # The build and this script may lie under /tmp, which turns
             # private below: they are reached through /srv from here on.
             "mkdir /srv/bin /srv/tests",
             "mount --bind %s /srv/bin" % shlex.quote(os.path.join(build, "bin")),
             "mount --bind %s /srv/tests" % shlex.quote(os.path.dirname(os.path.dirname(here)))]
    # "-": a path that is missing is left out.
    lines += ["if [ -d %s ]; then mount --bind %s %s; fi" % (p, p, p) for p in rw]
    lines += ["mount -t tmpfs -o mode=0755 tmpfs /var/log", "mkdir -p %s" % logdir,
              "mount --bind %s %s" % (shlex.quote(logs), logdir)]
    for name in settings.get("StateDirectory", [""])[-1].split():
        # The service manager makes it, the user's own.
        lines += ["mountpoint -q /var/lib || mount -t tmpfs -o mode=0755 tmpfs /var/lib",
                  "mkdir -p /var/lib/%s" % name, "chown %d:%d /var/lib/%s" % (USER, USER, name),
                  "mount --bind /var/lib/%s /var/lib/%s" % (name, name)]
        writable.append("/var/lib/" + name)
    if settings.get("PrivateTmp") == ["yes"]:
        lines += ["mount -t tmpfs -o mode=1777 tmpfs /tmp", "mount -t tmpfs -o mode=1777 tmpfs "
                  "/var/tmp"]
    if settings.get("ProtectHome") == ["yes"]:
        lines += ["for d in /home /root /run/user; do [ -d $d ] && mount -t tmpfs -o ro,mode=0755 "
                  "tmpfs $d || true; done"]
    if settings.get("PrivateDevices") == ["yes"]:
        lines += ["mkdir -p /tmp/.dev", "mount --rbind /dev /tmp/.dev",
                  "mount -t tmpfs -o mode=0755,nosuid,noexec tmpfs /dev",
                  "for d in null zero full random urandom tty; do touch /dev/$d; "
                  "mount --bind /tmp/.dev/$d /dev/$d; done",
                  "umount -l /tmp/.dev", "rmdir /tmp/.dev",
                  # The links and the shared memory folder a private /dev has.
                  "ln -s /proc/self/fd /dev/fd", "ln -s /proc/self/fd/0 /dev/stdin",
                  "ln -s /proc/self/fd/1 /dev/stdout", "ln -s /proc/self/fd/2 /dev/stderr",
                  "mkdir /dev/shm", "mount -t tmpfs -o mode=1777 tmpfs /dev/shm"]
    if settings.get("ProtectProc") == ["invisible"]:
        subset = ",subset=pid" if settings.get("ProcSubset") == ["pid"] else ""
        lines += ["mount -t proc -o hidepid=invisible%s proc /proc" % subset]
    if settings.get("ProtectSystem") == ["strict"]:
        # Every mount read-only but the writable ones, deepest last.
        keep = " ".join(shlex.quote(p) for p in writable + ["/dev/shm", "/dev/null", "/dev/zero", "/dev/full",
                                                            "/dev/random", "/dev/urandom",
                                                            "/dev/tty", "/proc"])
        lines += ["for m in $(awk '{print $5}' /proc/self/mountinfo | sort -u); do "
                  "case \" %s \" in *\" $m \"*) continue ;; esac; "
                  "mount -o remount,bind,ro \"$m\" 2>/dev/null || true; done" % keep]
    umask = settings.get("UMask", ["0022"])[-1]
    setpriv = ["setpriv", "--reuid=%d" % USER, "--regid=%d" % USER, "--clear-groups",
               "--inh-caps=-all", "--bounding-set=-all"]
    if settings.get("NoNewPrivileges") == ["yes"]:
        setpriv.append("--no-new-privs")
    # The system's own: home folders are out of reach.
    python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
    script = os.path.join("/srv/tests", os.path.basename(os.path.dirname(here)),
                          os.path.basename(here))
    command = setpriv + [python, "-B", script, "--exec", "/srv/quillbank.service", "--",
                         "/srv/bin/quillbank", str(port)]
    lines += ["umask %s" % umask, "cd /srv/gopher", "exec " + shlex.join(command)]
    return "\n".join(lines)


def serve(server, port):
    """What is wrong with the replies, or None."""
    deadline = time.monotonic() + 30
    menu = installed.request(server, port, b"", deadline)
    if b"7Q:\\QBFIND" not in menu:
        return "the start menu is not the example site's: %r" % menu[:300]
    about = installed.request(server, port, b"0C:\\DOCS\\ABOUT.TXT", deadline)
    if not about.endswith(b"\r\n.\r\n") or b"Quillbank" not in about:
        return "no document: %r" % about[:300]
    found = installed.request(server, port, b"7Q:\\QBFIND\tgopher", deadline)
    if b"\t0DOCS\\GOPHER.TXT\t" not in found or not found.endswith(b".\r\n"):
        return "the search gave no result menu: %r" % found[:300]
    return None


def landlock_version():
    """This kernel's Landlock version; 0 without."""
    libc = ctypes.CDLL(None, use_errno=True)
    version = libc.syscall(444, None, 0, 1)  # landlock_create_ruleset, asking the version
    return max(version, 0)


def run_confined(args, text):
    """Runs the server under the unit `text` on a copy of the example site,
    checks its replies, its exit status and its log; its standard error."""
    settings = installed.unit_settings(text)
    with tempfile.TemporaryDirectory(prefix="qbconfined.") as work:
        os.chmod(work, 0o755)
        unit = os.path.join(work, "quillbank.service")
        with open(unit, "w") as f:
            f.write(text)
        site = os.path.join(work, "site")
        shutil.copytree(os.path.join(args.source, "examples", "site"), site)
        logs = os.path.join(work, "log")
        os.makedirs(logs)
        os.chown(logs, USER, USER)
        port = installed.free_port()
        env = {"PATH": "/usr/bin:/bin"}
        env.update(environment(settings))
        env["MYIP"] = "127.0.0.1"  # talk to it on loopback only
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        # The leak check stops the world with ptrace, which no service filter lets through.
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
        script = mount_script(settings, site, logs, args.build, port, unit,
                              os.path.abspath(__file__))
        server = subprocess.Popen(["unshare", "--mount", "--propagation", "private", "--",
                                   "/bin/sh", "-c", script], env=env, cwd="/",
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        problem = None
        try:
            problem = serve(server, port)
        finally:
            out, err, stopped = installed.terminate(server)
            if not stopped:
                problem = problem or "the confined server did not stop on SIGTERM"
        err = err.decode(errors="replace")
        if problem:
            installed.fail(problem + "\n" + out.decode(errors="replace") + err)
        if server.returncode != 0:
            installed.fail("the confined server exited with %d: %s" % (server.returncode, err))
        with open(os.path.join(logs, "QBANKLOG.LOG"), "rb") as f:
            log = f.read()
        for line in (b'"Server started"', b'"7Q:\\QBFIND\tgopher"', b'"Server stopped"'):
            if line not in log:
                installed.fail("the log lacks %r: %r" % (line, log[-500:]))
        return err


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--exec":
        split = sys.argv.index("--")
        exec_server(sys.argv[2], sys.argv[split + 1:])
    args = installed.arguments()
    installed.skip_without("unshare", "setpriv", "systemd-analyze")
    if os.geteuid() != 0:
        print("skipped: the mount namespace needs root")
        return installed.SKIP
    if ctypes.util.find_library("seccomp") is None:
        print("skipped: no libseccomp")
        return installed.SKIP
    with open(os.path.join(args.source, "dist", "quillbank.service.in")) as f:
        text = f.read()
    err = run_confined(args, text)
    # A kernel with no Landlock, or one too old for ports, is said too.
    if landlock_version() >= 4 and "sandbox:" in err:
        installed.fail("the server did not confine itself under the unit: " + err)
    # A filter that refuses the sandbox's calls: said once, and served on.
    unfit = "\n".join(line.replace(" landlock_create_ruleset landlock_add_rule "
                                    "landlock_restrict_self", "")
                       for line in text.splitlines())
    err = run_confined(args, unfit)
    said = [line for line in err.splitlines() if line.startswith("sandbox:")]
    if landlock_version() >= 1 and (len(said) != 1 or "cannot be used here" not in said[0]):
        installed.fail("a filter that refuses Landlock is not told once: " + err)
    print("confined: menu, document, search and log under the unit's restrictions, "
          "with and without the sandbox's calls")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
