"""The Lumo gain and phase engine: requested gains and phases to register
steps (COM step by the weighted total, element and phase steps from the COM
data, corrected phases on the 5-degree grid), one line per chain, and the
device-side mirror.

Fixtures (tests/data/calibration):
- engine_SN1_28GHz.csv, one board of one IC: board phase offsets TX
  [10, 0, -5, 0]; TX candidates COM_3 [-5, -8], COM_4 [-6, -9], COM_5
  [-7, -10]; TX data at gains -6.0/-6.0/-6.5/-7.0 for the phases 10/0/0/5,
  COM_3 (total 2.4) and COM_4 (total 1.0); RX COM_2 with a total of exactly 100.
- engine4_SN1_28GHz.csv, four boards of one IC on one chain, TX gains -6.0 at
  phase 0: board 1 COM_1 0.4 < COM_2 0.8; board 2 a tie (1.0) kept by COM_1;
  board 3 COM_1 exactly 100, COM_2 3.6; board 4 COM_1 20, COM_2 2.0.
"""

import copy
import logging
import pathlib

import pytest

import orvanta.vyxdev.device as dev
from orvanta.OrvantaService import OrvantaService
from orvanta.VYXPublic import RetCode, RFMode
from orvanta.vyxdev.DevLumo import _ICMode
from sim.lumo import make_lumo, models, status_byte

DATA = pathlib.Path(__file__).parent / "data"
LUMO = dev.VYXDevType.DEV_LUMO.value
State = dev.DevInitState

# Hand-computed from engine_SN1: with kit "Official" (TX offsets 1, 2, 3, 4)
# the phases 0 become 11, 2, -2, 4 -> 10, 0, 0, 5; the gains -6.0, -6.0,
# -6.5, -7.0 make the window [-7.0, -6.0], so COM_3 and COM_4 are the
# candidates and COM_4 (1.0 < 2.4) gives gain steps 7, 7, 6, 5 and phase
# steps 3, 1, 1, 2.
ONE_IC_GAINS = [-6.0, -6.0, -6.5, -7.0]
ONE_IC_STEPS = {"DISABLE": [[[0, 0, 0, 0]]], "PHASE": [[[3, 1, 1, 2]]], "GAIN": [[[7, 7, 6, 5]]], "COM_STEP": [[4]]}
ONE_IC_LINE = "MODULE_CTRL_ 1,1,0,0,0,0,0,3,1,1,2,7,7,6,5,4"

# engine4_SN1 on the chain model, whose lines list IC 3 first.
FOUR_IC_STEPS = {
    "DISABLE": [[[0] * 4] * 4],
    "PHASE": [[[1, 2, 3, 4], [0, 0, 0, 0], [2, 2, 2, 2], [3, 3, 3, 3]]],
    "GAIN": [[[11, 12, 13, 14], [31, 32, 33, 34], [51, 52, 53, 54], [61, 62, 63, 64]]],
    "COM_STEP": [[1, 1, 2, 2]],
}
FOUR_IC_LINE = (
    "MODULE_CTRL_ 4,1,0,"
    "0,0,0,0,3,3,3,3,61,62,63,64,2,"
    "0,0,0,0,2,2,2,2,51,52,53,54,2,"
    "0,0,0,0,0,0,0,0,31,32,33,34,1,"
    "0,0,0,0,1,2,3,4,11,12,13,14,1"
)


def tables(files, cali="engine_SN1_28GHz.csv"):
    (files / "SN1_28GHz.csv").write_text((DATA / "calibration" / cali).read_text())
    kit = (DATA / "aakit" / "official.csv").read_text()
    if cali.startswith("engine4"):  # a kit of the four-board layout's 16 channels
        kit = kit.replace("1,2,3,4", ",".join(["0"] * 16)).replace("-1,-2,-3,-4", ",".join(["0"] * 16))
    (files / "AAKIT_official.csv").write_text(kit)


def device(sim, model="PreloadLumo"):
    d = make_lumo(sim, cls=models()[model])
    assert d._instanceInit().RetCode is RetCode.OK
    return d


def one_ic_with_kit(files, lumo_sims):
    """(simulator, device with kit "Official" chosen, a TX configuration of ONE_IC_GAINS)."""
    tables(files)
    sim = lumo_sims()
    d = device(sim)
    d.selectAAKit("Official")
    beam = copy.deepcopy(d._ui_config["TX"])
    beam["GAIN"] = [[ONE_IC_GAINS]]
    return sim, d, beam


@pytest.fixture
def service(workdir):
    dev._registerDevClass(LUMO, "sim.lumo", "PreloadLumo")
    svc = OrvantaService(working_root=str(workdir))
    yield svc
    svc.DeInitDev("SN1")
    dev._unregisterDevClass(LUMO)


def test_one_ic_through_the_service_sends_the_hand_computed_steps(service, workdir, lumo_sims):
    tables(workdir / "files")
    sim = lumo_sims()
    assert service.initDev("SN1", sim.host, LUMO).RetCode is RetCode.OK
    assert service.setRFMode("SN1", RFMode.TX).RetCode is RetCode.OK
    assert service.selectAAKit("SN1", "Official").RetCode is RetCode.OK
    ret = service.setIcChannelGain("SN1", 1, ONE_IC_GAINS)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    assert sim.lines()[-1] == ONE_IC_LINE
    assert sim.module_ctrl == {(1, 0): [0, 0, 0, 0, 3, 1, 1, 2, 7, 7, 6, 5, 4]}


def test_the_mirror_holds_what_was_sent_and_the_request_is_untouched(kit_dir, lumo_sims):
    sim, d, beam = one_ic_with_kit(kit_dir, lumo_sims)
    d._ui_config = {**d._ui_config, "TX": beam}
    before = copy.deepcopy(d._ui_config)
    rx_mirror = d._dev_config["RX"]
    assert d._setDeviceControl(_ICMode.TX).RetCode is RetCode.OK
    assert sim.lines()[-1] == ONE_IC_LINE
    assert d._dev_config["TX"] == ONE_IC_STEPS
    assert d._dev_config["RX"] == rx_mirror
    assert d._ui_config == before  # phases are corrected in a copy


def test_four_ics_on_one_chain_choose_their_com_steps_and_keep_the_ic_order(kit_dir, lumo_sims, caplog):
    caplog.set_level(logging.DEBUG, logger="Dev.SN1")
    tables(kit_dir, "engine4_SN1_28GHz.csv")
    sim = lumo_sims()
    d = device(sim, "ChainLumo")
    assert d._setDeviceControl(_ICMode.TX).RetCode is RetCode.OK
    assert sim.lines()[-1] == FOUR_IC_LINE
    assert d._dev_config["TX"] == FOUR_IC_STEPS
    messages = [r.getMessage() for r in caplog.records if r.name == "Dev.SN1"]
    # No kit chosen: the kit is skipped with a warning, the offsets stay 0.
    assert "[SN1] Skip AAKit table -> phiA mode" in messages
    assert "[SN1] DevCtrl-cfg0: TX 0/2, finding COMSTEPDR range {-6.0 ~ -6.0}" in messages
    assert "[SN1] [TX] idx:0/3/1, gain/phase step: 62/3 from gain/phase/COM: -6.0/0/2" in messages


def test_a_refused_chain_is_not_mirrored(kit_dir, lumo_sims, caplog):
    tables(kit_dir, "engine4_SN1_28GHz.csv")
    sim = lumo_sims()
    d = device(sim, "ChainLumo")
    before = d._dev_config
    sim.status["MODULE_CTRL_ "] = 3
    ret = d._setDeviceControl(_ICMode.TX)
    assert ret.RetCode is RetCode.ERROR_BF_BEAM
    assert sim.lines()[-1] == FOUR_IC_LINE
    assert d._dev_config == before
    assert any(r.getMessage().endswith(": chain_0 failed") for r in caplog.records)


def test_two_chains_stop_at_the_first_refusal_and_mirror_only_what_was_taken(kit_dir, lumo_sims):
    # Two boards, one IC each, one chain each: the table's offsets and the
    # kit are doubled; both chains are looked up as board 1.
    tables(kit_dir)
    cali = (kit_dir / "SN1_28GHz.csv").read_text()
    cali = cali.replace("OFFSET_TX,10,0,-5,0", "OFFSET_TX,10,0,-5,0,10,0,-5,0")
    cali = cali.replace("OFFSET_RX,0,0,0,0", "OFFSET_RX,0,0,0,0,0,0,0,0").replace("TC,c,1,c,8,3,2,11", "TC,c,1,c,8,3,2,11\nTC,c,2,c,8,3,2,11")
    (kit_dir / "SN1_28GHz.csv").write_text(cali)
    kit = (kit_dir / "AAKIT_official.csv").read_text()
    (kit_dir / "AAKIT_official.csv").write_text(kit.replace("1,2,3,4", "1,2,3,4,9,9,9,9").replace("-1,-2,-3,-4", "0,0,0,0,0,0,0,0"))
    sim = lumo_sims()
    refused = []

    def module_ctrl(line):
        values = [int(v) for v in line.args]
        if values[2] in refused:
            return status_byte(3)
        sim.module_ctrl[(values[1], values[2])] = values[3:]
        return status_byte(0)

    sim.add_handlers({"MODULE_CTRL_ ": module_ctrl})
    sim.tc_switch = 1  # the device compensates itself: no per-chain compensation lines
    d = make_lumo(sim, cls=models()["PreloadLumo"])
    d._num_board, d._chain_ic_map = 2, [1, 1]
    assert d._instanceInit().RetCode is RetCode.OK
    d.selectAAKit("Official")
    d._ui_config = {**d._ui_config, "TX": {**d._ui_config["TX"], "GAIN": [[ONE_IC_GAINS], [ONE_IC_GAINS]]}}
    before = copy.deepcopy(d._dev_config)

    refused.append(1)
    ret = d._setDeviceControl(_ICMode.TX)
    assert ret.RetCode is RetCode.ERROR_BF_BEAM
    assert "MODULE_CTRL_" in ret.RetMsg
    chain0 = ONE_IC_LINE[len("MODULE_CTRL_ ") :].split(",")[3:]
    assert sim.module_ctrl == {(1, 0): [int(v) for v in chain0]}
    # Chain 0 was taken and is mirrored (kit offsets p x C + c are those of
    # IC position 0 in every chain); chain 1 was refused and keeps its old steps.
    assert [chain for chain in d._dev_config["TX"]["GAIN"]] == [[[7, 7, 6, 5]], before["TX"]["GAIN"][1]]

    refused[:] = [0]
    sim.module_ctrl.clear()
    d._dev_config = before
    assert d._setDeviceControl(_ICMode.TX).RetCode is RetCode.ERROR_BF_BEAM
    assert [l for l in sim.lines() if l.startswith("MODULE_CTRL_ ")][-1].startswith("MODULE_CTRL_ 1,1,0,")
    assert sim.module_ctrl == {}
    assert d._dev_config == before


def test_a_beam_group_goes_to_the_store_lines_and_leaves_the_mirror(kit_dir, lumo_sims):
    sim, d, beam = one_ic_with_kit(kit_dir, lumo_sims)
    before = copy.deepcopy(d._dev_config)
    second = copy.deepcopy(beam)
    second["DISABLE"] = [[[0, 1, 0, 0]]]
    configs = [beam, second]
    assert d._setDeviceControl(_ICMode.TX, 3, configs).RetCode is RetCode.OK
    # Beam ID 3 with two beams per slot is slot 1; per IC both beams' values.
    assert sim.lines()[-2:] == [
        "BEAM_PATTERN_STORE_TDBS_ 1,0,1,0,0,0,0,7,7,6,5,4,0,1,0,0,7,7,6,5,4",
        "BEAM_PATTERN_STORE_FBS_ 1,0,1,3,1,1,2,3,1,1,2",
    ]
    assert d._dev_config == before
    # The caller's configurations come back with the corrected phases.
    assert [c["PHASE"] for c in configs] == [[[[10, 0, 0, 5]]]] * 2


@pytest.mark.parametrize("beam_id", [-1, -2])
def test_a_beam_id_below_zero_is_refused_and_nothing_is_sent(kit_dir, lumo_sims, caplog, beam_id):
    sim, d, beam = one_ic_with_kit(kit_dir, lumo_sims)
    sent = len(sim.lines())
    ret = d._setDeviceControl(_ICMode.TX, beam_id, [beam, copy.deepcopy(beam)])
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_INVALID_PARAMETER, f"Invalid beam id: {beam_id}")
    assert sim.lines()[sent:] == []
    assert [r.getMessage() for r in caplog.records if r.levelno >= logging.ERROR] == [
        f"[SN1] Invalid beam id: {beam_id}", "[SN1] SetChainConfig: chain_0 failed"]


@pytest.mark.parametrize(
    "requested, corrected",
    [
        # Board offsets 10, 0, -5, 0 (no kit): sums 357.5, 2.5, 2.4, -2.4.
        ([347.5, 2.5, 7.4, -2.4], [0, 5, 0, 0]),
        # Sums 727.6, -2.6, 360, 0.
        ([717.6, -2.6, 365, 0], [10, 355, 0, 0]),
    ],
)
def test_corrected_phase_sums_land_on_the_five_degree_grid(kit_dir, lumo_sims, requested, corrected):
    tables(kit_dir)
    d = device(lumo_sims())
    config = copy.deepcopy(d._ui_config["TX"])
    config["PHASE"] = [[requested]]
    # No data at these phases: the conversion stops after the phases were corrected.
    d._setDeviceControl(_ICMode.TX, 1, [config])
    assert config["PHASE"] == [[corrected]]


class DropsItsConfiguration:
    """A key that the look-up of "PHASE" compares with: it empties the
    caller's list, the configuration's last owner."""

    def __init__(self, callers):
        self.callers = callers

    def __hash__(self):
        return hash("PHASE")

    def __eq__(self, other):
        self.callers.clear()
        return False


def test_a_configuration_dropped_while_its_phases_are_written_back(kit_dir, lumo_sims):
    tables(kit_dir)
    d = device(lumo_sims())
    callers = []
    config = {DropsItsConfiguration(callers): 0}
    config.update(copy.deepcopy(d._ui_config["TX"]))
    phases = config["PHASE"] = [[[347.5, 2.5, 7.4, -2.4]]]
    callers.append(config)
    del config
    d._setDeviceControl(_ICMode.TX, 1, callers)
    assert callers == [] and phases == [[[0, 5, 0, 0]]]


def test_a_device_before_its_kit_stage_uses_no_kit(kit_dir, lumo_sims, caplog):
    tables(kit_dir)
    sim = lumo_sims()
    d = device(sim)
    d.selectAAKit("Official")
    d._dev_state = State.ST_CALI_TABLE
    config = copy.deepcopy(d._ui_config["TX"])
    config["PHASE"] = [[[0, 0, 0, 0]]]
    d._setDeviceControl(_ICMode.TX, 1, [config])
    assert config["PHASE"] == [[[10, 0, 355, 0]]]
    assert not any("AAKit" in r.getMessage() for r in caplog.records if r.name == "Dev.SN1")


@pytest.mark.parametrize(
    "mode, gains, layout, message",
    [
        # Window [-4.0, -4.0]: no COM step covers it.
        (_ICMode.TX, [-4.0] * 4, None, "DevCtrl: Failed to find matched COMSTEPDR in cali table"),
        # RX COM_2 totals exactly 100: never chosen.
        (_ICMode.RX, [-6.0] * 4, None, "DevCtrl: Failed to find min COMdata in cali table"),
        # Window [-9.5, -9.5]: COM_5 is the only candidate and has no entries.
        (_ICMode.TX, [-9.5] * 4, None, "Unknown exception at DevCtrl"),
        # Five channels per IC against a table of four offsets per IC.
        (_ICMode.TX, [-6.0] * 5, 5, "Channel count:4 not match with calibration table:5"),
    ],
)
def test_a_conversion_failure_sends_nothing_and_keeps_the_mirror(kit_dir, lumo_sims, mode, gains, layout, message):
    tables(kit_dir)
    sim = lumo_sims()
    d = device(sim)
    if layout:
        d._num_channel_per_ic = layout
        d._ui_config = {m: {f: [[[0] * layout]] if f != "COM_STEP" else [[0]] for f in d._ui_config[m]} for m in ("TX", "RX")}
    name = mode.name
    d._ui_config = {**d._ui_config, name: {**d._ui_config[name], "GAIN": [[gains]]}}
    before = copy.deepcopy(d._dev_config)
    sent = len(sim.lines())
    ret = d._setDeviceControl(mode)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM, message)
    assert len(sim.lines()) == sent
    assert d._dev_config == before


def test_only_integers_reach_a_line(kit_dir, lumo_sims):
    sim, d, beam = one_ic_with_kit(kit_dir, lumo_sims)
    sent = len(sim.lines())
    for switch in ("1\r\nINIT 0", 0.5, None):
        beam["DISABLE"] = [[[switch, 0, 0, 0]]]
        ret = d._setDeviceControl(_ICMode.TX, 1, [copy.deepcopy(beam)])
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM, "Unknown exception at DevCtrl")
    assert len(sim.lines()) == sent
    beam["DISABLE"] = [[[True, 0, 0, 0]]]
    assert d._setDeviceControl(_ICMode.TX, 1, [beam]).RetCode is RetCode.OK
    assert sim.lines()[-2].startswith("BEAM_PATTERN_STORE_TDBS_ 1,0,0,1,0,0,0,")


def test_custom_calibration_refuses_the_engine(kit_dir, lumo_sims):
    tables(kit_dir)
    sim = lumo_sims()
    d = make_lumo(sim, cls=models()["PreloadLumo"])
    assert d._instanceInit(True).RetCode is RetCode.OK
    sent = len(sim.lines())
    assert d._setDeviceControl(_ICMode.TX).RetCode is not RetCode.OK
    assert len(sim.lines()) == sent


def test_a_beam_group_without_configurations_is_an_error(kit_dir, lumo_sims):
    tables(kit_dir)
    d = device(lumo_sims())
    ret = d._setDeviceControl(_ICMode.TX, 1)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM, "Unknown exception at DevCtrl")


def with_gains(gains):
    def change(d):
        d._ui_config = {**d._ui_config, "TX": {**d._ui_config["TX"], "GAIN": [[gains]]}}
    return change


def of_other_kinds(d):
    tree = d._ui_config["TX"]
    tree["GAIN"] = [[[-6, -6.0, -6.5, -7]]]
    tree["PHASE"] = [[[0.4, 2, 357.5, -10]]]
    tree["DISABLE"] = [[[1, True, 0, False]]]
    d._ui_config = {**d._ui_config, "TX": tree}


@pytest.mark.parametrize(
    "cali, kit, change, configs",
    [
        ("engine_SN1_28GHz.csv", True, with_gains(ONE_IC_GAINS), None),
        ("engine4_SN1_28GHz.csv", False, None, None),
        ("engine_SN1_28GHz.csv", True, of_other_kinds, None),
        ("engine_SN1_28GHz.csv", False, with_gains([-4.0] * 4), None),  # no COM step's window
        ("engine_SN1_28GHz.csv", False, with_gains([-9.5] * 4), None),  # a candidate without entries
        ("engine_SN1_28GHz.csv", False, with_gains([-6.0, -6.0, -6.5, -6.9]), None),  # a gain with no entry
        ("engine_SN1_28GHz.csv", True, None, [[[347.5, 2.5, 7.4, -2.4]], [[0, 0, 5, 10]]]),  # the caller's trees
    ],
    ids=["one IC", "four ICs", "values of other kinds", "no COM window", "no entries", "missing entry",
         "caller's configurations"],
)
def test_the_current_configuration_converts_the_same_through_the_store_index(kit_dir, lumo_sims, caplog, cali, kit,
                                                                            change, configs):
    # With the calibration store's debug lines wanted its step data comes
    # through the store's general look-up; without, through the engine's
    # index of the store. Both must send, mirror, write back and log the same.
    caplog.set_level(logging.INFO)
    table_logger = logging.getLogger("CaliTbl")

    def run(level):
        tables(kit_dir, cali)
        sim = lumo_sims()
        d = device(sim, "ChainLumo" if cali.startswith("engine4") else "PreloadLumo")
        if kit:
            d.selectAAKit("Official")
        if change:
            change(d)
        trees = None
        if configs:
            trees = []
            for phases in configs:
                tree = copy.deepcopy(d._ui_config["TX"])
                tree["PHASE"] = [copy.deepcopy(phases)]  # the engine writes the corrected phases back
                trees.append(tree)
        table_logger.setLevel(level)
        try:
            caplog.clear()
            sent = len(sim.lines())
            ret = d._setDeviceControl(_ICMode.TX, 0, trees) if trees else d._setDeviceControl(_ICMode.TX)
        finally:
            table_logger.setLevel(logging.NOTSET)
        logged = [(r.name, r.levelno, r.getMessage()) for r in caplog.records if r.levelno >= logging.INFO]
        return (ret.RetCode, ret.RetMsg), sim.lines()[sent:], d._dev_config, d._ui_config, trees, logged

    general, indexed = run(logging.DEBUG), run(logging.NOTSET)
    assert indexed == general
