"""Lumo channel switches, raw step setters and the raw field write behind
them, through the service on simulated beamformers: what lands in both
configuration trees, the line that goes out, and what is refused.

Layouts: LazyLumo is one board of one IC with four channels, BoardsLumo four
boards of one IC on one chain, TwoChainLumo four boards on two chains of two.
"""

import logging

import pytest

import orvanta.vyxdev.DevLumo as L
from orvanta.VYXPublic import CellRFMode, POLARIZATION as POL, RetCode, RFMode
from sim.tcp_instrument import REFUSE

F = L._ChField


def up(lumo_rig, model="LazyLumo", mode=RFMode.TX):
    r = lumo_rig(model)
    if mode is not None:
        assert r.svc.setRFMode(r.sn, mode).RetCode is RetCode.OK
        r.sim.received.clear()
    return r


def line(disable=(0,) * 4, phase=(0,) * 4, gain=(0,) * 4, com=0, ics=1, mode=1, chain=0):
    return f"MODULE_CTRL_ {ics},{mode},{chain}," + ",".join(str(v) for v in (*disable, *phase, *gain, com))


def both(r, mode, name):
    """The entry `name` of `mode` in _ui_config and in _dev_config."""
    return r.device._ui_config[mode][name], r.device._dev_config[mode][name]


def device_messages(caplog, level, sn="SN1"):
    return [x.getMessage() for x in caplog.records if x.name == f"Dev.{sn}" and x.levelno == level]


# ---- switches ---------------------------------------------------------------------------


def test_switching_one_channel_off_and_reading_it_back(lumo_rig):
    r = up(lumo_rig)
    ret = r.svc.switchChannel(r.sn, 2, True)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    assert both(r, "TX", "DISABLE") == ([[[0, 1, 0, 0]]], [[[0, 1, 0, 0]]])
    assert r.sim.lines() == [line(disable=(0, 1, 0, 0))]
    assert r.svc.getChannelSwitch(r.sn, RFMode.TX).RetData == [[0, 1, 0, 0]]
    assert r.svc.getChannelSwitch(r.sn, RFMode.RX).RetData == [[0, 0, 0, 0]]
    assert r.svc.getChannelSwitch(r.sn, 0, None, 1.7).RetData == [[0, 1, 0, 0]]
    # On again, by any truth value.
    assert r.svc.switchChannel(r.sn, 2, 0).RetCode is RetCode.OK
    assert r.svc.getChannelSwitch(r.sn, RFMode.TX).RetData == [[0, 0, 0, 0]]


def test_channel_zero_switches_the_whole_device_whatever_the_board(lumo_rig, caplog):
    r = up(lumo_rig, "BoardsLumo", RFMode.RX)
    caplog.set_level(logging.DEBUG, logger="Dev.SN1")
    assert r.svc.switchChannel(r.sn, 0, True, board=2).RetCode is RetCode.OK
    assert both(r, "RX", "DISABLE") == ([[[1] * 4] * 4], [[[1] * 4] * 4])
    assert r.sim.lines() == [f"MODULE_CTRL_ 4,2,0," + ",".join(["1,1,1,1," + "0," * 8 + "0"] * 4)]
    assert "[SN1] Set all ui/device config['RX']['DISABLE'] = True" in device_messages(caplog, logging.DEBUG)
    assert r.svc.switchChannel(r.sn, 0, False).RetCode is RetCode.OK
    assert both(r, "RX", "DISABLE") == ([[[0] * 4] * 4], [[[0] * 4] * 4])
    assert both(r, "TX", "DISABLE") == ([[[0] * 4] * 4], [[[0] * 4] * 4])


def test_switching_every_channel_sends_every_chain(lumo_rig):
    r = up(lumo_rig, "TwoChainLumo")
    assert r.svc.switchChannel(r.sn, 0, True).RetCode is RetCode.OK
    off = ",".join(["1,1,1,1," + "0," * 8 + "0"] * 2)
    assert r.sim.lines() == [f"MODULE_CTRL_ 2,1,0,{off}", f"MODULE_CTRL_ 2,1,1,{off}"]
    assert r.svc.getChannelSwitch(r.sn, RFMode.TX, chain=2).RetData == [[1] * 4, [1] * 4]


def test_a_channel_beyond_the_device_wraps_with_a_warning(lumo_rig, caplog):
    r = up(lumo_rig)
    caplog.set_level(logging.WARNING, logger="Dev.SN1")
    assert r.svc.switchChannel(r.sn, 5, True).RetCode is RetCode.OK
    assert device_messages(caplog, logging.WARNING) == ["[SN1] Assign WRONG channel: 5 -> mod it -> 1"]
    assert r.svc.getChannelSwitch(r.sn, RFMode.TX).RetData == [[1, 0, 0, 0]]


def test_a_chain_of_four_ics_reads_four_lists(lumo_rig):
    r = up(lumo_rig, "BoardsLumo")
    assert r.svc.switchChannel(r.sn, 3, True, board=4).RetCode is RetCode.OK
    assert r.svc.getChannelSwitch(r.sn, RFMode.TX).RetData == [[0] * 4, [0] * 4, [0] * 4, [0, 0, 1, 0]]


def test_dual_polarisation_switch_reads(lumo_rig):
    r = lumo_rig("DualLumo")
    ret = r.svc.getChannelSwitch(r.sn, CellRFMode.TX)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_CMD, "Dual polarity device must assign polarity")
    assert r.svc.getChannelSwitch(r.sn, CellRFMode.TX, POL.HORIZON).RetData == [[0, 0, 0, 0]]
    assert r.svc.getChannelSwitch(r.sn, 1, 2).RetData == [[0, 0, 0, 0]]
    # The mode is converted by CellRFMode's own call: an RFMode member is the member of its number.
    assert r.svc.getChannelSwitch(r.sn, RFMode.RX, POL.HORIZON).RetData == [[0, 0, 0, 0]]


@pytest.mark.parametrize(
    "model, args",
    [
        ("DualLumo", (CellRFMode.TX, POL.DUAL)),
        ("DualLumo", (CellRFMode.STANDBY, POL.HORIZON)),
        ("DualLumo", (CellRFMode.TX, 7)),
        ("LazyLumo", (RFMode.TX, POL.HORIZON)),
        ("LazyLumo", (RFMode.TX, None, 2)),
        ("LazyLumo", (RFMode.TX, None, 0)),
        ("LazyLumo", (RFMode.TX, None, -3)),
        ("LazyLumo", (5,)),
        ("LazyLumo", (CellRFMode.STANDBY,)),
    ],
)
def test_switch_reads_that_find_no_entry_fail(lumo_rig, model, args):
    r = lumo_rig(model)
    ret = r.svc.getChannelSwitch(r.sn, *args)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, "Exception from calling: getChannelSwitch")


# ---- raw steps ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "call, entry, sent",
    [
        (("setChannelPhaseStep", 2, 32), ("PHASE", [[[0, 32, 0, 0]]]), line(phase=(0, 32, 0, 0))),
        (("setChannelGainStep", 3, 14), ("GAIN", [[[0, 0, 14, 0]]]), line(gain=(0, 0, 14, 0))),
        (("setComGainStep", 14), ("COM_STEP", [[14]]), line(com=14)),
        # Integer parameters truncate.
        (("setChannelGainStep", 2, 7.9), ("GAIN", [[[0, 7, 0, 0]]]), line(gain=(0, 7, 0, 0))),
        # No range is checked.
        (("setChannelPhaseStep", 1, 99), ("PHASE", [[[99, 0, 0, 0]]]), line(phase=(99, 0, 0, 0))),
        (("setComGainStep", -3), ("COM_STEP", [[-3]]), line(com=-3)),
        # Channel 0 is the last channel of the first IC here.
        (("setChannelGainStep", 0, 3), ("GAIN", [[[0, 0, 0, 3]]]), line(gain=(0, 0, 0, 3))),
        (("setChannelGainStep", 5, 3), ("GAIN", [[[3, 0, 0, 0]]]), line(gain=(3, 0, 0, 0))),
    ],
)
def test_raw_steps_land_in_both_trees_and_go_out(lumo_rig, call, entry, sent):
    r = up(lumo_rig)
    name, *args = call
    ret = getattr(r.svc, name)(r.sn, *args)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    assert both(r, "TX", entry[0]) == (entry[1], entry[1])
    assert r.sim.lines() == [sent]
    # The other mode is untouched.
    zeros = {"DISABLE": [[[0] * 4]], "PHASE": [[[0] * 4]], "GAIN": [[[0] * 4]], "COM_STEP": [[0]]}
    assert (r.device._ui_config["RX"], r.device._dev_config["RX"]) == (zeros, zeros)


@pytest.mark.parametrize(
    "call, ic, index",
    [
        (("setChannelPhaseStep", 1, 10, 2), 1, 0),
        (("setChannelGainStep", 1, 10, 2), 1, 0),
        (("setChannelPhaseStep", 1, 10, -1), 0, 0),
        (("setChannelGainStep", 4, 10, 4), 3, 3),
        # The common step of a board is that board's IC.
        (("setComGainStep", 10, 2), 1, None),
        (("setComGainStep", 10, 4), 3, None),
        (("setComGainStep", 10, 1), 0, None),
        (("setComGainStep", 10, -1), 0, None),
    ],
)
def test_raw_steps_address_the_board(lumo_rig, call, ic, index):
    r = up(lumo_rig, "BoardsLumo")
    name, *args = call
    assert getattr(r.svc, name)(r.sn, *args).RetCode is RetCode.OK
    field = {"setChannelPhaseStep": "PHASE", "setChannelGainStep": "GAIN", "setComGainStep": "COM_STEP"}[name]
    ui, dev = both(r, "TX", field)
    assert ui == dev
    if index is None:
        assert dev == [[10 if i == ic else 0 for i in range(4)]]
    else:
        assert dev[0][ic][index] == 10
        assert sum(map(sum, dev[0])) == 10


def test_a_raw_write_logs_where_it_went(lumo_rig, caplog):
    r = up(lumo_rig)
    caplog.set_level(logging.DEBUG, logger="Dev.SN1")
    assert r.svc._setDevConfig(r.sn, 1, 3, F.PHASE, 40).RetCode is RetCode.OK
    assert r.svc._setDevConfig(r.sn, 1, 2, F.GAIN, 7.9).RetCode is RetCode.OK
    assert r.svc._setDevConfig(r.sn, -1, 0, F.COM_STEP, 14).RetCode is RetCode.OK
    assert r.svc._setDevConfig(r.sn, 1, 2, F.DISABLE, True).RetCode is RetCode.OK
    debug = device_messages(caplog, logging.DEBUG)
    for text in (
        "[SN1] Set ui/device config['TX']['PHASE'][0][0][2] = 40",
        "[SN1] Set ui/device config['TX']['GAIN'][0][0][1] = 7.9",
        "[SN1] Set device config['TX']['COM_STEP'][0][0] = 14",
        "[SN1] Set ui/device config['TX']['DISABLE'][0][0][1] = True",
    ):
        assert text in debug
    # A real per-channel value is stored as its integer part.
    assert both(r, "TX", "GAIN") == ([[[0, 7, 0, 0]]], [[[0, 7, 0, 0]]])
    assert r.sim.lines()[-1] == line(disable=(0, 1, 0, 0), phase=(0, 0, 40, 0), gain=(0, 7, 0, 0), com=14)


def test_a_common_step_is_kept_as_given_and_sent_as_its_integer_part(lumo_rig):
    r = up(lumo_rig)
    assert r.svc._setDevConfig(r.sn, 1, 0, F.COM_STEP, 7.9).RetCode is RetCode.OK
    assert both(r, "TX", "COM_STEP") == ([[7.9]], [[7.9]])
    assert r.sim.lines() == [line(com=7)]


# ---- refusals and failures ---------------------------------------------------------------------


@pytest.mark.parametrize(
    "call",
    [
        ("switchChannel", 2, True),
        ("setChannelPhaseStep", 2, 32),
        ("setChannelGainStep", 3, 14),
        ("setComGainStep", 14),
        ("_setDevConfig", 1, 2, F.GAIN, 3),
    ],
)
def test_nothing_is_written_or_sent_before_an_rf_mode(lumo_rig, call):
    r = up(lumo_rig, mode=None)
    before = (r.device._ui_config, r.device._dev_config)
    name, *args = call
    ret = getattr(r.svc, name)(r.sn, *args)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_RFMODE, "Please call setRFMode() first")
    assert (r.device._ui_config, r.device._dev_config) == before
    assert r.sim.lines() == []


@pytest.mark.parametrize(
    "call, message",
    [
        # A board beyond the layout would land on board 1.
        (("setChannelGainStep", 1, 3, 5), "Invalid board: 5"),
        (("switchChannel", 1, True, 0), "Invalid board: 0"),
        (("setComGainStep", 3, -2), "Invalid board: -2"),
        (("setChannelPhaseStep", -1, 3), "Invalid channel: -1"),
        (("_setDevConfig", 1, 1, F.COM_STEP, "0\r\nINIT 0"), "Invalid value: '0\\r\\nINIT 0'"),
        (("_setDevConfig", 1, 1, F.PHASE, "7"), "Invalid value: '7'"),
        (("_setDevConfig", 1, 1, F.PHASE, None), "Invalid value: None"),
        (("_setDevConfig", 1, 1, F.GAIN, float("nan")), "Invalid value: nan"),
        (("_setDevConfig", 1, 1, F.GAIN, 1e300), "Invalid value: 1e+300"),
    ],
)
def test_refused_raw_writes_change_nothing(lumo_rig, caplog, call, message):
    r = up(lumo_rig, "BoardsLumo")
    caplog.set_level(logging.ERROR, logger="Dev.SN1")
    before = (r.device._ui_config, r.device._dev_config)
    name, *args = call
    ret = getattr(r.svc, name)(r.sn, *args)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_INVALID_PARAMETER, message)
    assert device_messages(caplog, logging.ERROR) == [f"[SN1] {message}"]
    assert (r.device._ui_config, r.device._dev_config) == before
    assert r.sim.lines() == []


@pytest.mark.parametrize("args", [("2", 3), (2, "3"), (2, 3, "1")])
def test_a_step_setter_takes_numbers_only(lumo_rig, args):
    r = up(lumo_rig)
    ret = r.svc.setChannelGainStep(r.sn, *args)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, "Exception from calling: setChannelGainStep")
    assert r.sim.lines() == []


def test_the_field_must_be_the_member(lumo_rig):
    r = up(lumo_rig)
    ret = r.svc._setDevConfig(r.sn, 1, 1, 1, 40)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, "Exception from calling: _setDevConfig")
    assert r.sim.lines() == []


@pytest.mark.parametrize("call", [("switchChannel", 2, True), ("setComGainStep", 14)])
def test_a_dual_polarisation_device_refuses_raw_writes(lumo_rig, call):
    r = lumo_rig("DualLumo")
    assert r.svc.setRFMode(r.sn, CellRFMode.TX).RetCode is RetCode.OK
    r.sim.received.clear()
    before = r.device._dev_config
    name, *args = call
    assert getattr(r.svc, name)(r.sn, *args).RetCode is RetCode.ERROR_METHOD_NOT_SUPPORT
    assert r.device._dev_config == before
    assert r.sim.lines() == []


def test_raw_writes_run_with_a_custom_calibration(lumo_rig):
    r = lumo_rig("LazyLumo", custom=True)
    assert r.svc.setRFMode(r.sn, RFMode.TX).RetCode is RetCode.OK
    assert r.svc.setChannelPhaseStep(r.sn, 2, 32).RetCode is RetCode.OK
    assert r.sim.lines()[-1] == line(phase=(0, 32, 0, 0))


def test_a_refused_line_keeps_the_new_value_in_both_trees(lumo_rig):
    r = up(lumo_rig)
    r.sim.status["MODULE_CTRL_ "] = 3
    ret = r.svc.setChannelPhaseStep(r.sn, 2, 32)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM, "[SN1] SCPI cmd:MODULE_CTRL_  with TX mode return: (3)")
    assert both(r, "TX", "PHASE") == ([[[0, 32, 0, 0]]], [[[0, 32, 0, 0]]])
    # The next line of that chain carries it again.
    r.sim.status.clear()
    assert r.svc.setChannelGainStep(r.sn, 1, 4).RetCode is RetCode.OK
    assert r.sim.lines()[-1] == line(phase=(0, 32, 0, 0), gain=(4, 0, 0, 0))


def test_switching_every_channel_stops_at_the_first_refused_chain(lumo_rig):
    r = up(lumo_rig, "TwoChainLumo")
    r.sim.inject(REFUSE)
    ret = r.svc.switchChannel(r.sn, 0, True)
    assert ret.RetCode is RetCode.ERROR_BF_BEAM
    assert len(r.sim.lines()) == 1
