"""The calibration store's queries that feed the gain and phase engine:
the common-step search and the temperature-compensation values, from a
table file, from the built-in table and from the table database."""

import logging

import pytest

from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import _Utils
from orvanta.vyxdev.VYXTableManager import CalibrationTableManager, vorn_cali


@pytest.fixture
def files(tmp_path):
    d = tmp_path / "files"
    d.mkdir()
    _Utils._initRoot(str(tmp_path), str(d), str(tmp_path / "logs"))
    return d


@pytest.fixture
def cali_log(caplog):
    caplog.set_level(logging.DEBUG, logger="CaliTbl")
    return caplog


def debug_lines(caplog):
    return [r.getMessage() for r in caplog.records if r.name == "CaliTbl" and r.levelno == logging.DEBUG]


@pytest.fixture
def table_db(monkeypatch):
    from sim.table_db import TableDatabase

    db = TableDatabase()
    monkeypatch.setenv("MONGO_DB_API_URL", db.url)
    for name in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
        monkeypatch.delenv(name, raising=False)
    yield db
    db.stop()


def ok(data):
    return {"code": 0, "data": data, "message": ""}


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
