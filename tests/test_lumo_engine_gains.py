"""The per-IC gain range check and the two gain setters on the engine (per IC,
per channel), through the service against the Lumo simulator.

The range fixture (tests/data/calibration/range_SN1_28GHz.csv) is for four
boards of one IC on one chain: TX common-gain range [-5.0, 10.0] and
element-gain limit 5.0 (bounds [-5.0, 15.0]) on boards 1, 2 and 4, [-4.0, 8.0]
and 3.0 on board 3; RX [-3.0, 6.0] and 4.0; DR maxima TX 15.0, RX 10.0. It
has no COM step below 20 dB, so a send through the engine fails with it.
"""

import copy
import logging
import pathlib

import pytest

import orvanta.vyxdev.device as dev
from orvanta.OrvantaService import OrvantaService
from orvanta.VYXPublic import POLARIZATION, RetCode, RFMode
from orvanta.VYXUtils import _Utils
from orvanta.vyxdev.DevLumo import _ICMode
from sim.lumo import make_lumo, models

DATA = pathlib.Path(__file__).parent / "data"
LUMO = dev.VYXDevType.DEV_LUMO.value
SN = "SN1"
KIT16 = (DATA / "aakit" / "official.csv").read_text().replace("-1,-2,-3,-4", ",".join(["0"] * 16))
KIT16 = KIT16.replace("1,2,3,4", ",".join(["0"] * 16))


def untouched(gain=15.0):
    return [[[gain] * 4 for _ in range(4)]]


@pytest.fixture
def chain(workdir, lumo_sims):
    """(service, simulator) with the four-board chain model up, in TX."""

    def make(cali="range_SN1_28GHz.csv", rf_mode=RFMode.TX):
        svc = OrvantaService(working_root=str(workdir))
        made.append(svc)
        files = workdir / "files"
        (files / f"{SN}_28GHz.csv").write_text((DATA / "calibration" / cali).read_text())
        (files / "AAKIT_official.csv").write_text(KIT16)
        sim = lumo_sims()
        assert svc.initDev(SN, sim.host, LUMO).RetCode is RetCode.OK
        if rf_mode is not None:
            assert svc.setRFMode(SN, rf_mode).RetCode is RetCode.OK
        return svc, sim

    made = []
    dev._registerDevClass(LUMO, "sim.lumo", "ChainLumo")
    yield make
    for svc in made:
        svc.DeInitDev(SN)
    dev._unregisterDevClass(LUMO)


def ui_gains(svc, mode="TX"):
    return svc._Lumo__setChannelParam(SN, POLARIZATION.DUAL).RetData[3]["NONE"]["GAIN"] if mode == "TX" else None


# ---- the range check ---------------------------------------------------------------

@pytest.mark.parametrize(
    "board_idx, gain, com, message",
    [
        (0, [12.0, 12.0, 15.0, 10.0], None, None),
        (0, [15.5] * 4, None, "CheckGainRange: 15.500000 > max gain(15.0) in TX mode"),
        (0, [-6.0] * 4, None, "CheckGainRange: -6.000000 < min gain(-5.0) in TX mode"),
        (0, [-10.0, 0.0, 0.0, 0.0], None, "CheckELEDR: Difference of ELE gains: [-10.0, 0.0, 0.0, 0.0] are over the range: 5.0"),
        (0, [0.0, 5.0, 2.5, 1.0], 10.0, None),
        (0, [0.0, 6.0, 0.0, 0.0], 10.0, "CheckELEDR: 6.0 exceed the max limit: 5.0"),
        (0, [1.0] * 4, 10.3, "Board_1: common_gain:10.3 not in range([-5.0, 10.0])!"),
        (0, [1.0] * 4, 2.3, "Board_1: common_gain:2.3 must be multiples of 0.5 db!"),
        # Bounds are inclusive; a spread equal to the limit passes.
        (0, [-5.0, -5.0, -5.0, -5.0], None, None),
        (0, [15.0, 10.0, 15.0, 15.0], None, None),
        # The first offending value in list order is reported.
        (0, [16.0, 17.0, 16.0, 16.0], None, "CheckGainRange: 16.000000 > max gain(15.0) in TX mode"),
        (0, [-0.5, 0.0, 0.0, 0.0], 10.0, "CheckELEDR: -0.5 lower than 0"),
        (0, [1.0] * 4, 11.3, "Board_1: common_gain:11.3 not in range([-5.0, 10.0])!"),
        # Integers print as reals.
        (0, [20, 20, 20, 20], None, "CheckGainRange: 20.000000 > max gain(15.0) in TX mode"),
        (0, [0, 7, 2, 2], 5, "CheckELEDR: 7.0 exceed the max limit: 5.0"),
        # Board 3 has its own ranges: upper bound 8.0 + 3.0.
        (2, [11.5] * 4, None, "CheckGainRange: 11.500000 > max gain(11.0) in TX mode"),
        (2, [11.0, 11.0, 9.0, 8.0], None, None),
    ],
)
def test_range_check_cases(chain, board_idx, gain, com, message):
    svc, sim = chain(rf_mode=None)
    sent = len(sim.lines())
    ret = svc._checkIcChannelGain(SN, RFMode.TX, board_idx, gain, com)
    if message is None:
        assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, gain)
    else:
        assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR_BF_GAIN, message, None)
    assert len(sim.lines()) == sent
    assert _Utils._getFuncName() == "CheckGainRange"


def test_range_check_reads_the_mode_and_refuses_a_gain_that_is_no_list(chain):
    svc, _ = chain(rf_mode=None)
    assert svc._checkIcChannelGain(SN, RFMode.RX, 0, [10.0] * 4).RetCode is RetCode.OK
    ret = svc._checkIcChannelGain(SN, RFMode.RX, 0, [10.5] * 4)
    assert ret.RetMsg == "CheckGainRange: 10.500000 > max gain(10.0) in RX mode"
    ret = svc._checkIcChannelGain(SN, RFMode.TX, 0, 5.0)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, "Exception from calling: _checkIcChannelGain")


# ---- setIcChannelGain ------------------------------------------------------------------

def test_staged_gains_of_one_ic_change_only_that_ic_and_send_nothing(chain):
    svc, sim = chain()
    sent = len(sim.lines())
    ret = svc.setIcChannelGain(SN, 2, [1.0, 2.0, 3.0, 4.0], applySetting=False)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    expected = untouched()
    expected[0][1] = [1.0, 2.0, 3.0, 4.0]
    assert ui_gains(svc) == expected
    # A common gain makes the values element gains; the totals are stored.
    assert svc.setIcChannelGain(SN, 3, [1, 2, 3, 3], common_gain=3, applySetting=False).RetCode is RetCode.OK
    assert svc.setIcChannelGain(SN, 4, [1.0, 2.0, 3.0, 4.0], 3.0, applySetting=False).RetCode is RetCode.OK
    expected[0][2] = [4, 5, 6, 6]
    expected[0][3] = [4.0, 5.0, 6.0, 7.0]
    assert ui_gains(svc) == expected
    assert len(sim.lines()) == sent


def test_all_boards_are_staged_together(chain):
    svc, sim = chain()
    boards = [[1.0] * 4, [2.0] * 4, [3.0] * 4, [4.0] * 4]
    assert svc.setIcChannelGain(SN, 0, boards, applySetting=False).RetCode is RetCode.OK
    assert ui_gains(svc) == [boards]
    assert svc.setIcChannelGain(SN, 0, boards, [1.0, 0.5, 0.0, -1.0], applySetting=False).RetCode is RetCode.OK
    assert ui_gains(svc) == [[[2.0] * 4, [2.5] * 4, [3.0] * 4, [3.0] * 4]]


@pytest.mark.parametrize(
    "args, code, message",
    [
        ((1, [1.0] * 3), RetCode.ERROR_BF_GAIN, "The length of channel gain list should be 4 not 3"),
        ((0, [[1.0] * 4] * 3), RetCode.ERROR_BF_GAIN, "The length of board list should be 4 not 3"),
        ((0, [[1.0] * 4] * 4, 3.0), RetCode.ERROR_BF_GAIN, "Invalid common_gain type! Please pass list type for all boards."),
        ((0, [[1.0] * 4] * 4, [1.0, 1.0]), RetCode.ERROR_BF_GAIN, "The length of common gain list should be 4 not 2"),
        # Boards 1 and 2 would pass: they are not written either.
        ((0, [[1.0] * 4, [1.0] * 4, [1.0] * 3, [1.0] * 4]), RetCode.ERROR_BF_GAIN, "The length of channel gain list should be 4 not 3"),
        ((0, [[1.0] * 4, [1.0] * 4, [12.0] * 4, [1.0] * 4]), RetCode.ERROR_BF_GAIN, "CheckGainRange: 12.000000 > max gain(11.0) in TX mode"),
        ((2, [20.0] * 4), RetCode.ERROR_BF_GAIN, "CheckGainRange: 20.000000 > max gain(15.0) in TX mode"),
        ((2, [1.0] * 4, 2.3), RetCode.ERROR_BF_GAIN, "Board_2: common_gain:2.3 must be multiples of 0.5 db!"),
        ((5, [1.0] * 4), RetCode.ERROR_INVALID_PARAMETER, "Board number should be 0 to 4 not 5"),
        ((-1, [1.0] * 4), RetCode.ERROR_INVALID_PARAMETER, "Board number should be 0 to 4 not -1"),
    ],
)
def test_a_refused_ic_gain_call_changes_nothing(chain, caplog, args, code, message):
    svc, sim = chain()
    sent = len(sim.lines())
    ret = svc.setIcChannelGain(SN, *args)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (code, message, None)
    assert ui_gains(svc) == untouched()
    assert len(sim.lines()) == sent
    assert "[SN1] " + message in [r.getMessage() for r in caplog.records]


def test_ic_gains_need_an_rf_mode(chain):
    svc, sim = chain(rf_mode=None)
    ret = svc.setIcChannelGain(SN, 1, [1.0] * 4)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_RFMODE, "Please call setRFMode() first")
    assert svc.setChannelGainPhase(SN, 1, 1.0, 0).RetMsg == "Please call setRFMode() first"


def test_sent_ic_gains_reach_the_wire_and_the_mirror(chain):
    svc, sim = chain("engine4_SN1_28GHz.csv")
    ret = svc.setIcChannelGain(SN, 0, [[-6.0] * 4] * 4)
    assert ret.RetCode is RetCode.OK
    assert sim.lines()[-1].startswith("MODULE_CTRL_ 4,1,0,0,0,0,0,3,3,3,3,61,62,63,64,2,")
    assert svc.getChannelCount(SN).RetData == 16


def test_with_custom_calibration_gains_are_checked_and_staged_but_never_sent(lumo_sims, kit_dir):
    # A device that came up with its tables, then switched to a custom calibration.
    (kit_dir / f"{SN}_28GHz.csv").write_text((DATA / "calibration" / "engine4_SN1_28GHz.csv").read_text())
    (kit_dir / "AAKIT_official.csv").write_text(KIT16)
    sim = lumo_sims()
    d = make_lumo(sim, cls=models()["ChainLumo"])
    assert d._instanceInit().RetCode is RetCode.OK
    assert d.setRFMode(RFMode.TX).RetCode is RetCode.OK
    d._is_custom_calibration = True
    sent = len(sim.lines())
    assert d._checkIcChannelGain(RFMode.TX, 0, [-6.5] * 4).RetCode is RetCode.OK
    assert d._checkIcChannelGain(RFMode.TX, 0, [-5.0] * 4).RetCode is RetCode.ERROR_BF_GAIN
    ret = d.setIcChannelGain(1, [-6.5] * 4)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    assert d.setChannelGainPhase(2, -7.0, 45).RetCode is RetCode.OK
    assert d._ui_config["TX"]["GAIN"][0][0] == [-6.5, -7.0, -6.5, -6.5]
    assert d._setDeviceControl(_ICMode.TX).RetCode is not RetCode.OK
    assert len(sim.lines()) == sent


@pytest.mark.parametrize(
    "args, message",
    [
        ((1, 0, [-6.5] * 4), "an RF mode member is needed, not int"),
        # Gains take no truth values, unlike the numbers of a table.
        ((RFMode.TX, 0, [True] * 4), "a gain or phase must be a number, not bool"),
        ((RFMode.TX, 0, [-6.5] * 4, False), "a gain or phase must be a number, not bool"),
    ],
)
def test_range_check_refuses_what_is_no_mode_or_no_gain(lumo_sims, kit_dir, args, message):
    (kit_dir / f"{SN}_28GHz.csv").write_text((DATA / "calibration" / "engine4_SN1_28GHz.csv").read_text())
    (kit_dir / "AAKIT_official.csv").write_text(KIT16)
    d = make_lumo(lumo_sims(), cls=models()["ChainLumo"])
    assert d._instanceInit().RetCode is RetCode.OK
    with pytest.raises(TypeError, match=f"^{message}$"):
        d._checkIcChannelGain(*args)


def test_a_failed_send_resets_the_addressed_ic_to_the_range_maximum(chain):
    svc, sim = chain()
    assert svc.setIcChannelGain(SN, 2, [1.0] * 4, applySetting=False).RetCode is RetCode.OK
    # No COM step of the range table covers the gains: nothing is sent.
    ret = svc.setIcChannelGain(SN, 1, [5.0] * 4)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM, "DevCtrl: Failed to find matched COMSTEPDR in cali table")
    expected = untouched()
    expected[0][1] = [1.0] * 4
    assert ui_gains(svc) == expected
    assert svc.setIcChannelGain(SN, 0, [[0.0] * 4] * 4).RetCode is RetCode.ERROR_BF_BEAM
    assert ui_gains(svc) == untouched()


# ---- setChannelGainPhase ----------------------------------------------------------------

def test_one_channel_is_staged_and_sent_with_the_whole_mode(chain, caplog):
    caplog.set_level(logging.DEBUG, logger="Dev.SN1")
    svc, sim = chain("engine4_SN1_28GHz.csv")
    assert svc.setChannelGainPhase(SN, 6, -6.0, 285.7, applySetting=False).RetCode is RetCode.OK
    params = svc._Lumo__setChannelParam(SN, POLARIZATION.DUAL).RetData[3]["NONE"]
    assert params["PHASE"][0][1] == [0, 285.7, 0, 0]
    assert "[SN1] Set Channel GainPhase into config['TX']['GAIN'/'PHASE'][0][1][1] = -6.00/285" in [
        r.getMessage() for r in caplog.records
    ]
    # No data at 285: the engine fails, and the channel written last (board 2,
    # channel 1) gets the range maximum and phase 0 instead of its 45.
    assert svc.setChannelGainPhase(SN, 1, -6.0, 45, board=2).RetCode is RetCode.ERROR_BF_BEAM
    params = svc._Lumo__setChannelParam(SN, POLARIZATION.DUAL).RetData[3]["NONE"]
    # The channel written last is reset: the range maximum and phase 0.
    assert params["GAIN"][0][1] == [-6.0] * 4 and params["PHASE"][0][1] == [0, 285.7, 0, 0]
    assert svc.setChannelGainPhase(SN, 6, -6.0, 0).RetCode is RetCode.OK
    assert sim.lines()[-1].startswith("MODULE_CTRL_ 4,1,0,")


def test_every_channel_takes_its_values_from_the_front_of_the_lists(chain):
    svc, sim = chain()
    gains = [float(g % 4) for g in range(18)]
    phases = list(range(0, 180, 10))
    ret = svc.setChannelGainPhase(SN, 0, gains, phases, board=3, applySetting=False)
    assert ret.RetCode is RetCode.OK
    params = svc._Lumo__setChannelParam(SN, POLARIZATION.DUAL).RetData[3]["NONE"]
    assert params["GAIN"] == [[[0.0, 1.0, 2.0, 3.0]] * 4]
    assert params["PHASE"] == [[list(range(i * 40, i * 40 + 40, 10)) for i in range(4)]]
    assert (gains, phases) == ([0.0, 1.0], [160, 170])


@pytest.mark.parametrize(
    "args, code, message",
    [
        ((0, [1.0] * 15, [0] * 16), RetCode.ERROR_INVALID_PARAMETER, "gain_db and phase_deg need 16 values, not 15 and 16"),
        ((0, 1.0, 0), RetCode.ERROR_INVALID_PARAMETER, "gain_db and phase_deg must be lists for every channel"),
        ((0, [1.0] * 8 + [20.0] * 4 + [1.0] * 4, [0] * 16), RetCode.ERROR_BF_GAIN, "CheckGainRange: 20.000000 > max gain(11.0) in TX mode"),
        ((2, 21.0, 45), RetCode.ERROR_BF_GAIN, "CheckELEDR: Difference of ELE gains: [15.0, 21.0, 15.0, 15.0] are over the range: 5.0"),
        ((2, "1", 45), RetCode.ERROR_INVALID_PARAMETER, "gain_db and phase_deg must be numbers"),
        ((1, 1.0, 0, POLARIZATION.DUAL, 5), RetCode.ERROR_INVALID_PARAMETER, "Board number should be -1 or 1 to 4 not 5"),
        ((-3, 1.0, 0), RetCode.ERROR_INVALID_PARAMETER, "Channel number should not be negative: -3"),
    ],
)
def test_a_refused_channel_call_changes_nothing(chain, args, code, message):
    svc, sim = chain()
    before = svc._Lumo__setChannelParam(SN, POLARIZATION.DUAL).RetData[3]
    sent = len(sim.lines())
    lists = copy.deepcopy(args)
    ret = svc.setChannelGainPhase(SN, *lists)
    assert (ret.RetCode, ret.RetMsg) == (code, message)
    assert svc._Lumo__setChannelParam(SN, POLARIZATION.DUAL).RetData[3] == before
    assert lists == args  # nothing was taken from the caller's lists
    assert len(sim.lines()) == sent


def test_a_channel_beyond_the_device_wraps_with_a_warning(chain, caplog):
    svc, _ = chain()
    assert svc.setChannelGainPhase(SN, 21, 12.0, 90, applySetting=False).RetCode is RetCode.OK
    params = svc._Lumo__setChannelParam(SN, POLARIZATION.DUAL).RetData[3]["NONE"]
    assert params["GAIN"][0][1] == [12.0, 15.0, 15.0, 15.0]
    assert params["PHASE"][0][1] == [90, 0, 0, 0]
    assert "[SN1] Assign WRONG channel: 21 -> mod it -> 5" in [r.getMessage() for r in caplog.records]


@pytest.mark.parametrize(
    "polar, message",
    [
        # The built-in table: TX HORIZON [-9.5, -2.0] + 7.0, VERTICAL [-8.0, -0.5] + 7.5.
        (POLARIZATION.HORIZON, "CheckGainRange: 6.000000 > max gain(5.0) in TX mode"),
        (POLARIZATION.VERTICAL, None),
        (2, None),
        (None, "Board_1: gains need one polarization (HORIZON or VERTICAL)"),
        (POLARIZATION.DUAL, "Board_1: gains need one polarization (HORIZON or VERTICAL)"),
    ],
)
def test_a_dual_polarisation_check_takes_the_ranges_of_its_polarisation(kit_dir, lumo_sims, polar, message):
    from orvanta.VYXPublic import CellRFMode

    d = make_lumo(lumo_sims(), cls=models()["DualLumo"])
    assert d._instanceInit().RetCode is RetCode.OK
    ret = d._checkIcChannelGain(CellRFMode.TX, 0, [6.0] * 4, None, polar)
    assert (ret.RetCode, ret.RetMsg) == ((RetCode.OK, None) if message is None else (RetCode.ERROR_BF_GAIN, message))


def test_standby_and_polarisations_on_a_dual_polarisation_model(workdir, lumo_sims):
    dev._registerDevClass(LUMO, "sim.lumo", "DualLumo")
    svc = OrvantaService(working_root=str(workdir))
    try:
        sim = lumo_sims()
        assert svc.initDev(SN, sim.host, LUMO).RetCode is RetCode.OK
        from orvanta.VYXPublic import CellRFMode

        assert svc.setRFMode(SN, CellRFMode.STANDBY).RetCode is RetCode.OK
        ret = svc.setIcChannelGain(SN, 1, [1.0] * 4)
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_METHOD_NOT_SUPPORT, "STANDBY mode not support to assign gain/phase")
        assert svc.setRFMode(SN, CellRFMode.TX).RetCode is RetCode.OK
        selection = svc._Lumo__setChannelParam(SN, POLARIZATION.HORIZON).RetData
        assert (selection[2], list(selection[3])) == (POLARIZATION.HORIZON, ["HORIZON"])
        before = selection[3]["HORIZON"]["GAIN"]
        assert svc.setIcChannelGain(SN, 1, [1.0] * 4, polar=POLARIZATION.VERTICAL, applySetting=False).RetCode is RetCode.OK
        both = svc._Lumo__setChannelParam(SN, POLARIZATION.DUAL).RetData[3]
        assert both["VERTICAL"]["GAIN"] == [[[1.0] * 4]]
        assert both["HORIZON"]["GAIN"] == before
    finally:
        svc.DeInitDev(SN)
        dev._unregisterDevClass(LUMO)
