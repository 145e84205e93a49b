"""The table-database path of the table stores: its error, and the adapter
that queries the table database."""

import logging
import subprocess
import sys

import pytest

import sim.table_db as sim_db
from orvanta.db.VYXDBQueryer import DBQueryer
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import RetType
from orvanta.vyxdev.VYXTableManager import VYXTableDBError, _VYXTableDB
from sim.threads import Ticker, run_threads


@pytest.mark.parametrize(
    "code, msg",
    [
        (RetCode.ERROR_DB_SERVER, "DB server connection error"),
        (RetCode.ERROR_DB_FEEDBACK, "no such table"),
        (RetCode.ERROR_DB_FEEDBACK, ""),
        (RetCode.ERROR_DB_FEEDBACK, "caf\udce9"),
    ],
)
def test_error_carries_its_result(code, msg):
    with pytest.raises(VYXTableDBError) as caught:
        raise VYXTableDBError(code, msg)
    e = caught.value
    assert isinstance(e, Exception)
    assert isinstance(e.ret, RetType)
    assert e.ret.RetCode is code and e.ret.RetMsg == msg and e.ret.RetData is None
    assert str(e) == msg and e.args == (msg,)


def test_error_takes_arguments_by_name_and_needs_both():
    e = VYXTableDBError(msg="m", code=RetCode.ERROR_DB_FEEDBACK)
    assert e.ret.RetCode is RetCode.ERROR_DB_FEEDBACK and str(e) == "m"
    with pytest.raises(TypeError):
        VYXTableDBError(RetCode.ERROR_DB_SERVER)


# ---- the client ---------------------------------------------------------

@pytest.mark.parametrize(
    "base, table, url",
    [
        ("http://127.0.0.1:1/api/db", "calibration", "http://127.0.0.1:1/api/db/calibration/table/"),
        # Used unchanged: no slash added or removed, even when empty.
        ("http://127.0.0.1:1/api/db/", "calibration", "http://127.0.0.1:1/api/db//calibration/table/"),
        ("", "calibration", "/calibration/table/"),
        # A table name that is not text goes in by its text form.
        ("http://127.0.0.1:1/api/db", 5, "http://127.0.0.1:1/api/db/5/table/"),
    ],
)
def test_client_url_comes_from_the_variable(monkeypatch, capsys, base, table, url):
    monkeypatch.setenv("MONGO_DB_API_URL", base)
    q = DBQueryer(table)
    assert q._DBQueryer__url == url
    assert capsys.readouterr().out == f"orvanta.db.VYXDBQueryer - URL: {url}\n"
    # Read at construction only.
    monkeypatch.setenv("MONGO_DB_API_URL", "http://127.0.0.1:2/other")
    assert q._DBQueryer__url == url


def test_client_shows_its_url_without_user_and_password(monkeypatch, capsys):
    monkeypatch.setenv("MONGO_DB_API_URL", "http://reader:s3cret@127.0.0.1:1/api/db")
    q = DBQueryer("calibration")
    out = capsys.readouterr().out
    assert out == "orvanta.db.VYXDBQueryer - URL: http://127.0.0.1:1/api/db/calibration/table/\n"
    assert "s3cret" not in out
    # The requests still carry them.
    assert q._DBQueryer__url == "http://reader:s3cret@127.0.0.1:1/api/db/calibration/table/"


def test_client_posts_json_and_returns_the_decoded_reply(table_db):
    table_db.answer("calibration", "getData", {"code": 0, "data": {"VER": "3.0.0"}, "message": ""})
    table_db.answer("calibration", "getFreqList", {"code": 0, "data": [27.5, 28.0]})
    q = DBQueryer("calibration")
    payload = {"sn": "S1", "frequency": 28, "category": "GENERAL", "query": ["VER"], "ü": None}
    assert q.queryDB(payload) == {"code": 0, "data": {"VER": "3.0.0"}, "message": ""}
    assert q.queryDB(payload={"sn": "S1"}, queryCmd="getFreqList") == {"code": 0, "data": [27.5, 28.0]}
    assert [(r.table, r.command, r.content_type, r.body) for r in table_db.requests] == [
        ("calibration", "getData", "application/json", payload),
        ("calibration", "getFreqList", "application/json", {"sn": "S1"}),
    ]


@pytest.mark.parametrize(
    "reply, status, expected",
    [
        # The status is not examined: a JSON body is the answer.
        ({"code": 3, "message": "busy"}, 500, {"code": 3, "message": "busy"}),
        # A JSON text comes back as text: the adapter takes it as a failure.
        ("just text", 200, "just text"),
        ([1, 2], 200, [1, 2]),
    ],
)
def test_client_decodes_whatever_the_status(table_db, reply, status, expected):
    table_db.answer("t", "getData", reply, status=status)
    assert DBQueryer("t").queryDB({}) == expected


@pytest.mark.parametrize("fault", [sim_db.HTTP_ERROR, sim_db.DROP, sim_db.NOT_JSON, "down"])
def test_client_returns_failures_as_text(table_db, monkeypatch, fault):
    if fault == "down":
        monkeypatch.setenv("MONGO_DB_API_URL", sim_db.unused_url())
    else:
        table_db.answer("t", "getData", fault)
    result = DBQueryer("t").queryDB({"sn": "S"})
    assert isinstance(result, str) and result != ""


def test_client_returns_unwritable_payloads_and_commands_as_text(table_db):
    q = DBQueryer("t")
    assert isinstance(q.queryDB({"a": object()}), str)
    assert isinstance(q.queryDB(b"bytes"), str)
    assert isinstance(q.queryDB({}, queryCmd=5), str)
    assert table_db.requests == []


def test_client_refuses_wrong_arguments_before_sending(table_db):
    q = DBQueryer("t")
    with pytest.raises(TypeError):
        q.queryDB()
    with pytest.raises(TypeError):
        q.queryDB({}, "getData", 1)
    with pytest.raises(TypeError):
        q.queryDB({}, cmd="getData")
    assert table_db.requests == []


def test_upload_posts_the_payload_unchanged_and_raises_its_failures(table_db, monkeypatch):
    table_db.answer("t", "setData", sim_db.NOT_JSON)
    payload = {"sn": "S", "rows": [[1, 2.5], ["x", None]]}
    assert DBQueryer("t").uploadDB(payload) is None
    assert [(r.command, r.body) for r in table_db.requests] == [("setData", payload)]
    monkeypatch.setenv("MONGO_DB_API_URL", sim_db.unused_url())
    with pytest.raises(OSError):
        DBQueryer("t").uploadDB(payload)


# ---- the adapter --------------------------------------------------------

SN = "S1"


def template():
    return {"sn": SN, "frequency": 28}


def body(query, category="GENERAL", **template_changes):
    return {**template(), **template_changes, "category": category, "query": query}


@pytest.fixture
def adapter(table_db):
    return _VYXTableDB("calibration", template())


def ok(data):
    return {"code": 0, "data": data, "message": ""}


def sent(table_db):
    return [(r.command, r.body) for r in table_db.requests]


@pytest.mark.parametrize(
    "args, paths, category",
    [
        (("VER",), ["VER"], "GENERAL"),
        # A list of names is one path.
        ((["TX", "OFFSET_CHIP_1"], "BOARD_2"), ["TX.OFFSET_CHIP_1"], "BOARD_2"),
        # A list of lists gives a path each.
        (([["DR", "TX"], ["DR", "RX"]],), ["DR.TX", "DR.RX"], "GENERAL"),
        ((), [""], "GENERAL"),
    ],
)
def test_query_posts_the_template_with_category_and_paths(table_db, adapter, args, paths, category):
    table_db.answer("calibration", "getData", ok({"VER": "3.0.0"}))
    ret = adapter.query(*args)
    # A map of one entry is unwrapped to its value.
    assert ret.RetCode is RetCode.OK and ret.RetData == "3.0.0"
    assert sent(table_db) == [("getData", body(paths, category))]
    assert table_db.requests[0].content_type == "application/json"


@pytest.mark.parametrize("data", [{"a": 1, "b": 2}, [1, 2], {}, None, 5])
def test_query_returns_other_data_unchanged(table_db, adapter, data):
    table_db.answer("calibration", "getData", ok(data))
    assert adapter.query("VER").RetData == data


def test_query_logs_its_body(table_db, adapter, caplog):
    table_db.answer("calibration", "getData", ok({"VER": "3.0.0"}))
    with caplog.at_level(logging.DEBUG, logger="TblDB"):
        adapter.query("VER")
    assert [r.getMessage() for r in caplog.records if r.name == "TblDB"] == [
        "[Query]: {'sn': 'S1', 'frequency': 28, 'category': 'GENERAL', 'query': ['VER']}"
    ]


def _reversed_batch(request):
    # Answers in the opposite order to the queue's, each naming its query.
    return ok({key: request[key]["query"][0] for key in reversed(list(request))})


def test_queued_queries_go_as_one_batch_answered_in_queue_order(table_db, adapter):
    table_db.answer("calibration", "getMultiData", _reversed_batch)
    table_db.answer("calibration", "getData", ok({"VER": "3.0.0"}))
    for board in (1, 2):
        ret = adapter.query(["TX", "OFFSET_CHIP_1"], f"BOARD_{board}", applySetting=False)
        assert ret.RetCode is RetCode.OK and ret.RetData is None
    assert table_db.requests == []
    ret = adapter.query(["TX", "OFFSET_CHIP_1"], "BOARD_3")
    assert ret.RetCode is RetCode.OK
    assert ret.RetData == ["TX.OFFSET_CHIP_1"] * 3
    assert sent(table_db) == [
        ("getMultiData", {f"query-{i}": body(["TX.OFFSET_CHIP_1"], f"BOARD_{i + 1}") for i in range(3)})
    ]
    # The queue is empty again: the next query goes alone.
    adapter.query("VER")
    assert sent(table_db)[-1] == ("getData", body(["VER"]))


def test_batch_answers_follow_the_key_numbers(table_db, adapter):
    table_db.answer("calibration", "getMultiData", ok({"query-2": "c", "query-0": "a", "query-1": "b"}))
    adapter.query("A", applySetting=False)
    adapter.query("B", applySetting=False)
    assert adapter.query("C").RetData == ["a", "b", "c"]


def test_template_changes_reach_later_bodies_only(table_db, adapter):
    table_db.answer("calibration", "getMultiData", ok({"query-0": 1, "query-1": 2}))
    caller_template = template()
    db = _VYXTableDB("calibration", caller_template)
    db.query("A", applySetting=False)
    assert db.setFreq(27.5).RetCode is RetCode.OK
    assert db.setAAKitName("KIT-1").RetCode is RetCode.OK
    db.query("B")
    assert sent(table_db) == [
        ("getMultiData", {"query-0": body(["A"]), "query-1": body(["B"], frequency=27.5, AAKIT_NAME="KIT-1")})
    ]
    # The adapter keeps its own copy of the template.
    assert caller_template == template()


def test_clean_query_cache_drops_the_queue(table_db, adapter):
    table_db.answer("calibration", "getData", ok({"VER": "3.0.0"}))
    adapter.query("A", applySetting=False)
    adapter.query("B", applySetting=False)
    assert adapter.cleanQueryCache() is None
    adapter.query("VER")
    assert sent(table_db) == [("getData", body(["VER"]))]


def test_table_list_posts_the_template(table_db, adapter):
    table_db.answer("calibration", "getFreqList", ok([27.5, 28.0]))
    adapter.query("A", applySetting=False)
    assert adapter.getTableList("Freq").RetData == [27.5, 28.0]
    assert sent(table_db) == [("getFreqList", template())]


SERVER_ERROR = (RetCode.ERROR_DB_SERVER, "DB server connection error")

FAILURES = {
    "down": ("down", SERVER_ERROR),
    "http error": (sim_db.HTTP_ERROR, SERVER_ERROR),
    "dropped": (sim_db.DROP, SERVER_ERROR),
    "not JSON": (sim_db.NOT_JSON, SERVER_ERROR),
    "JSON text": ("a text", SERVER_ERROR),
    "no code": ({"data": {"VER": "3.0.0"}}, SERVER_ERROR),
    "no data": ({"code": 0, "message": ""}, SERVER_ERROR),
    "not an object": ([0, {"VER": "3.0.0"}], SERVER_ERROR),
    "refused": ({"code": 2, "message": "no table for S1"}, (RetCode.ERROR_DB_FEEDBACK, "no table for S1")),
    # A message naming a file whose name is no UTF-8, and a lone half of a pair.
    "refused, escaped byte": ({"code": 1, "message": "caf\udce9"}, (RetCode.ERROR_DB_FEEDBACK, "caf\udce9")),
    "refused, lone half": ({"code": 1, "message": "x\ud800"}, (RetCode.ERROR_DB_FEEDBACK, "x\ud800")),
}


def _fail(table_db, monkeypatch, command, reply):
    if reply == "down":
        monkeypatch.setenv("MONGO_DB_API_URL", sim_db.unused_url())
    else:
        table_db.answer("calibration", command, reply)


def _check(caught, expected):
    code, msg = expected
    assert caught.value.ret.RetCode is code and caught.value.ret.RetMsg == msg and str(caught.value) == msg


@pytest.mark.parametrize("reply, expected", FAILURES.values(), ids=FAILURES.keys())
def test_failed_queries_raise_with_their_result(table_db, monkeypatch, reply, expected):
    _fail(table_db, monkeypatch, "getData", reply)
    _fail(table_db, monkeypatch, "getFreqList", reply)
    db = _VYXTableDB("calibration", template())
    with pytest.raises(VYXTableDBError) as caught:
        db.query("VER")
    _check(caught, expected)
    with pytest.raises(VYXTableDBError) as caught:
        db.getTableList("Freq")
    _check(caught, expected)


# A batch on a service that answers (a refused connection is the dropped one
# here), so the same adapter can show its queue empty afterwards.
BATCH_FAILURES = {
    **{name: case for name, case in FAILURES.items() if name != "down"},
    "answer missing": (ok({"query-0": 1, "query-1": 2}), SERVER_ERROR),
    "number too high": (ok({"query-0": 1, "query-1": 2, "query-3": 3}), SERVER_ERROR),
    "key repeated": (ok({"query-0": 1, "query-1": 2, "query-01": 3}), SERVER_ERROR),
    "foreign key": (ok({"query-0": 1, "query-1": 2, "other": 3}), SERVER_ERROR),
    "data not a map": (ok([1, 2, 3]), SERVER_ERROR),
}


@pytest.mark.parametrize("reply, expected", BATCH_FAILURES.values(), ids=BATCH_FAILURES.keys())
def test_a_failed_batch_raises_and_leaves_the_queue_empty(table_db, adapter, reply, expected):
    table_db.answer("calibration", "getMultiData", reply)
    db = adapter
    table_db.answer("calibration", "getData", ok({"VER": "3.0.0"}))
    db.query("A", applySetting=False)
    db.query("B", applySetting=False)
    with pytest.raises(VYXTableDBError) as caught:
        db.query("C")
    _check(caught, expected)
    # Nothing of the failed batch rides along with the next query.
    assert db.query("VER").RetData == "3.0.0"
    assert sent(table_db)[-2:] == [
        ("getMultiData", {f"query-{i}": body([k]) for i, k in enumerate("ABC")}),
        ("getData", body(["VER"])),
    ]


@pytest.mark.timeout(60)
def test_a_hung_service_raises_after_the_time_out(table_db, adapter):
    table_db.answer("calibration", "getData", sim_db.HANG)
    with pytest.raises(VYXTableDBError) as caught:
        adapter.query("VER")
    _check(caught, SERVER_ERROR)


def test_an_adapter_without_its_client_logs_and_raises(table_db, monkeypatch, caplog):
    # The client module cannot be imported.
    monkeypatch.setitem(sys.modules, "orvanta.db.VYXDBQueryer", None)
    with caplog.at_level(logging.DEBUG, logger="TblDB"):
        db = _VYXTableDB("calibration", template())
    records = [r for r in caplog.records if r.name == "TblDB"]
    assert [(r.levelno, r.getMessage()) for r in records] == [(logging.ERROR, "Dynamically import DB lib failed")]
    assert records[0].exc_info and issubclass(records[0].exc_info[0], ImportError)
    for call in (lambda: db.query("VER"), lambda: db.getTableList("Freq")):
        with pytest.raises(VYXTableDBError) as caught:
            call()
        _check(caught, SERVER_ERROR)
    assert table_db.requests == []


def test_the_client_module_is_loaded_only_for_an_adapter(table_db):
    code = (
        "import sys\n"
        "from orvanta.vyxdev.VYXTableManager import _VYXTableDB\n"
        "assert 'orvanta.db.VYXDBQueryer' not in sys.modules\n"
        "_VYXTableDB('calibration', {'sn': 'S1', 'frequency': 28})\n"
        "assert 'orvanta.db.VYXDBQueryer' in sys.modules\n"
    )
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout == f"orvanta.db.VYXDBQueryer - URL: {table_db.url}/calibration/table/\n"


# ---- waiting without the interpreter lock ---------------------------------

# The service answers after this pause, long enough for the ticker to run
# many times if the caller let go of the lock.
ANSWER_PAUSE = 0.1

BLOCKING = {
    "DBQueryer.queryDB": lambda: DBQueryer("calibration").queryDB({"sn": SN}),
    "DBQueryer.uploadDB": lambda: DBQueryer("calibration").uploadDB({"sn": SN}),
    "_VYXTableDB.query": lambda: _VYXTableDB("calibration", template()).query("VER"),
    "_VYXTableDB.getTableList": lambda: _VYXTableDB("calibration", template()).getTableList("Freq"),
}


@pytest.fixture
def ticker():
    t = Ticker()
    yield t
    t.stop()


@pytest.mark.parametrize("name", sorted(BLOCKING))
def test_requests_let_other_threads_run(table_db, ticker, name):
    for command in ("getData", "setData", "getFreqList"):
        table_db.answer("calibration", command, ok({"VER": "3.0.0"}), delay=ANSWER_PAUSE)
    call = BLOCKING[name]
    before = ticker.ticks
    call()
    assert len(table_db.requests) == 1
    assert ticker.ticks - before >= 3


def _batch_echo(request):
    return ok({key: request[key]["query"][0] for key in request})


def test_one_adapter_serves_several_threads(table_db, adapter):
    table_db.answer("calibration", "getData", lambda request: ok({"k": request["query"][0]}))
    table_db.answer("calibration", "getMultiData", _batch_echo)
    results = []

    def worker(name):
        for i in range(15):
            adapter.query(f"{name}-{i}", applySetting=False)
            adapter.setFreq(i)
            results.append(adapter.query(f"{name}-{i}-now"))

    run_threads(*[(worker, f"t{n}") for n in range(4)])
    assert len(results) == 60 and all(r.RetCode is RetCode.OK for r in results)
    # Every batch numbers its queries from 0 without a gap, and each query
    # went out exactly once.
    sent_paths = []
    for r in table_db.requests:
        if r.command == "getMultiData":
            assert list(r.body) == [f"query-{i}" for i in range(len(r.body))]
            sent_paths += [b["query"][0] for b in r.body.values()]
        else:
            sent_paths.append(r.body["query"][0])
    assert sorted(sent_paths) == sorted(
        f"t{n}-{i}{suffix}" for n in range(4) for i in range(15) for suffix in ("", "-now")
    )
