"""A Ctrl-C that comes while a binding runs a script's own Python code is
the caller's stop, as it is in plain Python: never a result, never lost.

- A store's beam check or IC gain check, a value's __repr__ or __str__ that
  a store shows, or a device operation of the script's own that the service
  forwards, taking 1 s, with a Ctrl-C 0.3 s into it: the call raises
  KeyboardInterrupt once, nothing later does, and the next call answers
  what the same call answered before (a plain Python call of the same code
  is the reference row). A SIGINT handler's own exception (an Exception)
  is a stop as well, never the operation's failure, also where it comes
  while the service reads the text of a serial number given as an object.
- An FPGA update whose logging handler runs the SIGINT handler after the
  first progress report: no progress is reported after it, and the update
  raises KeyboardInterrupt.

Each case runs in a process of its own, which signals itself."""

import pytest

from sim.child import reported, run_python, said

# argv: folder, site, handler. The site's Python code takes 1 s when `slow`
# is set, and the script makes the same call before (quick), during the
# Ctrl-C (slow) and after it (quick).
SCRIPT_CODE = """
import os, signal, sys, threading, time
from orvanta.VYXPublic import BeamType, RFMode
from orvanta.VYXUtils import _Utils

root, site, handler = sys.argv[1:4]

class Stop(Exception):
    pass

def raise_stop(*a):
    raise Stop("from the handler")

if handler == "handler's exception":
    signal.signal(signal.SIGINT, raise_stop)
os.makedirs(os.path.join(root, "files"))
_Utils._initRoot(root, os.path.join(root, "files"), os.path.join(root, "log"))
slow = []

def pause():
    if slow:
        slow.clear()
        time.sleep(1)

if "check" in site:
    from beam_tables import Checks, loaded_store

    class SlowChecks(Checks):
        def beam(self, *a):
            if site.endswith("beam check"):
                pause()
            return super().beam(*a)

        def ic_gain(self, *a):
            if site.endswith("IC gain check"):
                pause()
            return super().ic_gain(*a)

    checks = SlowChecks()
    store = loaded_store(checks=checks)
    if site == "beam check":
        call = lambda: store.setBeamPattern(RFMode.TX, 5, BeamType.BEAM, {"db": -6, "theta": 30, "phi": 0})
    elif site == "IC gain check":
        call = lambda: store.setBeamPattern(RFMode.TX, 2, BeamType.CHANNEL)
    elif site == "plain beam check":
        call = lambda: checks.beam(RFMode.TX, -6, 30, 0, None)
    else:
        call = lambda: checks.ic_gain(RFMode.TX, 0, [1.0] * 4, 0)
elif "forwarded" in site:
    from orvanta.VYXUtils import RetType
    from service_devices import EchoDev, served_as_lumo

    class SlowDev(EchoDev):
        def slow(self):
            pause()
            return RetType(data="slow")

    svc, sim = served_as_lumo(SlowDev, root)

    class SlowSn:
        def __str__(self):
            pause()
            return "SN-A"

    if site.startswith("plain"):
        call = lambda: svc.itself("SN-A").slow()
    elif site.endswith("serial number's str"):
        call = lambda: svc.slow(SlowSn())
    else:
        call = lambda: svc.slow("SN-A")
else:
    from orvanta.vyxdev.VYXTableManager import CalibrationTableManager

    slow_text = site.split()[-1]

    class Phase:
        def __repr__(self):
            if slow_text == "repr":
                pause()
            return "7"

        def __str__(self):
            if slow_text == "str":
                pause()
            return "7"

    store = CalibrationTableManager("S1", 28, lambda: (1, 1, 4))
    if site.startswith("plain"):
        call = lambda: (repr(Phase()), str(Phase()))
    else:
        call = lambda: store._getComData("TX", 1, 1, [1], [[1.0] * 4], [[Phase(), 0, 0, 0]], [["COM_1"]])

def answer(r):
    return (r.RetCode.name, r.RetMsg, repr(r.RetData)) if hasattr(r, "RetCode") else repr(r)

before = answer(call())
slow.append(1)
threading.Timer(0.3, signal.pthread_kill, (threading.main_thread().ident, signal.SIGINT)).start()
try:
    print("outcome", answer(call()), flush=True)
except (KeyboardInterrupt, Stop) as e:
    print("outcome", type(e).__name__, flush=True)
try:
    time.sleep(0.8)
    after = answer(call())
    print("late none")
    print("next", "same" if after == before else after)
except (KeyboardInterrupt, Stop) as e:
    print("late", type(e).__name__)
"""

SITES = ["beam check", "IC gain check", "value repr", "value str", "forwarded operation"]
CTRL_C = [(site, "Ctrl-C") for site in SITES + ["plain " + site for site in SITES]]
HANDLERS_OWN = [(site, "handler's exception") for site in ["beam check", "forwarded operation",
                                                            "forwarded serial number's str",
                                                            "plain beam check", "plain forwarded operation"]]


@pytest.mark.timeout(120)
@pytest.mark.parametrize("site, handler", CTRL_C + HANDLERS_OWN)
def test_a_ctrl_c_in_script_code_a_binding_runs_is_the_callers_stop(tmp_path, site, handler):
    done = run_python(SCRIPT_CODE, tmp_path, site, handler, timeout=60)
    assert done.returncode == 0, done.stderr[-2000:]
    stop = "KeyboardInterrupt" if handler == "Ctrl-C" else "Stop"
    assert said(done.stdout) == {"outcome": stop, "late": "none", "next": "same"}, \
        (done.stdout, done.stderr[-2000:])


# The logging handler runs the SIGINT handler as it takes the first record
# after the first progress report ("Verify Data", between the write and the
# read-back); the progress callback notes whether that has happened. argv:
# folder, caller ("FPGA update", or a plain Python loop doing the same).
LOGGING_TAKES_THE_SIGNAL = """
import json, logging, signal, sys
from orvanta.VYXFpga import FpgaTool
from sim.fpga import TEST_KEY, FpgaSim

caller = sys.argv[2]
state = {"reported": False, "signalled": False}
events = []

class TakesTheSignal(logging.Handler):
    def emit(self, record):
        if state["reported"] and not state["signalled"] and record.getMessage() == "Verify Data":
            state["signalled"] = True
            signal.raise_signal(signal.SIGINT)

root = logging.getLogger()
root.setLevel(logging.INFO)
root.addHandler(TakesTheSignal())

def callback(stage, done, total):
    events.append("after the signal" if state["signalled"] else "before")
    state["reported"] = True

if caller == "FPGA update":
    sim = FpgaSim()
    tool = FpgaTool(address=sim.host, port=sim.port, key=TEST_KEY)
    path = sys.argv[1] + "/fpga.bin"
    open(path, "wb").write(bytes(range(64)))
    tool.set_progress_callback(callback)
    call = lambda: tool.processFpgaUpdate(path)
else:
    def call():
        callback("write", 0, 0)
        logging.getLogger("FPGA").info("Verify Data")
        callback("verify", 0, 64)

report = {}
try:
    call()
    report["outcome"] = "returned"
except KeyboardInterrupt:
    report["outcome"] = "KeyboardInterrupt"
report["signalled"] = state["signalled"]
report["after"] = events.count("after the signal")
print("\\nreport", json.dumps(report))
"""


@pytest.mark.timeout(120)
@pytest.mark.parametrize("caller", ["FPGA update", "plain loop"])
def test_a_stop_kept_while_records_are_handed_over_stops_the_next_callback(tmp_path, caller):
    done = run_python(LOGGING_TAKES_THE_SIGNAL, tmp_path, caller, timeout=60)
    assert done.returncode == 0, done.stderr[-2000:]
    out = reported(done.stdout)
    assert out == {"outcome": "KeyboardInterrupt", "signalled": True, "after": 0}, out
