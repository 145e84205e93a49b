"""The Ostra's per-IC beamformer configuration through the service: one
"SET_BFIC_CONFIG" line per IC, transmit ICs before receive ICs, from a
BFICConfig record or the same map, with its refusals and where they stop."""

import logging
import math
from collections import OrderedDict

import pytest

from orvanta.VYXPublic import BFICConfig, BFICICConfig, RetCode

GUARD = "External control is enabled. Operation is not supported while external control is active."
IC = {"enable": [1, 1, 1, 1], "com_gain_db": 5, "ele_gain_db": [1, 2, 3, 4], "phase_deg": [1, 10, 40, 63]}
WORKED = {"tx": {"pol_1": {"1": IC, "2": IC}, "pol_2": {"3": IC, "4": IC}}}
WORKED_LINES = [
    "SET_BFIC_CONFIG 0,1,0,0,0,0,3,11,9,7,5,0,2,7,11",
    "SET_BFIC_CONFIG 0,2,0,0,0,0,3,11,9,7,5,0,2,7,11",
    "SET_BFIC_CONFIG 1,3,0,0,0,0,3,11,9,7,5,0,2,7,11",
    "SET_BFIC_CONFIG 1,4,0,0,0,0,3,11,9,7,5,0,2,7,11",
]


def record(cfg):
    return BFICConfig(**{d: {p: {i: BFICICConfig(**f) for i, f in ics.items()} for p, ics in pols.items()}
                         for d, pols in cfg.items()})


@pytest.mark.parametrize("form", [dict, OrderedDict, record])
def test_worked_example_four_lines(ostra_beam_rig, form):
    rig = ostra_beam_rig()
    ret = rig.svc.setBficConfig(rig.sn, config=form(WORKED))
    assert ret.RetCode is RetCode.OK
    assert rig.sim.lines() == WORKED_LINES
    assert rig.sim.bfic[(1, "4")] == (0, 0, 0, 0, 3, 11, 9, 7, 5, 0, 2, 7, 11)


def one_ic(**fields):
    return {"tx": {"pol_1": {7: dict(IC, **fields)}}}


@pytest.mark.parametrize(
    "fields, line",
    [
        # 6 dB is 12 steps, limited to 10; 5.25 dB rounds to 10; 2.25 dB to the even 4; -1 dB gives code 15.
        ({"com_gain_db": 6, "ele_gain_db": [5.25, 2.25, -1, 0]}, "0,7,0,0,0,0,3,3,9,15,13,0,2,7,11"),
        # 360 degrees is 64 steps, -5.625 is -1; half a step goes to the even one.
        ({"phase_deg": [360, -5.625, 2.8125, 8.4375]}, "0,7,0,0,0,0,3,11,9,7,5,64,-1,0,2"),
        ({"enable": [1, 0, True, False]}, "0,7,0,1,0,1,3,11,9,7,5,0,2,7,11"),
        # Lists of other lengths go out as they are.
        ({"enable": [1, 1], "ele_gain_db": [0, 0.5], "phase_deg": [0]}, "0,7,0,0,3,13,12,0"),
    ],
)
def test_ic_fields_to_codes(ostra_beam_rig, fields, line):
    rig = ostra_beam_rig()
    assert rig.svc.setBficConfig(rig.sn, one_ic(**fields)).RetCode is RetCode.OK
    assert rig.sim.lines() == ["SET_BFIC_CONFIG " + line]


def test_tx_before_rx_whatever_the_map_order(ostra_beam_rig):
    rig = ostra_beam_rig()
    cfg = {"rx": {"pol_2": {"9": IC}}, "tx": {"pol_2": {"5": IC}, "pol_1": {"6": IC}}}
    assert rig.svc.setBficConfig(rig.sn, cfg).RetCode is RetCode.OK
    assert [line.split(" ")[1][:3] for line in rig.sim.lines()] == ["1,5", "0,6", "3,9"]


def test_nothing_to_send_is_ok(ostra_beam_rig):
    rig = ostra_beam_rig()
    ret = rig.svc.setBficConfig(rig.sn, {"tx": {"pol_1": {}}, "rx": {}})
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    assert rig.sim.lines() == []


@pytest.mark.parametrize(
    "cfg, message, sent",
    [
        # A polarisation key outside the map: the lines before it went out.
        ({"tx": {"pol_1": {"1": IC}}, "rx": {"pol_3": {"2": IC}}},
         "Unknown polarization key: 'pol_3'. Valid keys: ['pol_1', 'pol_2']", 1),
        ({"tx": {"POL_1": {"1": IC}}}, "Unknown polarization key: 'POL_1'. Valid keys: ['pol_1', 'pol_2']", 0),
        # What the records refuse: nothing is sent.
        ({"TX": {"pol_1": {"1": IC}}}, "Invalid config format: ", 0),
        ({"tx": {"pol_1": {"1": dict(IC, extra=1)}}}, "Invalid config format: ", 0),
        ({"tx": {"pol_1": {"1": 5}}}, "Invalid config format: ", 0),
    ],
)
def test_refusals(ostra_beam_rig, caplog, cfg, message, sent):
    rig = ostra_beam_rig()
    with caplog.at_level(logging.ERROR):
        ret = rig.svc.setBficConfig(rig.sn, cfg)
    assert ret.RetCode is RetCode.ERROR_INVALID_PARAMETER
    assert ret.RetMsg.startswith(message)
    assert len(rig.sim.lines()) == sent
    assert any(ret.RetMsg in r.getMessage() for r in caplog.records if r.levelno == logging.ERROR)


@pytest.mark.parametrize("bad_id", ["1\r\nREBOOT", "-1", "1,2", -3, 1.5, ""])
def test_ic_ids_checked_before_the_first_line(ostra_beam_rig, bad_id):
    rig = ostra_beam_rig()
    cfg = {"tx": {"pol_1": {"1": IC}}, "rx": {"pol_2": {bad_id: IC}}}
    ret = rig.svc.setBficConfig(rig.sn, cfg)
    assert ret.RetCode is RetCode.ERROR_INVALID_PARAMETER
    assert ret.RetMsg.startswith("Invalid IC id: ")
    assert rig.sim.lines() == []


def test_failed_line_stops_the_rest(ostra_beam_rig, caplog):
    rig = ostra_beam_rig()
    rig.sim.refused = {"SET_BFIC_CONFIG 0,2,0,0,0,0,3,11,9,7,5,0,2,7,11"}
    cfg = {"tx": {"pol_1": {"1": IC, "2": IC, "3": IC}}}
    with caplog.at_level(logging.ERROR):
        ret = rig.svc.setBficConfig(rig.sn, cfg)
    assert ret.RetCode is RetCode.ERROR_SEND_CMD
    assert len(rig.sim.lines()) == 2
    assert any(f"Failed to set BFIC config IC 2 (error: {RetCode.ERROR_SEND_CMD.value})" in r.getMessage()
               for r in caplog.records)


def test_value_that_is_no_number_raises_after_earlier_lines(ostra_beam_rig):
    rig = ostra_beam_rig()
    cfg = {"tx": {"pol_1": {"1": IC, "2": dict(IC, com_gain_db="5")}}}
    ret = rig.svc.setBficConfig(rig.sn, cfg)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, "Exception from calling: setBficConfig")
    assert len(rig.sim.lines()) == 1


def test_guard_before_any_conversion(ostra_beam_rig):
    rig = ostra_beam_rig()
    rig.svc.setFastParallelMode(rig.sn, True)
    rig.sim.received.clear()
    for cfg in (WORKED, {"TX": 5}, {"tx": {"pol_1": {"1": 5}}}):
        ret = rig.svc.setBficConfig(rig.sn, cfg)
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_METHOD_NOT_SUPPORT, GUARD)
    assert rig.sim.lines() == []
