"""The Vesk module over the fake USB-to-SPI bridge, in a fresh interpreter
that loads the fake library: frames byte for byte, identity, frequencies
with the range check, status and reference payloads."""

import pytest

SN = "FT1234-0620"
# What the module answers per query code (hex payloads).
ANSWERS = ";".join([
    "1000=17",  # device type 23
    "1001=" + b"VESK-0620-0001\0\0".hex(),
    "1010=020A",
    "1020=01040207",
    "1030=40420F0000E1F505",  # 1000000 .. 100000000 kHz
    "1031=40420F0000E1F505",
    "1040=00000000",
    "1041=00",
    "1042=11",
    "1043=01",
    "1100=80969800",
    "1200=0100",
])

SERVICE = f"""
import tempfile
from orvanta.OrvantaService import OrvantaService
from orvanta.VYXPublic import UD_REF, VeskState
svc = OrvantaService(working_root=tempfile.mkdtemp())
mark("init")
out["init"] = ret(svc.initDev("{SN}", "4660", 23))
"""


def written(trace):
    """The frames written, in hex, without the read requests."""
    frames = [line.split()[1].lower() for line in trace if line.startswith("xfer ")]
    return [f for f in frames if not f.startswith("002f")]


def test_bring_up_and_operations_through_the_service(bridge_child):
    r = bridge_child(SERVICE + """
mark("ops")
for name, args in [("getUDFreqLimit", ()), ("queryFWVer", ()), ("queryHWVer", ()), ("queryDevType", ()),
                   ("querySN", ()), ("getUDFreq", ()), ("getUDState", ()), ("getFullRefSourceStatus", ())]:
    out[name] = ret(getattr(svc, name)("%s", *args))
mark("set")
out["set"] = ret(svc.setUDFreq("%s", 10000000, 13000000, 3000000))
out["ref"] = ret(svc.setRefSource("%s", UD_REF.EXTERNAL, 10000))
out["out"] = ret(svc.setOutputReference("%s", True, 100000))
""" % ((SN,) * 4), answers=ANSWERS)
    assert r.out["init"][0] == "OK", r.out["init"]
    init = written(r.section("init")[1])
    assert init[-5:] == ["2010", "1010", "3010", "3110", "4010"]
    bounds = {"min": 1000000, "max": 100000000}
    assert r.out["getUDFreqLimit"] == ["OK", None, {"IFFreq": {"min": 1000000, "max": 10000000},
                                                   "UDFreq": bounds, "RFFreq": bounds}]
    assert r.out["queryFWVer"] == ["OK", None, "v1.4.2.7"]
    assert r.out["queryHWVer"] == ["OK", None, "2.10"]
    assert r.out["queryDevType"] == ["OK", None, 23]
    assert r.out["querySN"] == ["OK", None, "VESK-0620-0001\0\0"]
    assert r.out["getUDFreq"] == ["OK", None, {"UDFreq": 10000000, "RFFreq": 0, "IFFreq": 0}]
    assert r.out["getUDState"][0] == "OK"
    assert r.out["getFullRefSourceStatus"][0] == "OK"
    assert r.out["set"] == ["OK", None, None]
    assert r.out["ref"] == ["OK", None, None]
    # The recorded source is the external one now: no output from it.
    assert r.out["out"][0] == "ERROR_UD_STATE"
    assert written(r.section("set")[1]) == ["000180969800", "00020100"]


def test_frames_and_refusals(bridge_child):
    r = bridge_child("""
from orvanta.vyxdev.DevVesk import Vesk, _IntRef_Type, _ExtRef_Type
from orvanta.VYXPublic import UD_REF
c = _USBConn("FT1234-0620")
c.initConnection()
d = Vesk("FT1234-0620", "4660", 23, c)
out["table"] = {k: d._cmd_list[k][0].hex() for k in d._cmd_list}
out["gen"] = [d._Vesk__genCMD(0x0050).hex(), d._Vesk__genCMD(0x1200, [0, 0]).hex(), d._Vesk__genCMD(16.9, [255]).hex()]
refused = []
for args in [(0x10000,), (0x0200, [0, 256]), (0x0200, (0, 1)), (0x0200, None), ("1",)]:
    try:
        d._Vesk__genCMD(*args)
        refused.append(None)
    except Exception as e:
        refused.append(type(e).__name__)
out["refused"] = refused
out["ranges"] = [d._ud_limit_dict["IFFreq"], d._ud_range_dict["IFFreq"]]
mark("checks")
out["checks"] = [ret(d._sendUDFreqCmd(*a)) for a in [
    (10000000, 10000000, 10000000),
    (10000000.7, 10000000, 10000001),
    (999999.5, 5000000, 5000000, True),
    (200000000, 200000000, 200000000),
    (5000000, 5000000, 999999),
]]
d._ud_range_dict = {"IFFreq": {"min": 1, "max": 2}}
out["no_entry"] = ret(d._sendUDFreqCmd(5000000, 5000000, 5000000, True))
out["enum"] = [str(d._convertToRefEnum(UD_REF.INTERNAL, 50000)), d._convertToRefEnum(UD_REF.EXTERNAL, 7).value,
               d._convertToRefEnum(UD_REF.INTERNAL, 100000).value]
out["state"] = [d._convertUDState([0x11]), d._convertUDState([1]), d._convertUDState([0, 17, 16, 1])]
mark("ref")
out["setref"] = [ret(d._setRefConfig(UD_REF.EXTERNAL, 0)), ret(d._setRefConfig(UD_REF.INTERNAL, 2))]
""", answers=ANSWERS)
    assert r.out["table"] == {
        "_reboot": "5000", "_queryDevType": "001000", "_qSN": "0110" + "00" * 16, "_qHWVer": "10100000",
        "_qFWVer": "2010" + "00" * 4, "_getLOCapability": "3010" + "00" * 8, "_getLORange": "3110" + "00" * 8,
        "_getAllStatus": "4010" + "00" * 4, "_getSysStatus": "411000", "_getLOStatus": "421000",
        "_getRefStatus": "431000", "_queryFreq": "0011" + "00" * 4, "_getRefConfig": "00120000",
    }
    assert r.out["gen"] == ["5000", "00120000", "1000ff"]
    assert r.out["refused"] == ["OverflowError", "ValueError", "TypeError", "TypeError", "TypeError"]
    assert r.out["ranges"] == [{"min": 1000000, "max": 10000000}] * 2
    assert r.out["checks"][0][0] == "OK"
    assert r.out["checks"][1:] == [
        ["ERROR_FREQ_RANGE", "Set freq failed due to IFFreq(10000001) not in available range", None],
        ["ERROR_FREQ_RANGE", "Set freq failed due to UDFreq(999999) not in available range", None],
        ["ERROR_FREQ_RANGE", "Set freq failed due to UDFreq(200000000) not in available range", None],
        ["ERROR_FREQ_RANGE", "Set freq failed due to IFFreq(999999) not in available range", None],
    ]
    assert r.out["no_entry"] == ["ERROR", "CAN NOT get UDFreq in Vesk available range", None]
    assert r.out["enum"] == ["None", 0, 2]
    assert r.out["state"] == [-1, 1, [0, -1, 0, 1]]
    assert [s[0] for s in r.out["setref"]] == ["OK", "OK"]
    assert written(r.section("ref")[1]) == ["00020100", "00020002"]
    assert written(r.section("checks")[1]) == ["000180969800"]


@pytest.mark.parametrize("env, code", [({"ret_code": "1"}, "ERROR"), ({"read_faults": ",".join(["cmd_id"] * 9)}, "ERROR_SEND_CMD")])
def test_a_failed_exchange_is_never_ok(bridge_child, env, code):
    r = bridge_child("""
from orvanta.vyxdev.DevVesk import Vesk
c = _USBConn("FT1234-0620")
c.initConnection()
d = Vesk("FT1234-0620", "4660", 23, c)
os.environ.update(%r)
out["r"] = [ret(d.queryHWVer()), ret(d.getUDFreqLimit()), ret(d._Vesk__sendCMDBytes(0x0100, [1, 2, 3, 4]))]
""" % ({f"FAKE_BRIDGE_{k.upper()}": v for k, v in env.items()},), answers=ANSWERS)
    assert [x[0] for x in r.out["r"]] == [code] * 3


# Calls of a Vesk that reach the module, each as the child script runs it on
# the device `d` (the service's calls on `svc`).
TOUCHING = {
    "queryDevType": "d.queryDevType()",
    "_Vesk__sendCMDBytes": "d._Vesk__sendCMDBytes(0x0100, [1, 2, 3, 4])",
    "queryHWVer": "d.queryHWVer()",
    "queryFWVer": "d.queryFWVer()",
    "querySN": "d.querySN()",
    "getUDFreq": "d.getUDFreq()",
    "setUDFreq": "d.setUDFreq(10000000, 13000000, 3000000)",
    "_sendUDFreqCmd": "d._sendUDFreqCmd(10000000, 10000000, 10000000)",
    "getUDState": "d.getUDState()",
    "getFullRefSourceStatus": "d.getFullRefSourceStatus()",
    "getRefConfig": "d.getRefConfig()",
    "setRefSource": "d.setRefSource(UD_REF.INTERNAL, 100000)",
    "_setRefConfig": "d._setRefConfig(UD_REF.EXTERNAL, 0)",
    "service getUDFreq": "svc.getUDFreq(SN)",
}


def test_calls_that_reach_the_module_let_other_threads_run(bridge_child):
    # Every transfer takes 20 ms on the fake bus; a thread that counts while
    # it holds the interpreter must keep counting through each call (a call
    # that held the interpreter saw 2 counts, from its edges).
    r = bridge_child(SERVICE + """
from orvanta.vyxdev.DevVesk import Vesk
SN = %r
c = _USBConn(SN)
c.initConnection()
d = Vesk(SN, "4660", 23, c)
ticks = [0]
stop = threading.Event()
def tick():
    while not stop.is_set():
        ticks[0] += 1
        time.sleep(0.001)
threading.Thread(target=tick, daemon=True).start()
os.environ["FAKE_BRIDGE_DELAY_MS"] = "20"
for name, code in %r.items():
    mark(name)
    before = ticks[0]
    eval(code)
    out[name] = ticks[0] - before
stop.set()
""" % (SN, TOUCHING), answers=ANSWERS)
    assert r.out["init"][0] == "OK", r.out["init"]
    for name in TOUCHING:
        assert [line for line in r.section(name)[1] if line.startswith("xfer ")], name
        assert r.out[name] >= 8, (name, r.out[name])
