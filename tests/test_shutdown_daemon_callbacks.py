"""A script that ends while daemon threads are inside its own callbacks, which
the bindings call from core code, exits with its own status: the interpreter
ends such a thread as its Python code asks for the lock back while the
interpreter finalises, and the thread must park there instead of unwinding
through the binding's frames (references given back without the lock, an
exception nothing may catch), which crashed or aborted the process.

One row per way a binding calls a script's code: the beam table's two
checks and its keyword callback, the kit list callback, the service's scan
function, the four methods of a fast-beam record kind written in Python,
the text of a script's object that a store shows; and script code a binding
runs outside those calls: a layout item read as an integer, a property, an
iteration, a logging handler the call's records are handed to, the keys of
a dict subclass made a value, the __del__ of what a stop that merged into
the one kept leaves behind, the text of a path's exception that the package
makes its answer (read while it handles that exception); and the script's
hook for what the package reports as unraisable."""

import sys

import pytest

from sim.child import run_all

pytestmark = pytest.mark.timeout(300)

THREADS = 8

# Each child: THREADS daemon threads call into the package over and over;
# the callback the package calls runs `busy`, Python code that keeps giving
# the lock up and asking for it back (short sleeps, time.sleep(0),
# allocations). The even threads never leave it: the package's exit
# function waits a few seconds for calls into Python code to end, then the
# interpreter finalises with those threads inside; the odd ones come back
# out and go in again, so some meet the package closed as they call in or
# come back. Once every thread has been inside, the script ends with
# status 7; it says how many had been inside, so that a child whose
# callbacks were never called cannot pass.
PRELUDE = """
import random, sys, threading, time
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import RetType, _Utils

root = sys.argv[1]
_Utils._initRoot(root, root + "/files", root + "/log")
THREADS = int(sys.argv[2])
armed, inside = set(), set()

def busy(k):
    if k not in armed:  # still making its objects
        return
    inside.add(k)
    until = float("inf") if k % 2 == 0 else time.monotonic() + 0.002
    while time.monotonic() < until:
        junk = [str(i) * 3 for i in range(16)]
        time.sleep(0 if random.random() < 0.2 else 0.0005)
"""

ENDING = """
def run(k):
    call = caller(k)
    armed.add(k)
    while True:
        call()

for k in range(THREADS):
    threading.Thread(target=run, args=(k,), daemon=True).start()
deadline = time.monotonic() + 30
while len(inside) < THREADS and time.monotonic() < deadline:
    time.sleep(0.005)
time.sleep(0.02)
print("inside", len(inside), flush=True)
sys.exit(7)
"""

# The rows that call through a service share one.
SERVICE = """
from orvanta.OrvantaService import OrvantaService

svc = OrvantaService(working_root=root)
"""

# The beam table's logger, taking DEBUG records, with handlers of the row's
# own alone.
BEAM_TABLE_LOGGER = """
import logging
from beam_tables import make_store

whose = threading.local()
logger = logging.getLogger("BeamTbl")
logger.setLevel(logging.DEBUG)
logger.propagate = False
"""

# A failed table load through the beam table's keyword callback, which
# logs as it starts: caller(k) for the rows whose code takes its records.
FAILED_LOAD = """
def caller(k):
    whose.k = k
    def load(**request):
        return RetType(RetCode.ERROR_DB_SERVER, "host down")
    store = make_store(sn=f"SN{k}")
    return lambda: store._load(27.5, "K1", load)
"""

# caller(k) makes thread k's objects (its callbacks answer at once
# meanwhile) and answers a function that makes one call whose callback runs
# busy(k).
CALLERS = {
    "beam check": """
from beam_tables import loaded_store
from orvanta.VYXPublic import BeamType, RFMode

def caller(k):
    class Checks:
        def beam(mode, gain, theta, phi, polar):
            busy(k)
            return RetType(data=(gain, theta, phi))
        funcs = [beam, None]
    store = loaded_store(sn=f"SN{k}", checks=Checks)
    return lambda: store.setBeamPattern(RFMode.TX, 1, BeamType.BEAM, {"db": -6, "theta": 10, "phi": 0}, save=False)
""",
    "IC gain check": """
from beam_tables import loaded_store
from orvanta.VYXPublic import BeamType, RFMode

def caller(k):
    class Checks:
        def ic_gain(mode, board, gains, common):
            busy(k)
            return RetType(data=gains)
        funcs = [None, ic_gain]
    store = loaded_store(sn=f"SN{k}", checks=Checks)
    return lambda: store.setBeamPattern(RFMode.RX, 2, BeamType.CHANNEL, save=False)
""",
    "keyword callback": """
from beam_tables import make_store

def caller(k):
    def load(**request):
        busy(k)
        return RetType(RetCode.ERROR_DB_SERVER, "host down")
    store = make_store(sn=f"SN{k}")
    return lambda: store._load(27.5, "K1", load)
""",
    "kit list callback": """
from orvanta.vyxdev.VYXTableManager import AAKitTableManager

def caller(k):
    def kit_list(devtype, total_ch, support_dev):
        busy(k)
        return RetType(data={"A": {"TYPE": 1}})
    kits = AAKitTableManager(7, 4, is_web_mode=True, support_dev=[7, 8])
    return lambda: kits.getAAKitList(True, kit_list)
""",
    "scan function": SERVICE + """

def caller(k):
    def scan(mode, interface):
        busy(k)
        return RetType(data=[f"SN{k},127.0.0.9,7"])
    return lambda: svc.scanDevices(callback=scan)
""",
}

# A fast-beam record kind written in Python: each method runs busy(k).
RECORD_KIND = """
from orvanta.VYXPublic import RFMode
from orvanta.vyxdev.BeamTableKeeper import BeamTableKeeper
from orvanta.vyxdev.modules.beam_shapes import BasePattern

def kind_of(k):
    class Tile(BasePattern):
        def __init__(self, tile_id, level=0):
            self.tile_id, self.level = tile_id, level

        def update_element(self, **fields):
            busy(k)
            self.level = fields["level"]

        def serialize(self):
            busy(k)
            return {"tile_id": self.tile_id, "level": self.level}

        @classmethod
        def from_dict(cls, data):
            busy(k)
            return cls(data["tile_id"], data["level"])

        @classmethod
        def create(cls, beam_id):
            busy(k)
            return cls(beam_id)
    return Tile
"""

RECORD_CALLS = {
    "record update_element": "keeper.getFBSBeamPattern(1); return lambda: keeper.setFBSBeamPattern(1, level=2)",
    "record serialize": "keeper.getFBSBeamPattern(1); return lambda: keeper.serializeFBS(1)",
    "record kind create": "return lambda: keeper._initialize_beam_table([RFMode.TX])",
    "record kind from_dict": "return lambda: keeper.deserializeFBS(1, {'tile_id': 1, 'level': 3})",
}

for name, body in RECORD_CALLS.items():
    CALLERS[name] = RECORD_KIND + f"""
def caller(k):
    Tile = kind_of(k)
    keeper = BeamTableKeeper(4, 2, Tile, Tile)
    {body}
"""

# A script's object whose text a store takes (the calibration store shows
# the values it was given before it takes its lock): the one method runs
# busy(k), the other answers at once.
SHOWN = """
from orvanta.vyxdev.VYXTableManager import CalibrationTableManager

def caller(k):
    class Phase:
        def __{slow}__(self):
            busy(k)
            return "7"
        def __{quick}__(self):
            return "7"
    store = CalibrationTableManager(f"S{{k}}", 28, lambda: (1, 1, 4))
    return lambda: store._getComData("TX", 1, 1, [1], [[1.0] * 4], [[Phase(), 0, 0, 0]], [["COM_1"]])
"""

CALLERS["repr of a script's object"] = SHOWN.format(slow="repr", quick="str")
CALLERS["str of a script's object"] = SHOWN.format(slow="str", quick="repr")

# Script code a binding runs outside a call of the script's own functions:
# an item of a beam table's layout read as an integer (its __index__), a
# property of a script's beam switch controller, and the iteration of a
# list subclass.
# A number whose __index__ runs busy(k), for the rows that have one read.
COUNT = """
def count(k):
    class Count:
        def __index__(self):
            busy(k)
            return 4
    return Count()
"""
CALLERS["layout item's __index__"] = COUNT + """
from orvanta.vyxdev.VYXTableManager import BeamPatternTableManager

def caller(k):
    return lambda: BeamPatternTableManager(f"SN{k}", 7, 64, (count(k), 1, 4), None, is_web_mode=True)
"""
CALLERS["property read"] = """
from orvanta.vyxdev.BeamSwitchController import BeamSwitchController

Done = type("Done", (BeamSwitchController,), {n: lambda self, *a: None for n in BeamSwitchController.__abstractmethods__})

def caller(k):
    class Switch(Done):
        @property
        def _beam_pattern_mgr(self):
            busy(k)
            return k
    switch = Switch()
    return lambda: switch.beam_pattern_mgr
"""
CALLERS["iteration"] = SERVICE + """

def caller(k):
    class Kept(list):
        def __iter__(self):
            busy(k)
            return iter(["SN0"])
    def scan(mode, interface):
        return RetType(data=[])
    kept = Kept()
    return lambda: svc.scanDevices(callback=scan, keepDevs=kept)
"""

# A logging handler that takes each thread's records as the package hands
# them over (without the handler's lock, which a thread that never comes
# back would hold for good).
CALLERS["logging handler"] = BEAM_TABLE_LOGGER + """
class Busy(logging.Handler):
    def handle(self, record):
        busy(whose.k)
        return True

logger.addHandler(Busy())
""" + FAILED_LOAD
# A dict subclass in a result written as JSON: read from a plain copy,
# made through its own keys().
CALLERS["dict subclass's keys"] = """
def caller(k):
    class Fields(dict):
        def __iter__(self):
            return iter(dict.keys(self))
        def keys(self):
            busy(k)
            return dict.keys(self)
    result = RetType(data=Fields(db=-6, theta=10))
    return result.toJson
"""
# A logging handler that stops each call at each of its records (a table
# loaded logs three): the first stop is the call's, the next two merge into
# it, and what each leaves behind (its frames, a local of them) is let go of
# by the package as it merges: the local's __del__ runs busy(k).
CALLERS["merged stop's release"] = BEAM_TABLE_LOGGER + """
class Local:
    def __del__(self):
        busy(whose.k)

class Stop(logging.Handler):
    def emit(self, record):
        local = Local()
        raise KeyboardInterrupt

logger.addHandler(Stop())

def caller(k):
    whose.k = k
    store = make_store(sn=f"SN{k}")
    def call():
        try:
            store._load(28, "")
        except KeyboardInterrupt:
            pass
    return call
"""

# The text of the exception a path's __fspath__ raises, which
# setRootDirectory answers with: read while the binding handles that
# exception, where a thread the interpreter ends must park all the same.
CALLERS["path's failure text"] = SERVICE + """

def caller(k):
    class Refused(Exception):
        def __str__(self):
            busy(k)
            return "refused"
    class Path:
        def __fspath__(self):
            raise Refused()
    return lambda: svc.setRootDirectory(root, Path(), "log")
"""

# A value carried as the object it is (a result's data), whose integer the
# package reads once as it takes it, by its own __index__.
CALLERS["carried value's __index__"] = COUNT + """
def caller(k):
    data = [count(k)]
    return lambda: RetType(RetCode.OK, "", data)
"""

# An Ostra's IC configuration given as a map of the script's own, whose
# items() the package calls as it makes the configuration record of it.
CALLERS["IC configuration's map"] = SERVICE + """
from collections.abc import Mapping
import orvanta.vyxdev.device as dev
from sim.ostra import OstraSim

sim = OstraSim(fw_version="1.0.0.3")
svc.initDev("OS1", sim.host, dev.VYXDevType.DEV_OSTRA.value)
IC = {"enable": [1, 1, 1, 1], "com_gain_db": 5, "ele_gain_db": [1, 2, 3, 4], "phase_deg": [1, 10, 40, 63]}

def caller(k):
    class Config(Mapping):
        config = {"tx": {"pol_1": {"1": IC}}}
        def __getitem__(self, key):
            return self.config[key]
        def __iter__(self):
            return iter(self.config)
        def __len__(self):
            return len(self.config)
        def items(self):
            busy(k)
            return self.config.items()
    return lambda: svc.setBficConfig("OS1", Config())
"""

# A failure of logging, which the package reports as unraisable: the hook
# is the script's (each thread's record refused by a filter of its logger).
CALLERS["unraisable hook"] = BEAM_TABLE_LOGGER + """
class Refuse(logging.Filter):
    def filter(self, record):
        raise ValueError("no records")

sys.unraisablehook = lambda unraisable: busy(whose.k)
logger.addFilter(Refuse())
""" + FAILED_LOAD

RUNS = 6
SIDE_BY_SIDE = 33


def exits(runs, tmp_path, kinds=CALLERS, side_by_side=SIDE_BY_SIDE, timeout=60):
    """{kind: [(status, stdout, stderr), ...]}: `runs` children of each row,
    `side_by_side` at a time whatever their row (they sleep most of the
    time), each bounded by `timeout` seconds (status None past it)."""
    commands = []
    for n, kind in enumerate(kinds):
        script = PRELUDE + CALLERS[kind] + ENDING
        for run in range(runs):
            root = tmp_path / f"{n}-{run}"
            (root / "files").mkdir(parents=True)
            commands.append((kind, [sys.executable, "-c", script, str(root), str(THREADS)]))
    outcomes = {kind: [] for kind in kinds}
    for at in range(0, len(commands), side_by_side):
        batch = commands[at:at + side_by_side]
        for (kind, _), outcome in zip(batch, run_all([c for _, c in batch], timeout=timeout)):
            outcomes[kind].append(outcome)
    return outcomes


# Script code run outside the calls of the script's own functions (some of it
# crashed the exit in some runs only): more runs of each.
OUTSIDE_A_CALL = ["layout item's __index__", "property read", "iteration", "logging handler",
                  "dict subclass's keys", "merged stop's release", "path's failure text",
                  "carried value's __index__", "IC configuration's map"]
OUTSIDE_RUNS = 20


@pytest.fixture(scope="module")
def outcomes(tmp_path_factory):
    found = exits(RUNS, tmp_path_factory.mktemp("exits"), kinds=[k for k in CALLERS if k not in OUTSIDE_A_CALL])
    found.update(exits(OUTSIDE_RUNS, tmp_path_factory.mktemp("outside"), kinds=OUTSIDE_A_CALL))
    return found


@pytest.mark.parametrize("kind", CALLERS)
def test_a_script_ending_beside_daemon_threads_in_its_callbacks_exits_with_its_status(outcomes, kind):
    # Each run: the script's own status, every thread having been inside.
    assert [o for o in outcomes[kind] if (o[0], o[1].split()) != (7, ["inside", str(THREADS)])] == []
