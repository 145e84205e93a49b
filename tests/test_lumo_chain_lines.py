"""The per-chain command lines of a Lumo ("MODULE_CTRL_ ", "CH_MODULE_CTRL ",
the beam-store lines): their exact text, when they are sent, and how every
answer is examined, through the service on simulated beamformers."""

import logging

import pytest

import orvanta.vyxdev.DevLumo as L
import orvanta.vyxdev.device as dev
from orvanta.OrvantaService import OrvantaService
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import RetType
from sim.tcp_instrument import REFUSE
from sim.web_host import WebHost

TX, RX = L._ICMode.TX, L._ICMode.RX


def tree(disable, phase, gain, com):
    """One IC's configuration on a chain of one IC."""
    return {"DISABLE": [[disable]], "PHASE": [[phase]], "GAIN": [[gain]], "COM_STEP": [[com]]}


FIRST = tree([0, 0, 0, 1], [0, 8, 16, 24], [4, 4, 5, 5], 10)
SECOND = tree([0, 0, 0, 0], [32, 40, 48, 56], [6, 6, 6, 6], 12)


def dual_tree(pol1, pol2):
    return {"HORIZON": pol1, "VERTICAL": pol2}


def debug_messages(caplog, sn="SN1"):
    return [r.getMessage() for r in caplog.records if r.name == f"Dev.{sn}" and r.levelno == logging.DEBUG]


def test_current_configuration_line(lumo_rig, caplog):
    r = lumo_rig("LazyLumo")
    caplog.set_level(logging.DEBUG, logger="Dev.SN1")
    ret = r.svc._setChainConfig(r.sn, TX, 0, 0, [FIRST])
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    line = "MODULE_CTRL_ 1,1,0,0,0,0,1,0,8,16,24,4,4,5,5,10"
    assert r.sim.lines() == [line]
    # 3 header values and 13 per IC of four channels.
    assert len(line.split(" ")[1].split(",")) == 16
    assert r.sim.module_ctrl == {(1, 0): [0, 0, 0, 1, 0, 8, 16, 24, 4, 4, 5, 5, 10]}
    # The mirror is not read when trees are given.
    assert debug_messages(caplog) == [f"[SN1] [SetChainConfig] SCPI cmd: {line}"]


def test_without_trees_the_mirror_is_sent(lumo_rig, caplog):
    r = lumo_rig("LazyLumo")
    caplog.set_level(logging.DEBUG, logger="Dev.SN1")
    assert r.svc._setChainConfig(r.sn, RX, 0).RetCode is RetCode.OK
    line = "MODULE_CTRL_ 1,2,0" + ",0" * 13
    assert r.sim.lines() == [line]
    assert debug_messages(caplog) == ["[SN1] [SetChainConfig] Take dev_config", f"[SN1] [SetChainConfig] SCPI cmd: {line}"]


def test_two_trees_share_one_line_per_ic(lumo_rig):
    r = lumo_rig("LazyLumo")
    assert r.svc._setChainConfig(r.sn, TX, 0, 0, [FIRST, SECOND]).RetCode is RetCode.OK
    assert r.sim.lines() == ["MODULE_CTRL_ 1,1,0,0,0,0,1,0,8,16,24,4,4,5,5,10,0,0,0,0,32,40,48,56,6,6,6,6,12"]


def test_ics_go_in_the_model_order(lumo_rig):
    r = lumo_rig("ReversedLumo")
    # IC i holds phase steps 10*i .. 10*i + 3 and common step i.
    config = {
        "DISABLE": [[[0] * 4 for _ in range(4)]],
        "PHASE": [[[10 * i + k for k in range(4)] for i in range(4)]],
        "GAIN": [[[i] * 4 for i in range(4)]],
        "COM_STEP": [[i for i in range(4)]],
    }
    assert r.svc._setChainConfig(r.sn, TX, 0, 0, [config]).RetCode is RetCode.OK
    body = []
    for i in (3, 2, 1, 0):
        body += [0] * 4 + [10 * i + k for k in range(4)] + [i] * 4 + [i]
    assert r.sim.lines() == ["MODULE_CTRL_ 4,1,0," + ",".join(map(str, body))]


def test_dual_polarisation_line(lumo_rig):
    r = lumo_rig("DualLumo")
    pol1 = {"DISABLE": [[[0, 0, 0, 0]]], "GAIN": [[[4, 4, 4, 4]]], "COM_STEP": [[10]], "PHASE": [[[0, 8, 16, 24]]]}
    pol2 = {"DISABLE": [[[0, 0, 0, 0]]], "GAIN": [[[5, 5, 5, 5]]], "COM_STEP": [[11]], "PHASE": [[[32, 40, 48, 56]]]}
    assert r.svc._setChainConfig(r.sn, RX, 0, 0, [dual_tree(pol1, pol2)]).RetCode is RetCode.OK
    assert r.sim.lines() == ["CH_MODULE_CTRL 2,0,0,0,0,4,4,4,4,10,0,8,16,24,0,0,0,0,5,5,5,5,11,32,40,48,56"]
    assert r.sim.ch_module_ctrl[2][:5] == [0, 0, 0, 0, 4]


DUAL_POL = {"DISABLE": [[[0, 0, 0, 0]]], "GAIN": [[[4, 4, 4, 4]]], "COM_STEP": [[10]], "PHASE": [[[0, 8, 16, 24]]]}
INVALID = (RetCode.ERROR_INVALID_PARAMETER, "[SetChainConfig] CH_MODULE_CTRL value must be an integer, not 'x'")
RAISED = (RetCode.ERROR, "Exception from calling: _setChainConfig")


@pytest.mark.parametrize(
    "horizon, vertical, outcome",
    [
        # What the walk reaches first decides: a value that is no number
        # ahead of a missing entry is refused as such, and the other way round.
        (DUAL_POL, {k: v for k, v in DUAL_POL.items() if k != "GAIN"}, RAISED),
        ({**DUAL_POL, "PHASE": [[["x", 0, 0, 0]]]}, {k: v for k, v in DUAL_POL.items() if k != "GAIN"}, INVALID),
        ({**DUAL_POL, "DISABLE": [[["x", 0, 0, 0]]]}, {k: v for k, v in DUAL_POL.items() if k != "GAIN"}, INVALID),
        ({k: v for k, v in DUAL_POL.items() if k != "COM_STEP"} | {"GAIN": [[["x", 0, 0, 0]]]}, DUAL_POL, INVALID),
        ({k: v for k, v in DUAL_POL.items() if k != "GAIN"} | {"PHASE": [[["x", 0, 0, 0]]]}, DUAL_POL, RAISED),
        ({**DUAL_POL, "PHASE": [[["x", 0, 0, 0]]]}, None, INVALID),
        (DUAL_POL, None, RAISED),
        (DUAL_POL, [1], RAISED),
        (None, DUAL_POL, RAISED),
    ],
)
def test_a_dual_tree_is_refused_where_the_walk_meets_the_fault(lumo_rig, horizon, vertical, outcome):
    r = lumo_rig("DualLumo")
    config = {k: v for k, v in (("HORIZON", horizon), ("VERTICAL", vertical)) if v is not None}
    ret = r.svc._setChainConfig(r.sn, RX, 0, 0, [config])
    assert (ret.RetCode, ret.RetMsg) == outcome
    assert r.sim.lines() == []


def test_beam_storage_lines(lumo_rig):
    r = lumo_rig("LazyLumo")
    assert r.svc._setChainConfig(r.sn, TX, 0, 3, [FIRST, SECOND]).RetCode is RetCode.OK
    assert r.sim.lines() == [
        "BEAM_PATTERN_STORE_TDBS_ 1,0,1,0,0,0,1,4,4,5,5,10,0,0,0,0,6,6,6,6,12",
        "BEAM_PATTERN_STORE_FBS_ 1,0,1,0,8,16,24,32,40,48,56",
    ]


@pytest.mark.parametrize("beam_id, slot", [(1, 0), (2, 1), (3, 1), (5, 2), (61, 30)])
def test_beam_groups_other_than_the_last_send_two_lines(lumo_rig, beam_id, slot):
    r = lumo_rig("LazyLumo")
    assert r.svc._setChainConfig(r.sn, TX, 0, beam_id, []).RetCode is RetCode.OK
    # An empty list gives lines with their headers only.
    assert r.sim.lines() == [f"BEAM_PATTERN_STORE_TDBS_ 1,0,{slot}", f"BEAM_PATTERN_STORE_FBS_ 1,0,{slot}"]


def test_the_last_beam_group_sends_its_phase_line_again(lumo_rig):
    r = lumo_rig("LazyLumo")
    assert r.svc._setChainConfig(r.sn, RX, 0, 63, [FIRST]).RetCode is RetCode.OK
    phase = "BEAM_PATTERN_STORE_FBS_ 2,0,31,0,8,16,24"
    assert r.sim.lines() == ["BEAM_PATTERN_STORE_TDBS_ 2,0,31,0,0,0,1,4,4,5,5,10", phase, phase]
    assert r.sim.slots[("BEAM_PATTERN_STORE_FBS_ ", 2, 0, 31)] == [0, 8, 16, 24]


def test_a_web_host_gets_the_beam_store_lines_in_one_batch(workdir, lumo_sims):
    host = WebHost()
    # The firmware query and "INIT 0" of the bring-up, then the batch.
    host.replies = [RetType(RetCode.OK, None, "v1.2.10"), RetType(RetCode.OK, None, 0), RetType(RetCode.OK, None, 0)]
    svc = OrvantaService(host, "client", working_root=str(workdir))
    lumo = dev.VYXDevType.DEV_LUMO.value
    dev._registerDevClass(lumo, "sim.lumo", "LazyLumo")
    try:
        assert svc.initDev("SN1", "127.0.0.1", lumo).RetCode is RetCode.OK
        before = len(host.calls)
        assert svc._setChainConfig("SN1", TX, 0, 61, [FIRST]).RetCode is RetCode.OK
        assert len(host.calls) == before
        assert svc._setChainConfig("SN1", TX, 0, 63, [SECOND]).RetCode is RetCode.OK
        batches = host.calls[before:]
        assert len(batches) == 1
        sent = str(batches[0][1])
        for line in ("BEAM_PATTERN_STORE_TDBS_ 1,0,30,", "BEAM_PATTERN_STORE_FBS_ 1,0,30,", "BEAM_PATTERN_STORE_FBS_ 1,0,31,"):
            assert line in sent
    finally:
        svc.DeInitDev("SN1")
        dev._unregisterDevClass(lumo)


# ---- answers --------------------------------------------------------------------------


@pytest.mark.parametrize(
    "beam_id, refused, lines",
    [
        (0, "MODULE_CTRL_ ", ["MODULE_CTRL_ "]),
        # A refused gain store line is reported: the phase line is not sent.
        (1, "BEAM_PATTERN_STORE_TDBS_ ", ["BEAM_PATTERN_STORE_TDBS_ "]),
        (1, "BEAM_PATTERN_STORE_FBS_ ", ["BEAM_PATTERN_STORE_TDBS_ ", "BEAM_PATTERN_STORE_FBS_ "]),
        (63, "BEAM_PATTERN_STORE_FBS_ ", ["BEAM_PATTERN_STORE_TDBS_ ", "BEAM_PATTERN_STORE_FBS_ "]),
    ],
)
def test_the_first_refused_line_is_reported(lumo_rig, caplog, beam_id, refused, lines):
    r = lumo_rig("LazyLumo")
    r.sim.status[refused] = 3
    caplog.set_level(logging.ERROR, logger="Dev.SN1")
    ret = r.svc._setChainConfig(r.sn, TX, 0, beam_id, [FIRST])
    message = f"[SN1] SCPI cmd:{refused} with TX mode return: (3)"
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM, message)
    assert [line[: len(p)] for line, p in zip(r.sim.lines(), lines)] == lines
    assert len(r.sim.lines()) == len(lines)
    errors = [x.getMessage() for x in caplog.records if x.levelno == logging.ERROR]
    assert errors == [message]


def test_a_failed_send_is_reported_whatever_its_data(lumo_rig):
    r = lumo_rig("LazyLumo")
    r.sim.inject(REFUSE)
    ret = r.svc._setChainConfig(r.sn, TX, 0, 0, [FIRST])
    assert ret.RetCode is RetCode.ERROR_BF_BEAM
    assert ret.RetMsg.startswith("[SN1] SCPI cmd:MODULE_CTRL_  with TX mode return: ([RetType] ERROR")
    assert ret.RetMsg.endswith(")")


# ---- what never reaches a line -----------------------------------------------------------


@pytest.mark.parametrize(
    "value, sent",
    [(4.9, "4"), (-1.5, "-1"), (True, "1"), (False, "0"), (9, "9"), (10, "10"), (99, "99"), (100, "100"),
     (101, "101"), (110, "110"), (999, "999"), (1000, "1000"), (-10, "-10"), (2**62, str(2**62)), (-(2**63), str(-(2**63)))],
)
def test_numbers_go_on_the_line_as_integers(lumo_rig, value, sent):
    r = lumo_rig("LazyLumo")
    config = tree([0, 0, 0, 0], [0, 0, 0, 0], [value, 0, 0, 0], value)
    assert r.svc._setChainConfig(r.sn, TX, 0, 0, [config]).RetCode is RetCode.OK
    assert r.sim.lines() == [f"MODULE_CTRL_ 1,1,0,0,0,0,0,0,0,0,0,{sent},0,0,0,{sent}"]


def test_a_line_of_the_longest_numbers_is_whole(lumo_rig):
    r = lumo_rig("LazyLumo")
    n = -(2**63)
    config = tree([n] * 4, [n] * 4, [n] * 4, n)
    assert r.svc._setChainConfig(r.sn, TX, 0, 0, [config]).RetCode is RetCode.OK
    assert r.sim.lines() == ["MODULE_CTRL_ 1,1,0," + ",".join([str(n)] * 13)]


@pytest.mark.parametrize("value", ["0\r\nINIT 0", "7", None, float("nan"), float("inf"), [1]])
@pytest.mark.parametrize("beam_id", [0, 3])
def test_a_value_that_is_no_number_sends_nothing(lumo_rig, value, beam_id):
    r = lumo_rig("LazyLumo")
    config = tree([0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0], 0)
    config["COM_STEP"] = [[value]]
    ret = r.svc._setChainConfig(r.sn, TX, 0, beam_id, [config])
    prefix = "MODULE_CTRL_ " if beam_id == 0 else "BEAM_PATTERN_STORE_TDBS_ "
    assert ret.RetCode is RetCode.ERROR_INVALID_PARAMETER
    assert ret.RetMsg == f"[SetChainConfig] {prefix}value must be an integer, not {value!r}"
    assert r.sim.lines() == []


@pytest.mark.parametrize(
    "chain, config",
    [
        (1, [FIRST]),
        (-1, [FIRST]),
        (0, [{k: v for k, v in FIRST.items() if k != "GAIN"}]),
        (0, [tree([0, 0, 0, 0], 5, [0, 0, 0, 0], 0)]),
        (0, [{**FIRST, "PHASE": [[]]}]),
    ],
)
def test_a_lookup_outside_the_trees_fails_before_any_line(lumo_rig, chain, config):
    r = lumo_rig("LazyLumo")
    ret = r.svc._setChainConfig(r.sn, TX, chain, 3, config)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, "Exception from calling: _setChainConfig")
    assert r.sim.lines() == []


def test_a_negative_beam_id_is_refused(lumo_rig):
    r = lumo_rig("LazyLumo")
    assert r.svc._setChainConfig(r.sn, TX, 0, -1, [FIRST]).RetCode is RetCode.ERROR_INVALID_PARAMETER
    assert r.sim.lines() == []
