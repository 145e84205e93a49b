"""A script's exit functions that use an instrument while daemon threads are
inside calls on it. The package's own exit function is registered as
`import orvanta` runs: one the script registers after that import runs before
it and is answered as any call is; one registered before the import runs
after it, when the threads calling in are parked for good, and a lock such a
thread holds answers an error at once instead of a wait without end. Either
way the script exits with its own status."""

import sys

import pytest

from sim.child import run_all, said


# The exit function is registered after `import orvanta`, before any of the
# package's compiled modules is loaded; 8 daemon threads steer the one
# instrument through the service; the main thread changes a logger's level
# (the core's loggers ask Python's logging again, from threads without the
# interpreter lock, where a thread parks once the package closed) and ends.
AFTER_IMPORT = """
import atexit, sys
import orvanta

def query_at_exit():
    ret = svc.queryFWVer(sn)
    print("queried", ret.RetCode.name, ret.RetData, flush=True)

atexit.register(query_at_exit)
from sim.steering_child import exit_beside_steering_daemons, steered_service

svc, sn = steered_service(sys.argv[1])
exit_beside_steering_daemons(svc, sn, 8)
"""


@pytest.mark.timeout(300)
def test_an_exit_function_registered_after_the_import_queries_beside_steering_daemon_threads(tmp_path):
    roots = [tmp_path / str(run) for run in range(20)]
    for root in roots:
        root.mkdir()
    outcomes = run_all([[sys.executable, "-c", AFTER_IMPORT, str(root)] for root in roots], timeout=150)
    # Each run: the script's status, and its exit function answered as the
    # package's calls still all run.
    assert [o for o in outcomes if (o[0], o[1].split()) != (3, ["queried", "OK", "v1.2.10"])] == []


# Registered before the import, `call_at_exit` runs last, and `park_thread`
# just after the package's exit function. A daemon thread holds a lock;
# `let_go()` lets it on to its next log line, where (the level change making
# it ask Python's logging for its levels again) it parks, still holding it.
EXIT_FUNCTIONS = """
import atexit, logging, sys, threading, time

def call_at_exit():
    start = time.monotonic()
    try:
        ret = call()
        print("outcome answered", ret.RetCode.name)
    except Exception as e:
        print("outcome raised", type(e).__name__)
    print("took", time.monotonic() - start, flush=True)

def park_thread():
    logging.getLogger().setLevel(logging.DEBUG)
    let_go()
    time.sleep(0.5)

atexit.register(call_at_exit)
atexit.register(park_thread)
"""

# The daemon thread waits for an answer the instrument sends 1 s late,
# holding the lock of the device (or of the connection).
INSTRUMENT = EXIT_FUNCTIONS + """
from sim.steering_child import steered_service

svc, sn = steered_service(sys.argv[1])
sim = svc._sim
let_go = sim.wait_late_sent
kind = sys.argv[2]
if kind == "service":
    call = lambda: svc.queryFWVer(sn)
elif kind == "device":
    from sim.lumo import made
    call = made[sn].queryFWVer
else:
    from orvanta.VYXCommService import _TCPConn
    from orvanta.VYXUtils import _RspType as RspType
    conn = _TCPConn(sim.host, sim.port)
    assert conn.initConnection() is True
    call = lambda: conn.sendCmd("GET_FW_VER\\r\\n", RspType.RSP_STRING)

sent = len(sim.lines())
sim.inject(("late", 1))
threading.Thread(target=call, daemon=True).start()
while len(sim.lines()) == sent:
    time.sleep(0.01)
sys.exit(3)
"""

# A table store the script uses directly: the daemon thread holds the kit
# store's lock while its callback runs, and logs once the callback returned.
KIT_STORE = EXIT_FUNCTIONS + """
from orvanta.VYXUtils import RetType
from orvanta.vyxdev.VYXTableManager import AAKitTableManager

kits = AAKitTableManager(7, 4, is_web_mode=True, support_dev=[7])
call = kits.getAAKitList
inside, go = threading.Event(), threading.Event()
let_go = go.set

def held(*args):
    inside.set()
    go.wait()
    return RetType(data=[])  # no table: the store logs an error

threading.Thread(target=kits.getAAKitList, kwargs={"callback": held}, daemon=True).start()
inside.wait()
sys.exit(3)
"""


@pytest.mark.timeout(120)
@pytest.mark.parametrize("script, kind, outcome", [
    (INSTRUMENT, "service", "answered ERROR"),  # the device's lock, answered as a failed call
    (INSTRUMENT, "device", "raised RuntimeError"),  # the device's lock, called directly
    (INSTRUMENT, "connection", "raised RuntimeError"),  # a connection's exchange lock
    (KIT_STORE, "kit store", "raised RuntimeError"),
], ids=["service", "device", "connection", "kit-store"])
def test_an_exit_function_registered_before_the_import_is_refused_a_lock_a_parked_thread_holds(
        tmp_path, script, kind, outcome):
    [(status, out, err)] = run_all([[sys.executable, "-c", script, str(tmp_path), kind]], timeout=60)
    assert status == 3, (out, err)
    lines = said(out)
    assert lines["outcome"] == outcome, err
    assert float(lines["took"]) < 5
