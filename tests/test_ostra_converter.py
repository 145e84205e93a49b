"""Ostra: RF and LO frequency, LO and system status, and the reference
source, through the service against the simulated Ostra (local and web
mode): exact lines, inclusive bounds, exact messages, the order of the
checks and the web-mode maps."""

import logging

import pytest

from orvanta.VYXPublic import DUT_SYSTEM_STATE, RetCode, UD_PLO
from orvanta.vyxdev.DevOstra import _REF_SOURCE

REFUSED = "RetCode.ERROR_SEND_CMD"


def errors(caplog, sn="OS1"):
    return [r.getMessage() for r in caplog.records if r.name == f"Dev.{sn}" and r.levelno == logging.ERROR]


@pytest.fixture
def ostra(ostra_rig):
    """An Ostra of firmware 1.0.0 (LO 18000000..24000000 kHz) with an empty record of lines."""
    rig = ostra_rig(fw_version="1.0.0")
    rig.sim.received.clear()
    return rig


def exception_of(name):
    return (RetCode.ERROR, f"Exception from calling: {name}")


# ---- setting a frequency -----------------------------------------------------------------


@pytest.mark.parametrize(
    "op, value, line, refusal",
    [
        ("setRFFreq", 26000000, "SET_RF_FREQ 26000000", None),
        ("setRFFreq", 29000000, "SET_RF_FREQ 29000000", None),
        ("setRFFreq", 25999999, None, "Invalid frequency: 25999999 (26000000 - 29000000)"),
        ("setRFFreq", 29000001, None, "Invalid frequency: 29000001 (26000000 - 29000000)"),
        # Truncated toward zero before the test, the message and the line.
        ("setRFFreq", 28000000.9, "SET_RF_FREQ 28000000", None),
        ("setRFFreq", 29000001.9, None, "Invalid frequency: 29000001 (26000000 - 29000000)"),
        ("setLoFreq", 18000000, "SET_LO_FREQ 18000000", None),
        ("setLoFreq", 24000000, "SET_LO_FREQ 24000000", None),
        ("setLoFreq", 17999999, None, "Invalid frequency: 17999999 (18000000 - 24000000)"),
        ("setLoFreq", 24000001, None, "Invalid frequency: 24000001 (18000000 - 24000000)"),
    ],
)
def test_set_frequency_bounds(ostra, caplog, op, value, line, refusal):
    ret = getattr(ostra.svc, op)(ostra.sn, value)
    if refusal:
        assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR_UD_FREQ, refusal, None)
        assert ostra.sim.lines() == [] and errors(caplog) == [f"[OS1] {refusal}"]
    else:
        assert (ret.RetCode, ret.RetData) == (RetCode.OK, "OK")
        assert ostra.sim.lines() == [line]


def test_set_frequency_defaults_and_newer_firmware_range(ostra, ostra_rig):
    assert ostra.svc.setRFFreq(ostra.sn).RetCode is RetCode.OK
    assert ostra.svc.setLoFreq(ostra.sn).RetCode is RetCode.OK
    assert ostra.sim.lines() == ["SET_RF_FREQ 28000000", "SET_LO_FREQ 21000000"]
    newer = ostra_rig(sn="OS2", fw_version="1.0.0.1")
    newer.sim.received.clear()
    assert newer.svc.setLoFreq(newer.sn, 16000000).RetCode is RetCode.OK
    assert newer.svc.setLoFreq(newer.sn, 25000001).RetMsg == "Invalid frequency: 25000001 (16000000 - 25000000)"
    assert newer.sim.lines() == ["SET_LO_FREQ 16000000"]


@pytest.mark.parametrize("op", ["setRFFreq", "setLoFreq"])
@pytest.mark.parametrize("value", ["28000000", None])
def test_set_frequency_refuses_what_is_no_number(ostra, op, value):
    ret = getattr(ostra.svc, op)(ostra.sn, value)
    assert (ret.RetCode, ret.RetMsg) == exception_of(op)
    assert ostra.sim.lines() == []


@pytest.mark.parametrize(
    "op, value, log",
    [("setRFFreq", 28000000, "Failed to set RF frequency: 28000000 (error: {})"),
     ("setLoFreq", 21000000, "Failed to set lo frequency: 21000000 (error: {})")],
)
def test_refused_set_comes_back_unchanged_and_logged(ostra, caplog, op, value, log):
    command = "SET_RF_FREQ" if op == "setRFFreq" else "SET_LO_FREQ"
    ostra.sim.refused.add(f"{command} {value}")
    ret = getattr(ostra.svc, op)(ostra.sn, value)
    assert ret.RetCode is RetCode.ERROR_SEND_CMD
    assert ret.RetMsg == f"Wrong response(0xFF), please check cmd:{command} {value} is valid or not"
    assert errors(caplog)[-1] == "[OS1] " + log.format(RetCode.ERROR_SEND_CMD.value)


# ---- reading a frequency and the status ------------------------------------------------------


@pytest.mark.parametrize("op, attr, line", [("getRFFreq", "rf_freq", "GET_RF_FREQ"), ("getLoFreq", "lo_freq", "GET_LO_FREQ")])
def test_get_frequency_is_the_reply_text(ostra, op, attr, line):
    setattr(ostra.sim, attr, "27500000")
    ret = getattr(ostra.svc, op)(ostra.sn)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, "27500000")
    ostra.sim.refused.add(line)
    assert getattr(ostra.svc, op)(ostra.sn).RetCode is RetCode.ERROR_SEND_CMD
    assert ostra.sim.lines() == [line, line]


@pytest.mark.parametrize(
    "op, attr, reply, local, web_data",
    [
        ("getLoStatus", "lo_status", "0", UD_PLO.LOCK, {"status": "LO_LOCKED"}),
        ("getLoStatus", "lo_status", "17", UD_PLO.UNLOCK, {"status": "LO_UNLOCKED"}),
        ("getLoStatus", "lo_status", " 17 ", UD_PLO.UNLOCK, {"status": "LO_UNLOCKED"}),
        ("getLoStatus", "lo_status", "1", "Unknown LO status value: 1", None),
        ("getLoStatus", "lo_status", "-17", "Unknown LO status value: -17", None),
        ("getLoStatus", "lo_status", "abc", None, None),
        # int() has no bound: a code past 64 bits is read and named whole.
        ("getLoStatus", "lo_status", "99999999999999999999", "Unknown LO status value: 99999999999999999999", None),
        ("getSysStatus", "sys_status", " -000_99999999999999999999 ", "Unknown system status value: -99999999999999999999",
         None),
        ("getSysStatus", "sys_status", "0", DUT_SYSTEM_STATE.NORMAL, {"status": "SYS_NORMAL"}),
        ("getSysStatus", "sys_status", "17", DUT_SYSTEM_STATE.SYS_ERROR, {"status": "SYS_ERROR"}),
        ("getSysStatus", "sys_status", "5", "Unknown system status value: 5", None),
        ("getSysStatus", "sys_status", "1.5", None, None),
    ],
)
@pytest.mark.parametrize("web", [False, True], ids=["local", "web"])
def test_status(ostra_rig, caplog, op, attr, reply, local, web_data, web):
    rig = ostra_rig(web=web, fw_version="1.0.0")
    setattr(rig.sim, attr, reply)
    ret = getattr(rig.svc, op)(rig.sn)
    if local is None:  # no integer: the conversion error leaves the operation
        assert (ret.RetCode, ret.RetMsg) == exception_of(op)
    elif isinstance(local, str):
        assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR, local, None)
        assert errors(caplog)[-1] == f"[OS1] {local}"
    else:
        assert (ret.RetCode, ret.RetMsg) == (RetCode.OK, None)
        assert ret.RetData == (web_data if web else local)


def test_status_debug_lines(ostra_rig, caplog):
    caplog.set_level(logging.DEBUG, logger="Dev.OS1")
    rig = ostra_rig()
    rig.sim.lo_status = "17"
    rig.svc.getLoStatus(rig.sn)
    rig.svc.getSysStatus(rig.sn)
    rig.svc.getRFFreq(rig.sn)
    debug = [r.getMessage() for r in caplog.records if r.name == "Dev.OS1" and r.levelno == logging.DEBUG]
    assert debug[-3:] == ["[OS1] LO status: LO_UNLOCKED", "[OS1] System status: DUT_SYSTEM_STATE.NORMAL",
                          "[OS1] Get RF frequency: 28000000 kHz"]


def test_ranges_in_web_mode_send_nothing(ostra_rig):
    rig = ostra_rig(web=True, fw_version="1.0.0.1")
    rig.sim.received.clear()
    assert list(rig.svc.getUdRange(rig.sn).RetData.items()) == [
        ("RF", (26000000, 29000000)), ("IF", (4000000, 10000000)), ("LO", (16000000, 25000000))]
    assert rig.sim.lines() == [] and len(rig.host.calls) == 1  # the firmware query only


# ---- the reference source -----------------------------------------------------------------------


@pytest.mark.parametrize(
    "args, line",
    [((), "SET_REF_CONFIG 0"), ((2,), "SET_REF_CONFIG 2"), ((_REF_SOURCE.EXTERNAL_10M,), "SET_REF_CONFIG 1"),
     ((True,), "SET_REF_CONFIG 1"), ((1.9,), "SET_REF_CONFIG 1")],
)
def test_set_reference_source(ostra, args, line):
    ret = ostra.svc.setRefSource(ostra.sn, *args)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, "OK")
    assert ostra.sim.lines() == [line]


@pytest.mark.parametrize(
    "source, result",
    [
        (3, (RetCode.ERROR_INVALID_PARAMETER, "Invalid reference source value: 3. Valid values: [0, 1, 2]")),
        (-1, (RetCode.ERROR_INVALID_PARAMETER, "Invalid reference source value: -1. Valid values: [0, 1, 2]")),
        ("1", exception_of("setRefSource")),
        (None, exception_of("setRefSource")),
    ],
)
def test_set_reference_source_refusals(ostra, source, result):
    ret = ostra.svc.setRefSource(ostra.sn, source)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (*result, None)
    assert ostra.sim.lines() == []


def test_refused_reference_set_is_returned_unchanged(ostra, caplog):
    ostra.sim.refused.add("SET_REF_CONFIG 2")
    ret = ostra.svc.setRefSource(ostra.sn, 2)
    assert ret.RetCode is RetCode.ERROR_SEND_CMD and "SET_REF_CONFIG 2" in ret.RetMsg
    assert errors(caplog)[-1] == f"[OS1] Failed to set reference source: 2 (error: {RetCode.ERROR_SEND_CMD.value})"


@pytest.mark.parametrize(
    "source, status, expected",
    [
        ("2", "0", {"source": "EXTERNAL_100M", "status": "REF_LOCKED"}),
        ("0", "1", {"source": "INTERNAL", "status": "REF_LOCKED"}),
        ("1", "17", {"source": "EXTERNAL_10M", "status": "REF_UNLOCKED"}),
        (" 1 ", " 0", {"source": "EXTERNAL_10M", "status": "REF_LOCKED"}),
        # A lock state the instrument does not define is no lock.
        ("0", "5", (RetCode.ERROR_UD_STATE, "Unknown reference status value: 5")),
        ("0", "18446744073709551633", (RetCode.ERROR_UD_STATE, "Unknown reference status value: 18446744073709551633")),
        ("3", "0", exception_of("getRefSource")),
        ("x", "0", exception_of("getRefSource")),
    ],
)
@pytest.mark.parametrize("web", [False, True], ids=["local", "web"])
def test_get_reference_source(ostra_rig, source, status, expected, web):
    rig = ostra_rig(web=web)
    rig.sim.ref_source, rig.sim.ref_status = source, status
    rig.sim.received.clear()
    ret = rig.svc.getRefSource(rig.sn)
    if isinstance(expected, dict):
        assert (ret.RetCode, ret.RetMsg) == (RetCode.OK, None)
        assert list(ret.RetData.items()) == list(expected.items())
    else:
        assert (ret.RetCode, ret.RetMsg, ret.RetData) == (*expected, None)
    assert rig.sim.lines() == ["GET_REF_CONFIG", "GET_REF_STATUS"]


@pytest.mark.parametrize(
    "refused, message, lines",
    [
        ("GET_REF_CONFIG", f"Failed to get reference source (error: {REFUSED})", ["GET_REF_CONFIG"]),
        ("GET_REF_STATUS", f"Failed to get reference lock status (error: {REFUSED})", ["GET_REF_CONFIG", "GET_REF_STATUS"]),
    ],
)
def test_get_reference_source_failures(ostra, caplog, refused, message, lines):
    ostra.sim.refused.add(refused)
    ret = ostra.svc.getRefSource(ostra.sn)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR_UD_STATE, message, None)
    assert ostra.sim.lines() == lines
    assert errors(caplog)[-1] == f"[OS1] {message}"


def test_converter_operations_run_under_external_control(ostra):
    assert ostra.svc.setFastParallelMode(ostra.sn, True).RetCode is RetCode.OK
    ostra.sim.received.clear()
    for op, args in [("setRFFreq", ()), ("setLoFreq", ()), ("getRFFreq", ()), ("getLoFreq", ()), ("getLoStatus", ()),
                     ("getSysStatus", ()), ("setRefSource", (1,)), ("getRefSource", ())]:
        assert getattr(ostra.svc, op)(ostra.sn, *args).RetCode is RetCode.OK, op
    assert len(ostra.sim.lines()) == 9
