"""A stop that script code a binding runs raises on another thread than the
main one (a KeyboardInterrupt or a SystemExit raised by a beam check, a
logging handler the call's records are handed to, a device operation the
service forwards) is that call's, as a plain Python call in that thread
would raise it: the call raises it, nothing reports it as unraisable, and
the thread's next call answers its own. Nothing in a thread raises it
later, since Python runs no check of its own there.

Each thread of each case runs in a process of its own."""

import pytest

from sim.child import reported, run_python

# argv: folder, site, kind, thread. The site's script code raises `kind`
# once when `armed`; the same call is made before (not armed), armed, and
# after; the plain row calls the script code itself.
STOP_IN_A_THREAD = """
import json, os, sys, threading, time
from orvanta.VYXPublic import BeamType, RFMode
from orvanta.VYXUtils import RetType, _Utils

root, site, kind, where = sys.argv[1:5]
os.makedirs(os.path.join(root, "files"))
_Utils._initRoot(root, os.path.join(root, "files"), os.path.join(root, "log"))
unraisable = []
sys.unraisablehook = lambda u: unraisable.append(type(u.exc_value).__name__)
armed = []

def stop_if_armed():
    if armed:
        armed.clear()
        raise KeyboardInterrupt("the script's") if kind == "KeyboardInterrupt" else SystemExit(3)

if site in ("beam check", "plain beam check"):
    from beam_tables import Checks, loaded_store

    class Stopping(Checks):
        def beam(self, *a):
            stop_if_armed()
            return super().beam(*a)

    checks = Stopping()
    store = loaded_store(checks=checks)
    if site == "beam check":
        call = lambda: store.setBeamPattern(RFMode.TX, 5, BeamType.BEAM, {"db": -6, "theta": 30, "phi": 0})
    else:
        call = lambda: checks.beam(RFMode.TX, -6, 30, 0, None)
elif site == "logging handler":
    import logging
    from beam_tables import make_store

    class Stopping(logging.Handler):
        def emit(self, record):
            stop_if_armed()

    logging.getLogger("BeamTbl").setLevel(logging.DEBUG)
    logging.getLogger("BeamTbl").addHandler(Stopping())
    store = make_store()
    # The record comes before the call's callback, which the stop cuts.
    load = lambda **request: RetType(data={})
    call = lambda: store._load(27.5, "K1", load)
else:
    from service_devices import EchoDev, served_as_lumo

    class StoppingDev(EchoDev):
        def op(self):
            stop_if_armed()
            return RetType(data="op")

    svc, sim = served_as_lumo(StoppingDev, root)
    call = lambda: svc.op("SN-A")

def answer(r):
    return (r.RetCode.name, r.RetMsg, repr(r.RetData)) if hasattr(r, "RetCode") else repr(r)

def outcome():
    try:
        return answer(call())
    except (KeyboardInterrupt, SystemExit) as e:
        return type(e).__name__

report = {}

def run():
    before = outcome()
    armed.append(1)
    report["outcome"] = outcome()
    # A late one would come at a check of the thread's Python code.
    for _ in range(1000):
        sum(range(10))
    time.sleep(0.05)
    report["next"] = "same" if outcome() == before else "other"

try:
    if where == "main thread":
        run()
    else:
        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
    time.sleep(0.05)
    report["late"] = "none"
except BaseException as e:
    report["late"] = type(e).__name__
report["unraisable"] = unraisable
print("\\nreport", json.dumps(report))
"""

SITES = ["beam check", "logging handler", "forwarded operation", "plain beam check"]


@pytest.mark.timeout(120)
@pytest.mark.parametrize("where", ["main thread", "another thread"])
@pytest.mark.parametrize("kind", ["KeyboardInterrupt", "SystemExit"])
@pytest.mark.parametrize("site", SITES)
def test_a_stop_script_code_raises_in_a_thread_is_its_calls(tmp_path, site, kind, where):
    done = run_python(STOP_IN_A_THREAD, tmp_path, site, kind, where, timeout=60)
    assert done.returncode == 0, done.stderr[-2000:]
    report = reported(done.stdout)
    assert report == {"outcome": kind, "next": "same", "late": "none", "unraisable": []}, \
        (report, done.stderr[-2000:])
