"""What a beam-table sync writes at DEBUG beside what it writes at INFO.

Every level converts a group the same (flat) way; at DEBUG the sync adds the
lines a tree of each beam used to write: per channel of a per-channel beam,
the gain and phase the table stores, and per IC of each configuration the
calibration store's key and fetched lines of its step look-up (the store's
own getComData, asked the same, is the reference for the latter), each gain
shown as it was given; per configuration, the store's note of where its
board offsets came from (read once a sync, then its cache). At INFO none of
them is written. Rig: four boards of one IC on one chain (ChainLumo)
on the steering tables.
"""

import ast
import logging
import re

import pytest

from orvanta.VYXPublic import RetCode, RFMode
from test_lumo_beam_steering import angle_beam, load_with_beams, second_com_step_with_gaps
from test_lumo_beam_steering import chain_channel_beam as per_channel

STORE = re.compile(
    r"\[SN1\] Store Channel GainPhase into beam config\['(TX|RX)'\]\['GAIN'/'PHASE'\]\[(\d+)\]\[(\d+)\]\[(\d+)\] = (.*)$"
)
KEY = re.compile(r"\[ComData\] key: (\w+), (\d+)/(\d+)/(\[.*\]) gain/phase: (\[.*\])/(\[.*\]) with com list: (.*)$")


@pytest.fixture
def rig(steered_lumo):
    """rig(beams, prepare=None): the chain model with `beams` in its beam
    table (load_with_beams), `prepare(r)` run first."""

    def make(beams, prepare=None):
        r = steered_lumo("ChainLumo", 4)
        if prepare:
            prepare(r)
        load_with_beams(r, beams)
        r.sim.received.clear()
        return r

    return make


def at_debug(caplog, run, loggers=("Dev.SN1", "CaliTbl")):
    """run() with `loggers` taking DEBUG; its result and the records made."""
    caplog.set_level(logging.INFO)
    for name in loggers:
        caplog.set_level(logging.DEBUG, logger=name)
    caplog.clear()
    try:
        return run(), list(caplog.records)
    finally:
        for name in loggers:
            logging.getLogger(name).setLevel(logging.NOTSET)


def messages(records, name, level=logging.DEBUG):
    return [x.getMessage() for x in records if x.name == name and x.levelno == level]


def store_lines(records):
    return [m for m in messages(records, "Dev.SN1") if STORE.match(m)]


# ---- the stored gain and phase of each channel -----------------------------------------------


@pytest.mark.parametrize(
    "beam, shown, read",
    [
        # the channel's own gain, its board's common gain not added; phases cut toward zero
        (per_channel(-8.5, lambda b, c: (c % 2, 2.5 - (b + c) % 3, 45 * c + 2.5)),
         lambda b, c: f"{2.5 - (b + c) % 3:.6f}/{int(45 * c + 2.5)}", 16),
        (per_channel(None, lambda b, c: (0, "-6.0", "90")), lambda b, c: "-6.000000/90", 16),
        (per_channel(-8.0, lambda b, c: (True, b % 3, -10.7 * c)), lambda b, c: f"{b % 3:.6f}/{int(-10.7 * c)}", 16),
        # a bad value on board 3's channel 2: the channels read before it keep their lines
        (per_channel(-8.0, lambda b, c: (0, 2.0, "north" if (b, c) == (3, 2) else 5 * b)),
         lambda b, c: f"2.000000/{5 * b}", 9),
    ],
    ids=["common gain and halves", "numbers as text", "negative phases", "a bad value later in the beam"],
)
def test_a_group_writes_each_channel_it_reads_in_board_and_channel_order(rig, caplog, beam, shown, read):
    r = rig({"TX": {"5": beam}})
    places = [(b, c, r.svc._convertChainICCh(r.sn, c, b)) for b in range(1, 5) for c in range(1, 5)]
    ret, records = at_debug(caplog, lambda: r.svc._syncBeamPatternTable(r.sn, RFMode.TX, 5, 1))
    assert ret.RetCode is (RetCode.OK if read == 16 else RetCode.ERROR_BF_BEAM_FILE), ret.RetMsg
    expected = [
        f"[SN1] Store Channel GainPhase into beam config['TX']['GAIN'/'PHASE'][{chain}][{ic}][{ch}] = {shown(b, c)}"
        for b, c, (chain, ic, ch) in places[:read]
    ]
    assert store_lines(records) == expected
    # Each channel is placed, then its values written, as a tree of the beam was filled.
    debug = messages(records, "Dev.SN1")
    placed = [m for m in debug if "BoardCh->ChainICCh" in m or STORE.match(m)]
    assert placed[1::2] == expected
    assert [m.split(" -> ")[0] for m in placed[0::2]][:read] == [
        f"[SN1] BoardCh->ChainICCh: board:{b}, ch:{c}" for b, c, _ in places[:read]
    ]


def test_a_whole_sync_writes_every_per_channel_beam_and_nothing_at_info(rig, caplog):
    mixed = {
        "TX": {"3": angle_beam(-7.0, 30, 90), "4": angle_beam(-6, -20.5, 200),
               "9": per_channel(None, lambda b, c: (c % 2, -6 - (b + c) % 3, 45 * c + 2.5))},
        "RX": {"64": angle_beam(-8.0, 45, 30), "1": per_channel(-10.0, lambda b, c: (0, 2.0, -10))},
    }
    r = rig(mixed)
    sync = lambda: r.svc._loadBeamPatternTable(r.sn, syncToDev=True)  # noqa: E731
    ret, records = at_debug(caplog, sync)
    assert ret.RetCode is RetCode.OK, ret.RetMsg
    sent = r.sim.lines()
    lines = store_lines(records)
    # 64 beams a mode, three of them steered by angle, 16 channels each; the
    # unset beams are read once and their lines handed on for each.
    assert len(lines) == (128 - 3) * 16
    assert [STORE.match(m).group(1) for m in lines] == ["TX"] * 62 * 16 + ["RX"] * 63 * 16
    tx9 = lines[6 * 16:7 * 16]  # beams 1, 2, 5-8 before it are unset
    assert tx9[4].endswith(f"= {-6 - (2 + 1) % 3:.6f}/47")
    assert lines[:16] == lines[16:32]
    assert all(m.endswith("= 2.000000/0") for m in lines[:16])
    cali = messages(records, "CaliTbl")
    keys = sum(m.startswith("[ComData] key: ") for m in cali)
    assert keys == sum(m.startswith("[ComData] Fetched from BOARD_") for m in cali) > 0

    caplog.clear()
    r.sim.received.clear()
    for name in ("Dev.SN1", "CaliTbl"):
        logging.getLogger(name).setLevel(logging.INFO)
    try:
        assert sync().RetCode is RetCode.OK
    finally:
        for name in ("Dev.SN1", "CaliTbl"):
            logging.getLogger(name).setLevel(logging.NOTSET)
    info = [x.getMessage() for x in caplog.records]
    assert info and not [m for m in info if "Store Channel" in m or "[ComData]" in m]
    assert r.sim.lines() == sent


# ---- the calibration store's step look-up --------------------------------------------------


def com_data_lines(records):
    """The store's lines of its step look-ups (the store writes others between them)."""
    cali = [x.getMessage() for x in records if x.name == "CaliTbl"]
    return [m for m in cali if m.startswith("[ComData]") or "Can not find the ComData" in m]


def look_ups(cali):
    """The store's lines split per look-up (a run of ICs from 0), each with
    the arguments its key lines show."""
    calls = []
    for m in cali:
        key = KEY.match(m)
        if key and key.group(2) == "0":
            mode, _, chip, channels = key.groups()[:4]
            calls.append({"lines": [], "mode": mode, "chip": int(chip), "channels": ast.literal_eval(channels),
                          "gains": [], "phases": [], "coms": []})
        if not calls:
            continue
        call = calls[-1]
        call["lines"].append(m)
        if key:
            for name, text in zip(("gains", "phases", "coms"), key.groups()[4:]):
                call[name].append(ast.literal_eval(text))
    return calls


@pytest.mark.parametrize(
    "beams, prepare, group, first_key",
    [
        ({}, None, (RFMode.TX, 1, 2),
         "[ComData] key: TX, 0/1/[1, 2, 3, 4] gain/phase: [-6.0, -6.0, -6.0, -6.0]/[0, 0, 0, 0] with com list: ['COM_1']"),
        ({"RX": {"3": per_channel(-10.0, lambda b, c: (0, 3.0 - b, 10 * c))}}, None, (RFMode.RX, 3, 1),
         "[ComData] key: RX, 0/1/[1, 2, 3, 4] gain/phase: [-8.0, -8.0, -8.0, -8.0]/[10, 20, 30, 40] "
         "with com list: ['COM_1']"),
        ({"TX": {"3": angle_beam(-7.0, 30, 90)}}, None, (RFMode.TX, 3, 1), None),
        ({"TX": {"7": angle_beam(-6.5)}}, None, (RFMode.TX, 7, 1), None),  # a gain without an entry
        ({}, second_com_step_with_gaps, (RFMode.TX, 1, 1), None),  # entries missing beside the chosen step
    ],
    ids=["defaults", "per-channel beam", "angle beam", "no calibration entry",
         "entries missing beside the chosen step"],
)
def test_the_step_look_up_writes_what_the_store_writes_for_the_same_look_up(rig, caplog, beams, prepare, group,
                                                                             first_key):
    r = rig(beams, prepare)
    _, records = at_debug(caplog, lambda: r.svc._syncBeamPatternTable(r.sn, *group))
    synced = look_ups(com_data_lines(records))
    assert synced
    if first_key:
        assert synced[0]["lines"][0] == first_key
    store = r.device._cali_mgt
    for call in synced:
        boards = len(call["gains"])
        assert boards == 4
        # A key line before each IC's look-ups, a fetched line after them.
        shapes = [m.split(":")[0] for m in call["lines"] if m.startswith(("[ComData] key:", "[ComData] Fetched"))]
        assert shapes == [
            part for ic in range(1, 5) for part in ("[ComData] key", f"[ComData] Fetched from BOARD_{ic}")
        ]
        args = (call["mode"], boards, call["chip"], call["channels"], call["gains"], call["phases"], call["coms"])
        _, asked = at_debug(caplog, lambda: store._getComData(*args), ("CaliTbl",))
        assert call["lines"] == com_data_lines(asked)


# ---- the gains of a look-up as the caller gave them ------------------------------------------


def ic_gains(r, given):
    """The text a key line shows for each IC of a configuration whose gain
    on board b, channel c is given(b, c): Python's own text of those values."""
    per_ic = {}
    for b in range(1, 5):
        for c in range(1, 5):
            _, ic, ch = r.svc._convertChainICCh(r.sn, c, b)
            per_ic.setdefault(ic, {})[ch] = given(b, c)
    return [str([per_ic[ic][ch] for ch in sorted(per_ic[ic])]) for ic in sorted(per_ic)]


# Beams 1 and 2 at -6.0 dB, 3 and 4 at -6 dB: the first group is kept for the
# sync, the next asks the same numbers given as integers.
TWO_FORMS = {"TX": {str(n): per_channel(None, lambda b, c, db=(-6.0 if n < 3 else -6): (0, db, 0))
                    for n in (1, 2, 3, 4)}}


@pytest.mark.parametrize(
    "beams, act, given",
    [
        ({"TX": {"3": angle_beam(-6, 30, 90)}}, lambda r: r.svc._syncBeamPatternTable(r.sn, RFMode.TX, 3, 1),
         [lambda b, c: -6]),
        ({"TX": {"3": angle_beam(-7.0, 30, 90)}}, lambda r: r.svc._syncBeamPatternTable(r.sn, RFMode.TX, 3, 1),
         [lambda b, c: -7.0]),
        ({"TX": {"5": per_channel(None, lambda b, c: (0, -6 - (b + c) % 3, 45 * c))}},
         lambda r: r.svc._syncBeamPatternTable(r.sn, RFMode.TX, 5, 1), [lambda b, c: -6 - (b + c) % 3]),
        ({"TX": {"5": per_channel(-8, lambda b, c: (0, 2, 10 * c))}},
         lambda r: r.svc._syncBeamPatternTable(r.sn, RFMode.TX, 5, 1), [lambda b, c: -6]),
        ({"TX": {"5": per_channel(-8.0, lambda b, c: (0, 2, 10 * c))}},
         lambda r: r.svc._syncBeamPatternTable(r.sn, RFMode.TX, 5, 1), [lambda b, c: -6.0]),
        ({"TX": {"5": per_channel(None, lambda b, c: (0, "-6" if c % 2 else "-7.0", "90"))}},
         lambda r: r.svc._syncBeamPatternTable(r.sn, RFMode.TX, 5, 1), [lambda b, c: -6 if c % 2 else -7.0]),
        (TWO_FORMS, lambda r: r.svc._loadBeamPatternTable(r.sn, syncToDev=True),
         [lambda b, c: -6.0] * 2 + [lambda b, c: -6] * 2),
        ({}, lambda r: r.svc.setBeamAngle(r.sn, -6, 30, 90), [lambda b, c: -6]),
        ({}, lambda r: r.svc.setBeamAngle(r.sn, -7.0, 30, 90), [lambda b, c: -7.0]),
    ],
    ids=["angle beam, integer gain", "angle beam, real gain", "integer channel gains",
         "integer common and channel gains", "real common gain", "numbers as text",
         "a kept group's gains asked again as integers", "steering, integer gain", "steering, real gain"],
)
def test_the_step_look_up_shows_each_gain_as_it_was_given(rig, caplog, beams, act, given):
    r = rig(beams)
    ret, records = at_debug(caplog, lambda: act(r))
    assert ret.RetCode is RetCode.OK, ret.RetMsg
    # one look-up per configuration, in the order they were converted
    calls = look_ups(com_data_lines(records))
    assert len(calls) >= len(given)
    for call, expected in zip(calls, given):
        shown = [KEY.match(m).group(5) for m in call["lines"] if KEY.match(m)]
        assert shown == ic_gains(r, expected)


# ---- the board offsets of a whole sync ----------------------------------------------------------


def offset_notes(records):
    """Per configuration converted, in order, how its board offsets were had:
    "read" (the store's lines of each board read) or the store's cache note."""
    notes = []
    for x in records:
        m = x.getMessage()
        if x.name == "CaliTbl" and m.startswith("OFFSET_"):
            if not notes or notes[-1] != "read":
                notes.append("read")
        elif x.name == "CaliTbl" and m.endswith("Offset from cache"):
            notes.append(m)
        elif x.name == "Dev.SN1" and re.search(r"-cfg\d+: (TX|RX) 0/0, finding COMSTEPDR", m):
            notes.append("converted")
    return notes


CACHED_TX, CACHED_RX = "Fetch TX Offset from cache", "Fetch RX Offset from cache"


@pytest.mark.parametrize(
    "beams, synced_before, first",
    [
        ({}, False, "read"),
        ({"TX": {"3": angle_beam(-7.0, 30, 90), "9": per_channel(None, lambda b, c: (0, -6, 10 * c))}}, False, "read"),
        ({}, True, CACHED_TX),
    ],
    ids=["unset beams", "beams between unset ones", "offsets cached before the sync"],
)
def test_each_configuration_of_a_sync_has_its_board_offsets_once_from_the_cache_after_the_first_read(
        rig, caplog, beams, synced_before, first):
    r = rig(beams)
    sync = lambda: r.svc._loadBeamPatternTable(r.sn, syncToDev=True)  # noqa: E731
    if synced_before:
        assert sync().RetCode is RetCode.OK
    ret, records = at_debug(caplog, sync)
    assert ret.RetCode is RetCode.OK, ret.RetMsg
    # 64 beams a mode in groups of two; a configuration's offsets come before its conversion
    assert offset_notes(records) == [first, "converted"] + [CACHED_TX, "converted"] * 63 + [
        CACHED_RX, "converted"] * 64


# ---- one way at every level ---------------------------------------------------------------------


def no_ics_on_a_board(r):
    # No channel of a stored beam can be placed on a chain.
    r.device._num_ic_per_board = 0


def ui_held_as_trees(r):
    # A gain given as text: _ui_config cannot be held flat, each beam is read into a tree.
    ui = r.device._ui_config
    ui["TX"]["GAIN"][0][0][0] = "-6"
    r.device._ui_config = ui


BAD_LATER = per_channel(-8.0, lambda b, c: (0, 2.0, "north" if (b, c) == (3, 2) else 5 * b))
READABLE = per_channel(-8.0, lambda b, c: (0, 2.0, 5 * b))


@pytest.mark.parametrize("form", [None, ui_held_as_trees], ids=["flat", "trees"])
@pytest.mark.parametrize(
    "beam, layout, code",
    [
        # every channel is placed before its values are read: the first one fails
        (BAD_LATER, no_ics_on_a_board, RetCode.ERROR),
        (READABLE, no_ics_on_a_board, RetCode.ERROR),
        (BAD_LATER, None, RetCode.ERROR_BF_BEAM_FILE),
    ],
    ids=["unplaceable channels, a bad value later", "unplaceable channels", "a bad value later"],
)
def test_a_group_read_ends_the_same_at_debug_and_at_info(rig, caplog, form, beam, layout, code):
    def prepare(r):
        for change in (form, layout):
            if change:
                change(r)

    r = rig({"TX": {"5": beam}}, prepare)

    def run(loggers):
        r.sim.received.clear()
        ret, records = at_debug(caplog, lambda: r.svc._syncBeamPatternTable(r.sn, RFMode.TX, 5, 1), loggers)
        logged = [(x.name, x.levelno, x.getMessage(), x.exc_info and type(x.exc_info[1]).__name__)
                  for x in records if x.levelno >= logging.INFO]
        return (ret.RetCode, ret.RetMsg), r.sim.lines(), logged, [x for x in records if x.levelno < logging.INFO]

    *info, quiet = run(())
    *debug, added = run(("Dev.SN1", "CaliTbl"))
    assert debug == info
    assert info[0][0] is code, info[0]
    assert added and not quiet
