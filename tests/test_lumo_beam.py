"""Lumo beam steering: the phase matrix of a direction, the beam check, the
read-back of the requested gains and phases, the beam table's loading and the
fast parallel mode's state, through the service on simulated beamformers.

Layouts: "one" is one board of one IC with four channels in one row
(PreloadLumo), "chain" four boards of one IC on one chain, listed last IC
first on the wire (ChainLumo). Both read the calibration fixture (TX
[-10, -5], RX [-12, -6] dB) and the kit K1 (spacing 5 x 5 mm, theta up to
45 degrees) at bring-up; K1 is selected.
"""

import json
import logging
import pathlib

import pytest

from lumo_beam_tables import phase_diffs
from orvanta.VYXPublic import POLARIZATION as POL, RetCode, RFMode

DATA = pathlib.Path(__file__).parent / "data"
CALI = (DATA / "calibration" / "S1_28GHz.csv").read_text().replace("SN,S1", "SN,SN1")
KIT = (
    (DATA / "aakit" / "official.csv")
    .read_text()
    .replace("AAKIT_NAME,Official", "AAKIT_NAME,K1")
    .replace("SPACING,5.0,5.5", "SPACING,5,5")
)
MODELS = {"one": "PreloadLumo", "chain": "ChainLumo"}


def per_board(cali, boards):
    """The one-board table with every board's rows repeated for `boards` boards."""
    out = []
    for line in cali.splitlines():
        key = line.split(",")[0]
        if key.startswith("OFFSET_"):
            values = line.split(",")[1:]
            out.append(",".join([key] + values * boards))
        elif key in ("COMDR", "ELEDR", "TEMPADC", "TC", "COMSTEPDR", "DATA"):
            out += [line.replace("c,1,", f"c,{b},", 1) for b in range(1, boards + 1)]
        else:
            out.append(line)
    return "\n".join(out) + "\n"


def device_messages(caplog, level, sn="SN1"):
    return [r.getMessage() for r in caplog.records if r.name == f"Dev.{sn}" and r.levelno == level]


@pytest.fixture
def rig(workdir, lumo_rig):
    """rig(layout="one", kit=True, **sim_kw): a model brought up at 28 GHz
    with K1 selected (kit=False: none selected), RF mode TX."""

    def make(layout="one", kit=True, mode=True, **sim_kw):
        files = workdir / "files"
        files.mkdir(exist_ok=True)
        (files / "AAKIT_K1.csv").write_text(KIT if layout == "one" else per_board(KIT, 4))
        r = lumo_rig(MODELS[layout], cali=CALI if layout == "one" else per_board(CALI, 4), **sim_kw)
        if kit:
            assert r.svc.selectAAKit(r.sn, "K1").RetCode is RetCode.OK
        if mode:
            assert r.svc.setRFMode(r.sn, RFMode.TX).RetCode is RetCode.OK
        r.sim.received.clear()
        return r

    return make


def reference_matrix(theta, phi, chain_ic_map=(1,), channels=4, per_row=4, freq=28, spacing=(5, 5), dual=False):
    """The formula, written out plainly in floating point."""
    dx, dy = phase_diffs(theta, phi, freq, spacing, dual)
    base, matrix = 0, []
    for ics in chain_ic_map:
        chain = []
        for _ in range(ics):
            ic = []
            for _ in range(int(channels / per_row)):
                ic += [base + ch * dx for ch in range(per_row)]
                base = base + dy
            chain.append(ic)
        matrix.append(chain)
    return matrix, dx, dy


# ---- the phase matrix ------------------------------------------------------------------


@pytest.mark.parametrize(
    "layout, theta, phi, rows, approx",
    [
        ("one", 0, 0, 1, [[[0, 0, 0, 0]]]),
        ("one", 30, 0, 1, [[[0, 84, 168, 252]]]),
        # Rows run on across the ICs of the chain.
        ("chain", 30, 90, 1, [[[0] * 4, [84] * 4, [168] * 4, [252] * 4]]),
        # Two rows of two per IC: [0, X, Y, Y + X].
        ("one", 30, 90, 2, [[[0, 0, 84, 84]]]),
        ("one", -20, 45, 2, [[[0, -40.63, -40.63, -81.26]]]),
        # Large angles: 1.21 at 45 (either sign), 0.9925 at 30.5, none at 30.
        ("one", 45, 0, 1, [[[0, 143.74, 287.49, 431.23]]]),
        ("one", -45, 0, 1, [[[0, -143.74, -287.49, -431.23]]]),
        ("one", 30.5, 0, 1, [[[0, 84.63, 169.25, 253.88]]]),
    ],
)
def test_phase_matrix(rig, caplog, layout, theta, phi, rows, approx):
    caplog.set_level(logging.DEBUG, logger="Dev.SN1")
    r = rig(layout)
    d = r.device
    d._num_channel_per_row = 4 // rows
    ret = r.svc._convertAngleToPhaseMatrix(r.sn, theta, phi)
    assert ret.RetCode is RetCode.OK, ret.RetMsg
    expected, dx, dy = reference_matrix(theta, phi, d._chain_ic_map, 4, 4 // rows)
    # Exactly the formula's floating-point values, and the worked examples.
    assert ret.RetData == expected
    assert ret.RetData == [[pytest.approx(ic, abs=0.01) for ic in chain] for chain in approx]
    debug = device_messages(caplog, logging.DEBUG)
    assert f"[SN1] [AngleToPhaseMatrix] PhaseDiff, X:{dx:f}, Y:{dy:f}" in debug
    assert f"[SN1] phase c0/ic0/r0/ch1: {expected[0][0][1]:>10.6f}" in debug
    assert r.sim.lines() == []


@pytest.mark.parametrize(
    "chain_ic_map, per_row",
    [
        ([2, 0, 3], 4),  # several chains, one of them empty
        ([1, -1, 2], 2),  # a negative count is an empty chain too
        ([3, 1], 3),  # a row length that leaves channels out (one row of three)
        ([2], 1),  # one channel per row: four rows per IC
    ],
)
def test_phase_matrix_of_odd_shapes(rig, chain_ic_map, per_row):
    r = rig()
    d = r.device
    d._chain_ic_map, d._num_channel_per_row = chain_ic_map, per_row
    ret = r.svc._convertAngleToPhaseMatrix(r.sn, 40, 30)
    assert ret.RetCode is RetCode.OK, ret.RetMsg
    assert ret.RetData == reference_matrix(40, 30, chain_ic_map, 4, per_row)[0]


def test_phase_matrix_reads_as_plain_lists(rig):
    """Each read of the result is lists of its own, and the result prints and
    writes as those lists."""
    r = rig()
    r.device._chain_ic_map = [2, 0, 1]
    ret = r.svc._convertAngleToPhaseMatrix(r.sn, 30, 60)
    expected = reference_matrix(30, 60, [2, 0, 1])[0]
    first = ret.RetData
    assert type(first) is list and all(type(ic) is list for chain in first for ic in [chain, *chain])
    first[0][0][0] = "changed"
    first[1].append([])
    assert ret.RetData == expected
    assert str(ret) == str(expected)
    assert json.loads(ret.toJson()) == {"RetCode": RetCode.OK.value, "RetData": expected}


def test_dual_polarisation_arrays_get_no_large_angle_correction(rig):
    r = rig()
    r.device._num_polarization = 2
    ret = r.svc._convertAngleToPhaseMatrix(r.sn, 45, 0)
    assert ret.RetData == reference_matrix(45, 0, dual=True)[0]
    assert ret.RetData[0][0][1] == pytest.approx(118.79, abs=0.01)


def test_an_empty_layout_gives_an_empty_matrix(rig):
    r = rig()
    r.device._chain_ic_map = []
    ret = r.svc._convertAngleToPhaseMatrix(r.sn, 30, 0)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, [])


def test_without_a_selected_kit_the_kit_store_answers(rig):
    r = rig(kit=False)
    ret = r.svc._convertAngleToPhaseMatrix(r.sn, 30, 0)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_AAKIT, "Fail to getAAKitInfo, please call selectAAKit() first")


@pytest.mark.parametrize(
    "breaks",
    [
        lambda d: setattr(d, "_freq", 0),
        lambda d: setattr(d, "_num_channel_per_row", 0),
        "angle",
    ],
    ids=["zero frequency", "zero row length", "angle that is no number"],
)
def test_a_failure_while_computing_is_a_phase_error(rig, caplog, breaks):
    r = rig()
    theta = 30
    if breaks == "angle":
        theta = "30"
    else:
        breaks(r.device)
    ret = r.svc._convertAngleToPhaseMatrix(r.sn, theta, 0)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR_BF_PHASE, "exception", None)
    records = [x for x in caplog.records if x.name == "Dev.SN1" and x.getMessage() == "[SN1] exception"]
    assert records and records[0].exc_info


# ---- the beam check ------------------------------------------------------------------------


@pytest.mark.parametrize(
    "layout, phi, normalised",
    [
        ("one", 45, 0), ("one", 90, 180), ("one", 269, 180), ("one", 270, 0), ("one", -90, 0), ("one", 100, 180),
        ("chain", -90, 270), ("chain", 360, 0), ("chain", 405, 45), ("chain", -90.5, 269.5),
    ],
)
def test_check_beam_normalises_phi(rig, layout, phi, normalised):
    r = rig(layout)
    ret = r.svc._checkBeam(r.sn, RFMode.TX, -7.5, 30, phi, None)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, (-7.5, 30, normalised))
    assert type(ret.RetData[2]) is type(phi)


@pytest.mark.parametrize("theta", [45, -45, 45.0, 0])
def test_check_beam_takes_theta_up_to_the_kit_limit(rig, theta):
    r = rig()
    assert r.svc._checkBeam(r.sn, RFMode.TX, -5, theta, 0, None).RetCode is RetCode.OK


@pytest.mark.parametrize("theta, shown", [(45.5, 45), (-45.5, -45), (60, 60), (1e300, int(1e300))])
def test_check_beam_refuses_theta_beyond_the_kit_limit(rig, caplog, theta, shown):
    r = rig()
    # A bad gain too: the angle is reported first.
    ret = r.svc._checkBeam(r.sn, RFMode.TX, 99, theta, 0, None)
    message = f"Set BeamAngle: Invalid theta: {shown}"
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM, message)
    assert device_messages(caplog, logging.ERROR)[-1] == "[SN1] " + message


@pytest.mark.parametrize(
    "gain, message",
    [(-4.5, "[HORIZON] Gain:-4.5 > Max DR:-5.0"), (-7.25, "Gain:-7.2 must be multiples of 0.5 db!")],
)
def test_check_beam_refuses_a_gain_the_calibration_does_not_allow(rig, gain, message):
    r = rig()
    ret = r.svc._checkBeam(r.sn, RFMode.TX, gain, 10, 0, None)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_GAIN, message)


def test_check_beam_before_the_kit_stage_is_refused_silently(lumo_sims, caplog):
    from sim.lumo import make_lumo

    d = make_lumo(lumo_sims())
    ret = d._checkBeam(RFMode.TX, -5, 0, 0, None)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_AAKIT, "Invalid state while checkBeam")
    assert device_messages(caplog, logging.ERROR) == []


def test_check_beam_without_a_selected_kit(rig):
    r = rig(kit=False)
    ret = r.svc._checkBeam(r.sn, RFMode.TX, -5, 0, 0, None)
    assert ret.RetCode is RetCode.ERROR_BF_AAKIT


# ---- read-back ---------------------------------------------------------------------------


def with_field(d, field, values):
    """values: one channel list per IC of chain 0, set in both modes' trees."""
    tree = d._ui_config
    for mode in ("TX", "RX"):
        tree[mode][field] = [values]
    d._ui_config = tree


def test_read_back_after_bring_up(rig):
    r = rig("chain")
    gains = r.svc.getBeamGainList(r.sn)
    assert (gains.RetCode, gains.RetData) == (RetCode.OK, [[-5.0] * 4] * 4)
    assert all(type(g) is float for ic in gains.RetData for g in ic)
    assert r.svc.getBeamPhaseList(r.sn).RetData == [[0] * 4] * 4
    assert r.sim.lines() == []


@pytest.mark.parametrize(
    "field, stored, read",
    [
        ("GAIN", [3, -2.5, True, 0], [3.0, -2.5, 1.0, 0.0]),
        ("PHASE", [357.5, 12.5, 2.4, -10], [0, 15, 0, 350]),
    ],
)
def test_read_back_converts_every_value(rig, field, stored, read):
    r = rig()
    with_field(r.device, field, [stored + [99]])  # entries past the channel count are not read
    op = r.svc.getBeamGainList if field == "GAIN" else r.svc.getBeamPhaseList
    assert op(r.sn).RetData == [read]


def test_read_back_follows_the_tree_not_the_line_order(rig):
    r = rig("chain")
    with_field(r.device, "GAIN", [[float(ic)] * 4 for ic in range(4)])
    assert r.svc.getBeamGainList(r.sn).RetData == [[0.0] * 4, [1.0] * 4, [2.0] * 4, [3.0] * 4]


@pytest.mark.parametrize("polar", [None, POL.DUAL, POL.HORIZON, 7])
def test_single_polarisation_read_back_ignores_polar(rig, polar):
    r = rig()
    assert r.svc.getBeamGainList(r.sn, polar).RetData == [[-5.0] * 4]


@pytest.mark.parametrize(
    "stored",
    [[1, 2, "3", 4], [1, 2, 3], [1, 2, float("nan"), 4]],
    ids=["text", "short list", "phase that is no finite number"],
)
def test_a_value_that_cannot_be_read_fails_the_whole_read_back(rig, caplog, stored):
    r = rig()
    with_field(r.device, "GAIN", [stored])
    with_field(r.device, "PHASE", [stored])
    for op in (r.svc.getBeamGainList, r.svc.getBeamPhaseList):
        ret = op(r.sn)
        if ret.RetCode is RetCode.OK:  # a NaN gain is still a float
            continue
        assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR_BF_BEAM, "exception", None)
    assert r.svc.getBeamPhaseList(r.sn).RetCode is RetCode.ERROR_BF_BEAM


def test_read_back_without_an_rf_mode(rig):
    r = rig(mode=False)
    for op in (r.svc.getBeamGainList, r.svc.getBeamPhaseList):
        ret = op(r.sn)
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_RFMODE, "Please call setRFMode() first")


def test_read_back_on_a_dual_polarisation_model(lumo_rig, caplog):
    from orvanta.VYXPublic import CellRFMode

    r = lumo_rig("DualLumo")
    assert r.svc.getBeamGainList(r.sn).RetCode is RetCode.ERROR_BF_RFMODE
    assert r.svc.setRFMode(r.sn, CellRFMode.TX).RetCode is RetCode.OK
    tree = r.device._ui_config
    tree["TX"]["VERTICAL"]["GAIN"] = [[[1, 2, 3, 4]]]
    r.device._ui_config = tree
    for polar, code, message in [
        (POL.DUAL, RetCode.ERROR_CMD, "Not allow to get dual polarization"),
        (None, RetCode.ERROR_CMD, "Please assign polarization"),
    ]:
        ret = r.svc.getBeamGainList(r.sn, polar)
        assert (ret.RetCode, ret.RetMsg) == (code, message)
        assert device_messages(caplog, logging.ERROR)[-1] == "[SN1] " + message
    assert r.svc.getBeamGainList(r.sn).RetMsg == "Not allow to get dual polarization"
    assert r.svc.getBeamGainList(r.sn, POL.VERTICAL).RetData == [[1.0, 2.0, 3.0, 4.0]]
    assert r.svc.getBeamGainList(r.sn, POL.VERTICAL.value).RetData == [[1.0, 2.0, 3.0, 4.0]]
    assert r.svc.getBeamGainList(r.sn, POL.HORIZON).RetData != [[1.0, 2.0, 3.0, 4.0]]


# ---- beam table loading -----------------------------------------------------------------------


def beam_file(workdir, freq=28, kit="_K1"):
    return workdir / "files" / "BeamTable" / f"Beam_Configuration_SN1_{freq}GHz{kit}.json"


def test_old_firmware_loads_no_beam_table(rig, workdir, caplog):
    r = rig(fw_version="v1.2.9")
    ret = r.svc._loadBeamPatternTable(r.sn, forceLoad=True)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.OK, None)
    assert device_messages(caplog, logging.WARNING) == [
        "[SN1] This FW not support FPGA & beam table functions, please upgrade FW to v1.2.10 or later"
    ]
    assert r.device._beam_mgt is None
    assert not beam_file(workdir).exists()


def test_the_first_load_makes_the_store_and_reads_the_table_of_the_frequency_and_kit(rig, workdir, caplog):
    caplog.set_level(logging.DEBUG, logger="Dev.SN1")
    r = rig("chain")
    ret = r.svc._loadBeamPatternTable(r.sn)
    assert ret.RetCode is RetCode.OK, ret.RetMsg
    store = r.device._beam_mgt
    assert store is not None and beam_file(workdir).exists()
    assert "[SN1] Null beam table, first loading" in device_messages(caplog, logging.DEBUG)
    assert store.getBeamIdStorage().RetData == 64
    # The store's checks are the device's own.
    ret = r.svc.setBeamPattern(r.sn, RFMode.TX, 5, 0, {"db": -7.5, "theta": 46, "phi": 0})
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM, "Set BeamAngle: Invalid theta: 46")
    ret = r.svc.setBeamPattern(r.sn, RFMode.TX, 5, 0, {"db": -7.5, "theta": 30, "phi": -90})
    assert ret.RetCode is RetCode.OK, ret.RetMsg
    assert r.svc.getBeamPattern(r.sn, RFMode.TX, 5).RetData["beam_config"] == {"db": -7.5, "theta": 30, "phi": 270}
    # A later call without flags only hands over the ranges: the file stays away.
    beam_file(workdir).unlink()
    assert r.svc._loadBeamPatternTable(r.sn).RetCode is RetCode.OK
    assert not beam_file(workdir).exists()
    assert r.svc._loadBeamPatternTable(r.sn, forceLoad=True).RetCode is RetCode.OK
    assert beam_file(workdir).exists()
    assert r.sim.lines() == []


def test_a_store_kept_beyond_its_device_finds_it_gone(rig):
    r = rig()
    assert r.svc._loadBeamPatternTable(r.sn).RetCode is RetCode.OK
    store = r.device._beam_mgt
    r.svc.DeInitDev(r.sn)
    from sim import lumo as lumo_models

    lumo_models.made.pop(r.sn, None)
    r.device = None
    import gc

    gc.collect()
    ret = store.setBeamPattern(RFMode.TX, 5, 0, {"db": -7.5, "theta": 30, "phi": 0})
    assert ret.RetCode is not RetCode.OK


def test_a_failed_beam_table_load_on_a_frequency_change_keeps_the_frequency(rig, workdir):
    r = rig()
    files = workdir / "files"
    (files / "SN1_27GHz.csv").write_text(CALI.replace("FCENTER,28.0", "FCENTER,27.0"))
    (files / "BeamTable").mkdir(exist_ok=True)
    beam_file(workdir, 27).write_text("{not json")
    assert 27.0 in r.svc.getFrequencyList(r.sn, True).RetData
    ret = r.svc.setOperatingFreq(r.sn, 27)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM, "BeamTable loading exception")
    assert r.svc.getOperatingFreq(r.sn).RetData == 28
    assert beam_file(workdir, 27).read_text() == "{not json"
    # The same change with a readable table goes through and loads it.
    beam_file(workdir, 27).unlink()
    assert r.svc.setOperatingFreq(r.sn, 27).RetCode is RetCode.OK
    assert r.device._beam_mgt._BeamPatternTableManager__freq == 27 and beam_file(workdir, 27).exists()


def test_custom_calibration_refuses_the_beam_table_load(rig):
    r = rig()
    r.device._is_custom_calibration = True
    assert r.svc._loadBeamPatternTable(r.sn).RetCode is RetCode.ERROR_METHOD_NOT_SUPPORT
    assert r.device._beam_mgt is None


# ---- fast parallel mode: state ---------------------------------------------------------------


@pytest.mark.parametrize(
    "switches, state, lines",
    [
        ((True, True, True), True, ["QUERY_TDBS_SWITCH", "QUERY_FBS_SWITCH", "QUERY_ExternalSPI?"]),
        ((False, True, True), False, ["QUERY_TDBS_SWITCH"]),
        ((True, False, True), False, ["QUERY_TDBS_SWITCH", "QUERY_FBS_SWITCH"]),
        ((True, True, False), False, ["QUERY_TDBS_SWITCH", "QUERY_FBS_SWITCH", "QUERY_ExternalSPI?"]),
    ],
)
def test_fast_parallel_mode_state_stops_at_the_first_switch_off(rig, caplog, switches, state, lines):
    caplog.set_level(logging.INFO, logger="Dev.SN1")
    r = rig()
    r.sim.switches.update(zip(("QUERY_TDBS_SWITCH", "QUERY_FBS_SWITCH", "QUERY_ExternalSPI?"), switches))
    ret = r.svc.getFastParallelMode(r.sn)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, state)
    assert r.sim.lines() == lines
    assert device_messages(caplog, logging.INFO)[-1] == f"[SN1] Current FastParallelMode: {'ON' if state else 'OFF'}"


# Every part counts: 1.2.9.0 is above 1.2.9.
@pytest.mark.parametrize("fw, passes", [("1.2.9", False), ("v1.2.8", False), ("1.2.9.0", True), ("1.2.9.1", True), ("v1.2.10", True)])
def test_fast_parallel_mode_needs_firmware_after_1_2_9(rig, caplog, fw, passes):
    r = rig(fw_version=fw)
    ret = r.svc.getFastParallelMode(r.sn)
    if passes:
        assert ret.RetCode is RetCode.OK
        return
    message = "This FW not support FPGA & beam table functions, please upgrade FW to v1.2.10 or later"
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_FW_NOT_SUPPORT, message)
    assert device_messages(caplog, logging.ERROR)[-1] == "[SN1] " + message
    assert r.sim.lines() == []


def test_a_failed_state_query_is_returned_as_it_came(rig):
    from sim.tcp_instrument import INVALID

    r = rig()
    r.sim.switches.update(dict.fromkeys(r.sim.switches, True))
    r.sim.add_handlers({"QUERY_FBS_SWITCH": lambda line: INVALID})
    ret = r.svc.getFastParallelMode(r.sn)
    assert ret.RetCode is not RetCode.OK
    assert r.sim.lines() == ["QUERY_TDBS_SWITCH", "QUERY_FBS_SWITCH"]
