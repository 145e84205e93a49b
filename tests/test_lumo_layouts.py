"""Lumo layouts that do not hold together or are too large, as a model class
or a script may set them: every operation answers a clear error (its own
failure code, or the exception the host would raise) and sends nothing it
cannot build, instead of reading or writing beyond its lists.

The devices come up as the four-board chain model of the steering tables
(ChainLumo: four boards of one IC on one chain, lines listing IC 3 first),
and the layout is changed afterwards.
"""

import logging

import pytest

from orvanta.VYXPublic import RetCode, RFMode
from orvanta.vyxdev.DevLumo import _ICMode

HUGE = 2**40


@pytest.fixture
def rig(steered_lumo):
    """The chain model on the steering tables, kit K1 chosen, RF mode TX, its
    beam table loaded; the simulator's record cleared."""
    r = steered_lumo("ChainLumo", 4)
    assert r.svc._loadBeamPatternTable(r.sn).RetCode is RetCode.OK
    r.sim.received.clear()
    return r


def store_channel_beam(r, db=-6.0, common=None, beam_id=1):
    """A per-channel beam of the four boards as TX beam `beam_id`, installed unchecked."""
    store = r.device._beam_mgt
    table = store._getBatchBeamPattern().RetData
    boards = {
        f"board_{b}": {"common_db": common, **{f"channel_{c}": {"sw": 0, "db": db, "deg": 0} for c in range(1, 5)}}
        for b in range(1, 5)
    }
    table["TX"][str(beam_id)] = {"beam_description": "", "beam_type": 1, "channel_config": boards}
    assert store._setBatchBeamPattern(table, 12, None).RetCode is RetCode.OK


def set_layout(d, **layout):
    for name, value in layout.items():
        setattr(d, f"_{name}", value)


# ---- an empty configuration list -------------------------------------------------------------


@pytest.mark.parametrize("through", ["device", "service"])
def test_an_empty_configuration_list_is_refused_before_anything_is_sent(rig, through):
    d = rig.device
    mirror = d._dev_config
    if through == "device":
        ret = d._setDeviceControl(_ICMode.TX, 0, [])
    else:
        ret = rig.svc._setDeviceControl(rig.sn, _ICMode.TX, 0, [])
    assert ret.RetCode is RetCode.ERROR_BF_BEAM
    assert rig.sim.lines() == []
    assert d._dev_config == mirror


# ---- layouts that disagree with themselves ---------------------------------------------------


@pytest.mark.parametrize(
    "chains, lines",
    [([], []), ([0], ["BEAM_PATTERN_STORE_TDBS_ 1,0,0", "BEAM_PATTERN_STORE_FBS_ 1,0,0"])],
)
def test_a_sync_on_a_chain_map_without_ics_answers_as_the_tree_form_does(rig, chains, lines):
    # The flat form of a per-channel beam has no place for a board that the
    # chain map does not hold: the group goes the general way (taken when
    # debug lines are wanted), which converts no IC and sends each chain's
    # lines without any.
    store_channel_beam(rig)
    rig.device._chain_ic_map = chains
    logger = logging.getLogger(f"Dev.{rig.sn}")
    answers = []
    for level in (logging.NOTSET, logging.DEBUG):
        rig.sim.received.clear()
        logger.setLevel(level)
        try:
            ret = rig.device._syncBeamPatternTable(RFMode.TX, 1, 1)
        finally:
            logger.setLevel(logging.NOTSET)
        answers.append((ret.RetCode, ret.RetMsg, rig.sim.lines()))
    assert answers[0] == answers[1] == (RetCode.OK, None, lines)


@pytest.mark.parametrize(
    "layout, given, needed",
    [
        (dict(num_board=1), 4, 16),  # the chain map holds four ICs, the board count one
        (dict(num_board=2, chain_ic_map=[2, 3]), 8, 20),
    ],
)
def test_every_channel_form_asks_for_what_the_chain_map_takes(rig, layout, given, needed):
    d = rig.device
    set_layout(d, **layout)
    before = d._ui_config
    gains, phases = [-6.0] * given, [0] * given
    ret = d.setChannelGainPhase(0, gains, phases)
    assert (ret.RetCode, ret.RetMsg) == (
        RetCode.ERROR_INVALID_PARAMETER,
        f"gain_db and phase_deg need {needed} values, not {given} and {given}",
    )
    assert (gains, phases) == ([-6.0] * given, [0] * given)
    assert d._ui_config == before
    assert rig.sim.lines() == []


# ---- layouts too large to serve --------------------------------------------------------------

LARGE = {
    "chain map": dict(chain_ic_map=[HUGE]),
    "boards": dict(num_board=HUGE, chain_ic_map=[4]),
    "channels": dict(num_channel_per_ic=2**62),
    "product past 64 bits": dict(num_board=2**31, num_ic_per_board=2**31, num_channel_per_ic=2**31),
    "chain map past 64 bits": dict(chain_ic_map=[2**62, 2**62, 2**62]),
}

OPERATIONS = {
    "engine": (lambda d: d._setDeviceControl(_ICMode.TX), RetCode.ERROR_BF_BEAM),
    "every channel": (lambda d: d.setChannelGainPhase(0, [], []), RetCode.ERROR_INVALID_PARAMETER),
    "one channel": (lambda d: d.setChannelGainPhase(5, -6.0, 0), RetCode.ERROR_INVALID_PARAMETER),
    "every board": (lambda d: d.setIcChannelGain(0, []), RetCode.ERROR_BF_GAIN),
    "phase matrix": (lambda d: d._convertAngleToPhaseMatrix(30, 0), RetCode.ERROR_BF_PHASE),
    "beam group": (lambda d: d._syncBeamPatternTable(RFMode.TX, 1, 2), RetCode.ERROR_BF_BEAM),
    "bring-up": (lambda d: d._instanceInit(), RetCode.ERROR_DEV_NOT_INIT),
    "kit table": (lambda d: d._loadAAKitTable(True), RetCode.ERROR_BF_AAKIT),
}


@pytest.mark.parametrize("operation", OPERATIONS)
@pytest.mark.parametrize("layout", LARGE)
def test_a_layout_too_large_is_refused_before_anything_is_made_or_sent(rig, layout, operation):
    d = rig.device
    set_layout(d, **LARGE[layout])
    call, code = OPERATIONS[operation]
    ret = call(d)
    assert ret.RetCode is code
    assert ret.RetMsg.startswith("The layout is too large: ")
    assert rig.sim.lines() == []


def test_a_new_beam_table_store_is_not_made_for_a_layout_too_large(rig):
    d = rig.device
    d._beam_mgt = None
    d._num_board = HUGE
    ret = d._loadBeamPatternTable()
    assert ret.RetCode is RetCode.ERROR_BF_BEAM_FILE
    assert ret.RetMsg.startswith("The layout is too large: ")
    assert d._beam_mgt is None


def test_a_default_temperature_configuration_is_not_built_for_a_layout_too_large(rig):
    d = rig.device
    d._chain_ic_map = [HUGE]
    before = d._TC_config_defalut
    with pytest.raises(ValueError, match="The layout is too large"):
        d._constructDefaultTC([8, 6, 2, 11])
    assert d._TC_config_defalut == before


@pytest.mark.parametrize(
    "layout, call",
    [
        (dict(num_board=2**62), lambda d: d.getChannelCount()),
        (dict(num_ic_per_board=2**62), lambda d: d.getChannelCount(inBoard=True)),
        (dict(num_board=2**62), lambda d: d.setChannelPhaseStep(1, 3)),
    ],
)
def test_counts_past_64_bits_raise_overflow_error(rig, layout, call):
    set_layout(rig.device, **layout)
    with pytest.raises(OverflowError):
        call(rig.device)
    assert rig.sim.lines() == []


def test_a_raw_write_on_a_chain_map_past_64_bits_stops_at_the_ic_order(rig):
    # The chain map's sum passes 64 bits: the first board still lies on
    # chain 0, whose line needs more ICs than the order lists.
    rig.device._chain_ic_map = [2**62, 2**62, 2**62]
    with pytest.raises(IndexError):
        rig.device.setChannelPhaseStep(1, 3)
    assert rig.sim.lines() == []


# ---- gains past 64 bits ------------------------------------------------------------------------


@pytest.mark.parametrize(
    "db, common, window",
    [
        (2**63 - 1, 1, "{99.0 ~ 9223372036854775808.0}"),
        (-(2**63), -1, "{-9223372036854775808.0 ~ -99.0}"),
        (2**62, 2**62, "{99.0 ~ 9223372036854775808.0}"),
    ],
)
def test_a_stored_gain_plus_its_common_gain_goes_on_past_64_bits(rig, caplog, db, common, window):
    # The sum is the host's: no wrap into the other sign (the gain window
    # starts at 99 / -99). No COM step covers such a gain, so the group is
    # refused before its lines are sent.
    store_channel_beam(rig, db, common)
    caplog.set_level(logging.DEBUG, logger=f"Dev.{rig.sn}")
    ret = rig.svc._syncBeamPatternTable(rig.sn, RFMode.TX, 1, 1)
    assert ret.RetCode is RetCode.ERROR_BF_BEAM
    assert ret.RetMsg.endswith("Failed to find matched COMSTEPDR in cali table")
    windows = [r.getMessage() for r in caplog.records if "finding COMSTEPDR range" in r.getMessage()]
    assert windows and windows[0].endswith(window)
    assert rig.sim.lines() == []
