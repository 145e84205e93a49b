"""The Ostra's fast beam switching through the service against its simulator
(whose store checks the slot, pair index and mark of every line): the
firmware/FPGA gate and the external-control guard, the table sync with
every line built before the store is opened, the editing operations and
the configuration import."""

import logging
from collections import OrderedDict

import pytest

from orvanta.VYXPublic import RetCode, RFMode

GUARD = "External control is enabled. Operation is not supported while external control is active."
OPEN = ["BEAM_PATTERN_STORE_EN 1", "BEAM_PATTERN_ERASE"]
CLOSE = ["BEAM_PATTERN_STORE_EN 0", "BEAM_PATTERN_APPLY_BFIC"]
DEFAULT_PHASE = (28000000000, 0, 0)
DEFAULT_GAIN = (1, 10, 10)  # a new gain beam: disabled, 0 dB below the top of 0..5 dB, each 10 steps


@pytest.fixture
def ostra(ostra_beam_rig):
    """An Ostra whose FPGA version is known (the first gated call asks it),
    with an empty record of lines."""
    def make(**kw):
        rig = ostra_beam_rig(**kw)
        rig.svc.getFastBeamPattern(rig.sn, 0)
        rig.sim.received.clear()
        return rig

    return make


def errors(caplog, sn="OS1"):
    return [r.getMessage().removeprefix(f"[{sn}] ") for r in caplog.records
            if r.name == f"Dev.{sn}" and r.levelno == logging.ERROR]


# ---- the sync ---------------------------------------------------------------------------

def test_sync_of_an_untouched_table(ostra):
    rig = ostra()
    assert rig.svc.syncFastBeamConfig(rig.sn).RetCode is RetCode.OK
    lines = rig.sim.lines()
    assert len(lines) == 324
    assert lines[:2] == OPEN and lines[-2:] == CLOSE
    phase, gain = lines[2:258], lines[258:322]
    assert phase[0] == "BEAM_PATTERN_STORE_FBS_BEAM 0,0,1,28000000000,0,0,28000000000,0,0"
    assert [p.split(" ")[1].split(",")[:3] for p in (phase[1], phase[254], phase[255])] == [
        ["0", "1", "0"], ["0", "254", "0"], ["0", "255", "2"]]
    heads = [g.split(" ")[1].split(",")[:4] for g in gain]
    assert heads[0] == ["0", "1", "0", "1"] and heads[31] == ["0", "1", "31", "2"]
    assert heads[32] == ["0", "2", "0", "1"] and heads[63] == ["0", "2", "31", "2"]
    assert all(h[3] == "0" for h in heads[1:31] + heads[33:63])
    assert gain[0] == "BEAM_PATTERN_STORE_TDBS_BEAM 0,1,0,1,1,10,10,1,10,10"
    assert rig.sim.applied_store["phase"] == [DEFAULT_PHASE] * 512
    assert rig.sim.applied_store["gain"] == {1: [DEFAULT_GAIN] * 64, 2: [DEFAULT_GAIN] * 64}


def test_synced_table_equals_the_keeper(ostra):
    rig = ostra()
    s, sn = rig.svc, rig.sn
    assert s.setFastBeamPatternThetaPhi(sn, 3, 27000000.5, 10.9, 20.7).RetCode is RetCode.OK
    assert s.setFastBeamPatternAzEl(sn, 4, 28500000, -30, 0).RetCode is RetCode.OK
    assert s.setFastBeamPatternAzEl(sn, 511, 26000000, 0, 30).RetCode is RetCode.OK
    assert s.setFastBeamGain(sn, RFMode.TX, 5, False, 2, 3).RetCode is RetCode.OK
    assert s.setFastBeamGain(sn, RFMode.RX, 63, True, 5, 0).RetCode is RetCode.OK
    # Editing sends nothing.
    assert rig.sim.lines() == []
    assert s.syncFastBeamConfig(sn).RetCode is RetCode.OK
    phase = [DEFAULT_PHASE] * 512
    phase[3] = (27000000500, 10, 20)
    phase[4] = (28500000000, 30, 180)
    phase[511] = (26000000000, 30, 90)
    tx, rx = [DEFAULT_GAIN] * 64, [DEFAULT_GAIN] * 64
    tx[5] = (1, 6, 4)
    rx[63] = (0, 0, 10)
    assert rig.sim.applied_store == {"phase": phase, "gain": {1: tx, 2: rx}}
    # The sync reads the table and changes nothing: a second one writes the same.
    rig.sim.received.clear()
    assert s.syncFastBeamConfig(sn).RetCode is RetCode.OK
    assert rig.sim.applied_store == {"phase": phase, "gain": {1: tx, 2: rx}}


# A gain's step is that of (hi - gain) dB, 2 a dB, a half going to the even
# step: hi - 1.25 dB is 2.5 steps, sent as 2; hi - 1.75 dB is 3.5, sent as 4.
@pytest.mark.parametrize("gain, step", [(3.75, 2), (3.25, 4), (5, 0), (0, 10)])
def test_gain_steps_round_half_to_even(ostra, gain, step):
    rig = ostra()
    record = rig.svc.getFastBeamGain(rig.sn, RFMode.TX, 0).RetData
    record.com_gain_db = gain
    record.ele_gain_db = gain
    assert rig.svc.syncFastBeamConfig(rig.sn).RetCode is RetCode.OK
    assert rig.sim.applied_store["gain"][1][0] == (1, step, step)


@pytest.mark.parametrize(
    "refused, sent",
    [
        # The third phase line: the lines before it stay, no gain line, the store closed.
        ("BEAM_PATTERN_STORE_FBS_BEAM 0,2,0,28000000000,0,0,28000000000,0,0",
         OPEN + ["BEAM_PATTERN_STORE_FBS_BEAM 0,0,1,28000000000,0,0,28000000000,0,0",
                 "BEAM_PATTERN_STORE_FBS_BEAM 0,1,0,28000000000,0,0,28000000000,0,0",
                 "BEAM_PATTERN_STORE_FBS_BEAM 0,2,0,28000000000,0,0,28000000000,0,0"] + CLOSE),
        ("BEAM_PATTERN_ERASE", OPEN + CLOSE),
        ("BEAM_PATTERN_STORE_EN 1", OPEN[:1] + CLOSE),
    ],
)
def test_refusals_inside_the_bracket(ostra, refused, sent):
    rig = ostra()
    rig.sim.refused = {refused}
    ret = rig.svc.syncFastBeamConfig(rig.sn)
    assert ret.RetCode is RetCode.ERROR_SEND_CMD
    assert rig.sim.lines() == sent


def test_first_refused_gain_line_ends_both_modes(ostra):
    rig = ostra()
    rig.sim.refused = {"BEAM_PATTERN_STORE_TDBS_BEAM 0,1,31,2,1,10,10,1,10,10"}
    assert rig.svc.syncFastBeamConfig(rig.sn).RetCode is RetCode.ERROR_SEND_CMD
    lines = rig.sim.lines()
    assert len(lines) == 2 + 256 + 32 + 2
    assert not any(line.startswith("BEAM_PATTERN_STORE_TDBS_BEAM 0,2,") for line in lines)


@pytest.mark.parametrize(
    "spoil, named",
    [
        (lambda s, sn: setattr(s.getFastBeamGain(sn, RFMode.RX, 63).RetData, "enable", "yes"), "TDBS beam 63 of RFMode.RX"),
        (lambda s, sn: setattr(s.getFastBeamPattern(sn, 200).RetData, "theta_phi_deg", None), "FBS beam 200"),
        (lambda s, sn: setattr(s.getFastBeamPattern(sn, 7).RetData, "mode", "no mode"), "FBS beam 7"),
    ],
)
def test_a_record_that_cannot_make_its_line_refuses_with_nothing_sent(ostra, caplog, spoil, named):
    rig = ostra()
    spoil(rig.svc, rig.sn)
    with caplog.at_level(logging.ERROR):
        ret = rig.svc.syncFastBeamConfig(rig.sn)
    assert ret.RetCode is RetCode.ERROR_BF_BEAM
    assert ret.RetMsg.startswith(named + " cannot be written")
    assert errors(caplog) == [ret.RetMsg]
    assert rig.sim.lines() == []
    assert rig.sim.erases == 0


def test_guard_and_gate_come_before_the_bracket(ostra, caplog):
    rig = ostra()
    rig.svc.setFastParallelMode(rig.sn, True)
    rig.sim.received.clear()
    ret = rig.svc.syncFastBeamConfig(rig.sn)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_METHOD_NOT_SUPPORT, GUARD)
    assert rig.sim.lines() == []
    # Firmware too old while external control is on: the gate answers.
    old = ostra(fw_version="1.0.0.1")
    old.svc.setFastParallelMode(old.sn, True)
    old.sim.received.clear()
    ret = old.svc.syncFastBeamConfig(old.sn)
    assert ret.RetCode is RetCode.ERROR_FW_NOT_SUPPORT
    assert old.sim.lines() == []


GATED = [
    ("getFastBeamPattern", (0,)),
    ("getFastBeamGain", (RFMode.TX, 0)),
    ("setFastBeamGain", (RFMode.TX, 0, True)),
    ("setFastBeamPatternThetaPhi", (0, 28000000, 0, 0)),
    ("setFastBeamPatternAzEl", (0, 28000000, 0, 0)),
    ("syncFastBeamConfig", ()),
    ("setFastBeamConfig", ({"phase": {}, "tx_gain": {}, "rx_gain": {}},)),
]


@pytest.mark.parametrize("op, args", GATED)
@pytest.mark.parametrize("versions, code, sent", [
    ({"fw_version": "1.0.0.1"}, RetCode.ERROR_FW_NOT_SUPPORT, []),
    ({"fpga_version": "0.2.4.3"}, RetCode.ERROR_FW_NOT_SUPPORT, ["GET_FPGA_VER"]),
])
def test_version_gate(ostra_beam_rig, op, args, versions, code, sent):
    rig = ostra_beam_rig(**versions)
    ret = getattr(rig.svc, op)(rig.sn, *args)
    assert ret.RetCode is code
    assert rig.sim.lines() == sent


# An argument that is no number, one per editing operation: it is read after the gate.
NOT_A_NUMBER = [
    ("getFastBeamPattern", ("0",)),
    ("getFastBeamGain", (RFMode.TX, "0")),
    ("setFastBeamGain", (RFMode.TX, 0, True, "2")),
    ("setFastBeamPatternThetaPhi", (0, 28000000, None, 0)),
    ("setFastBeamPatternAzEl", (0, "28000000", 0, 0)),
]


@pytest.mark.parametrize("op, args", NOT_A_NUMBER)
@pytest.mark.parametrize("versions, code, sent", [
    ({"fw_version": "1.0.0.1"}, RetCode.ERROR_FW_NOT_SUPPORT, []),
    ({"fpga_version": "0.2.4.3"}, RetCode.ERROR_FW_NOT_SUPPORT, ["GET_FPGA_VER"]),
    # Gate passed: the FPGA version is asked, then the argument is refused.
    ({}, RetCode.ERROR, ["GET_FPGA_VER"]),
])
def test_gate_before_argument_conversion(ostra_beam_rig, op, args, versions, code, sent):
    rig = ostra_beam_rig(**versions)
    ret = getattr(rig.svc, op)(rig.sn, *args)
    assert ret.RetCode is code
    if code is RetCode.ERROR:
        assert ret.RetMsg == f"Exception from calling: {op}"
    assert rig.sim.lines() == sent
    assert rig.svc.getFastBeamGain(rig.sn, RFMode.TX, 0).RetCode is (
        RetCode.OK if code is RetCode.ERROR else RetCode.ERROR_FW_NOT_SUPPORT)


def test_editing_argument_refusal_names_the_argument(ostra):
    direct = ostra().device()
    with pytest.raises(TypeError, match=r"^com_gain must be int \| float, not str$"):
        direct.setFastBeamGain(RFMode.TX, 0, True, "2")
    assert direct.getFastBeamGain(RFMode.TX, 0).RetData.com_gain_db == 0


# ---- editing --------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "args, result",
    [
        ((0, 26000000, 10, 20), None),
        ((0, 29000000, 10, 20), None),
        ((0, 25999999, 10, 20), "Invalid RF frequency: 25999999.0 kHz (valid range: 26000000-29000000 kHz)"),
        ((0, 29000001, 10, 20), "Invalid RF frequency: 29000001.0 kHz (valid range: 26000000-29000000 kHz)"),
        # The device's checks come before the keeper's beam id.
        ((600, 30000000, 10, 20), "Invalid RF frequency: 30000000.0 kHz (valid range: 26000000-29000000 kHz)"),
        ((0, 28000000, 60, 0), None),
        ((0, 28000000, 0, 0), None),
        ((0, 28000000, -0.5, 0), "Invalid theta angle: -0.5 (max theta=60.0 at phi=0.0)"),
        ((0, 28000000, 30.5, 90), "Invalid theta angle: 30.5 (max theta=30.0 at phi=90.0)"),
        ((512, 28000000, 0, 0), (RetCode.ERROR_BF_BEAM, "Invalid FBS beam id: 512")),
    ],
)
def test_set_by_theta_phi(ostra, caplog, args, result):
    rig = ostra()
    before = rig.svc.getFastBeamPattern(rig.sn, 0).RetData.serialize()
    with caplog.at_level(logging.ERROR):
        ret = rig.svc.setFastBeamPatternThetaPhi(rig.sn, *args)
    after = rig.svc.getFastBeamPattern(rig.sn, 0).RetData.serialize()
    if result is None:
        assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
        assert after == {"config_id": 0, "freq": float(args[1]), "theta": args[2], "phi": args[3]}
    elif isinstance(result, tuple):
        assert (ret.RetCode, ret.RetMsg) == result
        assert errors(caplog) == []
    else:
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM, result)
        assert errors(caplog) == [result]
        assert after == before
    assert rig.sim.lines() == []


def test_set_by_az_el_has_only_the_records_checks(ostra, caplog):
    rig = ostra()
    with caplog.at_level(logging.ERROR):
        ret = rig.svc.setFastBeamPatternAzEl(rig.sn, 9, 30000000, 10, 5)
    assert ret.RetCode is RetCode.ERROR_BF_BEAM
    assert ret.RetMsg.startswith("Frequency must be ")
    assert errors(caplog) == []
    # The record stays whole: it reads, and syncs.
    assert rig.svc.getFastBeamPattern(rig.sn, 9).RetData.serialize()["config_id"] == 9
    assert rig.svc.syncFastBeamConfig(rig.sn).RetCode is RetCode.OK


def test_gain_beams(ostra):
    rig = ostra()
    s, sn = rig.svc, rig.sn
    ret = s.setFastBeamGain(sn, RFMode.TX, 64, True)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_GAIN, "Invalid TDBS beam id: 64")
    assert s.setFastBeamGain(sn, RFMode.TX, 63, True, 2.7, 1).RetCode is RetCode.OK
    rec = s.getFastBeamGain(sn, RFMode.TX, 63).RetData
    assert (rec.enable, rec.com_gain_db, rec.ele_gain_db) == (True, 2, 1)
    # A number names its mode; the getters hand out the stored record itself.
    assert s.getFastBeamGain(sn, 1, 5).RetData is s.getFastBeamGain(sn, RFMode.RX, 5).RetData
    assert rig.sim.lines() == []


# A mode is what RFMode's own call makes of the value (0.0 is TX, as in
# tests/test_enum_arguments.py); what names none raises RFMode's refusal, an
# ERROR through the service.
@pytest.mark.parametrize("mode", ["TX", 7.5, None])
def test_gain_mode_that_names_no_table(ostra, mode):
    rig = ostra()
    for op, call in (("setFastBeamGain", lambda: rig.svc.setFastBeamGain(rig.sn, mode, 0, True)),
                     ("getFastBeamGain", lambda: rig.svc.getFastBeamGain(rig.sn, mode, 0))):
        ret = call()
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, f"Exception from calling: {op}")
    # Nothing was added beside the two tables the sync writes.
    assert rig.svc.syncFastBeamConfig(rig.sn).RetCode is RetCode.OK
    assert len(rig.sim.lines()) == 324


def test_guard_refuses_setters_only(ostra):
    rig = ostra()
    s, sn = rig.svc, rig.sn
    s.setFastParallelMode(sn, True)
    for ret in (s.setFastBeamGain(sn, RFMode.TX, 0, True), s.setFastBeamPatternThetaPhi(sn, 0, 28000000, 1, 1),
                s.setFastBeamPatternAzEl(sn, 0, 28000000, 1, 1),
                s.setFastBeamConfig(sn, {"phase": {}, "tx_gain": {}, "rx_gain": {}})):
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_METHOD_NOT_SUPPORT, GUARD)
    assert s.getFastBeamPattern(sn, 0).RetCode is RetCode.OK
    assert s.getFastBeamGain(sn, RFMode.RX, 0).RetCode is RetCode.OK
    assert rig.svc.getFastBeamPattern(sn, 0).RetData.serialize()["theta"] == 0


def test_web_mode_getters_answer_maps(ostra_beam_rig):
    rig = ostra_beam_rig(web=True)
    s, sn = rig.svc, rig.sn
    assert s.setFastBeamPatternAzEl(sn, 2, 27000000, 10, -5).RetCode is RetCode.OK
    assert s.getFastBeamPattern(sn, 2).RetData == {"config_id": 2, "freq": 27000000.0, "az": 10.0, "el": -5.0}
    assert s.getFastBeamGain(sn, RFMode.TX, 1).RetData == {"config_id": 1, "enable": False, "ele_gain_db": 0,
                                                           "com_gain_db": 0.0}


# ---- the import ----------------------------------------------------------------------------

def config(phase=None, tx=None, rx=None):
    return {"phase": phase or {}, "tx_gain": tx or {}, "rx_gain": rx or {}}


def test_import_applies_then_syncs(ostra):
    rig = ostra()
    cfg = config(phase={"0": {"rf_mhz": 28000, "theta": 10, "phi": 20},
                        "1": {"rf_mhz": "27000", "az": 30, "el": -10},
                        " 2 ": {"rf_mhz": 26500.5, "theta": 5, "phi": 6, "az": 1, "el": 1}},
                 rx={"3": {"enable": 1, "com": 4.9, "ele": 1}},
                 tx={7: {"enable": 0, "com": 1, "ele": 2}, "8": {"enable": "False", "com": 0, "ele": 0},
                     "9": {"enable": "yes", "com": 0, "ele": 0}})
    ret = rig.svc.setFastBeamConfig(rig.sn, cfg)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    assert len(rig.sim.lines()) == 324
    store = rig.sim.applied_store
    assert store["phase"][:3] == [(28000000000, 10, 20), (27000000000, 31, 340), (26500500000, 5, 6)]
    assert store["gain"][1][7:10] == [(1, 8, 6), (1, 10, 10), (0, 10, 10)]
    assert store["gain"][2][3] == (0, 2, 8)
    beam1 = rig.svc.getFastBeamPattern(rig.sn, 1).RetData.serialize()
    assert beam1 == {"config_id": 1, "freq": 27000000.0, "az": 30.0, "el": -10.0}


def test_empty_sections_still_sync_the_whole_table(ostra):
    rig = ostra()
    rig.svc.setFastBeamGain(rig.sn, RFMode.RX, 2, True, 1, 1)
    ret = rig.svc.setFastBeamConfig(rig.sn, {"phase": {}, "tx_gain": None, "rx_gain": {}, "other": 1})
    assert (ret.RetCode, ret.RetMsg) == (RetCode.OK, None)
    assert len(rig.sim.lines()) == 324
    assert rig.sim.applied_store["gain"][2][2] == (0, 8, 8)


@pytest.mark.parametrize(
    "cfg, code, message",
    [
        ({}, RetCode.ERROR_INVALID_PARAMETER, "FBS config must contain phase."),
        ({"phase": {}, "rx_gain": {}}, RetCode.ERROR_INVALID_PARAMETER, "FBS config must contain tx_gain."),
        (config(phase={"0": {"rf_mhz": 28000, "theta": 10}}), RetCode.ERROR_INVALID_PARAMETER,
         "Invalid FBS config for beam_id 0: {'rf_mhz': 28000, 'theta': 10}"),
        (config(phase={"0": {"theta": 10, "phi": 1}}), RetCode.ERROR_INVALID_PARAMETER,
         "Invalid RF frequency for beam_id 0: None. Must be a number."),
        (config(phase={"0": {"rf_mhz": "28 GHz", "theta": 10, "phi": 1}}), RetCode.ERROR_INVALID_PARAMETER,
         "Invalid RF frequency for beam_id 0: 28 GHz. Must be a number."),
        (config(phase={"0": {"rf_mhz": 30000, "theta": 10, "phi": 1}}), RetCode.ERROR,
         "Failed to set FBS config for beam_id 0: Invalid RF frequency: 30000000.0 kHz (valid range: 26000000-29000000 kHz)"),
        (config(tx={"0": {"enable": 1, "com": 1}}), RetCode.ERROR_INVALID_PARAMETER,
         "Invalid TDBS config for rf_mode TX, beam_id 0: {'enable': 1, 'com': 1}. Must include 'enable', 'com', and 'ele' keys."),
        (config(rx={"0": {"enable": 1, "com": 1, "ele": None}}), RetCode.ERROR_INVALID_PARAMETER,
         "Invalid TDBS config for rf_mode RX, beam_id 0: {'enable': 1, 'com': 1, 'ele': None}. Must include 'enable', 'com', and 'ele' keys."),
        (config(tx={"64": {"enable": 1, "com": 1, "ele": 1}}), RetCode.ERROR_BF_GAIN, "Invalid TDBS beam id: 64"),
        # TX before RX, whatever the order of the keys.
        ({"rx_gain": {"0": {}}, "tx_gain": {"0": {}}, "phase": {}}, RetCode.ERROR_INVALID_PARAMETER,
         "Invalid TDBS config for rf_mode TX, beam_id 0: {}. Must include 'enable', 'com', and 'ele' keys."),
    ],
)
def test_import_refusals_send_nothing(ostra, caplog, cfg, code, message):
    rig = ostra()
    with caplog.at_level(logging.ERROR):
        ret = rig.svc.setFastBeamConfig(rig.sn, cfg)
    assert (ret.RetCode, ret.RetMsg) == (code, message)
    assert rig.sim.lines() == []
    if message.startswith("Invalid RF frequency for"):
        (record,) = [r for r in caplog.records if r.name == "Dev.OS1"]
        assert record.exc_info is not None
    if code is RetCode.ERROR:
        assert len(errors(caplog)) == 2


def test_import_is_partial_and_does_not_sync_after_a_failure(ostra):
    rig = ostra()
    cfg = config(phase={"0": {"rf_mhz": 27000, "theta": 1, "phi": 2}, "1": {"rf_mhz": 1, "theta": 1, "phi": 2},
                        "2": {"rf_mhz": 27000, "theta": 3, "phi": 4}},
                 tx={"0": {"enable": True, "com": 1, "ele": 1}})
    assert rig.svc.setFastBeamConfig(rig.sn, cfg).RetCode is RetCode.ERROR
    get = rig.svc.getFastBeamPattern
    assert get(rig.sn, 0).RetData.serialize() == {"config_id": 0, "freq": 27000000.0, "theta": 1.0, "phi": 2.0}
    assert get(rig.sn, 2).RetData.serialize()["theta"] == 0
    assert rig.svc.getFastBeamGain(rig.sn, RFMode.TX, 0).RetData.enable is False
    assert rig.sim.lines() == []
    assert rig.sim.erases == 0


@pytest.mark.parametrize("data", [OrderedDict(config()), [("phase", {})]])
def test_import_wants_a_plain_map(ostra, data):
    rig = ostra()
    ret = rig.svc.setFastBeamConfig(rig.sn, data)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, "Exception from calling: setFastBeamConfig")
    assert rig.sim.lines() == []


def test_one_table_per_device_object(ostra_beam_rig):
    rig = ostra_beam_rig()
    a, b = rig.device(), rig.device()
    keeper = a.beam_pattern_mgr
    assert a.beam_pattern_mgr is keeper and b.beam_pattern_mgr is not keeper
    assert type(keeper).__name__ == "OstraBeamTableKeeper" and keeper._is_web_mode is False
    assert a.setFastBeamPatternThetaPhi(1, 27000000, 5, 6).RetCode is RetCode.OK
    assert keeper.getFBSBeamPattern(1).RetData is a.getFastBeamPattern(1).RetData
    assert b.getFastBeamPattern(1).RetData.serialize()["theta"] == 0


# ---- the keeper in place, and a subclass's own ------------------------------------------

def test_the_keeper_is_reachable_and_replaceable(ostra_beam_rig):
    from orvanta.vyxdev.DevOstra import OstraBeamTableKeeper

    rig = ostra_beam_rig()
    d = rig.device()
    assert d._beam_pattern_mgr is None
    made = d.beam_pattern_mgr
    assert d._beam_pattern_mgr is made
    # A keeper of the script's own serves every later operation.
    mine = OstraBeamTableKeeper()
    d._beam_pattern_mgr = mine
    assert d.beam_pattern_mgr is mine
    assert d.setFastBeamPatternThetaPhi(9, 27000000, 5, 6).RetCode is RetCode.OK
    assert mine.getFBSBeamPattern(9).RetData.serialize()["theta"] == 5
    assert made.getFBSBeamPattern(9).RetData.serialize()["theta"] == 0
    # None: the next use makes a new one.
    d._beam_pattern_mgr = None
    assert d.beam_pattern_mgr not in (None, mine, made)
    with pytest.raises(TypeError, match="_beam_pattern_mgr must be a BeamTableKeeper or None, not dict"):
        d._beam_pattern_mgr = {}


def subclass_device(rig, make):
    """An Ostra of a subclass whose _create_beam_pattern_mgr is `make(self)`,
    on the rig's simulator; the calls of it are counted in `made`."""
    import orvanta.vyxdev.device as dev
    from orvanta.vyxdev.DevOstra import Ostra
    from sim.tcp_instrument import connect

    class MadeHere(Ostra):
        made = 0

        def _create_beam_pattern_mgr(self):
            MadeHere.made += 1
            return make(self)

    return MadeHere("OS1-sub", rig.sim.host, dev.VYXDevType.DEV_OSTRA.value, connect(rig.sim, timeout=2))


def test_a_subclass_makes_the_keeper(ostra_beam_rig):
    from orvanta.vyxdev.BeamTableKeeper import BeamTableKeeper
    from orvanta.vyxdev.modules.beam_shapes import OstraFBSPattern, OstraTDBSPattern

    rig = ostra_beam_rig()
    # Two beams of each kind: the sync writes one phase line and one gain line per mode.
    d = subclass_device(rig, lambda self: BeamTableKeeper(2, 2, OstraFBSPattern, OstraTDBSPattern))
    assert type(d).made == 0
    rig.sim.received.clear()
    assert d.syncFastBeamConfig().RetCode is RetCode.OK
    assert type(d).made == 1
    assert rig.sim.lines() == ["GET_FPGA_VER", *OPEN, "BEAM_PATTERN_STORE_FBS_BEAM 0,0,1,28000000000,0,0,28000000000,0,0",
                               "BEAM_PATTERN_STORE_TDBS_BEAM 0,1,0,1,1,10,10,1,10,10",
                               "BEAM_PATTERN_STORE_TDBS_BEAM 0,2,0,1,1,10,10,1,10,10", *CLOSE]
    assert d.beam_pattern_mgr._max_fbs_beam_cnt == 2 and type(d).made == 1
    # super() reaches the Ostra's own making.
    e = subclass_device(rig, lambda self: super(type(self), self)._create_beam_pattern_mgr())
    assert type(e.beam_pattern_mgr).__name__ == "OstraBeamTableKeeper" and type(e).made == 1


def test_a_making_that_gives_no_keeper_is_refused_and_tried_again(ostra_beam_rig):
    rig = ostra_beam_rig()
    d = subclass_device(rig, lambda self: None)
    for _ in range(2):
        with pytest.raises(TypeError, match=r"_create_beam_pattern_mgr\(\) must return a BeamTableKeeper, not None"):
            d.beam_pattern_mgr
        assert d._beam_pattern_mgr is None
    assert type(d).made == 2
    with pytest.raises(TypeError, match=r"_create_beam_pattern_mgr\(\)'s result must be BeamTableKeeper"):
        subclass_device(rig, lambda self: "a table").getFastBeamPattern(0)


# ---- the sync's and the import's steps, and the gate as a decorator ----------------------

def test_the_sync_steps_write_what_the_sync_writes(ostra):
    rig = ostra()
    s, sn = rig.svc, rig.sn
    assert s.setFastBeamPatternAzEl(sn, 4, 28500000, -30, 0).RetCode is RetCode.OK
    assert s.setFastBeamGain(sn, RFMode.RX, 63, True, 5, 0).RetCode is RetCode.OK
    assert s.syncFastBeamConfig(sn).RetCode is RetCode.OK
    whole = rig.sim.lines()[2:-2]
    # A script opens the store itself: the steps have no gate, guard or bracket.
    assert s._setBeamPatternEnable(sn, "1").RetCode is RetCode.OK
    rig.sim.received.clear()
    assert s._syncFastBeamPattern(sn).RetCode is RetCode.OK
    assert s._syncFastBeamGain(sn).RetCode is RetCode.OK
    assert rig.sim.lines() == whole


def test_a_sync_step_makes_every_line_before_it_sends_one(ostra, caplog):
    rig = ostra()
    rig.svc.getFastBeamGain(rig.sn, RFMode.RX, 63).RetData.enable = "yes"
    with caplog.at_level(logging.ERROR):
        ret = rig.svc._syncFastBeamGain(rig.sn)
    assert (ret.RetCode, ret.RetMsg) == (
        RetCode.ERROR_BF_BEAM, "TDBS beam 63 of RFMode.RX cannot be written to the beam-pattern store: its record is incomplete")
    assert errors(caplog) == [ret.RetMsg]
    assert rig.sim.lines() == []


def test_the_import_steps_set_one_entry_and_one_section(ostra):
    rig = ostra()
    s, sn = rig.svc, rig.sn
    ret = s._setFastBeamPattern(sn, "7", {"rf_mhz": "27000", "az": 30, "el": -10})
    assert ret.RetCode is RetCode.OK
    assert s.getFastBeamPattern(sn, 7).RetData.serialize() == {"config_id": 7, "freq": 27000000.0, "az": 30.0, "el": -10.0}
    ret = s._setFastBeamGainForMode(sn, RFMode.RX, "rx_gain", config(rx={"2": {"enable": 0, "com": 1, "ele": 2}},
                                                                      tx={"2": {"enable": 1, "com": 5, "ele": 5}}))
    assert ret.RetCode is RetCode.OK
    assert s.getFastBeamGain(sn, RFMode.RX, 2).RetData.serialize() == {
        "config_id": 2, "enable": False, "ele_gain_db": 2, "com_gain_db": 1.0}
    assert s.getFastBeamGain(sn, RFMode.TX, 2).RetData.enable is False  # the other section untouched
    # Each beam passes the setter's own checks: its refusal as the import words it.
    ret = s._setFastBeamPattern(sn, "8", {"rf_mhz": 1, "theta": 0, "phi": 0})
    assert (ret.RetCode, ret.RetMsg) == (
        RetCode.ERROR, "Failed to set FBS config for beam_id 8: Invalid RF frequency: 1000.0 kHz (valid range: 26000000-29000000 kHz)")
    assert rig.sim.lines() == []


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda d: d._setFastBeamPattern(7, {"rf_mhz": 28000, "theta": 0, "phi": 0}), "fbs_id must be str, not int"),
        (lambda d: d._setFastBeamPattern("7", OrderedDict(rf_mhz=28000)), "fbs_cfg must be dict, not OrderedDict"),
        (lambda d: d._setFastBeamGainForMode(RFMode.TX, b"tx_gain", config()), "key must be str, not bytes"),
        (lambda d: d._setFastBeamGainForMode(RFMode.TX, "tx_gain", OrderedDict(config())), "data must be dict, not OrderedDict"),
    ],
)
def test_the_import_steps_want_plain_kinds(ostra_beam_rig, call, message):
    rig = ostra_beam_rig()
    d = rig.device()
    rig.sim.received.clear()
    with pytest.raises(TypeError, match=message):
        call(d)
    assert rig.sim.lines() == []


def gated_subclass_device(rig):
    import orvanta.vyxdev.device as dev
    from orvanta.vyxdev.DevOstra import Ostra
    from sim.tcp_instrument import connect

    class Gated(Ostra):
        ran = 0

        @Ostra._check_FBS_support
        def readRF(self, twice=False):
            """Reads the RF frequency once fast beams are supported."""
            Gated.ran += 1
            return self.getRFFreq()

    return Gated("OS1-gated", rig.sim.host, dev.VYXDevType.DEV_OSTRA.value, connect(rig.sim, timeout=2))


@pytest.mark.parametrize("versions, code, sent, ran", [
    ({}, RetCode.OK, ["GET_FPGA_VER", "GET_RF_FREQ"], 1),
    ({"fw_version": "1.0.0.1"}, RetCode.ERROR_FW_NOT_SUPPORT, [], 0),
    ({"fpga_version": "0.2.4.3"}, RetCode.ERROR_FW_NOT_SUPPORT, ["GET_FPGA_VER"], 0),
])
def test_a_subclass_gates_its_own_operation(ostra_beam_rig, versions, code, sent, ran):
    import inspect

    rig = ostra_beam_rig(**versions)
    d = gated_subclass_device(rig)
    rig.sim.received.clear()
    assert d.readRF(twice=True).RetCode is code
    assert rig.sim.lines() == sent and type(d).ran == ran
    assert (type(d).readRF.__name__, type(d).readRF.__doc__) == ("readRF", "Reads the RF frequency once fast beams are supported.")
    assert list(inspect.signature(type(d).readRF).parameters) == ["self", "twice"]
