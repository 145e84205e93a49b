"""A script that ends while daemon threads are inside device calls exits with
its own status: a thread the interpreter ends as it finalises (asking for the
interpreter lock to log, or back from an operation) parks instead of
unwinding through C++ frames, which aborted the process."""

import subprocess
import sys

import pytest

from sim.child import run_python

# 16 daemon threads steer one instrument through the service; the main
# thread changes a logger's level (so the core's loggers ask Python's
# logging again, from threads without the interpreter lock) and ends.
SCRIPT = """
import sys
from sim.steering_child import exit_beside_steering_daemons, steered_service

svc, sn = steered_service(sys.argv[1])
if sys.argv[2] == "short":
    sys.setswitchinterval(1e-5)
exit_beside_steering_daemons(svc, sn, 16)
"""


@pytest.mark.timeout(600)
@pytest.mark.parametrize("interval", ["default", "short"])
def test_a_script_ending_beside_steering_daemon_threads_exits_with_its_status(tmp_path, interval):
    outcomes = []
    for run in range(20):
        root = tmp_path / str(run)
        root.mkdir()
        done = run_python(SCRIPT, root, interval, timeout=120)
        outcomes.append((done.returncode, done.stderr[-300:]))
    assert [o for o in outcomes if o[0] != 3] == []


# An exit function of the script's, registered before the package was
# imported, runs after the package's own: a LAN scan there, with the
# communication logger at DEBUG, has worker threads of the core's that hand
# their records to Python's logging while the exiting thread joins them.
SCAN_AT_EXIT = """
import atexit, logging, sys

def scan_at_exit():
    ret = svc.scanDevices(DevInterface.LAN)
    print("scanned", ret.RetCode.name, flush=True)

atexit.register(scan_at_exit)
from orvanta.OrvantaService import OrvantaService
from orvanta.VYXPublic import DevInterface

svc = OrvantaService(working_root=sys.argv[1])
logging.getLogger("Comm").setLevel(logging.DEBUG)
sys.exit(3)
"""


@pytest.mark.netns
@pytest.mark.timeout(120)
def test_a_scan_in_a_later_exit_function_ends_and_the_script_exits_with_its_status(tmp_path):
    try:
        done = subprocess.run([sys.executable, "-c", SCAN_AT_EXIT, str(tmp_path)], capture_output=True, text=True,
                              timeout=60)
    except subprocess.TimeoutExpired:
        pytest.fail("the script did not end: the scan's workers were held at exit")
    assert (done.returncode, done.stdout.split()[:1]) == (3, ["scanned"]), done.stderr[-500:]
