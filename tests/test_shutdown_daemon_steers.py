"""A script that ends while daemon threads are inside device calls exits with
its own status: a thread the interpreter ends as it finalises (asking for the
interpreter lock to log, back from an operation, or in Python code an
operation of the bindings called) parks instead of unwinding through C++
frames, which aborted the process or gave back references without the lock."""

import subprocess
import sys

import pytest

from sim.child import run_all, run_python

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


# 8 daemon threads reach operations through the service with a switch
# interval of 10 us: two edit and read the beam table (the device's
# published table operations, functions written in Python in front of the
# store's own), the others call an operation of the script's own model
# written in Python. The script's exit function, registered after `import orvanta`,
# queries the instrument; then the interpreter finalises while the threads
# are inside those operations' Python code. The interpreter ends such a
# thread as it asks for the lock back; it must park there, not give back
# the references of the forwarding frames without the lock (a crash during
# the interpreter's last collection).
FORWARDED_PYTHON = """
import atexit, sys, threading, time
import orvanta

def query_at_exit():
    ret = svc.queryFWVer(sn)
    print("queried", ret.RetCode.name, ret.RetData, flush=True)

atexit.register(query_at_exit)
import sim.lumo
from orvanta.VYXPublic import RFMode
from sim.steering_child import steered_service

class SummingLumo(sim.lumo.models()["PreloadLumo"]):
    def sumOfSquares(self, n):
        return sum(i * i for i in range(n))

sim.lumo.SummingLumo = SummingLumo
svc, sn = steered_service(sys.argv[1], "SummingLumo")
sys.setswitchinterval(1e-5)
started = threading.Barrier(9)

def call(k):
    started.wait()
    i = 0
    while True:
        if k % 4:
            assert svc.sumOfSquares(sn, 50) == 40425
        else:
            beam = 1 + (i + k) % 30
            svc.setBeamPattern(sn, RFMode.TX, beam, 0, {"db": -7, "theta": (i * 7) % 40, "phi": 0}, save=False)
            svc.getBeamPattern(sn, RFMode.TX, beam)
        i += 1

for k in range(8):
    threading.Thread(target=call, args=(k,), daemon=True).start()
started.wait()
time.sleep(0.05)
sys.exit(3)
"""


@pytest.mark.timeout(300)
def test_a_script_ending_beside_daemon_threads_in_forwarded_python_code_exits_with_its_status(tmp_path):
    outcomes = []
    for batch in range(5):
        roots = [tmp_path / f"{batch}-{run}" for run in range(6)]
        for root in roots:
            root.mkdir()
        outcomes += run_all([[sys.executable, "-c", FORWARDED_PYTHON, str(root)] for root in roots], timeout=120)
    # Each run: the script's status, after its exit function was answered.
    assert [o for o in outcomes if (o[0], o[1].split()) != (3, ["queried", "OK", "v1.2.10"])] == []
