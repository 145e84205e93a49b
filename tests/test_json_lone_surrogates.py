"""Text holding lone surrogates (what surrogateescape makes of a file name,
an argument or an environment value that is no UTF-8) through the JSON
writer and reader: results' toJson and reload (of text written with or
without ensure_ascii), a beam's description saved through the service
(refused, the table as it was), the power detector's command objects and the
table database's requests and replies. Each is compared with what json.dumps and
json.loads make of the same values.

The cases run in child interpreters, so that a case that ends its
interpreter fails its own test instead of ending the test run; the next
child goes on with the cases after it."""

import ast
import copy
import json
import logging
import os
import pathlib

import pytest

from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import RetType
from sim.child import run_python

HERE = pathlib.Path(__file__).resolve().parent

FILE_NAME = b"caf\xe9".decode("utf-8", "surrogateescape")


class Text(str):
    pass


class Items(list):
    pass


class Entries(dict):
    pass


def holding_itself(cls):
    c = cls()
    if isinstance(c, dict):
        c["self"] = c
    else:
        c.append(c)
    return c


def nested(cls, depth):
    c = cls([1])
    for _ in range(depth):
        c = cls([c])
    return c


# Payloads of a result.
PAYLOADS = {
    "lone low half": lambda: "\udc80",
    "escaped byte inside": lambda: "a\udcffb",
    "two halves of a pair": lambda: "\ud83d" + "\ude00",
    "halves the wrong way round": lambda: "\ude00\ud83d",
    "around a real pair": lambda: "\ud800\U0001f600\udbff",
    "a file name": lambda: FILE_NAME,
    "beside escaped characters": lambda: '\x00"\\\x7f\udc80\n',
    "in a list": lambda: ["\udc80"],
    "as a key": lambda: {"\udc80": "\ud800"},
    "nested keys": lambda: {"k\udc80": [{"\udc81": 1, "x": ("\udfff",)}]},
    "str subclass": lambda: Text("\udc80"),
    "str subclass as a key": lambda: {Text("\udcff"): 0},
    "list subclass": lambda: Items(["\udfff"]),
    "list subclasses 300 deep": lambda: nested(Items, 300),
}

# Payloads json.dumps refuses: the same error, never a crash; with json's
# words, where they do not depend on the interpreter's own frames.
REFUSED = {
    "list subclass holding itself": (lambda: holding_itself(Items), True),
    "dict subclass holding itself": (lambda: holding_itself(Entries), True),
    "list subclasses 100,000 deep": (lambda: nested(Items, 100_000), False),
}

# JSON text of RetData, read by reload.
TEXTS = {
    "lone low escape": '"\\udc80"',
    "a pair of escapes": '"\\ud83d\\ude00"',
    "lone high escape": '"\\ud83d"',
    "halves the wrong way round": '"\\ude00\\ud83d"',
    "high before a pair": '"\\ud83d\\ud83d\\ude00"',
    "high before a letter": '"\\ud83dx\\ud800\\u0041"',
    "capital hex digits": '"\\uDBFF\\uDFFF\\uDC00"',
    "beside other escapes": '"a\\n\\u00e9\\ud800\\"\\/\\\\\\t\\udfff"',
    "as keys, repeated": '{"\\udc80": 1, "x": "\\ud800", "\\udc80": 2}',
    "beside constants": '[NaN, "\\udc80", 1e400, {"\\udbff": -Infinity}, 2]',
}


def outcome(call):
    try:
        return ["ok", call()]
    except Exception as e:
        return ["raised", type(e).__name__, str(e)]


def result_cases():
    for name, make in PAYLOADS.items():
        yield ("dumps", name), lambda make=make: [
            repr(outcome(lambda: RetType(RetCode.OK, "m", make()).toJson())),
            repr(outcome(lambda: json.dumps({"RetCode": 0, "RetMsg": "m", "RetData": make()}))),
        ]
    for name, (make, words) in REFUSED.items():
        shown = 3 if words else 2
        yield ("refused", name), lambda make=make, shown=shown: [
            repr(outcome(lambda: RetType(data=make()).toJson())[:shown]),
            repr(outcome(lambda: json.dumps({"RetCode": 0, "RetData": make()}))[:shown]),
        ]
    for name, text in TEXTS.items():
        full = '{"RetCode": 0, "RetMsg": "m", "RetData": %s}' % text
        yield ("loads", name), lambda full=full: reloaded(full)
    # Written without ensure_ascii: the lone surrogates stand in the text as
    # they are, the message's among them.
    for name, make in PAYLOADS.items():
        yield ("loads unescaped", name), lambda make=make: reloaded(
            json.dumps({"RetCode": 0, "RetMsg": FILE_NAME, "RetData": make()}, ensure_ascii=False))


def reloaded(full):
    """What reload and json.loads read of the text, as reprs (a real infinity
    or NaN has no literal)."""

    def read():
        r = RetType()
        r.reload(full)
        return [r.RetMsg, r.RetData]

    return [repr(outcome(read)), repr(outcome(lambda: [json.loads(full)["RetMsg"], json.loads(full)["RetData"]]))]


class Records(logging.Handler):
    def __init__(self):
        super().__init__()
        self.records = []

    def emit(self, record):
        self.records.append(record)


def served_lumo(root):
    """A Lumo of one board (the simulator's model) on its simulator, served,
    with kit K1 selected and its beam table loaded; (service, serial number,
    beam table file, simulator)."""
    import orvanta.vyxdev.device as dev
    from orvanta.OrvantaService import OrvantaService
    from orvanta.VYXPublic import RFMode
    from sim.lumo import LumoSim, calibration

    os.chdir(root)
    files = pathlib.Path(root) / "files"
    files.mkdir()
    (files / "SN1_28GHz.csv").write_text(calibration("SN1"))
    kit = (HERE / "data" / "aakit" / "official.csv").read_text()
    (files / "AAKIT_K1.csv").write_text(kit.replace("AAKIT_NAME,Official", "AAKIT_NAME,K1"))
    sim = LumoSim()
    svc = OrvantaService(working_root=root)
    dev._registerDevClass(dev.VYXDevType.DEV_LUMO.value, "sim.lumo", "PreloadLumo")
    for ret in (svc.initDev("SN1", sim.host, dev.VYXDevType.DEV_LUMO.value, False), svc.selectAAKit("SN1", "K1"),
                svc.setRFMode("SN1", RFMode.TX), svc._loadBeamPatternTable("SN1")):
        assert ret.RetCode is RetCode.OK, ret.RetMsg
    return svc, "SN1", files / "BeamTable" / "Beam_Configuration_SN1_28GHz_K1.json", sim


DESCRIPTIONS = {"file name": FILE_NAME, "lone high half": "x\ud800", "two halves": "\ud83d\ude00"}


def beam_cases(root):
    from orvanta.VYXPublic import RFMode
    from sim import lumo as lumo_models

    svc, sn, path, sim = served_lumo(root)
    handler = Records()
    logging.getLogger("BeamTbl").addHandler(handler)
    for beam, (name, description) in enumerate(DESCRIPTIONS.items(), start=3):

        def save(beam=beam, description=description):
            before = path.read_bytes()
            was = svc.getBeamPattern(sn, RFMode.TX, beam).RetData
            handler.records.clear()
            ret = svc.setBeamPattern(sn, RFMode.TX, beam, 0, description=description)
            failures = [r for r in handler.records if r.exc_info]
            kept = svc.getBeamPattern(sn, RFMode.TX, beam).RetData == was
            file_kept = path.read_bytes() == before
            # What Python's own writer of the file makes of the edit: the same
            # edit with a plain description, then the description put in.
            svc.setBeamPattern(sn, RFMode.TX, beam, 0, description="", save=False)
            table = copy.deepcopy(lumo_models.made[sn]._beam_mgt._BeamTable)
            table["TX"][str(beam)]["beam_description"] = description
            # A later edit is saved, with the whole table as it is in memory.
            later = svc.setBeamPattern(sn, RFMode.TX, beam + 20, 0, description="fine")
            written = json.loads(path.read_text(encoding="utf-8"))
            return {
                "result": [ret.RetCode.name, ret.RetMsg],
                "file kept": file_kept,
                "beam kept": kept,
                "logged": [[r.getMessage(), str(r.exc_info[1])] for r in failures],
                "python": outcome(lambda: json.dumps(table, indent=2, ensure_ascii=False).encode("utf-8")),
                "later": [later.RetCode.name, written["TX"][str(beam + 20)]["beam_description"],
                          written == lumo_models.made[sn]._beam_mgt._BeamTable],
            }

        yield ("beam save", name), save

        def unsaved(beam=beam + 10, description=description):
            was = svc.getBeamPattern(sn, RFMode.TX, beam).RetData
            ret = svc.setBeamPattern(sn, RFMode.TX, beam, 0, description=description, save=False)
            return [ret.RetCode.name, svc.getBeamPattern(sn, RFMode.TX, beam).RetData == was]

        yield ("beam kept", name), unsaved
    yield ("beam", "close"), sim.close


CONFIGS = {
    "label": {"28GHz\udc80": {"lowPower": -30}},
    "entry": {"28GHz": {"note": FILE_NAME, "lowPower": -30}},
    "pair halves": {"\ud83d\ude00": ["\ude00"]},
}


def detector_cases():
    from orvanta.vyxdev.device import VYXDevType
    from orvanta.vyxdev.DevPowerDetector import PD
    from sim.recording_conn import RecordingConn

    for name, config in CONFIGS.items():

        def send(config=config):
            pd = PD("PD-X", "", VYXDevType.DEV_PD_COMPORT.value, RecordingConn())
            ret = pd.setCaliConfig(config)
            return [ret.RetCode.name, pd.connection.lines, json.dumps({"CmdId": 6, "Data": [config]}) + "\r\n",
                    pd._PD__cali_cache == config]

        yield ("detector", name), send


def database_cases():
    from orvanta.db.VYXDBQueryer import DBQueryer
    from sim.table_db import serve_here

    db = serve_here()
    db.answer("t", "getData", lambda body: {"echo": body})
    db.answer("t", "setData", {"code": 0})
    for name, config in CONFIGS.items():

        def query(config=config):
            db.requests.clear()
            reply = DBQueryer("t").queryDB(config)
            DBQueryer("t").uploadDB(config)
            # The database reads the body with json.loads, which pairs two halves.
            python = json.loads(json.dumps(config))
            return [reply == {"echo": python}, [r.body == python for r in db.requests]]

        yield ("database", name), query
    yield ("database", "stop"), db.stop


GROUPS = {
    "results": lambda root: result_cases(),
    "beam table": beam_cases,
    "detector": lambda root: detector_cases(),
    "database": lambda root: database_cases(),
}


def run_group(name, root, first):
    """In the child: the cases of the group from the `first` on, one JSON
    line each, announced before it runs; the outcome (["ok", what it gave]
    or ["raised", ...]) as its repr, since JSON would pair two halves."""
    for number, (case, run) in enumerate(GROUPS[name](root)):
        if number < first:
            continue
        print(json.dumps({"start": case}), flush=True)
        print(json.dumps({"case": case, "outcome": repr(outcome(run))}), flush=True)


def child(name, tmp_path):
    """The outcome of each case of the group by (kind, case); a case that
    ends its child is ["ended with", status, error output], and a new child
    goes on with the next."""
    code = "import sys, test_json_lone_surrogates as t; t.run_group(sys.argv[1], sys.argv[2], int(sys.argv[3]))"
    outcomes, first = {}, 0
    while True:
        root = tmp_path / str(first)
        root.mkdir()
        proc = run_python(code, name, root, first, timeout=120)
        lines = [json.loads(line) for line in proc.stdout.splitlines() if line.startswith("{")]
        for line in lines:
            if "case" in line:
                outcomes[tuple(line["case"])] = ast.literal_eval(line["outcome"])
        started = [tuple(line["start"]) for line in lines if "start" in line]
        if proc.returncode == 0:
            return outcomes
        # A failure of the rig itself, before any case, is the whole group's.
        assert started and started[-1] not in outcomes, proc.stderr[-3000:]
        outcomes[started[-1]] = ["ended with", proc.returncode, proc.stderr[-300:]]
        first += len(started)


@pytest.fixture(scope="module")
def outcomes(tmp_path_factory):
    """Every group's outcomes, by (kind, case), each group run once."""
    made = {}

    def of(group):
        if group not in made:
            made[group] = child(group, tmp_path_factory.mktemp(group.replace(" ", "_")))
        return made[group]

    return of


def outcome_of(outcomes, group, case):
    """What the case gave; a case that raised or ended its interpreter fails."""
    got = outcomes(group)[case]
    if got[0] != "ok":
        pytest.fail(f"{case}: {got}")
    return got[1]


@pytest.mark.parametrize("name", list(PAYLOADS))
def test_to_json_writes_what_json_dumps_writes(outcomes, name):
    mine, python = outcome_of(outcomes, "results", ("dumps", name))
    assert python.startswith("['ok'")
    assert mine == python


@pytest.mark.parametrize("name", list(REFUSED))
def test_to_json_refuses_what_json_dumps_refuses(outcomes, name):
    mine, python = outcome_of(outcomes, "results", ("refused", name))
    assert python.startswith("['raised'")
    assert mine == python


@pytest.mark.parametrize("name", list(TEXTS))
def test_reload_reads_what_json_loads_reads(outcomes, name):
    mine, python = outcome_of(outcomes, "results", ("loads", name))
    assert python.startswith("['ok'")
    assert mine == python


@pytest.mark.parametrize("name", list(PAYLOADS))
def test_reload_reads_what_json_dumps_writes_without_ensure_ascii(outcomes, name):
    mine, python = outcome_of(outcomes, "results", ("loads unescaped", name))
    assert python.startswith("['ok'")
    assert mine == python


@pytest.mark.parametrize("msg", ["\udc80", FILE_NAME, "\ud83d\ude00", "é\udcff😀"])
def test_a_message_keeps_its_lone_surrogates(msg):
    r = RetType(RetCode.ERROR, msg, [msg])
    assert r.RetMsg == msg
    assert str(r) == "[RetType] ERROR, " + msg
    assert r.toJson() == json.dumps({"RetCode": RetCode.ERROR.value, "RetMsg": msg, "RetData": [msg]})
    back = RetType()
    back.reload(r.toJson())
    python = json.loads(r.toJson())  # two halves written one after the other read back as one character
    assert (back.RetCode, back.RetMsg, back.RetData) == (RetCode.ERROR, python["RetMsg"], python["RetData"])


@pytest.mark.parametrize("data", ["\udc80", FILE_NAME, ["\udc80", "a"], {"k\udc80": 1}, ("\ud83d", 2)],
                         ids=["lone", "file name", "in a list", "in a key", "in a tuple"])
def test_an_ok_result_reads_as_its_payload_does(data):
    assert str(RetType(RetCode.OK, "", data)) == str(data)


@pytest.mark.parametrize("code", ["\udc80", "a\udcff\ud83d\ude00é"])
def test_reload_names_a_code_it_cannot_read_as_python_does(code):
    text = json.dumps({"RetCode": code})
    with pytest.raises(ValueError) as python:
        RetCode(json.loads(text)["RetCode"])
    r = RetType(RetCode.WARNING)
    with pytest.raises(ValueError) as mine:
        r.reload(text)
    assert str(mine.value) == str(python.value)
    assert r.RetCode is RetCode.WARNING


def test_reload_takes_a_message_that_is_no_text_as_its_str():
    text = '{"RetCode": 0, "RetMsg": ["\\udc80", "\\u00e9\\ud83d\\ude00\\u0085"]}'
    r = RetType()
    r.reload(text)
    assert r.RetMsg == str(json.loads(text)["RetMsg"])


@pytest.mark.parametrize("name", list(DESCRIPTIONS))
def test_a_description_without_utf8_form_fails_the_beam_save_as_the_file_write_does(outcomes, name):
    got = outcome_of(outcomes, "beam table", ("beam save", name))
    # The table file is UTF-8 with text unescaped: Python's own writer of it
    # fails on the same character at the same place.
    assert got["python"][:2] == ["raised", "UnicodeEncodeError"]
    assert got["result"] == ["ERROR_BF_BEAM_FILE", "BeamFile saving exception"]
    assert got["logged"] == [["BeamFile saving exception", got["python"][2]]]
    assert got["file kept"]
    # The table keeps the beam as it was, so the file can still be written.
    assert got["beam kept"]
    assert got["later"] == ["OK", "fine", True]


@pytest.mark.parametrize("name", list(DESCRIPTIONS))
def test_a_description_without_utf8_form_is_refused_without_a_save_too(outcomes, name):
    # Kept in memory, it would fail the next save and every one after it.
    assert outcome_of(outcomes, "beam table", ("beam kept", name)) == ["ERROR_BF_BEAM_FILE", True]


@pytest.mark.parametrize("name", list(CONFIGS))
def test_detector_command_objects_are_what_json_dumps_writes(outcomes, name):
    code, lines, python, cached = outcome_of(outcomes, "detector", ("detector", name))
    assert code == "OK"
    assert lines == [python]
    assert cached


@pytest.mark.parametrize("name", list(CONFIGS))
def test_table_database_requests_and_replies_carry_lone_surrogates(outcomes, name):
    echoed, bodies = outcome_of(outcomes, "database", ("database", name))
    assert echoed
    assert bodies == [True, True]
