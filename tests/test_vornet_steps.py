"""The Vornet's register-step computation against the cell's built-in
calibration table and its default kit (TX offsets HORIZON 180, 0, 0, 180 and
VERTICAL 0, 0, 180, 180; table offsets 0):

            DR              COMDR           ELEDR
TX HORIZON  [-9.5, 5.0]     [-9.5, -2.0]    7.0
TX VERTICAL [-8.0, 7.0]     [-8.0, -0.5]    7.5
RX HORIZON  [-5.0, 10.0]    [-5.0, 2.5]     4.0
RX VERTICAL [-6.0, 9.0]     [-6.0, 1.5]     5.5
"""

import copy
import ctypes
import logging
import pathlib
import shutil

import pytest

from orvanta.VYXPublic import POLARIZATION, RetCode
from orvanta.VYXUtils import _Utils
from orvanta.vyxdev.DevLumo import _ICMode
from sim.core_fakes import COMPILES, load_core_fake

MODES = {"TX": _ICMode.TX, "RX": _ICMode.RX}


def config(h_gain=(0, 0, 0, 0), v_gain=(0, 0, 0, 0), h_phase=(0, 0, 0, 0), v_phase=(0, 0, 0, 0),
           h_off=(0, 0, 0, 0), v_off=(0, 0, 0, 0)):
    """One requested configuration of the one IC."""
    def pol(gain, phase, off):
        return {"DISABLE": [[list(off)]], "PHASE": [[list(phase)]], "GAIN": [[list(gain)]], "COM_STEP": [[0]]}

    return {"HORIZON": pol(h_gain, h_phase, h_off), "VERTICAL": pol(v_gain, v_phase, v_off)}


def test_one_line_of_both_polarisations_and_the_phase_steps_given_back(vornet_cell):
    d, sim = vornet_cell
    ui_before = copy.deepcopy(d._ui_config)
    requested = [config(h_gain=(-5, -4, -3, -2), h_phase=(10, -30, 365.04, 5.625), h_off=(0, 1, 0, 0),
                        v_phase=(-0.05, 0, 10, -30), v_off=(0, 0, 0, 1))]
    assert d._setDeviceControl(_ICMode.TX, 0, requested).RetCode is RetCode.OK
    assert sim.lines() == ["CH_MODULE_CTRL 1,0,1,0,0,15,13,11,9,6,33,58,0,32,0,0,0,1,14,14,14,14,0,63,0,33,26"]
    # The caller's phases are the steps now, under each polarisation.
    assert requested[0]["HORIZON"]["PHASE"] == [[[33, 58, 0, 32]]]
    assert requested[0]["VERTICAL"]["PHASE"] == [[[63, 0, 33, 26]]]
    # A list given is no request of the user's: _ui_config stays; the mirror
    # holds what the device took.
    assert d._ui_config == ui_before
    assert d._dev_config["TX"]["HORIZON"] == {"DISABLE": [[[0, 1, 0, 0]]], "PHASE": [[[33, 58, 0, 32]]],
                                              "GAIN": [[[15, 13, 11, 9]]], "COM_STEP": [[6]]}
    assert d._dev_config["TX"]["VERTICAL"]["GAIN"] == [[[14, 14, 14, 14]]]


@pytest.mark.parametrize("pol, channel, deg, step", [
    ("HORIZON", 0, 10, 33),        # + kit 180: 190.0
    ("HORIZON", 1, -30, 58),       # 330.0
    ("HORIZON", 1, 365.04, 0),     # 365.0 -> 5.0
    ("HORIZON", 1, 5.625, 0),      # 5.6, the tie to even
    ("HORIZON", 3, 5.625, 32),     # + 180: 185.6
    ("HORIZON", 3, 5.7, 33),       # + 180: 185.7
    ("VERTICAL", 0, -0.05, 63),    # -0.1 -> 359.9
    ("VERTICAL", 2, -30, 26),      # + 180: 150.0
    ("VERTICAL", 3, 180, 0),       # + 180: a whole turn
])
def test_phase_steps(vornet_cell, pol, channel, deg, step):
    d, sim = vornet_cell
    phase = [0, 0, 0, 0]
    phase[channel] = deg
    requested = [config(**{("h_phase" if pol == "HORIZON" else "v_phase"): phase})]
    assert d._setDeviceControl(_ICMode.TX, 0, requested).RetCode is RetCode.OK
    assert requested[0][pol]["PHASE"][0][0][channel] == step


@pytest.mark.parametrize("mode, pol, gains, com, elements", [
    ("TX", "HORIZON", (-5, -4, -3, -2), 6, [15, 13, 11, 9]),
    ("TX", "HORIZON", (0, 0, 0, 0), 0, [11] * 4),           # common gain capped at -2.0
    ("TX", "HORIZON", (5, 5, 5, 5), 0, [1] * 4),
    ("TX", "HORIZON", (-5.3, -5.3, -5.0, -4.8), 6, [15, 15, 15, 14]),
    ("TX", "HORIZON", (-9.5, -9.5, -9.5, -9.5), 15, [15] * 4),  # the DR's bounds pass
    ("TX", "VERTICAL", (0, 0, 0, 0), 0, [14] * 4),
    ("TX", "VERTICAL", (7, 7, 7, 7), 0, [0] * 4),
    ("TX", "VERTICAL", (-8, -1, -1, -1), 15, [15, 1, 1, 1]),
    ("RX", "HORIZON", (2.5, 2.5, 2.5, 2.5), 0, [15] * 4),
    ("RX", "VERTICAL", (-6, -3, -1, -1), 15, [15, 9, 5, 5]),
])
def test_gain_steps(vornet_cell, mode, pol, gains, com, elements):
    d, sim = vornet_cell
    requested = [config(**{("h_gain" if pol == "HORIZON" else "v_gain"): gains})]
    assert d._setDeviceControl(MODES[mode], 0, requested).RetCode is RetCode.OK
    assert (d._dev_config[mode][pol]["COM_STEP"], d._dev_config[mode][pol]["GAIN"]) == ([[com]], [[elements]])


@pytest.mark.parametrize("mode, pol, gains, message", [
    ("TX", "HORIZON", (6, 6, 6, 6), "[DevCtrl] Invalid gain range {6.0 ~ 6.0} between DR: [-9.5, 5.0]"),
    ("TX", "HORIZON", (-10, -5, -5, -5), "[DevCtrl] Invalid gain range {-10.0 ~ -5.0} between DR: [-9.5, 5.0]"),
    ("TX", "VERTICAL", (7.5, 7, 7, 7), "[DevCtrl] Invalid gain range {7.0 ~ 7.5} between DR: [-8.0, 7.0]"),
    ("TX", "HORIZON", (-8, 0, -1, -2), "DevCtrl: Invalid gain range {-8.0 ~ 0.0} due to exceed the eleDR: 7.000000"),
    ("TX", "VERTICAL", (-8, 0, 0, 0), "DevCtrl: Invalid gain range {-8.0 ~ 0.0} due to exceed the eleDR: 7.500000"),
    ("RX", "VERTICAL", (-6, 0, 0, 0), "DevCtrl: Invalid gain range {-6.0 ~ 0.0} due to exceed the eleDR: 5.500000"),
    # The range check comes first.
    ("TX", "HORIZON", (-9.6, 0, 0, 0), "[DevCtrl] Invalid gain range {-9.6 ~ 0.0} between DR: [-9.5, 5.0]"),
])
def test_refused_gains_send_nothing_and_keep_the_mirror(vornet_cell, caplog, mode, pol, gains, message):
    d, sim = vornet_cell
    before = copy.deepcopy(d._dev_config)
    requested = [config(**{("h_gain" if pol == "HORIZON" else "v_gain"): gains})]
    ret = d._setDeviceControl(MODES[mode], 0, requested)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM, message)
    assert "[SN1] " + message in [r.getMessage() for r in caplog.records if r.levelname == "ERROR"]
    assert sim.lines() == []
    assert d._dev_config == before


def test_a_refused_chain_keeps_the_mirror(vornet_cell, caplog):
    d, sim = vornet_cell
    before = copy.deepcopy(d._dev_config)
    sim.status["CH_MODULE_CTRL "] = 3
    ret = d._setDeviceControl(_ICMode.TX, 0, [config()])
    assert ret.RetCode is RetCode.ERROR_BF_BEAM
    assert len(sim.lines()) == 1
    assert d._dev_config == before
    assert any(r.getMessage().endswith("SetChainConfig: chain_0 failed") for r in caplog.records)


@pytest.mark.parametrize("why", ["no kit", "standby", "no chain", "empty list"])
def test_what_cannot_be_computed_is_an_unknown_exception(vornet_cell, why):
    d, sim = vornet_cell
    before = copy.deepcopy(d._dev_config)
    mode, args = _ICMode.TX, ()
    if why == "no kit":
        d._loadAAKitTable(False)
    elif why == "standby":
        mode = _ICMode.STANDBY
    elif why == "no chain":
        d._chain_ic_map = []
    else:
        # No configuration to mirror: the chain is not sent either.
        args = (0, [])
    ret = d._setDeviceControl(mode, *args)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM, "Unknown exception at DevCtrl")
    assert (sim.lines(), d._dev_config) == ([], before)


def test_the_user_request_converts_a_copy(vornet_cell):
    """Without a list the requested degrees stay in _ui_config."""
    d, sim = vornet_cell
    ui = d._ui_config
    ui["TX"]["HORIZON"]["PHASE"] = [[[10, 0, 0, 0]]]
    ui["TX"]["HORIZON"]["GAIN"] = [[[-5, -4, -3, -2]]]
    ui["TX"]["VERTICAL"]["GAIN"] = [[[0, 0, 0, 0]]]
    d._ui_config = ui
    assert d._setDeviceControl(_ICMode.TX).RetCode is RetCode.OK
    assert d._ui_config["TX"]["HORIZON"]["PHASE"] == [[[10, 0, 0, 0]]]
    assert d._dev_config["TX"]["HORIZON"]["PHASE"] == [[[33, 0, 0, 32]]]
    assert len(sim.lines()) == 1


def test_beams_go_to_the_store_and_leave_the_mirror(vornet_cell):
    d, sim = vornet_cell
    before = copy.deepcopy(d._dev_config)
    beams = [config(h_gain=(-5, -4, -3, -2)), config(v_phase=(10, 0, 0, 0))]
    assert d._setDeviceControl(_ICMode.TX, 2, beams).RetCode is RetCode.OK
    assert sim.lines() == [
        "BEAM_PATTERN_STORE_TDBS_ 1,0,1,0,0,0,0,15,13,11,9,6,0,0,0,0,14,14,14,14,0,"
        "0,0,0,0,11,11,11,11,0,0,0,0,0,14,14,14,14,0",
        "BEAM_PATTERN_STORE_FBS_ 1,0,1,32,0,0,32,0,0,32,32,32,0,0,32,1,0,32,32",
    ]
    assert d._dev_config == before
    assert beams[1]["VERTICAL"]["PHASE"] == [[[1, 0, 32, 32]]]


def test_gain_setter_through_the_service_sends_one_line(vornet_rig):
    r = vornet_rig()
    r.sim.received.clear()
    ret = r.svc.setIcChannelGain(r.sn, 1, [-5.0, -4.0, -3.0, -2.0], None, POLARIZATION.HORIZON)
    assert ret.RetCode is RetCode.OK, ret.RetMsg
    lines = [line for line in r.sim.lines() if line != "QUERY_TDD"]
    assert len(lines) == 1 and lines[0].startswith("CH_MODULE_CTRL 1,")
    assert r.sim.registers[1]["HORIZON"]["GAIN"] == [15, 13, 11, 9]
    assert r.sim.registers[1]["HORIZON"]["COM_STEP"] == 6


# ---- steps outside 0 to 15 -------------------------------------------------------------------
# The built-in table never gives them (each polarisation's common-gain top is
# at most 7.5 dB above its lowest gain and 7.5 dB below its highest). The
# table tests/data/calibration/vornet_wide_28GHz.json allows them:
#
#             DR              COMDR           ELEDR
#   HORIZON   [-8.0, 7.0]     [-9.5, -2.0]    7.0
#   VERTICAL  [-12.0, 7.0]    [-12.0, -2.0]   7.0
#
# A script cannot hand a device another calibration store: the C++ fake
# tests/fakes/fake_vornet_table.cpp brings a board up, gives it a store that
# loaded the table from the files directory, and runs the computation.

WIDE_TABLE = pathlib.Path(__file__).resolve().parent / "data" / "calibration" / "vornet_wide_28GHz.json"


@pytest.fixture(scope="session")
def wide_table_lib(tmp_path_factory):
    return load_core_fake("fake_vornet_table.cpp", tmp_path_factory.mktemp("vornet_table"))


@pytest.fixture
def wide_table(wide_table_lib, tmp_path):
    """steps(mode, horizon, vertical) on a board with the wide table:
    (RetCode, message or None, lines sent)."""
    files = tmp_path / "files"
    files.mkdir()
    shutil.copy(WIDE_TABLE, files / "SN1_28GHz.json")
    _Utils._initRoot(str(tmp_path), str(files), str(tmp_path / "logs"))

    def steps(mode, horizon, vertical):
        msg, sent = ctypes.create_string_buffer(512), ctypes.create_string_buffer(4096)
        gains = ctypes.c_double * 4
        code = wide_table_lib.fake_vornet_table_steps(mode.encode(), gains(*horizon), gains(*vertical), msg, len(msg),
                                                      sent, len(sent))
        assert code >= 0, "the board did not come up on the table"
        return RetCode(code), msg.value.decode() or None, sent.value.decode().splitlines()

    return steps


@COMPILES  # wide_table_lib compiles C++
@pytest.mark.parametrize("mode, horizon, vertical, message", [
    # An element 8 dB above the common gain (the top of its range): step 15 - 16.
    ("TX", (6, 6, 6, 6), (0, 0, 0, 0), "DevCtrl: Invalid element step: -1"),
    ("RX", (0, 0, 0, 6), (0, 0, 0, 0), "DevCtrl: Invalid element step: -1"),
    ("TX", (0, 0, 0, 0), (7, 7, 7, 7), "DevCtrl: Invalid element step: -3"),
    # The common-gain top 8 dB above the lowest gain: common step 16.
    ("TX", (0, 0, 0, 0), (-10, -10, -10, -10), "DevCtrl: Invalid com step"),
    ("RX", (0, 0, 0, 0), (-12, -12, -12, -12), "DevCtrl: Invalid com step"),
])
def test_steps_outside_the_register_are_refused_before_sending(wide_table, caplog, mode, horizon, vertical, message):
    code, msg, sent = wide_table(mode, horizon, vertical)
    assert (code, msg, sent) == (RetCode.ERROR_BF_BEAM, message, [])
    assert (logging.ERROR, "[SN1] " + message) in [(r.levelno, r.getMessage()) for r in caplog.records]


@COMPILES  # wide_table_lib compiles C++
@pytest.mark.parametrize("mode, horizon, vertical, line", [
    # 7.5 dB above the common gain: element step 0; 7.9 dB below the top: common step 15.
    ("TX", (5.5, 5.5, 5.5, 5.5), (-9.9, -9.9, -9.9, -9.9),
     "CH_MODULE_CTRL 1,0,0,0,0,0,0,0,0,0,32,0,0,32,0,0,0,0,15,15,15,15,15,0,0,32,32"),
    # The spread at ELEDR: element steps 1 to 15 on common step 0.
    ("RX", (5, 5, 0, -2), (-2, -2, -2, -2),
     "CH_MODULE_CTRL 2,0,0,0,0,1,1,11,15,0,32,0,0,32,0,0,0,0,15,15,15,15,0,0,0,32,32"),
])
def test_steps_at_the_ends_of_the_register_are_sent(wide_table, mode, horizon, vertical, line):
    assert wide_table(mode, horizon, vertical) == (RetCode.OK, None, [line])
