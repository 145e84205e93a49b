"""The result object: text and JSON forms, reload, and reply kinds."""

import enum
import json
import weakref

import pytest

from orvanta.VYXPublic import DevInterface, RetCode
from orvanta.VYXUtils import RetType, ScanMode, _RspType, _RetTypeBase


@pytest.mark.parametrize(
    "ret, text",
    [
        (RetType(), "[RetType] OK"),
        (RetType(RetCode.ERROR), "[RetType] ERROR, None"),
        (RetType(RetCode.ERROR_SCAN, "Can not found any device"), "[RetType] ERROR_SCAN, Can not found any device"),
        (RetType(RetCode.WARNING, "w", data=5), "[RetType] WARNING, w"),
        # Only None counts as no payload.
        (RetType(data=0), "0"),
        (RetType(data=""), ""),
        (RetType(data=[]), "[]"),
        (RetType(data=5), "5"),
        (RetType(data=1.0), "1.0"),
        (RetType(data="text"), "text"),
        (RetType(data=[1, 2.5, "a", None, True]), "[1, 2.5, 'a', None, True]"),
        (RetType(data={"t": [0.1, -3], 2: (1,)}), "{'t': [0.1, -3], 2: (1,)}"),
        (RetType(data=RetCode.OK), str(RetCode.OK)),
        (RetType(data=DevInterface.LAN | DevInterface.USB), str(DevInterface.LAN | DevInterface.USB)),
    ],
)
def test_text_form(ret, text):
    assert str(ret) == text


def test_fields_and_defaults():
    r = RetType()
    assert r.RetCode is RetCode.OK and r.RetMsg is None and r.RetData is None
    assert (r.name, r.value) == ("OK", 0)
    r = RetType(RetCode.ERROR_GET_SN, "m", {"a": 1})
    assert r.RetCode is RetCode.ERROR_GET_SN and r.RetMsg == "m" and r.RetData == {"a": 1}
    assert isinstance(r, _RetTypeBase)
    # Callers overwrite the fields directly; name and value stay as constructed.
    r.RetCode = RetCode.OK
    r.RetMsg = None
    r.RetData = [1]
    assert str(r) == "[1]" and r.name == "ERROR_GET_SN"


def test_a_bare_number_is_not_a_code():
    with pytest.raises(TypeError):
        RetType(5)


def test_payload_objects_keep_their_identity():
    payload = object()
    assert RetType(data=payload).RetData is payload


class Payload:
    pass


def test_results_dropped_and_made_anew_keep_their_own_values_and_let_go_of_their_payload():
    # Dropped results are kept and made anew in place: none still held is
    # made again, and a dropped one lets its payload go at once.
    held, gone = [], []
    for i in range(400):
        payload = Payload()
        r = RetType(RetCode.OK, f"m{i}", [i, payload])
        if i % 3 == 0:
            held.append((i, payload, r))
        else:
            gone.append(weakref.ref(payload))
        del payload, r
    assert all((r.RetMsg, r.RetData) == (f"m{i}", [i, payload]) for i, payload, r in held)
    assert all(ref() is None for ref in gone)


class Mode(enum.IntEnum):
    A = 1


class Version(enum.Enum):
    V1 = "1.0"


class IntSub(int):
    pass


class StrSub(str):
    pass


class FloatSub(float):
    pass


class ListSub(list):
    pass


class DictSub(dict):
    pass


SAME = "the object itself"


@pytest.mark.parametrize(
    "given, expected",
    [
        (5, 5),
        (-1, -1),
        (2**63 - 1, 2**63 - 1),
        (2**70, SAME),
        (1.5, 1.5),
        ("text", "text"),
        ("\ud800", SAME),
        (True, True),
        (None, None),
        ([1, "a", 2.5], [1, "a", 2.5]),
        ((1, (2,)), (1, (2,))),
        ({"k": [1]}, {"k": [1]}),
        (b"\x00", b"\x00"),
        (RetCode.ERROR, SAME),
        (DevInterface.LAN, SAME),
        (DevInterface.LAN | DevInterface.USB, SAME),
        (Mode.A, SAME),
        (Version.V1, SAME),
        (IntSub(3), SAME),
        (StrSub("x"), SAME),
        (FloatSub(1.0), SAME),
        (ListSub([1]), SAME),
        (DictSub(a=1), SAME),
    ],
    ids=repr,
)
def test_payloads_come_back_as_their_kind(given, expected):
    # Twice: an enumeration met once is known by its type the second time.
    for back in (RetType(data=given).RetData, RetType(data=given).RetData):
        if expected is SAME:
            assert back is given
        else:
            assert back == expected and type(back) is type(given)
            if isinstance(given, (list, tuple)):  # 1 == 1.0 == True: the items' kinds too
                assert [type(x) for x in back] == [type(x) for x in given]


@pytest.mark.parametrize(
    "ret, expected",
    [
        (RetType(), {"RetCode": 0}),
        (RetType(RetCode.ERROR, "bad"), {"RetCode": RetCode.ERROR.value, "RetMsg": "bad"}),
        (RetType(data=[1, "x"]), {"RetCode": 0, "RetData": [1, "x"]}),
        (RetType(RetCode.WARNING, "é ☃ 😀", {"k": [None, True, 1.5, 1e16]}),
         {"RetCode": RetCode.WARNING.value, "RetMsg": "é ☃ 😀", "RetData": {"k": [None, True, 1.5, 1e16]}}),
        (RetType(data={1: "int key", 2.5: "float key", None: 0, False: "bool key"}),
         {"RetCode": 0, "RetData": {1: "int key", 2.5: "float key", None: 0, False: "bool key"}}),
        (RetType(data="tab\tquote\"back\\slash\x01"), {"RetCode": 0, "RetData": "tab\tquote\"back\\slash\x01"}),
        (RetType(data=float("nan")), {"RetCode": 0, "RetData": float("nan")}),
        (RetType(data={"del\x7fkey": "del\x7f \x7e\x80"}), {"RetCode": 0, "RetData": {"del\x7fkey": "del\x7f \x7e\x80"}}),
    ],
)
def test_json_form_is_what_json_dumps_writes(ret, expected):
    assert ret.toJson() == json.dumps(expected)


class Level(enum.IntEnum):
    LOW = 1
    HUGE = 2**70


class Access(enum.IntFlag):
    READ = 4
    WRITE = 2


class Slot(int, enum.Enum):
    FIRST = 7


class Ratio(float, enum.Enum):
    HALF = 0.5
    NONE = float("nan")


class Colour(str, enum.Enum):
    RED = "red"


class Side(enum.StrEnum):
    LEFT = "left"


class Weight(float):
    pass


class Count(int):
    pass


class Plain(enum.Enum):
    ONE = 1


# A script's own numbers and text of every derived kind: json.dumps writes
# each as the int, float or str it is, as a value, in a list and as a key.
DERIVED_VALUES = [
    Level.LOW, Level.HUGE, Access.READ | Access.WRITE, Access(0), Slot.FIRST, Ratio.HALF, Ratio.NONE,
    Colour.RED, Side.LEFT, Weight(2.5), Count(-3),
]


def json_outcome(write):
    try:
        return ["ok", write()]
    except (TypeError, ValueError) as e:
        return [type(e).__name__, str(e)]


@pytest.mark.parametrize("value, where", [pytest.param(v, w, id=f"{w}-{v!r}") for w in ("value", "list", "key")
                                          for v in DERIVED_VALUES + [Plain.ONE]])
def test_json_form_writes_derived_numbers_and_text_as_json_dumps_does(value, where):
    data = {"value": value, "list": [value, 1], "key": {value: "v", "k": 0}}[where]
    mine = json_outcome(lambda: RetType(RetCode.OK, "m", data).toJson())
    python = json_outcome(lambda: json.dumps({"RetCode": 0, "RetMsg": "m", "RetData": data}))
    assert mine == python


def test_json_form_leaves_the_object_unchanged():
    r = RetType(RetCode.ERROR_CMD, None, None)
    r.toJson()
    assert r.RetCode is RetCode.ERROR_CMD and r.RetMsg is None and r.RetData is None
    assert (r.name, r.value) == ("ERROR_CMD", RetCode.ERROR_CMD.value)
    assert str(r) == "[RetType] ERROR_CMD, None"
    assert r.toJson() == r.toJson()


def test_json_form_of_a_payload_without_one_fails():
    with pytest.raises(TypeError):
        RetType(data=object()).toJson()
    with pytest.raises(TypeError):
        RetType(data=b"\x00").toJson()


def test_reload():
    r = RetType(RetCode.ERROR, "earlier", [1])
    r.reload('{"RetCode": 0, "RetMsg": null, "RetData": null}')
    assert r.RetCode is RetCode.OK and r.RetMsg == "earlier" and r.RetData == [1]
    assert (r.name, r.value) == ("ERROR", RetCode.ERROR.value)
    r.reload('{"RetCode": 0, "RetMsg": "", "RetData": [0.5, {"a": "b"}]}')
    assert r.RetMsg == "" and r.RetData == [0.5, {"a": "b"}]
    r.reload(RetType(RetCode.ERROR_PD_SOURCE, "no source").toJson())
    assert r.RetCode is RetCode.ERROR_PD_SOURCE and r.RetMsg == "no source"


@pytest.mark.parametrize(
    "text, error",
    [
        ("not json", ValueError),
        ("[1, 2]", ValueError),
        ('{"RetMsg": "x"}', KeyError),
        ('{"RetCode": 999}', ValueError),
        ('{"RetCode": "0"}', ValueError),
        ("", ValueError),
    ],
)
def test_reload_of_bad_text_raises_and_keeps_the_object(text, error):
    r = RetType(RetCode.ERROR_COMPORT, "kept", {"d": 1})
    with pytest.raises(error):
        r.reload(text)
    assert r.RetCode is RetCode.ERROR_COMPORT and r.RetMsg == "kept" and r.RetData == {"d": 1}


# Payloads json.dumps writes and json.loads reads that lie outside 64-bit
# integers and finite reals: the text matches the json module's and reads
# back to the same value, of the same type.
JSON_EDGE_PAYLOADS = [
    2**63 - 1, -2**63, 2**63, 2**64, -2**64, -2**63 - 1, 3**100, -(3**100),
    float("nan"), float("inf"), float("-inf"),
    [2**64, {"k": -2**70, "n": [float("nan"), [float("-inf")]]}, 1.5],
    {2**64: "big key", float("inf"): "inf key", "v": [-(10**30), float("inf")]},
]


@pytest.mark.parametrize("data", JSON_EDGE_PAYLOADS, ids=repr)
def test_json_form_and_reload_agree_with_the_json_module(data):
    text = RetType(RetCode.OK, "", data).toJson()
    assert text == json.dumps({"RetCode": 0, "RetMsg": "", "RetData": data})
    r = RetType(RetCode.ERROR, "earlier")
    r.reload(text)
    expected = json.loads(text)["RetData"]
    # repr tells ints from floats and sees NaN, where == would not.
    assert (r.RetCode, r.RetMsg, repr(r.RetData)) == (RetCode.OK, "", repr(expected))
    assert r.toJson() == text


@pytest.mark.parametrize("text", [
    '{"RetCode":0,"RetData":[NaN,Infinity,-Infinity]}',
    '{"RetCode": 0, "RetData": {"a": -Infinity , "b":NaN}}',
    '{"RetCode": 0, "RetData": [18446744073709551615, 18446744073709551616, -9223372036854775809]}',
    '{"RetCode": 0, "RetData": %s}' % ("9" * 400),
    '{"RetCode": 0, "RetData": [-%s, 1e400, -1e400, 1E+2, -0, 1e-400, 0.001e310, 10e-310]}' % ("7" * 50),
    '{"RetCode": 0, "RetData": [-%s, %s, %s]}' % ("1" * 400, "2" * 309, "3" * 300),
    '{"RetCode": 0, "RetMsg": "NaN Infinity -Infinity 18446744073709551616", "RetData": "NaN"}',
])
def test_reload_reads_what_json_loads_reads(text):
    expected = json.loads(text)
    r = RetType()
    r.reload(text)
    assert (r.RetMsg, repr(r.RetData)) == (expected.get("RetMsg"), repr(expected.get("RetData")))


@pytest.mark.parametrize("text, same_words", [
    ('{"RetCode": 0, "RetData": Infinit}', True), ('{"RetCode": 0, "RetData": infinity}', True),
    ('{"RetCode": 0, "RetData": [1, NaN,]}', True), ('{"RetCode": 0, "RetData": NaNa}', True),
    ('[-Infinity', True), ('[1e400,', True),
    # A number glued to a constant or to a number past the reals is refused
    # as a malformed number, where the host names the glued character.
    ('{"RetCode": 0, "RetData": NaN5}', False), ('{"RetCode": 0, "RetData": 1e400.5}', False),
    # ... and one glued after a number or a sign.
    ('{"RetCode": 0, "RetData": 1NaN}', False), ('{"RetCode": 0, "RetData": [1Infinity]}', False),
    ('{"RetCode": 0, "RetData": -NaN}', False), ('{"RetCode": 0, "RetData": [-NaN, NaN]}', False),
    ('{"RetCode": 0, "RetData": [2-Infinity]}', False),
])
def test_reload_refuses_what_json_loads_refuses(text, same_words):
    with pytest.raises(json.JSONDecodeError) as want:
        json.loads(text)
    r = RetType(RetCode.ERROR_COMPORT, "kept")
    with pytest.raises(ValueError) as got:
        r.reload(text)
    if same_words:
        assert str(got.value) == str(want.value)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_COMPORT, "kept")


# A NUL byte anywhere: json.loads reads it as any other character, not as
# the end of the text; escaped inside a string it is a character of it. The
# refusal names the same place in the same words, but where the NUL breaks a
# literal or an escape (the host names where the literal or escape begins).
NUL_TEXTS = [
    '{"RetCode": 0}\x00garbage', '{"RetCode": 0}\x00{"RetCode": 1}', '{"RetCode": 0}\x00', '{"RetCode": 0} \x00 ',
    '{"RetCode": 0}\n\x00', '\x00{"RetCode": 0}', '\x00', '{\x00"RetCode": 0}', '{"RetCode"\x00: 0}',
    '{"RetCode": \x000}', '{"RetCode": 0\x00}', '{"RetCode": 0,\x00"RetData": 1}',
    '{"RetCode": 0, "RetData": [1\x00]}', '{"RetCode": 0, "RetData": [1,\x002]}',
    '{"RetCode": 0, "RetData": 1\x002}', '{"RetCode": 0, "RetData": NaN\x00}',
    '{"RetCode": 0, "RetMsg": "a\x00b"}', '{"Ret\x00Code": 0}', '{"RetCode": 0, "RetData": "\udc80\x00"}',
    '{"RetCode": 0, "RetMsg": "a\\u0000b", "RetData": ["\\u0000"]}',
]
NUL_BREAKING = ['{"RetCode": 0, "RetData": tr\x00ue}', '{"RetCode": 0, "RetData": "\\\x00"}']


@pytest.mark.parametrize("text", NUL_TEXTS + NUL_BREAKING, ids=repr)
def test_reload_reads_a_nul_as_json_loads_does(text):
    try:
        expected = json.loads(text)
    except json.JSONDecodeError as e:
        expected = e
    r = RetType(RetCode.ERROR_COMPORT, "kept")
    try:
        r.reload(text)
        got = (r.RetCode, r.RetMsg, repr(r.RetData))
    except ValueError as e:
        got = e
    if not isinstance(expected, Exception):
        assert got == (RetCode(expected["RetCode"]), expected.get("RetMsg", "kept"), repr(expected.get("RetData")))
        return
    assert isinstance(got, ValueError) and (r.RetCode, r.RetMsg) == (RetCode.ERROR_COMPORT, "kept")
    if text in NUL_TEXTS:
        assert str(got) == str(expected)


def test_a_code_past_64_bits_is_no_code():
    with pytest.raises(ValueError, match="^18446744073709551616 is not a valid RetCode$"):
        RetType().reload('{"RetCode": 18446744073709551616}')


def test_reply_kinds_and_scan_modes():
    assert [(m.name, m.value) for m in _RspType] == [
        ("RSP_NONE", 0), ("RSP_STRING", 1), ("RSP_INT", 2), ("RSP_BOOL", 3), ("RSP_LIST", 4)]
    assert [(m.name, m.value) for m in ScanMode] == [("SCAN_NORMAL", 0), ("SCAN_FAST", 1), ("SCAN_COMM_SKIP", 2)]
    import orvanta.VYXUtils as utils
    assert {"RetType", "ScanMode", "VER"} <= set(dir(utils))
