"""The calibration store's queries that feed the gain and phase engine:
the common-step search, the temperature-compensation values, the step data
of the candidate COM steps and the board phase offsets, from a table file,
from the built-in table and from the table database."""

import logging

import pytest

from orvanta.VYXPublic import RetCode
from orvanta.vyxdev.VYXTableManager import CalibrationTableManager, vorn_cali
from sim.calibration_files import cali_log, files, ok  # noqa: F401 (fixtures)
from sim.emptying import emptied_while_read


def debug_lines(caplog):
    return [r.getMessage() for r in caplog.records if r.name == "CaliTbl" and r.levelno == logging.DEBUG]


# Common steps of board 1, TX, as (number, highest gain, lowest gain), in
# table order (not sorted by number or gain).
STEPS = [(3, "5", "3"), (1, "6", "2"), (2, "4.5", "3"), (4, "9", "5.5"), (5, "-1", "-4")]


def table(boards=1, steps=STEPS, tc=("8", "3", "2", "11")):
    rows = ["VER,2.0.0", "SN,S1", "FCENTER,28"]
    for b in range(1, boards + 1):
        for m in ("TX", "RX"):
            rows.append(f"COMDR,{m},c,{b},c,-6,10")
        rows.append(f"TC,c,{b},c," + ",".join(f"{v}{b}" if b > 1 else v for v in tc))
        for n, hi, lo in steps:
            rows.append(f"COMSTEPDR,TX,c,{b},c,c,{n},c,{hi},c,{lo}")
        rows.append(f"COMSTEPDR,RX,c,{b},c,c,9,c,20,c,-20")
    return "\n".join(rows + ["END"]) + "\n"


def loaded(files, text, layout=(1, 1, 4)):
    (files / "S1_28GHz.csv").write_text(text)
    store = CalibrationTableManager("S1", 28, lambda: layout)
    assert store.parse(28).RetCode == 0
    return store


# ---- common-step search ----------------------------------------------------------------


@pytest.mark.parametrize(
    "window, found",
    [
        ((3.0, 5.0), ["COM_3", "COM_1"]),  # bounds equal to the window qualify; table order
        ((3, 4.5), ["COM_3", "COM_1", "COM_2"]),
        ((5.5, 5.5), ["COM_1", "COM_4"]),  # a single gain
        ((5.0, 5.0), ["COM_3", "COM_1"]),
        ((2.0, 9.0), []),  # partly covered by every step: none
        ((-3.0, 5.0), []),
        ((-4.0, -1.0), ["COM_5"]),
        ((10.0, 11.0), []),
    ],
)
def test_search_finds_the_steps_holding_the_whole_window(files, cali_log, window, found):
    store = loaded(files, table())
    assert store._searchComStepDR(1, "TX", *window) == found
    assert debug_lines(cali_log)[-1] == f"Search COMSTEPDR -> COM list: {found}"


def test_search_reads_the_board_and_mode_asked(files):
    store = loaded(files, table(boards=2, steps=[(7, "8", "1")]), layout=(2, 1, 4))
    assert store._searchComStepDR(2, "TX", 2.0, 3.0) == ["COM_7"]
    assert store._searchComStepDR(2, "RX", 2.0, 3.0) == ["COM_9"]
    for board, mode, error in [(3, "TX", KeyError), (0, "TX", KeyError), (1, "STANDBY", KeyError)]:
        with pytest.raises(error):
            store._searchComStepDR(board, mode, 2.0, 3.0)


def test_search_refuses_unreadable_bounds(files):
    store = loaded(files, table(steps=[(1, "6", "x")]))
    with pytest.raises(ValueError, match="could not convert string to float: 'x'"):
        store._searchComStepDR(1, "TX", 2.0, 3.0)


def test_search_in_web_mode_reads_the_range_cache(files, table_db, cali_log):
    def ranges(body):
        board = int(body["category"].split("_")[1])
        mode = body["query"][0].split(".")[0]
        steps = {"COM_1": [board + 1, board], "COM_2": [9, -9]} if mode == "TX" else {"COM_4": [50, 40]}
        return ok({f"{mode}.COMDR": [0, 1], f"{mode}.ELEDR": [2], f"{mode}.COMSTEPDR": steps})

    table_db.answer("calibration", "getData", ranges)
    store = CalibrationTableManager("S1", 28, lambda: (2, 1, 4), is_web_mode=True)
    assert store._searchComStepDR(1, "TX", 1.0, 2.0) == ["COM_1", "COM_2"]
    assert store._searchComStepDR(2, "TX", 1.0, 2.0) == ["COM_2"]
    assert store._searchComStepDR(2, "TX", 2.0, 3.0) == ["COM_1", "COM_2"]
    assert store._searchComStepDR(1, "RX", 45.0, 45.0) == ["COM_4"]
    assert len(table_db.requests) == 4  # the cache, filled once: 2 modes x 2 boards
    assert "Fetch COMSTEPDR from cache" in debug_lines(cali_log)
    # Board 0 must not wrap round to the last board's steps.
    for board, mode in [(0, "TX"), (3, "TX"), (1, "STANDBY")]:
        with pytest.raises((IndexError, ValueError)):
            store._searchComStepDR(board, mode, 1.0, 2.0)
    assert len(table_db.requests) == 4


def test_search_in_web_mode_lets_database_failures_through(files, table_db):
    from sim.table_db import HTTP_ERROR
    from orvanta.vyxdev.VYXTableManager import VYXTableDBError

    table_db.answer("calibration", "getData", HTTP_ERROR)
    store = CalibrationTableManager("S1", 28, lambda: (1, 1, 4), is_web_mode=True)
    with pytest.raises(VYXTableDBError):
        store._searchComStepDR(1, "TX", 1.0, 2.0)


# ---- temperature compensation -----------------------------------------------------------


@pytest.mark.parametrize("layout, entries", [
    ((1, 1, 4), [[8, 3, 2, 11]]),
    ((4, 1, 4), [[8, 3, 2, 11], [82, 32, 22, 112], [83, 33, 23, 113], [84, 34, 24, 114]]),
    ((2, 2, 4), [[8, 3, 2, 11], [82, 32, 22, 112], [83, 33, 23, 113], [84, 34, 24, 114]]),
])
def test_tc_gives_one_chain_of_integers_per_board_position(files, layout, entries):
    store = loaded(files, table(boards=4), layout=layout)
    assert store._getTC() == [entries]


def test_tc_converts_each_mode_in_list_order(files):
    store = loaded(files, table(tc=("8", "", "-2", "11")))
    with pytest.raises(ValueError, match="invalid literal for int"):
        store._getTC()
    store = loaded(files, table(tc=("x", "1", "2", "3")))
    with pytest.raises(ValueError, match="'x'"):
        store._getTC()
    with pytest.raises(KeyError, match="BOARD_2"):
        loaded(files, table(), layout=(2, 1, 4))._getTC()


def test_tc_of_the_built_in_table_is_the_polarisations_as_held(files):
    store = CalibrationTableManager("S1", 28, lambda: (1, 1, 4), support_polar=True)
    tc = store._getTC()
    held = vorn_cali["BOARD_1"]["TC"]
    assert "TEMPADC" in held
    expected = [[held["HORIZON"], held["VERTICAL"]]]
    assert tc == [expected]
    tc[0][0][0].append(99)  # the caller's copy only
    assert store._getTC() == [expected]


def test_tc_in_web_mode_asks_per_board_and_mode(files, table_db):
    def tc(body):
        board = int(body["category"].split("_")[1])
        if body["query"] == ["TX.TC"]:
            return ok({"TX.TC": [board, "3"]})
        return ok({"RX.TC": [] if board == 2 else [7.9, -2]})

    table_db.answer("calibration", "getData", tc)
    (files / "S1_28GHz.csv").write_text(table())  # a file table would differ
    store = CalibrationTableManager("S1", 28, lambda: (2, 1, 4), is_web_mode=True)
    assert store._getTC() == [[[1, 3, 7, -2], [2, 3]]]
    sent = [(r.command, r.body["category"], r.body["query"]) for r in table_db.requests]
    assert sent == [("getData", f"BOARD_{b}", [f"{m}.TC"]) for b in (1, 2) for m in ("TX", "RX")]
    assert store._getTC() == [[[1, 3, 7, -2], [2, 3]]]
    assert len(table_db.requests) == 8  # nothing cached


def test_tc_in_web_mode_lets_database_failures_through(files, table_db):
    from orvanta.vyxdev.VYXTableManager import VYXTableDBError

    table_db.answer("calibration", "getData", {"code": 4, "message": "no TC"})
    store = CalibrationTableManager("S1", 28, lambda: (1, 1, 4), is_web_mode=True)
    with pytest.raises(VYXTableDBError) as e:
        store._getTC()
    assert (e.value.ret.RetCode, e.value.ret.RetMsg) == (RetCode.ERROR_DB_FEEDBACK, "no TC")


# ---- common-step gain and phase data ----------------------------------------------------

GAINS = [[3.5, -0.5, 2.25, 4], [1, 2, 3, 4]]
PHASES = [[90, 0, 45, 10], [0, 5, 0, 355]]


def entry(b, com, ch):
    return [b * 100 + com * 10 + ch, ch, 0.5 * ch, -0.25]


def data_table(boards=2, coms=(1, 2), skip=()):
    """Every board, COM step and channel holds the entry of the requested
    gain and phase, and of one other gain (which must never be chosen)."""
    rows = ["VER,2.0.0", "SN,S1", "FCENTER,28"]
    for b in range(1, boards + 1):
        rows += [f"COMDR,{m},c,{b},c,-6,10" for m in ("TX", "RX")]
        for com in coms:
            for ch in range(1, 5):
                g, p = GAINS[b - 1][ch - 1], PHASES[b - 1][ch - 1]
                for gain, values in [(g, entry(b, com, ch)), (g + 1, [0, 0, 9.0, 9.0])]:
                    if (b, com, ch) in skip and gain == g:
                        continue
                    gs, ps, gd, pd = values
                    rows.append(f"DATA,TX,c,{b},c,1,c,{ch},c,c,{gain},c,{p},c,{com},c,{gs},{ps},c,{gd},{pd}")
    return "\n".join(rows + ["END"]) + "\n"


def error_lines(caplog):
    return [r.getMessage() for r in caplog.records if r.name == "CaliTbl" and r.levelno == logging.ERROR]


def test_com_data_per_board_com_and_channel(files, cali_log):
    store = loaded(files, data_table(), layout=(2, 1, 4))
    got = store._getComData("TX", 2, 1, [1, 2, 3, 4], GAINS, PHASES, [["COM_1", "COM_2"], ["COM_2"]])
    assert got == [
        {"COM_1": [entry(1, 1, ch) for ch in (1, 2, 3, 4)], "COM_2": [entry(1, 2, ch) for ch in (1, 2, 3, 4)]},
        {"COM_2": [entry(2, 2, ch) for ch in (1, 2, 3, 4)]},
    ]
    debug = debug_lines(cali_log)
    assert "[ComData] key: TX, 0/1/[1, 2, 3, 4] gain/phase: [3.5, -0.5, 2.25, 4]/[90, 0, 45, 10] " \
           "with com list: ['COM_1', 'COM_2']" in debug
    assert any(m.startswith("[ComData] Fetched from BOARD_2: {'COM_2': [[221, 1, 0.5, -0.25]") for m in debug)
    # the channel order asked, a COM asked twice looked up once
    got = store._getComData("TX", 1, 1, [4, 1], GAINS, PHASES, [["COM_2", "COM_1", "COM_2"]])
    assert got == [{"COM_2": [entry(1, 2, 4), entry(1, 2, 1)], "COM_1": [entry(1, 1, 4), entry(1, 1, 1)]}]
    assert list(got[0]) == ["COM_2", "COM_1"]
    assert store._getComData("TX", 0, 1, [1], GAINS, PHASES, []) == []
    assert error_lines(cali_log) == []


def test_missing_entry_keeps_its_place(files, cali_log):
    store = loaded(files, data_table(skip={(1, 1, 2)}), layout=(2, 1, 4))
    got = store._getComData("TX", 2, 1, [1, 2, 3], GAINS, PHASES, [["COM_1", "COM_2"], ["COM_1"]])
    assert got[0]["COM_1"] == [entry(1, 1, 1), None, entry(1, 1, 3)]
    assert got[0]["COM_2"] == [entry(1, 2, ch) for ch in (1, 2, 3)]
    assert got[1] == {"COM_1": [entry(2, 1, ch) for ch in (1, 2, 3)]}
    assert error_lines(cali_log) == ["[COM_1] Can not find the ComData from key: 2_-5_0"]


@pytest.mark.parametrize("mode, chip, coms, gains, done", [
    ("TX", 1, [["COM_1"], ["COM_7"]], GAINS, 1),  # a COM the second board lacks
    ("TX", 2, [["COM_1"], ["COM_1"]], GAINS, 0),  # a chip the table lacks
    ("RX", 1, [["COM_1"], ["COM_1"]], GAINS, 0),  # no RX data
    ("TX", 1, [["COM_1"], ["COM_1"], ["COM_1"]], GAINS + [[1, 1, 1, 1]], 2),  # no BOARD_3
    ("TX", 1, [["COM_1"], ["COM_1"]], [GAINS[0], [1, 2]], 1),  # a channel beyond the gains
    ("TX", 1, [["COM_1"], ["COM_1"]], [GAINS[0], [1, "2", 3, 4]], 1),  # a gain that is no number
])
def test_failure_returns_the_boards_done(files, cali_log, mode, chip, coms, gains, done):
    store = loaded(files, data_table(), layout=(3, 1, 4))
    phases = PHASES + [[0, 0, 0, 0]]
    got = store._getComData(mode, len(coms), chip, [1, 2, 3, 4], gains, phases, coms)
    assert len(got) == done
    if done:
        assert got[0] == {"COM_1": [entry(1, 1, ch) for ch in (1, 2, 3, 4)]}
    assert "Exception to fetch ComData" in error_lines(cali_log)
    failure = [r for r in cali_log.records if r.getMessage() == "Exception to fetch ComData"][0]
    assert failure.exc_info is not None


@pytest.mark.parametrize("arg", ["channel", "gain", "phase", "com_list"])
def test_list_arguments_must_be_lists(files, arg):
    store = loaded(files, data_table())
    args = dict(rf_mode_str="TX", board=1, chip=1, channel=[1], gain=GAINS, phase=PHASES, com_list=[["COM_1"]])
    args[arg] = tuple(args[arg])
    with pytest.raises(TypeError, match=arg):
        store._getComData(**args)


def test_gain_keys_truncate_toward_zero(files):
    store = loaded(files, data_table(boards=1))
    got = store._getComData("TX", 1, 1, [1, 2, 3, 4], GAINS, PHASES, [["COM_1"]])
    # 3.5 -> 35, -0.5 -> -5, 2.25 -> 22, 4 -> 40: every channel found
    assert got == [{"COM_1": [entry(1, 1, ch) for ch in (1, 2, 3, 4)]}]
    assert store._getComData("TX", 1, 1, [1], [[3.59]], [[90]], [["COM_1"]]) == [{"COM_1": [entry(1, 1, 1)]}]
    assert store._getComData("TX", 1, 1, [1], [[3.49]], [[90]], [["COM_1"]]) == [{"COM_1": [None]}]


# ---- step data in web mode ----


def key_text(com, ch, gain, phase, mode="TX"):
    return f"{mode}.DATA_CHIP_1.COM_{com}.{ch}_{int(gain * 10)}_{phase}"


class StepDatabase:
    """Answers step-data queries from per-board maps of key text to entry."""

    def __init__(self, db, entries):
        self.entries = entries
        db.answer("calibration", "getData", lambda body: ok(self.one(body)))
        db.answer("calibration", "getMultiData",
                  lambda body: ok({q: self.one(b) for q, b in body.items()}))

    def one(self, body):
        board = self.entries.get(body["category"], {})
        return {k: board.get(k) for k in body["query"]}


def step_entries(boards):
    return {f"BOARD_{b}": {key_text(com, ch, GAINS[b % 2][ch - 1], PHASES[b % 2][ch - 1]): entry(b, com, ch)
                           for com in (1, 2, 3) for ch in (1, 2, 3, 4)} for b in range(1, boards + 1)}


def web_call(store, boards, coms, channel=(1, 2, 3, 4)):
    gains = [GAINS[b % 2] for b in range(1, boards + 1)]
    phases = [PHASES[b % 2] for b in range(1, boards + 1)]
    return store._getComData("TX", boards, 1, list(channel), gains, phases, coms)


def test_web_com_data_is_one_batch_per_call_and_cached(files, table_db, cali_log):
    StepDatabase(table_db, step_entries(4))
    store = CalibrationTableManager("S1", 28, lambda: (4, 1, 4), is_web_mode=True)
    coms = [["COM_1", "COM_2"], ["COM_2"], ["COM_3", "COM_1"], ["COM_1"]]
    expected = [{f"COM_{c[-1]}": [entry(b, int(c[-1]), ch) for ch in (1, 2, 3, 4)] for c in coms[b - 1]}
                for b in range(1, 5)]
    assert web_call(store, 4, coms) == expected
    assert table_db.commands() == [("calibration", "getMultiData")]
    batch = table_db.requests[0].body
    assert list(batch) == ["query-0", "query-1", "query-2", "query-3"]
    assert [b["category"] for b in batch.values()] == ["BOARD_1", "BOARD_2", "BOARD_3", "BOARD_4"]
    assert batch["query-2"]["query"][:2] == [key_text(3, 1, GAINS[1][0], PHASES[1][0]),
                                             key_text(3, 2, GAINS[1][1], PHASES[1][1])]
    # the same call again: no request, and nothing left queued for the next batch
    assert web_call(store, 4, coms) == expected
    assert "[ComData] Fetched from cache" in debug_lines(cali_log)
    assert len(table_db.requests) == 1
    assert web_call(store, 2, coms[:2]) == expected[:2]
    assert [len(r.body) for r in table_db.requests[1:]] == [2]
    # a new frequency asks again
    store.parse(27.5)
    assert web_call(store, 2, coms[:2]) == expected[:2]
    assert len(table_db.requests) == 3 and table_db.requests[2].body["query-0"]["frequency"] == 27.5
    assert store._getComData("TX", 0, 1, [1], [], [], []) == []
    assert len(table_db.requests) == 3


def test_web_answers_of_one_board(files, table_db, cali_log):
    entries = step_entries(1)
    first = key_text(1, 1, GAINS[1][0], PHASES[1][0])
    entries["BOARD_1"][first] = None  # a null the database holds stays in its place
    StepDatabase(table_db, entries)
    store = CalibrationTableManager("S1", 28, lambda: (1, 1, 4), is_web_mode=True)
    # a COM asked twice: its keys go twice, the answer's map holds them once
    assert web_call(store, 1, [["COM_1", "COM_1"]], channel=(1, 2)) == [{"COM_1": [None, entry(1, 1, 2)]}]
    assert len(table_db.requests[0].body["query"]) == 4
    # one key: the database answers with the bare entry
    for _ in range(2):
        assert web_call(store, 1, [["COM_2"]], channel=(3,)) == [{"COM_2": [entry(1, 2, 3)]}]
    assert [r.command for r in table_db.requests] == ["getData", "getData"]
    assert error_lines(cali_log) == []


def test_web_answer_runs_of_one_com_are_kept_together(files, table_db):
    k = lambda com, ch: key_text(com, ch, GAINS[1][ch - 1], PHASES[1][ch - 1])  # noqa: E731
    answer = {k(3, 1): [1], k(5, 1): [2], k(3, 2): [3]}
    table_db.answer("calibration", "getData", ok(answer))
    store = CalibrationTableManager("S1", 28, lambda: (1, 1, 4), is_web_mode=True)
    assert web_call(store, 1, [["COM_3", "COM_5"]], channel=(1, 2)) == [{"COM_3": [[1], [3]], "COM_5": [[2]]}]


@pytest.mark.parametrize("reply", ["http-error", {"code": 2, "message": "busy"}, {"code": 0, "data": 5},
                                   {"code": 0, "data": {"query-0": {"TX": 1}, "query-1": {"BAD": 1}}}])
def test_web_failure_returns_nothing_keeps_nothing_and_leaves_no_queue(files, table_db, cali_log, reply):
    table_db.answer("calibration", "getMultiData", reply)
    store = CalibrationTableManager("S1", 28, lambda: (2, 1, 4), is_web_mode=True)
    coms = [["COM_1"], ["COM_2"]]
    assert web_call(store, 2, coms) == []
    assert "Exception to fetch ComData" in error_lines(cali_log)
    StepDatabase(table_db, step_entries(2))
    got = web_call(store, 2, coms)
    assert [list(m) for m in got] == [["COM_1"], ["COM_2"]]
    assert [len(r.body) for r in table_db.requests] == [2, 2]


def test_web_failure_before_the_last_board_leaves_no_queue(files, table_db, cali_log):
    StepDatabase(table_db, step_entries(2))
    store = CalibrationTableManager("S1", 28, lambda: (2, 1, 4), is_web_mode=True)
    assert web_call(store, 2, [["COM_1"], "COM_2"]) == []  # the second board's list is no list
    assert table_db.requests == []
    assert len(web_call(store, 2, [["COM_1"], ["COM_2"]])) == 2
    assert [len(r.body) for r in table_db.requests] == [2]


# ---- board phase offsets ------------------------------------------------------------------


def offset_table(boards=2):
    rows = ["VER,2.0.0", "SN,S1", "FCENTER,28"]
    # one row per mode: every board's and IC's channels in turn
    rows.append("OFFSET_TX," + ",".join(str(10 * n) for n in range(1, 4 * 2 * boards + 1)))
    rows.append("OFFSET_RX," + ",".join(str(-n) for n in range(1, 4 * 2 * boards + 1)))
    for b in range(1, boards + 1):
        rows += [f"COMDR,{m},c,{b},c,-6,10" for m in ("TX", "RX")]
    return "\n".join(rows + ["END"]) + "\n"


def test_offsets_of_both_modes_are_read_once(files, cali_log):
    store = loaded(files, offset_table(), layout=(2, 2, 4))
    assert store._getBoardsOffset([1, 2], "RX") == [[-1, -2, -3, -4], [-9, -10, -11, -12]]
    assert [m for m in debug_lines(cali_log) if m.startswith("OFFSET_")] == [
        "OFFSET_TX: brd:1, offsets:[10, 20, 30, 40]", "OFFSET_TX: brd:2, offsets:[90, 100, 110, 120]",
        "OFFSET_RX: brd:1, offsets:[-1, -2, -3, -4]", "OFFSET_RX: brd:2, offsets:[-9, -10, -11, -12]"]
    got = store._getBoardsOffset([1, 2])
    assert got == [[10, 20, 30, 40], [90, 100, 110, 120]]
    assert debug_lines(cali_log)[-1] == "Fetch TX Offset from cache"
    got.append("changed")  # the caller's copy only
    # other boards or another chip are read for what they are
    assert store._getBoardsOffset([2], "TX", 2) == [[130, 140, 150, 160]]
    assert store._getBoardsOffset([1, 2]) == [[10, 20, 30, 40], [90, 100, 110, 120]]
    assert store._getBoardsOffset([]) == []
    with pytest.raises(KeyError, match="BOARD_3"):
        store._getBoardsOffset([3])


def test_boards_are_the_list_as_given_when_reading_it_empties_it(files):
    store = loaded(files, offset_table(), layout=(2, 2, 4))
    assert store._getBoardsOffset(emptied_while_read(2)) == [[10, 20, 30, 40], [90, 100, 110, 120]]
    with pytest.raises(KeyError, match="STANDBY"):
        store._getBoardsOffset([1, 2], "STANDBY")
    # a new table is read afresh
    (files / "S1_28GHz.csv").write_text(offset_table().replace("OFFSET_TX,10,", "OFFSET_TX,7,"))
    assert store.parse(28).RetCode == 0
    assert store._getBoardsOffset([1, 2])[0] == [7, 20, 30, 40]


def offsets_answer(body):
    def one(b):
        n = int(b["category"].split("_")[1])
        path = b["query"][0]
        sign = 1 if path.startswith("TX.") else -1
        return {path: {f"CHANNEL_{c}": sign * (10 * n + c) for c in (1, 2, 3, 4)}}

    if "query-0" in body:
        return ok({q: one(b) for q, b in body.items()})
    return ok(one(body))


def test_web_offsets_one_batch_per_mode(files, table_db, cali_log):
    table_db.answer("calibration", "getMultiData", offsets_answer)
    table_db.answer("calibration", "getData", offsets_answer)
    store = CalibrationTableManager("S1", 28, lambda: (3, 1, 4), is_web_mode=True)
    assert store._getBoardsOffset([1, 2, 3], "RX") == [[-11, -12, -13, -14], [-21, -22, -23, -24],
                                                       [-31, -32, -33, -34]]
    assert [r.command for r in table_db.requests] == ["getMultiData", "getMultiData"]
    tx, rx = (r.body for r in table_db.requests)
    assert list(tx) == ["query-0", "query-1", "query-2"]
    assert [(b["category"], b["query"]) for b in tx.values()] == [
        (f"BOARD_{n}", ["TX.OFFSET_CHIP_1"]) for n in (1, 2, 3)]
    assert rx["query-2"]["query"] == ["RX.OFFSET_CHIP_1"]
    assert "OFFSET_TX: brd:3, offsets:[31, 32, 33, 34]" in debug_lines(cali_log)
    assert store._getBoardsOffset([1, 2, 3], "TX")[2] == [31, 32, 33, 34]
    assert len(table_db.requests) == 2
    # one board: a plain request per mode
    assert store._getBoardsOffset([2], "TX") == [[21, 22, 23, 24]]
    assert [r.command for r in table_db.requests[2:]] == ["getData", "getData"]
    assert store._getBoardsOffset([]) == []
    assert len(table_db.requests) == 4


@pytest.mark.parametrize("reply, code, msg", [
    ("http-error", RetCode.ERROR_DB_SERVER, "DB server connection error"),
    ({"code": 5, "message": "no offsets"}, RetCode.ERROR_DB_FEEDBACK, "no offsets"),
])
def test_web_offsets_database_failure_keeps_nothing(files, table_db, cali_log, reply, code, msg):
    table_db.answer("calibration", "getMultiData", reply)
    store = CalibrationTableManager("S1", 28, lambda: (2, 1, 4), is_web_mode=True)
    r = store._getBoardsOffset([1, 2])
    assert (r.RetCode, r.RetMsg) == (code, msg)
    assert error_lines(cali_log) == [f"Exception: [RetType] {code.name}, {msg}"]
    table_db.answer("calibration", "getMultiData", offsets_answer)
    assert store._getBoardsOffset([1, 2]) == [[11, 12, 13, 14], [21, 22, 23, 24]]
    # the failed batch left nothing queued in front of the next
    assert [len(r.body) for r in table_db.requests] == [2, 2, 2]


def test_large_step_levels_are_read_like_small_ones(files, cali_log):
    def big(shift):
        rows = ["VER,2.0.0", "SN,S1", "FCENTER,28", "COMDR,TX,c,1,c,-6,10", "COMDR,RX,c,1,c,-6,10"]
        rows += [f"DATA,TX,c,1,c,1,c,1,c,c,{g / 10},c,0,c,1,c,{g + shift},0,c,0.5,0.5" for g in range(60)]
        return "\n".join(rows + ["END"]) + "\n"

    store = loaded(files, big(0))
    gains = [[g / 10] for g in (0, 59, 31, 60)]
    calls = [store._getComData("TX", 1, 1, [1], [g], [[0]], [["COM_1"]]) for g in gains]
    assert [c[0]["COM_1"][0] for c in calls] == [[0, 0, 0.5, 0.5], [59, 0, 0.5, 0.5], [31, 0, 0.5, 0.5], None]
    # a new table is searched afresh, never through the old one's index
    (files / "S1_28GHz.csv").write_text(big(1000))
    assert store.parse(28).RetCode == 0
    got = store._getComData("TX", 1, 1, [1], [[5.9]], [[0]], [["COM_1"]])
    assert got == [{"COM_1": [[1059, 0, 0.5, 0.5]]}]


def test_repeated_entries_of_a_large_level_keep_their_first_place(files):
    # Entries 0..49 of two interleaved COM steps, then entries 0, 23 and 49
    # again with other values.
    rows = ["VER,2.0.0", "SN,S1", "FCENTER,28", "COMDR,TX,c,1,c,-6,10", "COMDR,RX,c,1,c,-6,10"]
    for k, value in [(k, k) for k in range(50)] + [(k, k + 100) for k in (0, 23, 49)]:
        for com in (1, 2):
            rows.append(f"DATA,TX,c,1,c,1,c,1,c,c,{k / 10},c,0,c,{com},c,{value},{com},c,0.5,-0.5")
    store = loaded(files, "\n".join(rows + ["END"]) + "\n")
    level = store._CaliTable["BOARD_1"]["TX"]["DATA_CHIP_1"]["COM_2"]
    assert list(level) == [f"1_{k}_0" for k in range(50)]
    assert [level[f"1_{k}_0"] for k in (0, 1, 23, 49)] == [[100, 2, 0.5, -0.5], [1, 2, 0.5, -0.5],
                                                         [123, 2, 0.5, -0.5], [149, 2, 0.5, -0.5]]
    found = [store._getComData("TX", 1, 1, [1], [[k / 10]], [[0]], [["COM_1", "COM_2"]])[0] for k in (0, 24, 49, 50)]
    assert [(f["COM_1"][0], f["COM_2"][0]) for f in found] == [
        ([100, 1, 0.5, -0.5], [100, 2, 0.5, -0.5]), ([24, 1, 0.5, -0.5], [24, 2, 0.5, -0.5]),
        ([149, 1, 0.5, -0.5], [149, 2, 0.5, -0.5]), (None, None)]
