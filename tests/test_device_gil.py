"""Every bound device operation runs without the interpreter lock while it
talks to the instrument: an instrument simulated in this process answers, and
a ticker thread keeps running during the call.

OPERATIONS holds one row per bound operation of a device class: the call and
the line it puts on the wire (None: it sends nothing). A family adds its
class to FAMILIES and its operations to OPERATIONS; test_every_operation_has_a_row
fails for an operation bound without one.
"""

import time

import pytest

import orvanta.vyxdev.device as dev
from orvanta.VYXPublic import UD_REF, RetCode
from orvanta.vyxdev.DevUpDown import UDConverter
from orvanta.VYXUtils import VER
from orvanta.VYXUtils import _RspType as RspType
from sim.tcp_instrument import SILENCE, connect
from sim.threads import Ticker

ANSWERS = {
    "GET_FW_VER": b"v1.2.3\r\n",
    "GET_HW_VER": b"2.0\r\n",
    "GET_SN": b"SN-T\r\n",
    "GET_MAC": b"00:11:22:33:44:55\r\n",
    "GET_STATIC_IP": b"10.0.0.9\r\n",
    "GET_LOADER_VER": b"1.0\r\n",
    "SET_DFU_MODE": b"\x00",
    "REBOOT": b"\x00",
    "PING": b"pong\r\n",
    # The converter core's command set.
    "GET_LO_CAPABILITY": b"18000000000,44000000000\r\n",
    "GET_LO_RANGE": b"20000000000,40000000000\r\n",
    "GET_LO_FREQ": b"28000000000\r\n",
    "SET_LO_FREQ": b"28000000000,0\r\n",
    "GET_ALL_STATUS": b"0,0,0\r\n",
    "GET_REF_STATUS": b"0\r\n",
    "GET_REF_CONFIG": b"1\r\n",
    "SET_REF_CONFIG": b"\x00",
}
# The simulator answers after this pause, long enough for the ticker to run
# many times if the caller let go of the lock.
ANSWER_PAUSE = 0.05

# name -> (call on a device, line (or lines) on the wire, or None). A row
# serves every family whose class has the operation.
OPERATIONS = {
    "_initDevCmd": (lambda d: d._initDevCmd(), None),
    "_instanceInit": (lambda d: d._instanceInit(False), None),
    "queryFWVer": (lambda d: d.queryFWVer(), "GET_FW_VER"),
    "queryHWVer": (lambda d: d.queryHWVer(), "GET_HW_VER"),
    "querySN": (lambda d: d.querySN(), "GET_SN"),
    "_reboot": (lambda d: d._reboot(), "REBOOT"),
    "_sendCMD": (lambda d: d._sendCMD("PING", RspType.RSP_STRING), "PING"),
    "_invoke": (lambda d: d._invoke("_qMAC"), "GET_MAC"),
    "_checkState": (lambda d: d._checkState(dev.DevInitState.ST_COMM), None),
    "checkFWVersion": (lambda d: d.checkFWVersion(VER("0")), None),
    "checkFPGAVersion": (lambda d: d.checkFPGAVersion(VER("0")), None),
    "checkHWVersion": (lambda d: d.checkHWVersion([VER("1.0")]), "GET_HW_VER"),
    "_getCurrentDevClassInfo": (lambda d: d._getCurrentDevClassInfo(), None),
    "_convert_azel_to_thetaphi": (lambda d: d._convert_azel_to_thetaphi(10.0, 20.0), None),
    "_convert_thetaphi_to_azel": (lambda d: d._convert_thetaphi_to_azel(10.0, 20.0), None),
    "_get_max_theta_at_phi": (lambda d: d._get_max_theta_at_phi(60.0, 30.0, 45.0), None),
    # A registered key, reached like a method.
    "key": (lambda d: d._queryStaticIP(), "GET_STATIC_IP"),
    # The converter core.
    "_initDevStruct": (lambda d: d._initDevStruct(),
                       ["GET_FW_VER", "GET_HW_VER", "GET_LO_CAPABILITY", "GET_LO_RANGE", "GET_ALL_STATUS"]),
    "getUDFreqLimit": (lambda d: d.getUDFreqLimit(), "GET_LO_CAPABILITY"),
    "getUDFreqRange": (lambda d: d.getUDFreqRange(), "GET_LO_RANGE"),
    "getUDFreq": (lambda d: d.getUDFreq(), "GET_LO_FREQ"),
    "getRecommendLO": (lambda d: d.getRecommendLO(1, 2, 3), None),
    "getInjectionLO": (lambda d: d.getInjectionLO(27000000, 1500000), None),
    "getHarmonic": (lambda d: d.getHarmonic(28000000, 3500000, 100000), None),
    "_sendUDFreqCmd": (lambda d: d._sendUDFreqCmd(28000000, 0, 0), "SET_LO_FREQ 28000000000"),
    "setUDFreq": (lambda d: d.setUDFreq(28000000, forceSend=True), "SET_LO_FREQ 28000000000"),
    "_UDConverter__checkSupportedRef": (lambda d: d._UDConverter__checkSupportedRef("INTERNAL", 10000), None),
    "_getRefConfigList": (lambda d: d._getRefConfigList(), "GET_REF_CONFIG"),
    "getRefFrequencyList": (lambda d: d.getRefFrequencyList(UD_REF.INTERNAL), None),
    "getRefConfig": (lambda d: d.getRefConfig(), "GET_REF_CONFIG"),
    "_convertToRefEnum": (lambda d: d._convertToRefEnum(UD_REF.INTERNAL, 10000), None),
    "_setRefConfig": (lambda d: d._setRefConfig(UD_REF.INTERNAL, 1), "SET_REF_CONFIG 1"),
    "setRefSource": (lambda d: d.setRefSource(UD_REF.INTERNAL), "SET_REF_CONFIG 0"),
    "getOutputReference": (lambda d: d.getOutputReference(), ["GET_REF_STATUS", "GET_REF_CONFIG"]),
    "setOutputReference": (lambda d: d.setOutputReference(False), "SET_REF_CONFIG 0"),
    "getFullRefSourceStatus": (lambda d: d.getFullRefSourceStatus(), "GET_REF_CONFIG"),
    "_transformFWState": (lambda d: d._transformFWState(17), None),
    "_convertUDState": (lambda d: d._convertUDState("0,17"), None),
    "getUDState": (lambda d: d.getUDState(), "GET_ALL_STATUS"),
}
# Bound names that are not operations of an instrument.
NOT_OPERATIONS = {"deny_when_custom_calibration"}

FAMILIES = [dev.Device, UDConverter]
# How the test makes a family's device: its type, and the bring-up that the
# family's own construction runs (its lines are not the operation's).
MAKE = {UDConverter: (dev.VYXDevType.DEV_CONVERTER, lambda d: d._initDevStruct())}


def _slow(answer):
    def reply(line):
        time.sleep(ANSWER_PAUSE)
        return answer

    return reply


@pytest.fixture
def sim(tcp_instruments):
    return tcp_instruments(table={k: _slow(v) for k, v in ANSWERS.items()})


@pytest.fixture
def ticker():
    t = Ticker()
    yield t
    t.stop()


def make(cls, sim):
    devtype, bring_up = MAKE.get(cls, (dev.VYXDevType.DEV_LUMO, None))
    device = cls("SN-T", sim.host, devtype.value, connect(sim, timeout=2))
    if bring_up is not None:
        bring_up(device)
    return device


def rows():
    """(class, operation) for every family and every row that serves it."""
    return [(c, n) for c in FAMILIES for n in sorted(OPERATIONS) if n == "key" or hasattr(c, n)]


@pytest.mark.parametrize("cls", FAMILIES, ids=lambda c: c.__name__)
def test_every_operation_has_a_row(cls):
    bound = {
        name
        for name, attr in vars(cls).items()
        if callable(attr) and not (name.startswith("__") and name.endswith("__"))
    }
    assert bound - set(OPERATIONS) - NOT_OPERATIONS == set()


@pytest.mark.parametrize("cls, name", rows(), ids=lambda v: getattr(v, "__name__", v))
def test_operations_let_other_threads_run(cls, name, sim, ticker):
    device = make(cls, sim)
    start = len(sim.lines())
    call, line = OPERATIONS[name]
    before = ticker.ticks
    ret = call(device)
    during = ticker.ticks - before
    if line is None:
        assert sim.lines()[start:] == []
        return
    if ret is not None:
        assert ret.RetCode is RetCode.OK, ret.RetMsg
    assert sim.lines()[start:] == ([line] if isinstance(line, str) else line)
    # The ticker ran while the caller waited for the answer.
    assert during >= 3


def test_check_hw_version_retries_after_one_silent_reply(tcp_instruments):
    sim = tcp_instruments(table={"GET_HW_VER": b"2.0\r\n"})
    device = dev.Device("SN-T", sim.host, dev.VYXDevType.DEV_LUMO.value, connect(sim, timeout=0.3))
    sim.inject(SILENCE)
    ret = device.checkHWVersion([VER("1.0")])
    assert ret.RetCode is RetCode.OK, ret.RetMsg
    assert sim.lines() == ["GET_HW_VER", "GET_HW_VER"]
