"""The converter core: command table, bring-up and the frequency read-outs,
through the service against the converter simulator."""

import logging

import pytest

import orvanta.vyxdev.device as dev
from orvanta.VYXPublic import RetCode, UD_REF
from orvanta.VYXUtils import VER
from orvanta.VYXUtils import _RspType as RspType
from orvanta.vyxdev.DevUpDown import UDConverter
from sim.converter import bring_up, brought_up
from sim.converter_core_fixtures import sim, svc, ud  # noqa: F401 (fixtures)
from sim.tcp_instrument import INVALID, connect

SN = "UDC-1"
BRING_UP = ["GET_FW_VER", "GET_HW_VER", "GET_LO_CAPABILITY", "GET_LO_RANGE", "GET_ALL_STATUS"]
IF_SEED = {"min": 1000000, "max": 8000000}




def test_bring_up_through_the_service(sim, caplog):
    caplog.set_level(logging.DEBUG, logger="Dev." + SN)
    svc, ret = bring_up(sim)
    assert ret.RetCode is RetCode.OK, ret.RetMsg
    assert sim.new_lines() == BRING_UP
    messages = [r.getMessage() for r in caplog.records if r.name == "Dev." + SN]
    assert messages[0] == f"[{SN}] DevUpDown init"
    assert f"[{SN}] DEV_CONVERTER: 1.0, FW: v1.2.3" in messages
    assert f"[{SN}] DevUpDown init done" in messages
    assert messages[-1] == (
        f"[{SN}] Current state: {{'SYSTEM': <VESK_SYS.NORMAL: 0>, 'PLO_LOCK': <UD_PLO.LOCK: 0>, "
        "'REF_LOCK': <UD_REF.INTERNAL: 0>}"
    )
    # The service reaches the converter's own operations.
    r = svc.getRefFrequencyList(SN, UD_REF.INTERNAL)
    assert (r.RetCode, r.RetData) == (RetCode.OK, [10000, 100000])
    assert sim.new_lines() == []


def test_the_data_model_of_the_bring_up(sim):
    d = brought_up(sim)
    assert sim.lines() == BRING_UP
    assert d._fw_ver == VER("1.2.3")
    assert d._ud_type is dev.VYXDevType.DEV_CONVERTER
    bounds = {"min": 18000000.0, "max": 44000000.0}
    assert d._ud_limit_dict == {"IFFreq": IF_SEED, "UDFreq": bounds, "RFFreq": bounds}
    assert d._ud_range_dict["UDFreq"] == {"min": 20000000.0, "max": 40000000.0}
    assert d._ref == {
        "source": UD_REF.INTERNAL,
        "INTERNAL": {"output": False, "supported_freq": [10000, 100000], "freq": 10000},
        "EXTERNAL": {"supported_freq": [10000], "freq": 10000},
    }
    assert d._ref_internal == d._ref["INTERNAL"]
    assert d._ref_external == d._ref["EXTERNAL"]


def test_command_table_follows_the_base_entries(sim):
    d = UDConverter("S", sim.host, dev.VYXDevType.DEV_CONVERTER.value, connect(sim))
    base = dev.Device("S", sim.host, dev.VYXDevType.DEV_CONVERTER.value, None)
    keys = list(d._cmd_list)
    assert keys[: len(base._cmd_list)] == list(base._cmd_list)
    assert {k: d._cmd_list[k] for k in keys[len(base._cmd_list):]} == {
        "_queryDevType": ("GET_DEVICE_TYPE", RspType.RSP_INT),
        "_getLOCapability": ("GET_LO_CAPABILITY", RspType.RSP_STRING),
        "_getLORange": ("GET_LO_RANGE", RspType.RSP_STRING),
        "_setLOFreq": ("SET_LO_FREQ", RspType.RSP_STRING),
        "_setLOFreqNS": ("SET_LO_FREQ_NOSAVE", RspType.RSP_STRING),
        "_queryFreq": ("GET_LO_FREQ", RspType.RSP_STRING),
        "_getAllStatus": ("GET_ALL_STATUS", RspType.RSP_STRING),
        "_getSysStatus": ("GET_SYS_STATUS", RspType.RSP_STRING),
        "_getLOStatus": ("GET_LO_STATUS", RspType.RSP_STRING),
        "_getRefStatus": ("GET_REF_STATUS", RspType.RSP_STRING),
        "_getRefConfig": ("GET_REF_CONFIG", RspType.RSP_STRING),
    }
    # Built directly, the core class runs no bring-up: nothing was sent.
    assert sim.lines() == []
    assert not hasattr(d, "_ud_limit_dict")


def test_failed_queries_leave_the_seeded_maps(sim):
    sim.script("GET_FW_VER", INVALID)
    sim.script("GET_LO_CAPABILITY", INVALID)
    sim.script("GET_LO_RANGE", INVALID)
    d = brought_up(sim)
    assert d._fw_ver == VER("0")
    assert d._ud_limit_dict == {"IFFreq": IF_SEED}
    assert d._ud_range_dict == {"IFFreq": IF_SEED}
    assert sim.lines() == BRING_UP


def test_a_garbled_capability_fails_the_bring_up(sim):
    sim.script("GET_LO_CAPABILITY", "18e9,44e9")
    svc, ret = bring_up(sim)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_INIT_OBJECT, "Dev init exception")
    assert sim.lines() == ["GET_FW_VER", "GET_HW_VER", "GET_LO_CAPABILITY"]


def test_a_hollin_type_gets_no_maps_and_refuses_the_map_operations(sim):
    d = UDConverter("S", sim.host, dev.VYXDevType.DEV_UD_00E.value, connect(sim))
    d._initDevStruct()
    assert sim.new_lines() == ["GET_FW_VER", "GET_HW_VER", "GET_ALL_STATUS"]
    assert d._ud_type is dev.VYXDevType.DEV_UD_00E
    for name in ("_ud_limit_dict", "_ud_range_dict", "_ref_internal", "_ref_external", "_ref"):
        assert not hasattr(d, name)
    refusals = {
        "getUDFreqLimit": d.getUDFreqLimit(),
        "getUDFreqRange": d.getUDFreqRange(),
        "getRefConfig": d.getRefConfig(),
        "getRefFrequencyList": d.getRefFrequencyList(UD_REF.INTERNAL),
        "setRefSource": d.setRefSource(UD_REF.INTERNAL),
        "getOutputReference": d.getOutputReference(),
        "setOutputReference": d.setOutputReference(False),
        "getFullRefSourceStatus": d.getFullRefSourceStatus(),
    }
    for name, r in refusals.items():
        assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_METHOD_NOT_SUPPORT, f"{name} is not supported by this converter")
    assert sim.new_lines() == []
    # The status read-out works, and records no source on such a converter.
    assert d.getUDState().RetCode is RetCode.OK
    assert not hasattr(d, "_ref")


@pytest.mark.parametrize(
    "reply, low, high",
    [
        ("18000000000,44000000000", 18000000.0, 44000000.0),
        ("1500,2500", 1.5, 2.5),
        (" 5000 , 7000 ", 5.0, 7.0),
        ("1000,2000,3000", 1.0, 2.0),
        ("-1000,+9007199254740993000", -1.0, 9007199254740993.0),
    ],
)
@pytest.mark.parametrize("op, command, attr", [
    ("getUDFreqLimit", "GET_LO_CAPABILITY", "_ud_limit_dict"),
    ("getUDFreqRange", "GET_LO_RANGE", "_ud_range_dict"),
])
def test_frequency_bounds_are_kilohertz_reals(svc, sim, op, command, attr, reply, low, high):
    sim.script(command, reply)
    r = getattr(svc, op)(SN)
    assert r.RetCode is RetCode.OK
    bounds = {"min": low, "max": high}
    assert r.RetData == {"IFFreq": IF_SEED, "UDFreq": bounds, "RFFreq": bounds}
    assert all(type(v) is float for v in r.RetData["UDFreq"].values())
    assert sim.new_lines() == [command]


@pytest.mark.parametrize("reply", ["6e9,7e9", "18000000000", "1,two", "1,,2", b"\xff", "99999999999999999999,1"])
@pytest.mark.parametrize("op, command, attr", [
    ("getUDFreqLimit", "GET_LO_CAPABILITY", "_ud_limit_dict"),
    ("getUDFreqRange", "GET_LO_RANGE", "_ud_range_dict"),
])
def test_a_bad_bounds_reply_leaves_the_map(svc, sim, op, command, attr, reply):
    sim.script(command, reply)
    r = getattr(svc, op)(SN)
    if reply == b"\xff":
        assert r.RetCode is RetCode.ERROR_SEND_CMD
    else:
        assert (r.RetCode, r.RetMsg) == (RetCode.ERROR, f"Exception from calling: {op}")
    # The map is as it was: the next good read shows the seeded IF entry and
    # the simulator's bounds, nothing of the bad reply.
    assert getattr(svc, op)(SN).RetData["IFFreq"] == IF_SEED


@pytest.mark.parametrize("reply", ["6e9,7e9", "18000000000", "1,two", b"\xff"])
def test_a_bad_bounds_reply_changes_no_stored_map(ud, sim, reply):
    before = (ud._ud_limit_dict, ud._ud_range_dict)
    sim.script("GET_LO_CAPABILITY", reply)
    sim.script("GET_LO_RANGE", reply)
    for op in (ud.getUDFreqLimit, ud.getUDFreqRange):
        if reply == b"\xff":
            assert op().RetCode is RetCode.ERROR_SEND_CMD
        else:
            with pytest.raises((ValueError, IndexError)):
                op()
    assert (ud._ud_limit_dict, ud._ud_range_dict) == before


@pytest.mark.parametrize(
    "reply, expected",
    [
        ("27500000000", {"UDFreq": 27500000.0, "RFFreq": 0, "IFFreq": 0}),
        ("1", {"UDFreq": 0.001, "RFFreq": 0, "IFFreq": 0}),
    ],
)
def test_current_lo(svc, sim, reply, expected):
    sim.script("GET_LO_FREQ", reply)
    r = svc.getUDFreq(SN)
    assert (r.RetCode, r.RetData) == (RetCode.OK, expected)
    assert type(r.RetData["UDFreq"]) is type(expected["UDFreq"])
    assert sim.new_lines() == ["GET_LO_FREQ"]


@pytest.mark.parametrize("reply, code, msg", [
    ("abc", RetCode.ERROR_CMD, "Exception"),
    ("1.5e9", RetCode.ERROR_CMD, "Exception"),
    (INVALID, RetCode.ERROR_SEND_CMD, None),
])
def test_current_lo_failures(svc, sim, reply, code, msg):
    sim.script("GET_LO_FREQ", reply)
    r = svc.getUDFreq(SN)
    assert r.RetCode is code
    if msg is not None:
        assert r.RetMsg == msg


def test_saving_keeps_the_data_model(sim):
    d = brought_up(sim)
    d._ref_external = {"supported_freq": [10000, 100000], "freq": 100000}
    shell = UDConverter.__new__(UDConverter)
    state = {k: v for k, v in d.__getstate__().items() if k != "connection"}
    shell.__setstate__(state)
    for name in ("_ud_type", "_ud_limit_dict", "_ud_range_dict", "_ref_internal", "_ref_external", "_ref", "_fw_ver"):
        assert getattr(shell, name) == getattr(d, name), name
    # A converter without the maps saves none, and its restored copy has none.
    hollin = UDConverter("S", sim.host, dev.VYXDevType.DEV_UD_00F.value, connect(sim))
    hollin._initDevStruct()
    state = {k: v for k, v in hollin.__getstate__().items() if k != "connection"}
    assert "_ref" not in state and state["_ud_type"] is dev.VYXDevType.DEV_UD_00F
    shell = UDConverter.__new__(UDConverter)
    shell.__setstate__(state)
    assert not hasattr(shell, "_ref_internal")


@pytest.mark.parametrize("call", [
    lambda ud, svc: ud._UDConverter__checkSupportedRef("INTERNAL\ud800", 10000),
    lambda ud, svc: svc.initDev("UDC\ud800", "127.0.0.1", dev.VYXDevType.DEV_CONVERTER.value),
    lambda ud, svc: svc.getScanInfo("UDC\udcff"),
], ids=["source name", "serial number", "scan look-up"])
def test_converter_text_without_a_utf8_form_raises_as_python_does(ud, svc, sim, call):
    sim.new_lines()
    with pytest.raises(UnicodeEncodeError, match="surrogates not allowed"):
        call(ud, svc)
    assert sim.new_lines() == []
