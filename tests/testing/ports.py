"""What the Python test scripts and benchmarks share: a free port.

A script puts this folder on its path first (and writes no byte code, so
that the source tree stays clean):

    sys.dont_write_bytecode = True
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../testing"))
    from ports import free_port
"""

import socket


def free_port(family=socket.AF_INET, host="127.0.0.1"):
    """A TCP port of `host` that nothing listens on just now."""
    with socket.socket(family) as s:
        s.bind((host, 0))
        return s.getsockname()[1]
