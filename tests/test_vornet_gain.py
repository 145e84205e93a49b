"""The Vornet's common gain and channel switches, in the RF mode the device
object holds. Common-gain ranges of the built-in table: TX HORIZON
[-9.5, -2.0], TX VERTICAL [-8.0, -0.5], RX HORIZON [-5.0, 2.5], RX VERTICAL
[-6.0, 1.5]."""

import copy
import logging

import pytest

import orvanta.vyxdev.device as dev
from orvanta.VYXPublic import CellRFMode, POLARIZATION, RetCode
from orvanta.VYXUtils import _RspType as RspType
from orvanta.VYXUtils import _Utils
from orvanta.vyxdev.DevVornet import Vornet
from sim.tcp_instrument import REFUSE
from sim.vornet import make_vornet

H, V, DUAL = POLARIZATION.HORIZON, POLARIZATION.VERTICAL, POLARIZATION.DUAL


def com_steps(d, mode):
    return {pol: d._dev_config[mode][pol]["COM_STEP"] for pol in ("HORIZON", "VERTICAL")}


# `logged`: the debug lines of the device (a line per polarisation of one
# board; the all-boards form writes none of its own).
@pytest.mark.parametrize("mode, polar, board, gain, lines, steps, logged", [
    (CellRFMode.TX, H, 1, -5.5, ["COM_CH_IC_CTRL 0,1,0,7"], {"HORIZON": 7},
     ["[TX_HORIZON] Set board: 1 common gain step: 7"]),
    (CellRFMode.TX, H, 1, -2.0, ["COM_CH_IC_CTRL 0,1,0,0"], {"HORIZON": 0},
     ["[TX_HORIZON] Set board: 1 common gain step: 0"]),
    (CellRFMode.TX, DUAL, 1, -2, ["COM_CH_IC_CTRL 0,1,0,0", "COM_CH_IC_CTRL 0,1,1,3"], {"HORIZON": 0, "VERTICAL": 3},
     ["[TX_HORIZON] Set board: 1 common gain step: 0", "[TX_VERTICAL] Set board: 1 common gain step: 3"]),
    (CellRFMode.RX, V, 1, 0.5, ["COM_CH_IC_CTRL 0,2,1,2"], {"VERTICAL": 2},
     ["[RX_VERTICAL] Set board: 1 common gain step: 2"]),
    (CellRFMode.RX, V, 0, 0.5, ["ALL_COM_CH_CTRL 2,1,2"], {"VERTICAL": 2}, []),
    (CellRFMode.RX, DUAL, 0, -5.0, ["ALL_COM_CH_CTRL 2,0,15", "ALL_COM_CH_CTRL 2,1,13"], {"HORIZON": 15, "VERTICAL": 13},
     []),
])
def test_common_gain_lines_and_mirror(vornet_cell, caplog, mode, polar, board, gain, lines, steps, logged):
    d, sim = vornet_cell
    d._rf_mode = mode
    name = mode.name
    expected = com_steps(d, name)
    expected.update({pol: [[s]] for pol, s in steps.items()})
    caplog.set_level(logging.DEBUG, logger="Dev.SN1")
    caplog.clear()
    assert d.setIcComGain(polar, board, gain).RetCode is RetCode.OK
    assert sim.lines() == lines
    assert com_steps(d, name) == expected
    assert [(r.levelno, r.getMessage()) for r in caplog.records if r.name == "Dev.SN1"] == [
        (logging.DEBUG, "[SN1] " + text) for text in logged]


@pytest.mark.parametrize("board, key, command, line", [
    (1, "_setIcComGain", "COM_CH_IC_CTRL:", "COM_CH_IC_CTRL:0,1,0,7"),
    (1, "_setIcComGain", "COM_CH_IC_CTRL ", "COM_CH_IC_CTRL 0,1,0,7"),
    (0, "_setAllCom", "ALL_COM_", "ALL_COM_1,0,7"),
])
def test_common_gain_lines_follow_the_command_table(vornet_cell, board, key, command, line):
    d, sim = vornet_cell
    d._cmd_list[key] = (command, RspType.RSP_INT)
    d.setIcComGain(H, board, -5.5)  # the simulator may refuse a command it does not know
    assert sim.lines() == [line]


@pytest.mark.parametrize("board", [0, 1])
def test_a_layout_of_one_polarisation_checks_the_boards_whole_range(vornet_cell, board):
    # The cell's table has a range per polarisation: as one range it is none.
    d, sim = vornet_cell
    d._num_polarization = 1
    ret = d.setIcComGain(H, board, -5.5)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_GAIN, "Board_1: common_gain:-5.5 has no range to check")
    assert sim.lines() == []


def test_a_common_gain_key_taken_from_the_table_sends_nothing(vornet_cell):
    d, sim = vornet_cell
    del d._cmd_list["_setIcComGain"]
    assert d.setIcComGain(H, 1, -5.5).RetCode is RetCode.ERROR_METHOD_NOT_FOUND
    assert sim.lines() == []


def _edit_entry(d, key):
    d._cmd_list[key] = ("EDITED_" + d._cmd_list[key][0], RspType.RSP_INT)


def _assign_table(d, key):
    table = dict(d._cmd_list.items())
    table[key] = ("ASSIGNED " + table[key][0], RspType.RSP_INT)
    d._cmd_list = table


@pytest.mark.parametrize("board, key, first", [
    (1, "_setIcComGain", "COM_CH_IC_CTRL 0,1,0,7"),
    (0, "_setAllCom", "ALL_COM_CH_CTRL 1,0,7"),
])
@pytest.mark.parametrize("change, then", [
    (_edit_entry, lambda line: "EDITED_" + line),
    (_assign_table, lambda line: "ASSIGNED " + line),
])
def test_common_gain_keys_follow_a_table_changed_between_calls(vornet_cell, board, key, first, change, then):
    # The key keeps the entry it found: a change of the table after a first
    # call must still reach the next line.
    d, sim = vornet_cell
    assert d.setIcComGain(H, board, -5.5).RetCode is RetCode.OK
    change(d, key)
    d.setIcComGain(H, board, -5.5)  # the simulator may refuse a command it does not know
    assert sim.lines() == [first, then(first)]
    del d._cmd_list[key]
    assert d.setIcComGain(H, board, -5.5).RetCode is RetCode.ERROR_METHOD_NOT_FOUND
    assert sim.lines() == [first, then(first)]


@pytest.mark.parametrize("polar, gain, message", [
    (H, -5.25, "Board_1: common_gain:-5.2 must be multiples of 0.5 db!"),
    (H, -1.5, "Board_1: common_gain:-1.5 not in range([-9.5, -2.0])!"),
    (V, -8.5, "Board_1: common_gain:-8.5 not in range([-8.0, -0.5])!"),
    (H, float("nan"), "Board_1: common_gain:nan must be multiples of 0.5 db!"),
    (V, float("-inf"), "Board_1: common_gain:-inf not in range([-8.0, -0.5])!"),
])
def test_refused_common_gains_send_nothing(vornet_cell, polar, gain, message):
    d, sim = vornet_cell
    before = copy.deepcopy(d._dev_config)
    ret = d.setIcComGain(polar, 1, gain)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_GAIN, message)
    assert (sim.lines(), d._dev_config) == ([], before)


def test_a_vertical_refusal_comes_after_the_horizontal_line(vornet_cell):
    d, sim = vornet_cell
    # -1.0 lies in VERTICAL's range only; -9.0 in HORIZON's only.
    assert d.setIcComGain(DUAL, 1, -9.0).RetCode is RetCode.ERROR_BF_GAIN
    assert sim.lines() == ["COM_CH_IC_CTRL 0,1,0,14"]


def test_common_gain_in_standby_is_refused(vornet_cell, caplog):
    d, sim = vornet_cell
    d._rf_mode = CellRFMode.STANDBY
    before = copy.deepcopy(d._dev_config)
    ret = d.setIcComGain(H, 1, -5.5)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_CMD, "STANDBY mode not support to assign common gain")
    assert (sim.lines(), d._dev_config) == ([], before)
    assert [(r.levelno, r.getMessage()) for r in caplog.records] == [
        (logging.ERROR, "[SN1] STANDBY mode not support to assign common gain")]


def test_a_failed_common_gain_line_keeps_the_step(vornet_cell, caplog):
    d, sim = vornet_cell
    caplog.set_level(logging.DEBUG, logger="Dev.SN1")
    sim.inject(REFUSE)
    assert d.setIcComGain(H, 1, -5.5).RetCode is not RetCode.OK
    assert d._dev_config["TX"]["HORIZON"]["COM_STEP"] == [[7]]
    assert not any("common gain step" in r.getMessage() for r in caplog.records)


@pytest.mark.parametrize("board, error", [(1.0, TypeError), ("1", TypeError)])
def test_a_board_is_an_integer(vornet_cell, board, error):
    d, sim = vornet_cell
    with pytest.raises(error):
        d.setIcComGain(H, board, -5.5)
    assert sim.lines() == []


@pytest.mark.parametrize("board", [-1, 2])
def test_a_board_outside_the_layout_is_refused(vornet_cell, board):
    d, sim = vornet_cell
    assert d.setIcComGain(H, board, -5.5).RetCode is RetCode.ERROR_INVALID_PARAMETER
    assert sim.lines() == []


# ---- channel switches ------------------------------------------------------------------


def disables(tree, mode="TX"):
    return {pol: tree[mode][pol]["DISABLE"][0][0] for pol in ("HORIZON", "VERTICAL")}


def test_switching_every_channel_on(vornet_cell, caplog):
    d, sim = vornet_cell
    caplog.set_level(logging.DEBUG, logger="Dev.SN1")
    d._dev_config = {**d._dev_config, "TX": {pol: {**t, "DISABLE": [[[1, 1, 1, 1]]]} for pol, t in d._dev_config["TX"].items()}}
    assert d.switchChannel().RetCode is RetCode.OK
    assert disables(d._ui_config) == disables(d._dev_config) == {"HORIZON": [0] * 4, "VERTICAL": [0] * 4}
    assert [r.getMessage() for r in caplog.records if "Set all" in r.getMessage()] == [
        "[SN1] Set all ui/device config['TX']['DISABLE'] = False"]
    regs = sim.registers[1]
    assert sim.lines() == ["CH_MODULE_CTRL 1," + ",".join(
        str(v) for pol in ("HORIZON", "VERTICAL") for v in [0, 0, 0, 0, *regs[pol]["GAIN"], regs[pol]["COM_STEP"], *regs[pol]["PHASE"]])]


def test_switching_one_channel_of_one_polarisation(vornet_cell):
    d, sim = vornet_cell
    vertical = d._dev_config["TX"]["VERTICAL"]["DISABLE"]
    horizon = d._dev_config["TX"]["HORIZON"]["DISABLE"][0][0]
    assert d.switchChannel(2, True, H).RetCode is RetCode.OK
    assert disables(d._ui_config)["HORIZON"] == [0, 1, 0, 0]
    assert disables(d._dev_config)["HORIZON"] == [horizon[0], 1, *horizon[2:]]
    assert d._dev_config["TX"]["VERTICAL"]["DISABLE"] == vertical
    # Both polarisations go out again.
    assert sim.registers[1]["HORIZON"]["DISABLE"][1] == 1
    assert sim.registers[1]["VERTICAL"]["DISABLE"] == vertical[0][0]


@pytest.mark.parametrize("mode, args, logged", [
    (CellRFMode.TX, (2, True, H), ["Set device config['TX']['HORIZON']['DISABLE'][0][0][1] = True"]),
    (CellRFMode.RX, (4, 0), ["Set device config['RX']['HORIZON']['DISABLE'][0][0][3] = False",
                             "Set device config['RX']['VERTICAL']['DISABLE'][0][0][3] = False"]),
])
def test_a_switched_channel_is_logged_per_polarisation(vornet_cell, caplog, mode, args, logged):
    d, sim = vornet_cell
    d._rf_mode = mode
    caplog.set_level(logging.DEBUG, logger="Dev.SN1")
    assert d.switchChannel(*args).RetCode is RetCode.OK
    assert [(r.levelno, r.getMessage()) for r in caplog.records if "config[" in r.getMessage()] == [
        (logging.DEBUG, "[SN1] " + text) for text in logged]


def test_a_channel_beyond_the_cell_wraps(vornet_cell, caplog):
    d, sim = vornet_cell
    assert d.switchChannel(6, True).RetCode is RetCode.OK
    assert disables(d._dev_config, "TX")["HORIZON"][1] == disables(d._dev_config, "TX")["VERTICAL"][1] == 1
    assert any(r.getMessage().endswith("Assign WRONG channel: 6 -> mod it -> 2") for r in caplog.records)


@pytest.mark.parametrize("channel", [-1, 8])
def test_a_channel_naming_none_is_refused(vornet_cell, channel):
    d, sim = vornet_cell
    before = copy.deepcopy(d._dev_config)
    assert d.switchChannel(channel, True).RetCode is RetCode.ERROR_INVALID_PARAMETER
    assert (sim.lines(), d._dev_config) == ([], before)


def test_a_refused_switch_keeps_the_flags(vornet_cell, caplog):
    d, sim = vornet_cell
    sim.status["CH_MODULE_CTRL "] = 2
    ret = d.switchChannel(1, True)
    message = "SCPI cmd:CH_MODULE_CTRL  with TX mode return: (2)"
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM, "[SN1] " + message)
    assert [(r.levelno, r.getMessage()) for r in caplog.records if "SCPI" in r.getMessage()] == [
        (logging.ERROR, "[SN1] " + message)]
    assert disables(d._dev_config)["HORIZON"][0] == 1


def edited(tree, pol, field, value):
    """The mode's tree with one field of one polarisation replaced (None: removed)."""
    out = copy.deepcopy(tree)
    if value is None:
        del out[pol][field]
    else:
        out[pol][field] = value
    return out


def reordered(tree):
    """The mode's tree with its polarisations and their fields in reverse order."""
    return {pol: dict(reversed(list(t.items()))) for pol, t in reversed(list(tree.items()))}


def line_of(tree):
    """The chain line of the mode's tree as the cell is sent it (TX, one IC)."""
    return "CH_MODULE_CTRL 1," + ",".join(
        str(int(v)) for pol in ("HORIZON", "VERTICAL") for f in ("DISABLE", "GAIN", "COM_STEP", "PHASE")
        for v in (tree[pol][f][0][0] if f != "COM_STEP" else [tree[pol][f][0][0]]))


# A switch writes its flag, then sends the chain's line from the mirror as it
# stands: what the trees hold is converted, or the line refused, the same
# whatever shape the mirror has.
@pytest.mark.parametrize("edit, error", [
    (lambda t: t, None),
    (reordered, None),
    (lambda t: {**t, "DUAL": {}, "HORIZON": {**t["HORIZON"], "EXTRA": "x"}}, None),
    (lambda t: edited(t, "VERTICAL", "DISABLE", [[[True, False, 1, 0.0]]]), None),
    (lambda t: edited(t, "HORIZON", "GAIN", [[[3.7, -2.2, 5, 6]]]), None),
    (lambda t: edited(t, "VERTICAL", "COM_STEP", [[True]]), None),
    (lambda t: edited(t, "VERTICAL", "PHASE", [[[1, 2, 3, 4, 5]]]), None),
    (lambda t: edited(t, "VERTICAL", "PHASE", None), KeyError),
    (lambda t: {"HORIZON": t["HORIZON"]}, KeyError),
    (lambda t: edited(t, "HORIZON", "COM_STEP", []), IndexError),
    (lambda t: edited(t, "VERTICAL", "GAIN", [[]]), IndexError),
    (lambda t: edited(t, "VERTICAL", "GAIN", [[7]]), TypeError),
    (lambda t: edited(t, "VERTICAL", "COM_STEP", [["7"]]), "'7'"),
    (lambda t: edited(t, "HORIZON", "PHASE", [[[1, None, 3, 4]]]), "None"),
], ids=["as-is", "reordered", "extra-entries", "truth-flags", "real-gains", "truth-step", "five-phases",
        "no-phase", "no-vertical", "no-chain", "no-ic", "gains-not-lists", "text-step", "none-phase"])
@pytest.mark.parametrize("level", [logging.INFO, logging.DEBUG], ids=["info", "debug"])
def test_a_switch_sends_the_mirror_as_it_stands(vornet_cell, caplog, edit, error, level):
    d, sim = vornet_cell
    caplog.set_level(level, logger="Dev.SN1")
    d._dev_config = {**d._dev_config, "TX": edit(d._dev_config["TX"])}
    sent = copy.deepcopy(d._dev_config["TX"])
    if "DISABLE" in sent["HORIZON"]:
        sent["HORIZON"]["DISABLE"][0][0][1] = 1
    caplog.clear()
    if isinstance(error, type):
        with pytest.raises(error):
            d.switchChannel(2, True, H)
        assert sim.lines() == []
        return
    ret = d.switchChannel(2, True, H)
    scpi = [r.getMessage() for r in caplog.records if "SetChainConfig" in r.getMessage()]
    if error is None:
        assert (ret.RetCode, sim.lines()) == (RetCode.OK, [line_of(sent)])
        debug = ["[SN1] [SetChainConfig] Take dev_config", f"[SN1] [SetChainConfig] SCPI cmd: {line_of(sent)}"]
        assert scpi == (debug if level == logging.DEBUG else [])
    else:
        message = "[SetChainConfig] CH_MODULE_CTRL value must be an integer, not " + error
        assert (ret.RetCode, ret.RetMsg, sim.lines()) == (RetCode.ERROR_INVALID_PARAMETER, message, [])
        assert scpi[-1:] == ["[SN1] " + message]
    assert _Utils.funcName == "SetChainConfig"


def test_switching_in_standby_is_refused(vornet_cell):
    d, sim = vornet_cell
    d._rf_mode = CellRFMode.STANDBY
    ret = d.switchChannel(1, True)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_CMD, "STANDBY mode not support to switch channel")
    assert sim.lines() == []


@pytest.mark.parametrize("call", [lambda d: d.switchChannel(), lambda d: d.setIcComGain(H, 1, -5.5)])
def test_a_bare_cell_has_no_chain(vornet_sims, call):
    sim = vornet_sims()
    d = make_vornet(sim, Vornet, dev.VYXDevType.DEV_VORNET)
    assert d._instanceInit(True).RetCode is RetCode.OK
    sim.received.clear()
    ret = call(d)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_CMD, "No chain in the layout")
    assert sim.lines() == []


def test_switches_through_the_service(vornet_rig):
    r = vornet_rig()
    r.sim.received.clear()
    try:
        # The line's tag is left for the caller to read, whatever is logged,
        # and set again after a script set another in between.
        for other in ("", "Another", "SetChainConfig", ""):
            _Utils._setFuncName(other)
            assert r.svc.switchChannel(r.sn, 3, True, V).RetCode is RetCode.OK
            assert _Utils.funcName == "SetChainConfig"
    finally:
        _Utils._setFuncName("")
    assert r.sim.registers[1]["VERTICAL"]["DISABLE"][2] == 1
    assert r.svc.setIcComGain(r.sn, V, 1, -4.0).RetCode is RetCode.OK
    assert r.sim.lines()[-1] == "COM_CH_IC_CTRL 0,1,1,7"
