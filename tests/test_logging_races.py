"""The log hand-over and the package's logging set-up beside other threads:
no record is lost while services are made (each applies the set-up again),
and a hand-over never uses a route another thread, or code it runs itself,
has dropped meanwhile. Each runs in a process of its own, in a bounded loop;
a crash shows as the child's status."""

import pytest

from sim.child import run_python


def run_child(tmp_path, script, *args, timeout=180):
    return run_python(script, tmp_path, *args, timeout=timeout)


# Eight threads steer through one service while another makes services (or
# applies the set-up again), as a server making one per client does.
SERVICES_BESIDE_STEERS = """
import glob, os, sys, threading, time
from orvanta.OrvantaService import OrvantaService
from orvanta.VYXLogging import VYXLogging
from sim.steering_child import steered_service

root = sys.argv[1]
svc, sn = steered_service(root)
maker = sys.argv[2]
started = threading.Barrier(9)
stop = threading.Event()
steers = [0] * 8

def steer(k):
    started.wait()
    while not stop.is_set():
        theta = 5 + (steers[k] * 8 + k) % 25
        assert svc.setBeamAngle(sn, -6, theta, 10 * k).RetCode.name == "OK"
        steers[k] += 1

threads = [threading.Thread(target=steer, args=(k,)) for k in range(8)]
for t in threads:
    t.start()
started.wait()
deadline = time.monotonic() + 60
for i in range(100_000):
    if i >= 60 and (min(steers) >= 30 or time.monotonic() > deadline):
        break
    if maker == "services":
        OrvantaService(working_root=root)
    else:
        VYXLogging().applyLogger()
stop.set()
for t in threads:
    t.join()
(log,) = glob.glob(os.path.join(root, "*", "orvanta.log"))
with open(log, encoding="utf-8") as f:
    lines = [line for line in f if "setBeamAngle(): theta/phi:" in line]
print(sum(steers), len(lines))
"""


@pytest.mark.timeout(300)
@pytest.mark.parametrize("maker", ["services", "applyLogger"])
def test_making_services_beside_steering_threads_loses_no_record(tmp_path, maker):
    done = run_child(tmp_path, SERVICES_BESIDE_STEERS, maker)
    assert done.returncode == 0, done.stderr
    steers, lines = map(int, done.stdout.split()[-2:])
    assert steers > 0
    assert lines == steers


# What both scripts start with: the working root of argv[1] and the
# package's logging set up in it.
SET_UP = """
import logging, os, sys, threading, time
from orvanta.VYXLogging import VYXLogging, _hand_over, _log_without_gil
from orvanta.VYXUtils import _Utils

root = sys.argv[1]
for d in ("files", "logs"):
    os.makedirs(os.path.join(root, d), exist_ok=True)
_Utils._initRoot(root, os.path.join(root, "files"), os.path.join(root, "logs"))
VYXLogging().applyLogger()
"""

# Device-like hand-overs from eight threads (the records an operation kept,
# handed over as it returns) while another thread changes what the routes
# were decided from, with a short switch interval so that threads change
# turns inside each other's hand-overs.
CHANGES_BESIDE_HANDOVERS = SET_UP + """
logging.getLogger("Dev").setLevel(logging.DEBUG)
sys.setswitchinterval(1e-6)
stop = threading.Event()

def hand_overs(k):
    rows = [[f"Dev.SN{k}", 10 * (1 + i % 5), f"line {i}", time.time_ns(), None, None] for i in range(8)]
    while not stop.is_set():
        _log_without_gil(rows)
        _hand_over(rows)

factory = logging.getLogRecordFactory()
changes = [
    lambda: logging.disable(5), lambda: logging.disable(0),
    lambda: VYXLogging().applyLogger(),
    lambda: logging.getLogger("Dev.SN3").setLevel(logging.INFO),
    lambda: logging.getLogger("Dev.SN3").setLevel(logging.NOTSET),
    lambda: logging.setLogRecordFactory(lambda *a, **k: factory(*a, **k)),
    lambda: logging.setLogRecordFactory(factory),
]
threads = [threading.Thread(target=hand_overs, args=(k,)) for k in range(8)]
for t in threads:
    t.start()
end = time.monotonic() + 3
while time.monotonic() < end:
    for change in changes:
        change()
stop.set()
for t in threads:
    t.join()
print("done")
"""

# A formatter of the script's that changes logging and logs again from
# inside a hand-over, on one thread, three hand-overs deep. Five rows of four
# loggers: the last row's logger comes again after the hand-overs nested in
# the first rows have decided every route anew, so a hand-over that did not
# hold the routes it took would use a dropped one. Each format nests a
# hand-over of all the rows: a round formats 5 + 25 + 125 + 625 records.
REENTRANT_FORMATTER = SET_UP + """
rows = [[f"Dev.SN{i % 4}", 20, f"line {i}", time.time_ns(), None, None] for i in range(5)]
depth = 0
original = logging.Formatter.format

def format(self, record):
    global depth
    if depth < 3:
        depth += 1
        try:
            logging.disable(5)
            logging.disable(0)
            VYXLogging().applyLogger()
            _hand_over(rows)
        finally:
            depth -= 1
    return original(self, record)

for _ in range(50):
    VYXLogging().applyLogger()
    logging.Formatter.format = format
    _hand_over(rows)
    logging.Formatter.format = original
    _hand_over(rows)
print("done")
"""


@pytest.mark.timeout(300)
@pytest.mark.parametrize("script", [CHANGES_BESIDE_HANDOVERS, REENTRANT_FORMATTER],
                         ids=["changes from another thread", "a re-entrant formatter"])
def test_a_hand_over_survives_logging_changing_under_it(tmp_path, script):
    done = run_child(tmp_path, script)
    assert (done.returncode, done.stdout.split()[-1:]) == (0, ["done"]), done.stderr[-2000:]
