"""A server process of the build for the Python tests and benchmarks: its
output drained all the time so that it never blocks on a full pipe.

    from server import Process, server_env
"""

import os
import signal
import subprocess
import threading
import time


def server_env(home, extra=None):
    """PATH, HOME and the sanitizer settings of the caller, then `extra`."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home}
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):  # a sanitizer build reports as CI asks
        if name in os.environ:
            env[name] = os.environ[name]
    env.update(extra or {})
    return env


class Process:
    """`args` run in `cwd`, stdout and stderr gathered in `out`."""

    def __init__(self, args, cwd, env, stdin=subprocess.DEVNULL):
        self.proc = subprocess.Popen(args, cwd=cwd, env=env, stdin=stdin,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.out = bytearray()
        self.drain = threading.Thread(target=self._drain, daemon=True)
        self.drain.start()

    def _drain(self):
        while True:
            chunk = self.proc.stdout.read1(65536)
            if not chunk:
                return
            self.out.extend(chunk)

    def wait_for(self, text, timeout=15):
        """True once `text` is in the output; False if the process ends or
        `timeout` seconds pass first."""
        deadline = time.monotonic() + timeout
        while text not in self.out:
            if time.monotonic() > deadline or self.proc.poll() is not None:
                return False
            time.sleep(0.02)
        return True

    def stop(self):
        """SIGTERM, a kill if it is still there after 30 s; its exit code,
        None if it had to be killed."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            code = self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            code = None
        self.drain.join(10)  # the last lines of its output
        return code
