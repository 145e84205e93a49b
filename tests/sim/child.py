"""A Python child process for the tests that need a process of their own
(signals, the interpreter's exit, a case that may end its interpreter), with
tests/ on its path so that it imports `sim` as the tests do:

    done = run_python(SCRIPT, tmp_path, "service", timeout=60)
    assert done.returncode == 0, done.stderr
    lines = said(done.stdout)       # {"outcome": "interrupted", ...}
"""

import json
import os
import subprocess
import sys
import time

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def child_env(**extra):
    """This process's environment with tests/ first on PYTHONPATH (and no
    empty entry, which would put the child's working directory on its path),
    plus `extra`."""
    path = os.pathsep.join(filter(None, [TESTS, os.environ.get("PYTHONPATH")]))
    return {**os.environ, "PYTHONPATH": path, **extra}


# A shell without job control starts a command put in the background with
# SIGINT ignored (`pytest ... &` in a script), and Python installs no handler
# for a signal it inherits ignored: a child's Ctrl-C would then be lost.
# Each child takes Python's own handler back first, as it has it when the run
# is started in the foreground.
SIGINT_AS_PYTHON_SETS_IT = (
    "import signal as _signal\n"
    "if _signal.getsignal(_signal.SIGINT) == _signal.SIG_IGN:\n"
    "    _signal.signal(_signal.SIGINT, _signal.default_int_handler)\n"
)


def run_python(script, *args, timeout=60, cwd=None, env=None):
    """Runs `python -c script *args` to its end (the arguments as text), its
    output captured as text; env defaults to child_env(). The child handles
    SIGINT as Python does by default, whatever this process inherited."""
    script = SIGINT_AS_PYTHON_SETS_IT + script
    return subprocess.run([sys.executable, "-c", script, *map(str, args)], cwd=cwd,
                          env=child_env() if env is None else env, capture_output=True, text=True,
                          timeout=timeout)


def said(stdout):
    """The child's report, one "key value" line each: {key: value}."""
    return dict(line.split(" ", 1) for line in stdout.splitlines())


def reported(stdout):
    """The JSON a child printed last on a line of its own after "report ",
    whatever else it printed before (an FPGA tool's progress lines)."""
    return json.loads(stdout.rpartition("\nreport ")[2])


def run_all(commands, timeout):
    """Runs the commands side by side; (status, stdout, stderr) of each, the
    status None for one still running after `timeout` seconds (then killed)."""
    children = [subprocess.Popen(c, env=child_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                for c in commands]
    end = time.monotonic() + timeout
    outcomes = []
    for child in children:
        try:
            out, err = child.communicate(timeout=max(0.0, end - time.monotonic()))
            outcomes.append((child.returncode, out, err[-500:]))
        except subprocess.TimeoutExpired:
            child.kill()
            out, err = child.communicate()
            outcomes.append((None, out, err[-500:]))
    return outcomes
