"""Lumo beams on the wire: steering by angle, the beam table's
synchronisation into the device's beam-store slots, and switching the fast
parallel mode, through the service on simulated beamformers brought up on the
tables of lumo_beam_tables (every steered phase and gain has its steps there).

Layouts: "one" is one board of one IC in one row (PreloadLumo), "chain"
four boards of one IC on one chain whose lines list IC 3 first (ChainLumo).
"""

import copy
import logging
import re

import pytest

import lumo_beam_tables as tables
from orvanta.VYXPublic import POLARIZATION as POL, BeamType, CellRFMode, RetCode, RFMode
from test_lumo_beam import reference_matrix

MODELS = {"one": ("PreloadLumo", 1), "chain": ("ChainLumo", 4)}
TX, RX = 1, 2  # IC mode numbers on the wire
STORE_TDBS, STORE_FBS = "BEAM_PATTERN_STORE_TDBS_ ", "BEAM_PATTERN_STORE_FBS_ "


def device_messages(caplog, level, sn="SN1"):
    return [r.getMessage() for r in caplog.records if r.name == f"Dev.{sn}" and r.levelno == level]


@pytest.fixture
def rig(steered_lumo):
    """rig(layout="one", **sim_kw): a model on the steering tables with K1
    selected and RF mode TX; the simulator's record cleared."""

    def make(layout="one", **sim_kw):
        return steered_lumo(*MODELS[layout], **sim_kw)

    return make


def phase_steps(phases):
    return [tables.quantise(p) // 5 for p in phases]


# ---- steering by angle --------------------------------------------------------------------


@pytest.mark.parametrize(
    "layout, theta, phi, logged_phi",
    [("one", 30, 0, 0), ("one", 30, 100, 180), ("chain", 30, 90, 90), ("chain", -20.5, 45.5, 45)],
)
def test_steering_writes_the_beam_and_sends_its_steps(rig, caplog, layout, theta, phi, logged_phi):
    caplog.set_level(logging.INFO, logger="Dev.SN1")
    r = rig(layout)
    d = r.device
    tree = d._ui_config
    tree["TX"]["DISABLE"][0][0][2] = 1  # a channel switched off before
    d._ui_config = tree
    com_before = copy.deepcopy(d._ui_config["TX"]["COM_STEP"])
    ret = r.svc.setBeamAngle(r.sn, -6, theta, phi)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)

    n_ic = len(d._ui_config["TX"]["GAIN"][0])
    matrix = reference_matrix(theta, 180 if logged_phi == 180 else phi, d._chain_ic_map)[0]
    ui = d._ui_config["TX"]
    assert ui["PHASE"] == matrix
    assert ui["GAIN"] == [[[-6] * 4] * n_ic]
    assert ui["DISABLE"] == [[[0] * 4] * n_ic]
    assert ui["COM_STEP"] == com_before
    # One line for the chain, its IC blocks in the model's line order.
    blocks = []
    for ic in d._ic_order:
        blocks += [0] * 4 + phase_steps(matrix[0][ic]) + [12] * 4 + [1]
    assert r.sim.lines() == [f"MODULE_CTRL_ {n_ic},1,0," + ",".join(map(str, blocks))]
    assert device_messages(caplog, logging.INFO)[-1] == (
        f"[SN1] setBeamAngle(): theta/phi: {int(theta)}/{logged_phi} with gain: -6.0 -> OK"
    )


@pytest.mark.parametrize("mode, wire_mode, tree", [(RFMode.RX, RX, "RX"), (1, RX, "RX"), (0, TX, "TX")])
def test_steering_in_a_given_mode(rig, mode, wire_mode, tree):
    r = rig()
    ret = r.svc.setBeamAngle(r.sn, -7.0, 30, 0, mode=mode)
    assert ret.RetCode is RetCode.OK, ret.RetMsg
    assert r.device._ui_config[tree]["GAIN"] == [[[-7.0] * 4]]
    assert r.sim.module_ctrl[(wire_mode, 0)][8:12] == [14] * 4


@pytest.mark.parametrize(
    "call, code, message",
    [
        (lambda s, sn: s.setBeamAngle(sn, -6, 45.5, 0), RetCode.ERROR_BF_BEAM, "Set BeamAngle: Invalid theta: 45"),
        (lambda s, sn: s.setBeamAngle(sn, -6.25, 10, 0), RetCode.ERROR_BF_GAIN, "Gain:-6.2 must be multiples of 0.5 db!"),
        (lambda s, sn: s.setBeamAngle(sn, -6, 10, 0, mode=5), RetCode.ERROR_BF_RFMODE, "Invalid RF mode: 5"),
    ],
)
def test_a_refused_steering_changes_nothing(rig, call, code, message):
    r = rig()
    before = r.device._ui_config
    ret = call(r.svc, r.sn)
    assert (ret.RetCode, ret.RetMsg) == (code, message)
    assert r.device._ui_config == before
    assert r.sim.lines() == []


def test_steering_without_an_rf_mode(workdir, lumo_rig):
    files = workdir / "files"
    files.mkdir(exist_ok=True)
    (files / "AAKIT_K1.csv").write_text(tables.kit(1))
    r = lumo_rig("PreloadLumo", cali=tables.calibration(1))
    r.svc.selectAAKit(r.sn, "K1")
    before = r.device._ui_config
    ret = r.svc.setBeamAngle(r.sn, -6, 10, 0)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_RFMODE, "Please call setRFMode() first")
    assert r.device._ui_config == before


def test_a_refused_apply_keeps_the_requested_beam(rig, caplog):
    caplog.set_level(logging.INFO, logger="Dev.SN1")
    r = rig()
    r.sim.status["MODULE_CTRL_ "] = 3
    ret = r.svc.setBeamAngle(r.sn, -6, 30, 0)
    assert ret.RetCode is RetCode.ERROR_BF_BEAM
    assert r.device._ui_config["TX"]["PHASE"] == reference_matrix(30, 0)[0]
    assert not any("setBeamAngle()" in m for m in device_messages(caplog, logging.INFO))


def comm_messages_of(caplog, level):
    return [r.getMessage() for r in caplog.records if r.name == "Comm" and r.levelno == level]


def test_an_instrument_closing_instead_of_taking_the_beam_mirrors_nothing(rig, caplog):
    caplog.set_level(logging.INFO, logger="Dev.SN1")
    caplog.set_level(logging.INFO, logger="Comm")
    r = rig()
    mirror = copy.deepcopy(r.device._dev_config)
    r.sim.close_on.add("MODULE_CTRL_ ")
    ret = r.svc.setBeamAngle(r.sn, -6, 30, 0)
    assert ret.RetCode is not RetCode.OK
    assert r.device._dev_config == mirror
    assert r.sim.module_ctrl == {}
    assert not any("setBeamAngle()" in m for m in device_messages(caplog, logging.INFO))
    # The instrument takes commands again: the next steering reconnects first.
    r.sim.close_on.clear()
    caplog.clear()
    assert r.svc.setBeamAngle(r.sn, -6, 30, 0).RetCode is RetCode.OK
    assert "Socket disconnected, reconnecting" in comm_messages_of(caplog, logging.INFO)
    assert r.device._dev_config != mirror
    assert (TX, 0) in r.sim.module_ctrl


def test_custom_calibration_refuses_steering(rig):
    r = rig()
    r.device._is_custom_calibration = True
    assert r.svc.setBeamAngle(r.sn, -6, 30, 0).RetCode is RetCode.ERROR_METHOD_NOT_SUPPORT
    assert r.sim.lines() == []


# ---- beam table synchronisation -------------------------------------------------------------


def default_block(ic_count, configs=2):
    """TDBS values of a default per-channel beam on every IC, `configs` beams."""
    return ([0] * 4 + [12] * 4 + [1]) * configs * ic_count


def test_a_full_sync_fills_every_slot_and_saves_the_table(rig, caplog):
    r = rig("chain")
    assert r.svc._loadBeamPatternTable(r.sn).RetCode is RetCode.OK
    # Beam 5 steered (-7 dB to theta 30, phi 90); beam 6 per channel, board
    # 2 at common -10 dB (total -8 dB) with channel 3 off at 45 degrees.
    ret = r.svc.setBeamPattern(r.sn, RFMode.TX, 5, BeamType.BEAM, {"db": -7.0, "theta": 30, "phi": 90})
    assert ret.RetCode is RetCode.OK, ret.RetMsg
    ret = r.svc.setBeamPattern(
        r.sn, RFMode.TX, 6, BeamType.CHANNEL, {"board_2": {"common_db": -10.0, "channel_3": {"sw": 1, "db": 2.0, "deg": 45}}}
    )
    assert ret.RetCode is RetCode.OK, ret.RetMsg
    path = r.files / "BeamTable" / "Beam_Configuration_SN1_28GHz_K1.json"
    path.unlink()
    ui_before = r.device._ui_config
    r.sim.received.clear()

    ret = r.svc._loadBeamPatternTable(r.sn, syncToDev=True)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.OK, None)
    assert path.exists()
    assert r.device._ui_config == ui_before
    # 64 groups, two lines each, TX first; each mode's last group sends its
    # phase line again.
    lines = r.sim.lines()
    assert len(lines) == 130 and lines[-1] == lines[-2] and lines[63] == lines[64]
    assert [l.split(" ")[1].split(",")[:3] for l in lines[:4]] == [["1", "0", "0"]] * 2 + [["1", "0", "1"]] * 2
    assert {k[1] for k in r.sim.slots} == {TX, RX}
    assert sorted({k[3] for k in r.sim.slots}) == list(range(32))

    order = r.device._ic_order
    matrix = reference_matrix(30, 90, [4])[0][0]
    tdbs, fbs = [], []
    for ic in order:
        tdbs += [0] * 4 + [14] * 4 + [1]
        tdbs += ([0, 0, 1, 0] + [16] * 4 if ic == 1 else [0] * 4 + [12] * 4) + [1]
        fbs += phase_steps(matrix[ic]) + ([0, 0, 9, 0] if ic == 1 else [0] * 4)
    assert r.sim.slots[(STORE_TDBS, TX, 0, 2)] == tdbs
    assert r.sim.slots[(STORE_FBS, TX, 0, 2)] == fbs
    for slot in (0, 1, 31):
        assert r.sim.slots[(STORE_TDBS, RX, 0, slot)] == default_block(4)
        assert r.sim.slots[(STORE_FBS, TX, 0, slot)] == [0] * 32


def refuse_slot(sim, slot):
    record = sim.table[STORE_TDBS]

    def handle(line):
        if int(line.args[2]) == slot:
            return b"\x03"
        return record(line)

    sim.add_handlers({STORE_TDBS: handle})


def test_a_failed_group_stops_the_sync_and_writes_no_file(rig, caplog):
    r = rig()
    assert r.svc._loadBeamPatternTable(r.sn).RetCode is RetCode.OK
    path = r.files / "BeamTable" / "Beam_Configuration_SN1_28GHz_K1.json"
    path.unlink()
    refuse_slot(r.sim, 2)
    ret = r.svc._loadBeamPatternTable(r.sn, syncToDev=True)
    assert ret.RetCode is RetCode.ERROR_BF_BEAM
    assert device_messages(caplog, logging.ERROR)[-1] == "[SN1] Sync beam table failed at beamId:5, discard non-saving file"
    assert sorted(k[1:] for k in r.sim.slots) == [(TX, 0, 0), (TX, 0, 0), (TX, 0, 1), (TX, 0, 1)]
    assert not path.exists()


def install_unchecked(r, beam):
    """Replaces the table with beam 1 of TX set to `beam`, unchecked, as a
    batch without validation does."""
    store = r.device._beam_mgt
    table = store._getBatchBeamPattern().RetData
    table["TX"]["1"] = beam
    # SAVE | REPLACE_ALL, no VALIDATE
    assert store._setBatchBeamPattern(table, 12, None).RetCode is RetCode.OK


def channel_beam(sw=0, db=2.0, deg=0, common=-8.0):
    channel = {"sw": sw, "db": db, "deg": deg}
    return {
        "beam_description": "",
        "beam_type": 1,
        "channel_config": {"board_1": {"common_db": common, **{f"channel_{k}": dict(channel) for k in range(1, 5)}}},
    }


@pytest.mark.parametrize(
    "beam, accepted, tdbs",
    [
        (channel_beam(sw="1"), True, [1] * 4 + [12] * 4 + [1]),
        (channel_beam(sw=True), True, [1] * 4 + [12] * 4 + [1]),
        (channel_beam(db="1.0", common="-7"), True, [0] * 4 + [12] * 4 + [1]),
        (channel_beam(common=None, db=-6.0), True, [0] * 4 + [12] * 4 + [1]),
        (channel_beam(sw="0\r\nINIT 0"), False, None),
        (channel_beam(sw=2), False, None),
        (channel_beam(deg="north"), False, None),
        (channel_beam(common=[1]), False, None),
        ({"beam_description": "", "beam_type": 0, "beam_config": {"db": "-6\r\n", "theta": 0, "phi": 0}}, False, None),
    ],
    ids=["sw text", "sw truth", "numbers as text", "common null", "sw with a line break", "sw 2", "deg text",
         "common list", "steered db text"],
)
def test_values_of_the_table_become_numbers_or_refuse_the_group(rig, caplog, beam, accepted, tdbs):
    r = rig()
    assert r.svc._loadBeamPatternTable(r.sn).RetCode is RetCode.OK
    install_unchecked(r, beam)
    path = r.files / "BeamTable" / "Beam_Configuration_SN1_28GHz_K1.json"
    path.unlink()
    r.sim.received.clear()
    ret = r.svc._loadBeamPatternTable(r.sn, syncToDev=True)
    if accepted:
        assert ret.RetCode is RetCode.OK, ret.RetMsg
        assert r.sim.slots[(STORE_TDBS, TX, 0, 0)] == tdbs + [0] * 4 + [12] * 4 + [1]
        return
    assert ret.RetCode is RetCode.ERROR_BF_BEAM_FILE
    assert ret.RetMsg.startswith("SyncBeamTable: BeamID 1: ")
    # Nothing of the group (nor after it) reached the instrument, and no file was written.
    assert r.sim.lines() == []
    assert not path.exists()


def angle_beam(db, theta=0, phi=0):
    return {"beam_description": "", "beam_type": 0, "beam_config": {"db": db, "theta": theta, "phi": phi}}


def chain_channel_beam(common, per_board):
    """A per-channel beam on four boards; per_board(board, channel) gives (sw, db, deg)."""
    boards = {}
    for b in range(1, 5):
        boards[f"board_{b}"] = {"common_db": common}
        for c in range(1, 5):
            sw, db, deg = per_board(b, c)
            boards[f"board_{b}"][f"channel_{c}"] = {"sw": sw, "db": db, "deg": deg}
    return {"beam_description": "", "beam_type": 1, "channel_config": boards}


def ui_of_other_kinds(r):
    ui = r.device._ui_config
    ui["TX"]["DISABLE"][0][1] = [1, True, 0, False]
    ui["TX"]["GAIN"][0][2] = [-7, -6, -8, -7]
    ui["TX"]["PHASE"][0][3] = [10, 22.5, 357.5, -10]
    r.device._ui_config = ui


def second_com_step_with_gaps(r):
    """A COM step 2 beside 1 on every board, dearer than 1 and without the
    -6 dB entries of channel 3: every default group logs the gaps and takes 1."""
    rows = []
    for row in tables.calibration(4).splitlines():
        rows.append(row)
        if row.startswith("COMSTEPDR,"):
            rows.append(row.replace(",c,c,1,c,", ",c,c,2,c,"))
        elif row.startswith("DATA,") and not (",c,3,c,c,-6.0,c," in row):
            rows.append(re.sub(r",c,1,c,(-?\d+),(\d+),c,0.1,0.0$", r",c,2,c,\1,\2,c,0.5,0.0", row))
    (r.files / "SN1_28GHz.csv").write_text("\n".join(rows) + "\n")
    assert r.svc._loadCalibrationTable(r.sn, True).RetCode is RetCode.OK


def channel_cells_written_otherwise(r):
    """The 180-degree entries of board 2's channel 3 with the channel cell
    written "03", the 90-degree ones of board 3's channel 1 written "+1":
    their keys are not the ones asked for ("3_...", "1_..."), so neither way
    may find them."""
    text = tables.calibration(4)
    text = re.sub(r",c,2,c,1,c,3,c,c,(-?[\d.]+),c,180,c,", r",c,2,c,1,c,03,c,c,\1,c,180,c,", text)
    text = re.sub(r",c,3,c,1,c,1,c,c,(-?[\d.]+),c,90,c,", r",c,3,c,1,c,+1,c,c,\1,c,90,c,", text)
    (r.files / "SN1_28GHz.csv").write_text(text)
    assert r.svc._loadCalibrationTable(r.sn, True).RetCode is RetCode.OK


def rows_of_three(r):
    # Rows of three on ICs of four channels: a steered beam's matrix holds
    # three phases per IC, one short of what the engine reads.
    r.device._num_channel_per_row = 3


def load_with_beams(r, beams):
    """Loads the beam table and puts `beams` ({mode: {id: beam}}) in it,
    unchecked, as a batch without validation does."""
    assert r.svc._loadBeamPatternTable(r.sn).RetCode is RetCode.OK
    store = r.device._beam_mgt
    table = store._getBatchBeamPattern().RetData
    for mode, entries in beams.items():
        table[mode].update(entries)
    # SAVE | REPLACE_ALL, no VALIDATE
    assert store._setBatchBeamPattern(table, 12, None).RetCode is RetCode.OK


MIXED = {
    "TX": {"3": angle_beam(-7.0, 30, 90), "4": angle_beam(-6, -20.5, 200),
           "9": chain_channel_beam(None, lambda b, c: (c % 2, -6 - (b + c) % 3, 45 * c + 2.5)),
           "10": chain_channel_beam(-9, lambda b, c: ("1" if b == 2 else True, 1 + b % 2, "90"))},
    "RX": {"64": angle_beam(-8.0, 45, 30), "1": chain_channel_beam(-10.0, lambda b, c: (0, 2.0, -10))},
}


@pytest.mark.parametrize(
    "beams, prepare",
    [
        ({}, None),
        (MIXED, None),
        (MIXED, ui_of_other_kinds),
        ({"TX": {"7": angle_beam(-6.5)}}, None),  # a gain the calibration has no entry for
        ({"RX": {"2": angle_beam(-3.0)}}, None),  # a gain no COM step's window holds
        ({"TX": {"8": chain_channel_beam(-8.0, lambda b, c: (0, 2.0, "north" if b == 3 else 0))}}, None),
        (MIXED, second_com_step_with_gaps),
        (MIXED, rows_of_three),
        ({"TX": {"5": chain_channel_beam(None, lambda b, c: (0, -6, 180 if c == 3 else 90))}},
         channel_cells_written_otherwise),
    ],
    ids=["defaults", "mixed beams", "ui values of other kinds", "no calibration entry", "no COM window",
         "unreadable value", "entries missing beside the chosen step", "a matrix short of channels",
         "channel cells written otherwise"],
)
def test_a_sync_sends_the_same_with_and_without_debug_lines(rig, caplog, beams, prepare):
    # Debug lines are made from the values the conversion computes anyway:
    # with them wanted and without, a sync must send and answer the same.
    r = rig("chain")
    if prepare:
        prepare(r)
    load_with_beams(r, beams)
    caplog.set_level(logging.INFO)
    logger = logging.getLogger(f"Dev.{r.sn}")

    def run(level):
        logger.setLevel(level)
        try:
            caplog.clear()
            r.sim.received.clear()
            ret = r.svc._loadBeamPatternTable(r.sn, syncToDev=True)
        finally:
            logger.setLevel(logging.NOTSET)
        logged = [(x.name, x.levelno, x.getMessage()) for x in caplog.records if x.levelno >= logging.INFO]
        return (ret.RetCode, ret.RetMsg), r.sim.lines(), logged

    general, flat = run(logging.DEBUG), run(logging.NOTSET)
    assert flat == general
    assert len(flat[1]) > 0


def test_a_sync_after_the_calibration_table_changed_reads_the_new_table(rig):
    r = rig("chain")
    assert r.svc._loadBeamPatternTable(r.sn, syncToDev=True).RetCode is RetCode.OK
    assert r.sim.slots[(STORE_TDBS, TX, 0, 0)] == default_block(4)
    # The same table with the default gain's entries moved to COM step 2, whose
    # gain step is 15; COM step 1 keeps only the other gains.
    text = re.sub(r",c,1,c,12,(\d+),c,", r",c,2,c,15,\1,c,", tables.calibration(4))
    text = text.replace(",c,c,1,c,-5.0,c,-12.0", ",c,c,2,c,-5.0,c,-12.0")
    (r.files / "SN1_28GHz.csv").write_text(text)
    assert r.svc._loadCalibrationTable(r.sn, True).RetCode is RetCode.OK
    r.sim.received.clear()
    ret = r.svc._loadBeamPatternTable(r.sn, syncToDev=True)
    assert ret.RetCode is RetCode.OK, ret.RetMsg
    assert r.sim.slots[(STORE_TDBS, RX, 0, 31)] == ([0] * 4 + [15] * 4 + [2]) * 2 * 4


@pytest.mark.parametrize("beam_id, step, slot", [(5, 1, 2), (6, 1, 3), (63, 2, 31)])
def test_one_group_goes_to_its_slot(rig, beam_id, step, slot):
    r = rig()
    assert r.svc._loadBeamPatternTable(r.sn).RetCode is RetCode.OK
    r.sim.received.clear()
    ret = r.svc._syncBeamPatternTable(r.sn, RFMode.RX, beam_id, step)
    assert ret.RetCode is RetCode.OK, ret.RetMsg
    assert r.sim.slots[(STORE_TDBS, RX, 0, slot)] == default_block(1, step)
    # The group of the last slot sends its phase line once more.
    assert len(r.sim.lines()) == (3 if beam_id == 63 else 2)


@pytest.mark.parametrize("beam_id, step, code, message", [
    (1, 0, RetCode.ERROR_BF_BEAM_FILE, "SyncBeamTable: config count is empty"),
    (64, 2, RetCode.ERROR_BF_BEAM, "Invaid beam id: 65"),
])
def test_a_group_without_beams_sends_nothing(rig, beam_id, step, code, message):
    r = rig()
    assert r.svc._loadBeamPatternTable(r.sn).RetCode is RetCode.OK
    r.sim.received.clear()
    ret = r.svc._syncBeamPatternTable(r.sn, RFMode.TX, beam_id, step)
    assert (ret.RetCode, ret.RetMsg) == (code, message)
    assert r.sim.lines() == []


# ---- fast parallel mode --------------------------------------------------------------------


QUERIES = ["QUERY_TDBS_SWITCH", "QUERY_FBS_SWITCH", "QUERY_ExternalSPI?"]


def switches(sim, *on):
    sim.switches.update(zip(QUERIES, on))


def test_switching_on_writes_the_beam_table_then_both_switches(rig, caplog):
    caplog.set_level(logging.INFO, logger="Dev.SN1")
    r = rig()
    ret = r.svc.setFastParallelMode(r.sn, True)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    lines = r.sim.lines()
    assert lines[0] == "QUERY_TDBS_SWITCH"
    assert all(l.startswith("BEAM_PATTERN_STORE_") for l in lines[1:-2]) and len(lines) == 1 + 130 + 2
    assert lines[-2:] == ["FAST_BEAM_MODE_1", "ExternalSPI:EN_1"]
    assert len(r.sim.slots) == 128
    assert device_messages(caplog, logging.INFO)[-1] == "[SN1] Turned ON FastParallelMode done"


@pytest.mark.parametrize("closing", [STORE_TDBS, STORE_FBS])
def test_switching_on_against_an_instrument_that_closes_instead_of_storing(rig, caplog, closing):
    caplog.set_level(logging.INFO, logger="Comm")
    r = rig()
    r.sim.close_on.add(closing)
    ret = r.svc.setFastParallelMode(r.sn, True)
    assert ret.RetCode is not RetCode.OK
    assert not any(k[0] == closing for k in r.sim.slots)
    assert not any(l.startswith(("FAST_BEAM_MODE_", "ExternalSPI:EN_")) for l in r.sim.lines())
    r.sim.close_on.clear()
    caplog.clear()
    assert r.svc.setFastParallelMode(r.sn, True).RetCode is RetCode.OK
    assert "Socket disconnected, reconnecting" in comm_messages_of(caplog, logging.INFO)
    assert len(r.sim.slots) == 128
    assert r.sim.lines()[-2:] == ["FAST_BEAM_MODE_1", "ExternalSPI:EN_1"]


def test_switching_off_sends_both_switches_in_reverse(rig, caplog):
    caplog.set_level(logging.INFO, logger="Dev.SN1")
    r = rig()
    switches(r.sim, True, True, True)
    assert r.svc.setFastParallelMode(r.sn, False).RetCode is RetCode.OK
    assert r.sim.lines() == QUERIES + ["ExternalSPI:EN_0", "FAST_BEAM_MODE_0"]
    assert r.device._beam_mgt is None
    assert device_messages(caplog, logging.INFO)[-2:] == [
        "[SN1] Current FastParallelMode: ON", "[SN1] Turned OFF FastParallelMode done"
    ]


@pytest.mark.parametrize(
    "on, request_on, lines",
    [((True, True, True), True, QUERIES), ((True, False, True), False, QUERIES[:2])],
)
def test_a_request_for_the_state_in_force_sends_nothing_more(rig, on, request_on, lines):
    r = rig()
    switches(r.sim, *on)
    assert r.svc.setFastParallelMode(r.sn, request_on).RetCode is RetCode.OK
    assert r.sim.lines() == lines
    assert r.sim.slots == {}


@pytest.mark.parametrize(
    "request_on, command, answer, message, last",
    [
        (True, "FAST_BEAM_MODE_", b"\x02", "_setFastBeamMode(True) failed: 2", "FAST_BEAM_MODE_1"),
        (True, "ExternalSPI:EN_", b"\x05", "_setExtSPI(True) failed: 5", "ExternalSPI:EN_1"),
        (False, "ExternalSPI:EN_", b"\xff", "_setExtSPI(False) failed due to network issue", "ExternalSPI:EN_0"),
        (False, "FAST_BEAM_MODE_", b"\x01", "_setFastBeamMode(False) failed: 1", "FAST_BEAM_MODE_0"),
    ],
)
def test_a_refused_switch_ends_the_change(rig, caplog, request_on, command, answer, message, last):
    r = rig()
    switches(r.sim, *([not request_on] * 3))
    r.sim.add_handlers({command: lambda line: answer})
    ret = r.svc.setFastParallelMode(r.sn, request_on)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM, message)
    assert r.sim.lines()[-1] == last
    assert device_messages(caplog, logging.ERROR)[-1] == "[SN1] " + message


def test_a_failed_state_query_does_not_stop_the_switching(rig):
    r = rig()
    switches(r.sim, True, True, True)
    r.sim.add_handlers({"QUERY_TDBS_SWITCH": lambda line: b"\xff"})
    assert r.svc.setFastParallelMode(r.sn, False).RetCode is RetCode.OK
    assert r.sim.lines() == ["QUERY_TDBS_SWITCH", "ExternalSPI:EN_0", "FAST_BEAM_MODE_0"]


@pytest.mark.parametrize("request_on", [True, False])
def test_old_firmware_refuses_the_switch(rig, request_on):
    r = rig(fw_version="1.2.9")
    ret = r.svc.setFastParallelMode(r.sn, request_on)
    assert ret.RetCode is RetCode.ERROR_FW_NOT_SUPPORT
    assert r.sim.lines() == []


@pytest.mark.parametrize("polar, changed", [(POL.HORIZON, ["HORIZON"]), (POL.VERTICAL.value, ["VERTICAL"]),
                                            (POL.DUAL, ["HORIZON", "VERTICAL"])])
def test_steering_a_dual_polarisation_model_writes_the_polarisations_asked_for(lumo_rig, polar, changed):
    r = lumo_rig("DualLumo")
    assert r.svc.setRFMode(r.sn, CellRFMode.TX).RetCode is RetCode.OK
    before = r.device._ui_config["TX"]
    # The base engine leaves dual-polarisation trees to the models that have
    # them; what is asked for is in _ui_config whatever the apply answers.
    r.svc.setBeamAngle(r.sn, 0, 20, 0, polar)
    after = r.device._ui_config["TX"]
    matrix = reference_matrix(20, 0, dual=True)[0]
    for name in ("HORIZON", "VERTICAL"):
        if name in changed:
            assert (after[name]["PHASE"], after[name]["GAIN"]) == (matrix, [[[0] * 4]])
        else:
            assert after[name] == before[name]
    # Each polarisation has its own matrix: changing one leaves the other.
    if len(changed) == 2:
        tree = r.device._ui_config
        tree["TX"]["HORIZON"]["PHASE"][0][0][0] = 99
        r.device._ui_config = tree
        assert r.device._ui_config["TX"]["VERTICAL"]["PHASE"] == matrix


@pytest.mark.parametrize("polar", [POL.HORIZON, POL.DUAL])
def test_the_base_engine_refuses_dual_polarisation_trees_by_its_own_check(lumo_rig, caplog, polar):
    r = lumo_rig("DualLumo")
    assert r.svc.setRFMode(r.sn, CellRFMode.TX).RetCode is RetCode.OK
    sent = len(r.sim.lines())
    caplog.clear()
    ret = r.svc.setBeamAngle(r.sn, 0, 20, 0, polar)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM, "Unknown exception at DevCtrl")
    # Refused as a known case before the conversion reads anything: no
    # failure raised on the way is what decides it, and nothing is sent.
    records = [rec for rec in caplog.records if rec.name == f"Dev.{r.sn}" and rec.levelno >= logging.ERROR]
    assert [rec.getMessage() for rec in records] == [
        f"[{r.sn}] DevCtrl: the engine converts single-polarisation configurations only"
    ]
    assert all(rec.exc_info is None for rec in records)
    assert r.sim.lines()[sent:] == []
