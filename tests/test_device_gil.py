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

import orvanta.vyxdev.DevLumo as lumo
import orvanta.vyxdev.device as dev
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import VER
from orvanta.VYXUtils import _RspType as RspType
from sim.tcp_instrument import SILENCE, connect
from sim.threads import Ticker

ANSWERS = {
    "GET_FW_VER": b"v1.2.11\r\n",
    "GET_HW_VER": b"2.0\r\n",
    "GET_SN": b"SN-T\r\n",
    "GET_MAC": b"00:11:22:33:44:55\r\n",
    "GET_STATIC_IP": b"10.0.0.9\r\n",
    "GET_LOADER_VER": b"1.0\r\n",
    "SET_DFU_MODE": b"\x00",
    "REBOOT": b"\x00",
    "PING": b"pong\r\n",
    "INIT 0": b"\x00",
    "QUERY_TC_SWITCH": b"\x00",
    "QUERY_TC_PARAMS": b"1,2,3,4\r\n",
    "TC_MODULE_CTRL_ ": b"\x00",
}
# The simulator answers after this pause, long enough for the ticker to run
# many times if the caller let go of the lock.
ANSWER_PAUSE = 0.05

# name -> (call on a device, line on the wire or None)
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
}


def _raises(error, call):
    with pytest.raises(error):
        call()


def _with_tc_chain(d):
    d._chain_ic_map = [1]
    d._constructDefaultTC([1, 2, 3, 4])
    d._TC_config = d._TC_config_defalut
    return d


# The Lumo's own operations. The table-store operations run on a store made
# without reading a table (or, for the beam store, none: they raise).
OPERATIONS.update(
    {
        "_getRFLayout": (lambda d: d._getRFLayout(), None),
        "getBoardCount": (lambda d: d.getBoardCount(), None),
        "getChannelCount": (lambda d: d.getChannelCount(True), None),
        "queryMAC": (lambda d: d.queryMAC(), "GET_MAC"),
        "_loadCalibrationTable": (lambda d: d._loadCalibrationTable(False), None),
        "_loadAAKitTable": (lambda d: d._loadAAKitTable(False), None),
        "selectAAKit": (lambda d: d.selectAAKit("K"), None),
        "_constructDefaultTC": (lambda d: d._constructDefaultTC([1, 2, 3, 4]), None),
        "queryTCEnable": (lambda d: d.queryTCEnable(), "QUERY_TC_SWITCH"),
        "queryTCConfig": (lambda d: d.queryTCConfig(), "QUERY_TC_SWITCH"),
        "_checkTCConfig": (lambda d: d._checkTCConfig(), "QUERY_TC_SWITCH"),
        "_setTCChainConfig": (lambda d: _with_tc_chain(d)._setTCChainConfig(0), "TC_MODULE_CTRL_ 1,0,1,2,3,4"),
    }
)
for _attr, _store, _names in lumo.proxy_methods:
    for _name in _names:
        if _attr == "_beam_mgt":
            args = {"getBeamIdStorage": (), "getBeamPattern": (0, 1), "setBeamPattern": (0, 1, 0)}[_name]
            OPERATIONS[_name] = (lambda d, n=_name, a=args: _raises(AttributeError, lambda: getattr(d, n)(*a)), None)
        else:
            load = "_loadCalibrationTable" if _attr == "_cali_mgt" else "_loadAAKitTable"
            OPERATIONS[_name] = (lambda d, n=_name, load=load: _store_call(d, load, n), None)


def _store_call(d, load, name):
    getattr(d, load)(False)
    # An unread store may refuse or raise: only the wire matters here.
    try:
        return getattr(d, name)()
    except (TypeError, LookupError):
        return None


# Bound names that are not operations of an instrument.
NOT_OPERATIONS = {"deny_when_custom_calibration"}

FAMILIES = [dev.Device, lumo.Lumo]
# Rows that differ for a family's class: its own bring-up talks to the device.
FAMILY_ROWS = {lumo.Lumo: {"_instanceInit": (lambda d: d._instanceInit(False), "INIT 0")}}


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
    return cls("SN-T", sim.host, dev.VYXDevType.DEV_LUMO.value, connect(sim, timeout=2))


@pytest.mark.parametrize("cls", FAMILIES, ids=lambda c: c.__name__)
def test_every_operation_has_a_row(cls):
    bound = {
        name
        for name, attr in vars(cls).items()
        if callable(attr) and not (name.startswith("__") and name.endswith("__"))
    }
    assert bound - set(OPERATIONS) - NOT_OPERATIONS == set()


@pytest.mark.parametrize(
    "cls, name",
    [(cls, name) for cls in FAMILIES for name in sorted(OPERATIONS) if hasattr(cls, name) or name == "key"],
    ids=lambda v: getattr(v, "__name__", v),
)
def test_operations_let_other_threads_run(cls, name, sim, ticker):
    device = make(cls, sim)
    constructed = len(sim.lines())  # what construction itself asked
    call, line = FAMILY_ROWS.get(cls, {}).get(name) or OPERATIONS[name]
    before = ticker.ticks
    ret = call(device)
    during = ticker.ticks - before
    sent = sim.lines()[constructed:]
    if line is None:
        assert sent == []
        return
    assert ret.RetCode is RetCode.OK, ret.RetMsg
    assert sent == [line]
    # The ticker ran while the caller waited for the answer.
    assert during >= 3


def test_check_hw_version_retries_after_one_silent_reply(tcp_instruments):
    sim = tcp_instruments(table={"GET_HW_VER": b"2.0\r\n"})
    device = dev.Device("SN-T", sim.host, dev.VYXDevType.DEV_LUMO.value, connect(sim, timeout=0.3))
    sim.inject(SILENCE)
    ret = device.checkHWVersion([VER("1.0")])
    assert ret.RetCode is RetCode.OK, ret.RetMsg
    assert sim.lines() == ["GET_HW_VER", "GET_HW_VER"]
