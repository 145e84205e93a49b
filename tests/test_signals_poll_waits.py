"""Ctrl-C in the pauses of a call that polls its instrument, and in scans: a
SIGINT that lands in a poll loop's pause (the Hollin box's LO lock, the
reference-source switches), in the serial scan (its pause after a refused
port, its probe of a silent one) or in the LAN scan's listening window ends
the call with KeyboardInterrupt at once, and the next call on the same device
or scanner answers right; as does a request to the table database that
never answers. Each case runs in a process of its own, which
signals itself."""

import json
import os
import textwrap

import pytest

from sim.child import run_python, said

# The bound the call must end within once the signal is sent.
PROMPT = 0.5

HOLLIN_LOCK = """
from orvanta.VYXPublic import RetCode
from orvanta.vyxdev.device import VYXDevType
from sim.converter import HollinSim, bring_up

sim = HollinSim()
svc, ret = bring_up(sim, "HOL-1", VYXDevType.DEV_UD_00F.value)
assert ret.RetCode is RetCode.OK, ret.RetMsg
sim.unlocked_reads = 100  # never locks: eleven pauses of 0.3 s

def call():
    return svc.getUDState("HOL-1")

def then():
    sim.unlocked_reads = 0
    r = svc.getUDState("HOL-1")
    return [r.RetCode.name, r.RetData["PLO_LOCK"]]
"""

CONVERTER_REFERENCE = """
from orvanta.VYXPublic import RetCode, UD_REF
from sim.converter import ConverterSim, bring_up

sim = ConverterSim()
svc, ret = bring_up(sim)
assert ret.RetCode is RetCode.OK, ret.RetMsg
sim.ref_lock_delay = 1000  # keeps reporting the old source
{fault}

def call():
    return svc.setRefSource("UDC-1", UD_REF.EXTERNAL, 10000, 20)

def then():
    sim.ref_lock_delay = 0
    r = svc.setRefSource("UDC-1", UD_REF.EXTERNAL, 10000, 5)
    return [r.RetCode.name, r.RetMsg]
"""

TILE_REFERENCE = """
from orvanta.VYXPublic import UD_REF
from orvanta.vyxdev.DevVornet import VornetQemra
from sim.vornet_editions import QemraSim, make_edition

sim = QemraSim(lo_state="-1")  # the LO never locks again
tile = make_edition(sim, VornetQemra)
{fault}

def call():
    return tile.setRefSource(UD_REF.EXTERNAL, timeout=20)

def then():
    sim.lo_state = "0"
    r = tile.setRefSource(UD_REF.EXTERNAL, timeout=1)
    return [r.RetCode.name, r.RetMsg]
"""

SERIAL_REFUSED = """
import logging  # before the user changes: the other user may not read the standard library
from orvanta.VYXCommService import _ComPortScanner
from sim.serial_detector import SerialDetectorSim

# Root opens anything: the scan runs as another user, against a terminal
# only root may open (the scan pauses a second after it), then a detector.
locked = SerialDetectorSim(sys.argv[1], "ttyA")
free = SerialDetectorSim(sys.argv[1], "ttyB")
os.chmod(locked.slave_name, 0o600)
os.chmod(free.slave_name, 0o666)
os.chdir("/")
os.setgid(65534)
os.setuid(65534)
scanner = _ComPortScanner()
scanner._set_port_lister([(locked.slave_name, "locked", "USB VID:PID=1A86:7523"),
                          (free.slave_name, "ok", "USB VID:PID=2341:0043")])

def call():
    return scanner.scan()

def then():
    r = scanner.scan()
    return [r.RetCode.name, r.RetMsg.split(":")[0], [e.replace(free.slave_name, "FREE") for e in r.RetData]]
"""

SERIAL_SILENT = """
from orvanta.VYXCommService import _ComPortScanner
from sim.serial_detector import SILENT, SerialDetectorSim

detectors = [SerialDetectorSim(sys.argv[1], name) for name in ("ttyA", "ttyB")]
for d in detectors:
    d.script[:] = [SILENT] * 3  # each of the three tries goes unanswered
scanner = _ComPortScanner()
scanner._set_port_lister([(d.path, "USB Serial", "USB VID:PID=1A86:7523") for d in detectors])

def call():
    return scanner.scan()

def then():
    for d in detectors:
        d.script.clear()
    r = scanner.scan()
    return [r.RetCode.name, [e.replace(sys.argv[1], "DIR") for e in r.RetData]]
"""

# A stop in the serial scan ends the whole scan: the LAN is not asked.
SCAN_ALL = """
from orvanta.VYXCommService import VYXCommService
from orvanta.VYXPublic import DevInterface
from orvanta.VYXUtils import ScanMode
from sim.discovery import DiscoveryResponder, instrument_reply
from sim.serial_detector import SILENT, SerialDetectorSim

responder = DiscoveryResponder([instrument_reply("SN-L", "10.77.0.2", 5)]).__enter__()
detector = SerialDetectorSim(sys.argv[1], "ttyA")
detector.script[:] = [SILENT] * 3
service = VYXCommService()
service._VYXCommService__scanner[DevInterface.COMPORT]._set_port_lister(
    [(detector.path, "USB Serial", "USB VID:PID=1A86:7523")])

def call():
    return service.scanDevices(ScanMode.SCAN_FAST, DevInterface.COMPORT | DevInterface.LAN)

def then():
    return len(responder.queries)
"""

# The signal lands in the first status read instead of a pause: the read
# ends with a failure, and the poll must not go on after it.
UNANSWERED_READ = "sim.inject(None, 'silence')"

LAN = """
from orvanta.OrvantaService import OrvantaService
from orvanta.VYXCommService import _LANScanner
from orvanta.VYXPublic import DevInterface
from sim.discovery import DiscoveryResponder, instrument_reply

responder = DiscoveryResponder([instrument_reply("SN-L", "10.77.0.2", 5)]).__enter__()
if {route!r} == "service":
    svc = OrvantaService()
    scan = lambda: svc.scanDevices(DevInterface.LAN)
else:
    scan = _LANScanner().scan

def call():
    return scan()

def then():
    r = scan()
    return [r.RetCode.name, r.RetData]
"""

# The table database on loopback, made before the package reads its URL.
SERVE_TABLES = """
from orvanta.VYXUtils import RetType
from sim.table_db import HANG, serve_here

db = serve_here()
"""

# The table database takes the request and never answers (its time-out is
# 10 s). A stop ends the request; a failure the stopped request made of it
# gives way to the stop, and the next request goes out and is answered.
TABLE_DATABASE = SERVE_TABLES + """
from orvanta.db.VYXDBQueryer import DBQueryer

queryer = DBQueryer("calibration")
db.answer("calibration", "{command}", HANG)

def call():
    return RetType(data=queryer.{method}({{"query": ["VER"]}}))

def then():
    db.answer("calibration", "{command}", {{"code": 0}})
    return [queryer.{method}({{"query": ["VER"]}}), len(db.requests)]
"""

# A web-mode calibration store fills its range cache with one request per
# board and mode: a stop in the first sends none of the others.
CALIBRATION_DATABASE = SERVE_TABLES + """
from orvanta.vyxdev.VYXTableManager import CalibrationTableManager

store = CalibrationTableManager("S1", 28, lambda: (2, 1, 4), is_web_mode=True)
db.answer("calibration", "getData", HANG)

def call():
    return RetType(data=store._searchComStepDR(1, "TX", 1.0, 2.0))

def then():
    return len(db.requests)
"""

HARNESS = """
import json, os, signal, sys, threading, time
from sim.ctrl_c import ctrl_c_after
{setup}
sent = ctrl_c_after({delay})
try:
    ret = call()
    print("outcome", "returned", ret.RetCode.name, ret.RetMsg)
except KeyboardInterrupt:
    print("outcome", "interrupted")
print("late", time.monotonic() - sent[0])
print("then", json.dumps(then()))
"""


def run_child(tmp_path, setup, delay):
    script = HARNESS.format(setup=textwrap.dedent(setup), delay=delay)
    return run_python(script, tmp_path, cwd=tmp_path, timeout=60)


needs_root = pytest.mark.skipif(os.geteuid() != 0, reason="needs to drop from root to another user")


@pytest.mark.timeout(90)
@pytest.mark.parametrize("setup, delay, after", [
    pytest.param(HOLLIN_LOCK, 0.3, ["OK", 1], id="hollin-lo-lock"),
    pytest.param(CONVERTER_REFERENCE.format(fault=""), 0.3, ["OK", None], id="converter-reference"),
    pytest.param(CONVERTER_REFERENCE.format(fault=UNANSWERED_READ), 0.3, ["OK", None],
                 id="converter-reference-read"),
    pytest.param(TILE_REFERENCE.format(fault=""), 0.3, ["OK", None], id="tile-reference"),
    pytest.param(TILE_REFERENCE.format(fault=UNANSWERED_READ), 0.3, ["OK", None], id="tile-reference-read"),
    pytest.param(SERIAL_REFUSED, 0.3, ["ERROR_COMPORT", "PermissionError", ["PD-12345678,FREE,21"]],
                 id="serial-scan-refused-port", marks=needs_root),
    pytest.param(SERIAL_SILENT, 0.3, ["OK", ["PD-12345678,DIR/ttyA,21", "PD-12345678,DIR/ttyB,21"]],
                 id="serial-scan-silent-ports"),
    pytest.param(SCAN_ALL, 0.3, 0, id="scan-stopped-in-serial-asks-no-lan", marks=pytest.mark.netns),
    pytest.param(TABLE_DATABASE.format(command="getData", method="queryDB"), 0.3, [{"code": 0}, 2],
                 id="table-database-query"),
    pytest.param(TABLE_DATABASE.format(command="setData", method="uploadDB"), 0.3, [None, 2],
                 id="table-database-upload"),
    pytest.param(CALIBRATION_DATABASE, 0.3, 1, id="calibration-store-database"),
    pytest.param(LAN.format(route="service"), 0.2, ["OK", ["SN-L,10.77.0.2,5"]],
                 id="lan-scan-service", marks=pytest.mark.netns),
    pytest.param(LAN.format(route="scanner"), 0.2, ["OK", ["SN-L,10.77.0.2,5"]],
                 id="lan-scan-scanner", marks=pytest.mark.netns),
])
def test_ctrl_c_in_a_wait_ends_the_call_and_the_next_call_answers(tmp_path, setup, delay, after):
    done = run_child(tmp_path, setup, delay)
    assert done.returncode == 0, done.stderr
    lines = said(done.stdout)
    assert lines["outcome"] == "interrupted", done.stderr
    assert float(lines["late"]) < PROMPT, done.stderr
    assert json.loads(lines["then"]) == after, done.stderr
    assert "Exception ignored" not in done.stderr
