"""The Jorn board through the service: its bring-up, serial numbers, LO
configuration and 100 MHz external reference."""

import logging

import pytest

import orvanta.vyxdev.device as dev
from orvanta.VYXPublic import UD_LO_CONFIG, UD_REF, UD_SN_TYPE, RetCode
from orvanta.VYXUtils import _RspType as RspType
from orvanta.vyxdev.DevJorn import Jorn
from sim.converter import JornSim, bring_up, brought_up
from sim.tcp_instrument import INVALID

SN = "JORN-1"
JORN = dev.VYXDevType.DEV_JORN.value


@pytest.fixture
def sim(workdir, converter_sims):
    return converter_sims(cls=JornSim)


@pytest.fixture
def svc(sim):
    svc, ret = bring_up(sim, SN, JORN)
    assert ret.RetCode is RetCode.OK, ret.RetMsg
    sim.new_lines()
    return svc


def test_bring_up(sim, caplog):
    caplog.set_level(logging.DEBUG, logger="Dev." + SN)
    svc, ret = bring_up(sim, SN, JORN)
    assert ret.RetCode is RetCode.OK, ret.RetMsg
    assert sim.new_lines() == ["GET_FW_VER", "GET_HW_VER", "GET_LO_CAPABILITY", "GET_LO_RANGE", "GET_ALL_STATUS"]
    messages = [r.getMessage() for r in caplog.records if r.name == "Dev." + SN]
    assert messages[:2] == [f"[{SN}] DevUpDown init", f"[{SN}] DevJorn init"]
    assert f"[{SN}] DEV_JORN: 1.0, FW: v1.2.3" in messages
    r = svc.getRefFrequencyList(SN, UD_REF.EXTERNAL)
    assert (r.RetCode, r.RetData) == (RetCode.OK, [10000, 100000])
    # The 100 MHz input is accepted, written and read back.
    assert svc.setRefSource(SN, UD_REF.EXTERNAL, 100000).RetCode is RetCode.OK
    r = svc.getRefConfig(SN)
    assert (r.RetCode, r.RetData) == (RetCode.OK, {"source": UD_REF.EXTERNAL, "freq": 100000})
    assert sim.new_lines() == ["SET_REF_CONFIG 4", "GET_REF_CONFIG"]


def test_construction_state_and_table(sim):
    d = brought_up(sim, Jorn, SN, JORN)
    assert d._dfu_support is True
    assert d._ref_external == {"supported_freq": [10000, 100000], "freq": 10000}
    added = {k: d._cmd_list[k] for k in ("_qSN", "_qModSN", "_getLOConfig", "_setLOConfig", "_queryStaticIP")}
    assert added == {
        "_qSN": ("GET_HOLLIN_SN", RspType.RSP_STRING),
        "_qModSN": ("GET_MODULE_SN", RspType.RSP_STRING),
        "_getLOConfig": ("GET_LO_CONFIG", RspType.RSP_STRING),
        "_setLOConfig": ("SET_LO_CONFIG", RspType.RSP_STRING),
        "_queryStaticIP": ("GET_STATIC_IP", RspType.RSP_STRING),
    }
    # New keys come last; the base's static-address key keeps its place.
    assert list(d._cmd_list)[-4:] == list(added)[:4]
    assert d._getLOStatus  # the core's keys stay
    assert d._queryStaticIP().RetData == "192.168.1.50"
    assert sim.new_lines() == ["GET_STATIC_IP"]


@pytest.mark.parametrize(
    "args, lines, data",
    [
        ((), ["GET_HOLLIN_SN"], "JORN-B1"),
        ((UD_SN_TYPE.HOLLIN_UNIT,), ["GET_HOLLIN_SN"], "JORN-B1"),
        ((UD_SN_TYPE.VESK_UNIT,), ["GET_MODULE_SN"], "VESK-M7"),
        ((UD_SN_TYPE.ALL,), ["GET_HOLLIN_SN", "GET_MODULE_SN"], {"HOLLIN_UNIT": "JORN-B1", "VESK_UNIT": "VESK-M7"}),
        ((UD_SN_TYPE.ALL.value,), ["GET_HOLLIN_SN", "GET_MODULE_SN"], {"HOLLIN_UNIT": "JORN-B1", "VESK_UNIT": "VESK-M7"}),
        ((0,), [], {}),
    ],
)
def test_serial_numbers(svc, sim, args, lines, data):
    r = svc.querySN(SN, *args)
    assert (r.RetCode, r.RetData) == (RetCode.OK, data)
    assert sim.new_lines() == lines


def test_a_failed_second_read_is_the_result(svc, sim):
    sim.script("GET_MODULE_SN", INVALID)
    r = svc.querySN(SN, UD_SN_TYPE.ALL)
    assert r.RetCode is RetCode.ERROR_SEND_CMD
    assert r.RetData is None
    assert sim.new_lines() == ["GET_HOLLIN_SN", "GET_MODULE_SN"]


@pytest.mark.parametrize("reply, as_int, lo", [
    ("0", False, UD_LO_CONFIG.LO_CFG_INTERNAL),
    ("0", True, 0),
    ("2", False, UD_LO_CONFIG.LO_CFG_EXTERNAL_IN),
    (" 1 ", 1, 1),
])
def test_lo_configuration_read(svc, sim, caplog, reply, as_int, lo):
    caplog.set_level(logging.INFO, logger="Dev." + SN)
    sim.script("GET_LO_CONFIG", reply)
    r = svc.getLOConfig(SN, as_int)
    assert (r.RetCode, r.RetData) == (RetCode.OK, {"lo": lo})
    assert type(r.RetData["lo"]) is type(lo)
    assert sim.new_lines() == ["GET_LO_CONFIG"]
    assert any(m.getMessage().startswith(f"[{SN}] Get LO config: {{'lo': ") for m in caplog.records)


@pytest.mark.parametrize("reply", ["7", "x", "-1"])
def test_a_lo_configuration_that_names_nothing(svc, sim, reply):
    sim.script("GET_LO_CONFIG", reply)
    r = svc.getLOConfig(SN)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR, "Exception from calling: getLOConfig")


@pytest.mark.parametrize("config, line", [
    (UD_LO_CONFIG.LO_CFG_INTERNAL, "SET_LO_CONFIG 0"),
    (0, "SET_LO_CONFIG 0"),
    (UD_LO_CONFIG.LO_CFG_EXTERNAL_IN, "SET_LO_CONFIG 2"),
])
def test_lo_configuration_write(svc, sim, config, line):
    r = svc.setLOConfig(SN, config)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, None, None)
    assert sim.new_lines() == [line]


@pytest.mark.parametrize("config", [3, -1, "0", None, UD_SN_TYPE.ALL])
def test_an_unknown_lo_configuration_sends_nothing(svc, sim, config):
    r = svc.setLOConfig(SN, config)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR, "Exception from calling: setLOConfig")
    assert sim.new_lines() == []


def test_a_refused_write_is_the_result(svc, sim):
    sim.script("SET_LO_CONFIG", INVALID)
    assert svc.setLOConfig(SN, 1).RetCode is RetCode.ERROR_SEND_CMD
