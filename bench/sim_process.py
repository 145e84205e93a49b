"""A simulator run as a program in a process of its own, so that it never
competes with the timed client for the interpreter lock: the program prints
its port as its first output line and serves until it is ended.
"""

import os
import pathlib
import subprocess
import sys

TESTS = pathlib.Path(__file__).resolve().parent.parent / "tests"


class SimulatorProcess:
    """`args` run by this interpreter with tests/ on PYTHONPATH (so that
    "-m sim.<name>" finds the simulators); a context manager that ends it on
    exit. With pin=True the program is given the last processor this process
    may use as its last argument and this process moves to the one before,
    when there are two and ORVANTA_BENCH_PIN is not 0; `pinned` says whether
    this process was moved. `prefix`: a command the program is run under
    (nsenter into another network namespace) that execs it in its place."""

    def __init__(self, args, host="127.0.0.1", pin=False, prefix=()):
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [str(TESTS), os.environ.get("PYTHONPATH")])))
        cpus = sorted(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else []
        pin = pin and os.environ.get("ORVANTA_BENCH_PIN", "1") != "0" and len(cpus) > 1
        args = [*prefix, sys.executable, *args] + ([str(cpus[-1])] if pin else [])
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, text=True, env=env)
        self.pinned = False
        if pin:
            try:
                os.sched_setaffinity(0, {cpus[-2]})
                self.pinned = True
            except OSError:
                pass
        self.host = host
        self.port = int(self.proc.stdout.readline())

    def plain_loops(self, timeout=2.0):
        """The plain loops' sockets to the simulator (plain_loop.PlainLoops)."""
        from plain_loop import PlainLoops

        return PlainLoops(self.host, self.port, timeout)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()
