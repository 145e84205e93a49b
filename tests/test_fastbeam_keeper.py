"""The beam table keeper: codes per family of operations, identity of the
stored records, the generic keeper over built-in and Python-defined record
kinds, (de)serialisation both ways, and its two log lines."""

import ctypes
import inspect
import logging
import pydoc
import re

import pytest

from orvanta.VYXPublic import AzElAngle, RetCode, RFMode, ThetaPhiAngle
from orvanta.vyxdev.BeamTableKeeper import BeamTableKeeper, OstraBeamTableKeeper
from orvanta.vyxdev.modules.beam_shapes import BasePattern, BeamMode, OstraFBSPattern, OstraTDBSPattern

OK = RetCode.OK


@pytest.fixture(scope="module")
def ostra():
    return OstraBeamTableKeeper()


def fresh():
    return OstraBeamTableKeeper()


def refused(ret, code, msg):
    return ret.RetCode is code and ret.RetMsg == msg and ret.RetData is None


def test_ostra_keeper_is_complete_from_construction(ostra):
    assert (ostra._max_fbs_beam_cnt, ostra._max_tdbs_beam_cnt) == (512, 64)
    assert ostra._MODE_LIST == [RFMode.TX, RFMode.RX]
    assert ostra._fbs_pattern is OstraFBSPattern and ostra._tdbs_pattern is OstraTDBSPattern
    assert sorted(ostra._fbs_beam_table) == list(range(512))
    tdbs = ostra._tdbs_beam_table
    assert list(tdbs) == [RFMode.TX, RFMode.RX] and all(sorted(t) == list(range(64)) for t in tdbs.values())
    for i in (0, 511):
        ret = ostra.getFBSBeamPattern(i)
        assert ret.RetCode is OK and ret.RetMsg is None and ret.RetData == OstraFBSPattern.create(i)
    assert ostra.getTDBSBeamPattern(RFMode.RX, 63).RetData == OstraTDBSPattern.create(63)
    assert ostra._logger.name == "BeamMgr.Ostra" and ostra._is_web_mode is False


@pytest.mark.parametrize(
    "call, code, msg",
    [
        (lambda k: k.getFBSBeamPattern(512), RetCode.ERROR_BF_BEAM, "Invalid FBS beam id: 512"),
        (lambda k: k.getFBSBeamPattern(-1), RetCode.ERROR_BF_BEAM, "Invalid FBS beam id: -1"),
        (lambda k: k.setFBSBeamPattern(512, freq=27e6), RetCode.ERROR_BF_BEAM, "Invalid FBS beam id: 512"),
        (lambda k: k.serializeFBS(-2), RetCode.ERROR_BF_BEAM, "Invalid FBS beam id: -2"),
        (lambda k: k.getTDBSBeamPattern(RFMode.RX, 64), RetCode.ERROR_BF_GAIN, "Invalid TDBS beam id: 64"),
        (lambda k: k.setTDBSBeamPattern(RFMode.TX, -1, enable=True), RetCode.ERROR_BF_GAIN, "Invalid TDBS beam id: -1"),
        (lambda k: k.serializeTDBS(1, 64), RetCode.ERROR_BF_GAIN, "Invalid TDBS beam id: 64"),
    ],
)
def test_ids_outside_the_table(ostra, call, code, msg):
    assert refused(call(ostra), code, msg)


def test_get_hands_out_the_stored_record():
    k = fresh()
    a = k.getFBSBeamPattern(3).RetData
    assert k.getFBSBeamPattern(3.9).RetData is a
    a.update_element(26e6, az_el_deg=AzElAngle(5, 6))
    assert k.serializeFBS(3).RetData == {"config_id": 3, "freq": 26e6, "az": 5, "el": 6}
    g = k.getTDBSBeamPattern(RFMode.TX, 2).RetData
    # An integer mode, or an integer member, reaches the member's table.
    assert k.getTDBSBeamPattern(0, 2).RetData is g and k.getTDBSBeamPattern(True, 2).RetData is k.getTDBSBeamPattern(RFMode.RX, 2).RetData
    g.enable = True
    assert k.serializeTDBS(RFMode.TX, 2).RetData["enable"] is True
    # A serialized map is a new object.
    m = k.serializeTDBS(RFMode.TX, 2).RetData
    g.enable = False
    assert m["enable"] is True


def test_set_operations_change_the_stored_record():
    k = fresh()
    rec = k.getFBSBeamPattern(4).RetData
    ret = k.setFBSBeamPattern(4, freq=27000000, theta_phi_deg=ThetaPhiAngle(30, 45))
    assert ret.RetCode is OK and ret.RetMsg is None and ret.RetData is None
    assert (rec.freq, rec.theta_phi_deg, rec.mode) == (27e6, ThetaPhiAngle(30, 45), BeamMode.THETA_PHI)
    assert k.setTDBSBeamPattern(1, 9, enable=True, com_gain_db=2, ele_gain_db=3.9).RetCode is OK
    assert k.serializeTDBS(RFMode.RX, 9).RetData == {"config_id": 9, "enable": True, "ele_gain_db": 3, "com_gain_db": 2.0}


@pytest.mark.parametrize(
    "call, code, msg",
    [
        (lambda k: k.setFBSBeamPattern(4, freq=30e6), RetCode.ERROR_BF_BEAM, "Frequency must be 26000000-29000000 kHz, got 30000000.0"),
        (lambda k: k.setFBSBeamPattern(4, freq=27e6, az_el_deg=AzElAngle(61, 0)), RetCode.ERROR_BF_BEAM, "Azimuth must be -60 to 60, got 61"),
        (lambda k: k.setTDBSBeamPattern(RFMode.TX, 4, com_gain_db=6), RetCode.ERROR_BF_GAIN, "Com gain must be 0-5, got 6.0"),
        (lambda k: k.setTDBSBeamPattern(RFMode.RX, 4, enable=True, ele_gain_db=-1), RetCode.ERROR_BF_GAIN, "Element gain must be 0-5, got -1"),
    ],
)
def test_refused_values_come_back_with_the_records_message(call, code, msg):
    k = fresh()
    before = (k.serializeFBS(4).RetData, k.serializeTDBS(RFMode.TX, 4).RetData, k.serializeTDBS(RFMode.RX, 4).RetData)
    assert refused(call(k), code, msg)
    assert (k.serializeFBS(4).RetData, k.serializeTDBS(RFMode.TX, 4).RetData, k.serializeTDBS(RFMode.RX, 4).RetData) == before


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda k: k.setFBSBeamPattern(1, frequency=27e6), TypeError),
        (lambda k: k.setTDBSBeamPattern(RFMode.TX, 1, enable=1), TypeError),
        (lambda k: k.getTDBSBeamPattern(5, 1), ValueError),
        (lambda k: k.setTDBSBeamPattern(-1, 1, enable=True), ValueError),
        (lambda k: k.getFBSBeamPattern("1"), TypeError),
        (lambda k: k.deserializeFBS(1, [("config_id", 1)]), TypeError),
        (lambda k: k._initialize_beam_table((RFMode.TX,)), TypeError),
    ],
)
def test_errors_that_reach_the_caller(ostra, call, error):
    with pytest.raises(error):
        call(ostra)


# ---- how the set operations take their arguments ---------------------------------------

@pytest.mark.parametrize(
    "call, beam, fields",
    [
        (lambda k: k.setFBSBeamPattern(5, freq=26e6, az_el_deg=AzElAngle(1, 2)), 5, (26e6, None, AzElAngle(1, 2))),
        (lambda k: k.setFBSBeamPattern(fbs_id=5, freq=26e6), 5, (26e6, None, None)),
        (lambda k: k.setFBSBeamPattern(freq=26e6, fbs_id=5.9), 5, (26e6, None, None)),
        (lambda k: k.setFBSBeamPattern(True, freq=26e6), 1, (26e6, None, None)),
        # A name made at run time is no interned str: matched by its text.
        (lambda k: k.setFBSBeamPattern(**{"".join(["fbs", "_id"]): 5, "".join(["fr", "eq"]): 26e6}), 5, (26e6, None, None)),
        # An angle that is no angle record or plain tuple is kept as given.
        (lambda k: k.setFBSBeamPattern(5, freq=26e6, theta_phi_deg=[10, 20]), 5, (26e6, [10, 20], None)),
    ],
)
def test_set_phase_beam_takes_the_id_by_position_or_keyword(call, beam, fields):
    k = fresh()
    rec = k.getFBSBeamPattern(beam).RetData
    ret = call(k)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (OK, None, None)
    assert (rec.freq, rec.theta_phi_deg, rec.az_el_deg) == fields
    assert type(rec.theta_phi_deg) is type(fields[1])


@pytest.mark.parametrize(
    "call, mode",
    [
        (lambda k: k.setTDBSBeamPattern(RFMode.RX, 7, enable=True, com_gain_db=2), RFMode.RX),
        (lambda k: k.setTDBSBeamPattern(tdbs_id=7, mode=1, com_gain_db=2, enable=True), RFMode.RX),
        (lambda k: k.setTDBSBeamPattern(RFMode.TX, tdbs_id=7.5, enable=True, com_gain_db=2), RFMode.TX),
    ],
)
def test_set_gain_beam_takes_mode_and_id_by_position_or_keyword(call, mode):
    k = fresh()
    assert call(k).RetCode is OK
    assert k.serializeTDBS(mode, 7).RetData == {"config_id": 7, "enable": True, "ele_gain_db": 0, "com_gain_db": 2.0}


class Unmade(BeamTableKeeper):
    def __init__(self):
        pass


def name_in_messages(cls):
    """The name the interpreter gives a type in its own messages: nanobind
    names a type by its bare name on 3.11 and by its dotted path since."""
    with pytest.raises(TypeError) as e:
        object.__new__(cls)
    return re.fullmatch(r"object\.__new__\((.+)\) is not safe, use \1\.__new__\(\)", str(e.value))[1]


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda k: k.setFBSBeamPattern(), "setFBSBeamPattern() missing required argument 'fbs_id' (pos 1)"),
        (lambda k: k.setFBSBeamPattern(freq=27e6), "setFBSBeamPattern() missing required argument 'fbs_id' (pos 1)"),
        (lambda k: k.setFBSBeamPattern(1, 27e6), "setFBSBeamPattern() takes 1 positional argument but 2 were given"),
        (lambda k: k.setFBSBeamPattern(1, fbs_id=2), "setFBSBeamPattern() got multiple values for argument 'fbs_id'"),
        (lambda k: k.setFBSBeamPattern("1", freq=27e6), "setFBSBeamPattern(): fbs_id must be int or float, not str"),
        (lambda k: k.setFBSBeamPattern(None), "setFBSBeamPattern(): fbs_id must be int or float, not NoneType"),
        (lambda k: k.setFBSBeamPattern(2**63), "setFBSBeamPattern(): fbs_id does not fit in 64 bits"),
        (lambda k: k.setFBSBeamPattern(float("nan")),
         "setFBSBeamPattern(): fbs_id must be a finite float within 64-bit integers"),
        (lambda k: k.setFBSBeamPattern(-1e19), "setFBSBeamPattern(): fbs_id must be a finite float within 64-bit integers"),
        # The record's own refusal of a field it does not have.
        (lambda k: k.setFBSBeamPattern(1, frequency=27e6), "update_element() got an unexpected keyword argument 'frequency'"),
        (lambda k: k.setTDBSBeamPattern(RFMode.TX), "setTDBSBeamPattern() missing required argument 'tdbs_id' (pos 2)"),
        (lambda k: k.setTDBSBeamPattern(tdbs_id=1, enable=True), "setTDBSBeamPattern() missing required argument 'mode' (pos 1)"),
        (lambda k: k.setTDBSBeamPattern(RFMode.TX, 1, True),
         "setTDBSBeamPattern() takes 2 positional arguments but 3 were given"),
        (lambda k: k.setTDBSBeamPattern(RFMode.TX, 1, mode=RFMode.RX),
         "setTDBSBeamPattern() got multiple values for argument 'mode'"),
        (lambda k: k.setTDBSBeamPattern(RFMode.TX, tdbs_id=[1]), "setTDBSBeamPattern(): tdbs_id must be int or float, not list"),
        (lambda k: k.setTDBSBeamPattern(RFMode.TX, 1, enable=1), "enable must be a bool or None, not int"),
        (lambda k: OstraBeamTableKeeper.setFBSBeamPattern(1, freq=27e6),
         f"descriptor 'setFBSBeamPattern' for '{name_in_messages(BeamTableKeeper)}' objects doesn't apply to a 'int' object"),
        (lambda k: Unmade().setFBSBeamPattern(1, freq=27e6), "BeamTableKeeper.__init__() was not called"),
        (lambda k: Unmade().setTDBSBeamPattern(RFMode.TX, 1), "BeamTableKeeper.__init__() was not called"),
    ],
)
def test_bad_set_calls_raise_type_error_naming_the_argument(ostra, call, text):
    before = ostra.serializeFBS(1).RetData, ostra.serializeTDBS(RFMode.TX, 1).RetData
    with pytest.raises(TypeError) as e:
        call(ostra)
    assert str(e.value) == text
    assert (ostra.serializeFBS(1).RetData, ostra.serializeTDBS(RFMode.TX, 1).RetData) == before


def vectorcall(fn, args, kwnames):
    """Calls fn as a C caller may: with keyword names CPython itself would refuse."""
    api = ctypes.pythonapi.PyObject_Vectorcall
    api.restype = ctypes.py_object
    api.argtypes = [ctypes.py_object, ctypes.POINTER(ctypes.py_object), ctypes.c_size_t, ctypes.py_object]
    stack = (ctypes.py_object * len(args))(*args)
    return api(fn, stack, len(args) - len(kwnames), kwnames)


@pytest.mark.parametrize(
    "args, kwnames, text",
    [
        ((1, 27e6, 28e6), ("freq", "freq"), "setFBSBeamPattern() got multiple values for keyword argument 'freq'"),
        ((27e6, 1, 2), ("freq", "fbs_id", "fbs_id"), "setFBSBeamPattern() got multiple values for keyword argument 'fbs_id'"),
        ((1, 27e6), (5,), "setFBSBeamPattern() keywords must be strings"),
    ],
)
def test_keywords_only_a_caller_from_c_can_give(args, kwnames, text):
    k = fresh()
    with pytest.raises(TypeError) as e:
        vectorcall(k.setFBSBeamPattern, args, kwnames)
    assert str(e.value) == text
    assert vectorcall(k.setFBSBeamPattern, (2, 27e6), ("freq",)).RetCode is OK
    assert k.getFBSBeamPattern(2).RetData.freq == 27e6


@pytest.mark.parametrize(
    "name, params, typed",
    [
        ("setFBSBeamPattern", ["fbs_id", "element_kwargs"], "fbs_id an int"),
        ("setTDBSBeamPattern", ["mode", "tdbs_id", "element_kwargs"], "mode an RFMode or its number, tdbs_id an int"),
    ],
)
def test_set_operations_show_their_signature(ostra, name, params, typed):
    bound = inspect.signature(getattr(ostra, name))
    assert list(bound.parameters) == params
    assert bound.parameters[params[-1]].kind is inspect.Parameter.VAR_KEYWORD
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in list(bound.parameters.values())[:-1])
    assert list(inspect.signature(getattr(BeamTableKeeper, name)).parameters) == ["self"] + params
    shown = pydoc.render_doc(getattr(BeamTableKeeper, name), renderer=pydoc.plaintext).splitlines()
    # The signature once; the types the text signature cannot carry in words.
    assert shown[2].startswith(name + "(self, /, " + params[0])
    assert [line for line in shown if line.strip().startswith(name + "(")] == [shown[2]]
    assert typed in shown[3]


def test_a_mode_that_is_no_integer_gets_a_table_the_sync_does_not_walk():
    k = fresh()
    ret = k.getTDBSBeamPattern("tx", 3)
    assert ret.RetCode is OK and ret.RetData == OstraTDBSPattern.create(3)
    assert list(k._tdbs_beam_table) == [RFMode.TX, RFMode.RX, "tx"] and list(k._tdbs_beam_table["tx"]) == [3]
    assert k._MODE_LIST == [RFMode.TX, RFMode.RX]


# ---- (de)serialisation ---------------------------------------------------------------------

def test_deserialize_replaces_the_record():
    k = fresh()
    old = k.getFBSBeamPattern(7).RetData
    assert k.deserializeFBS(7, {"config_id": 70, "freq": 26e6, "az_el_deg": AzElAngle(1, 2)}).RetCode is OK
    new = k.getFBSBeamPattern(7).RetData
    assert new is not old and (new.config_id, new.mode, new.az_el_deg) == (70, BeamMode.AZ_EL, AzElAngle(1, 2))
    old.freq = 29e6
    assert k.serializeFBS(7).RetData["freq"] == 26e6
    assert k.deserializeTDBS(RFMode.RX, 5, {"config_id": 5, "enable": False}).RetCode is OK
    assert k.getTDBSBeamPattern(RFMode.RX, 5).RetData == OstraTDBSPattern(5, 0.0, False, 5)


@pytest.mark.parametrize(
    "mode, make",
    [
        ("fbs", lambda k: k.getFBSBeamPattern(8).RetData.update_element(26.5e6, az_el_deg=AzElAngle(-10, 20))),
        ("fbs", lambda k: None),
        ("tdbs", lambda k: k.setTDBSBeamPattern(RFMode.TX, 8, enable=True, com_gain_db=1.5, ele_gain_db=2)),
    ],
)
def test_serialized_maps_read_back_through_deserialize(mode, make):
    k = fresh()
    make(k)
    if mode == "fbs":
        before = k.getFBSBeamPattern(8).RetData
        assert k.deserializeFBS(8, k.serializeFBS(8).RetData).RetCode is OK
        after = k.getFBSBeamPattern(8).RetData
        assert after == before and after is not before and after.serialize() == before.serialize()
    else:
        before = k.getTDBSBeamPattern(RFMode.TX, 8).RetData
        assert k.deserializeTDBS(RFMode.TX, 8, k.serializeTDBS(RFMode.TX, 8).RetData).RetCode is OK
        assert k.getTDBSBeamPattern(RFMode.TX, 8).RetData == before


@pytest.mark.parametrize(
    "call, code, msg",
    [
        (lambda k: k.deserializeFBS(7, {"freq": 27e6}), RetCode.ERROR_BF_PHASE, "Failed to deserialize beam: 'config_id'"),
        (lambda k: k.deserializeFBS(7, {"config_id": 7}), RetCode.ERROR_BF_PHASE,
         "Failed to deserialize beam: Frequency must be 26000000-29000000 kHz, got 0.0"),
        (lambda k: k.deserializeTDBS(RFMode.TX, 7, {"enable": True}), RetCode.ERROR_BF_GAIN, "Failed to deserialize beam: 'config_id'"),
        (lambda k: k.deserializeTDBS(RFMode.TX, 7, {"config_id": 7, "com_gain_db": 9}), RetCode.ERROR_BF_GAIN,
         "Failed to deserialize beam: Com gain must be 0-5, got 9"),
    ],
)
def test_refused_maps_leave_the_record(call, code, msg):
    k = fresh()
    before = (k.getFBSBeamPattern(7).RetData, k.getTDBSBeamPattern(RFMode.TX, 7).RetData)
    assert refused(call(k), code, msg)
    assert (k.getFBSBeamPattern(7).RetData, k.getTDBSBeamPattern(RFMode.TX, 7).RetData) == before
    assert k.getFBSBeamPattern(7).RetData is before[0]


def test_deserialize_takes_any_id_that_get_still_refuses():
    k = fresh()
    assert k.deserializeFBS(600, {"config_id": 600, "freq": 27e6}).RetCode is OK
    assert refused(k.getFBSBeamPattern(600), RetCode.ERROR_BF_BEAM, "Invalid FBS beam id: 600")
    assert 600 in k._fbs_beam_table


# ---- the generic keeper ------------------------------------------------------------------

def test_keeper_without_record_classes():
    k = BeamTableKeeper(4, 4)
    cases = [
        (k.getFBSBeamPattern(0), RetCode.ERROR_BF_BEAM, "FBS layout is not configured for this device"),
        (k.setFBSBeamPattern(99, freq=1), RetCode.ERROR_BF_BEAM, "FBS layout is not configured for this device"),
        (k.serializeFBS(0), RetCode.ERROR_BF_BEAM, "FBS layout is not configured for this device"),
        (k.deserializeFBS(0, {}), RetCode.ERROR_BF_PHASE, "FBS layout is not configured for this device"),
        (k.getTDBSBeamPattern(5, 99), RetCode.ERROR_BF_BEAM, "TDBS layout is not configured for this device"),
        (k.setTDBSBeamPattern(RFMode.TX, 0), RetCode.ERROR_BF_BEAM, "TDBS layout is not configured for this device"),
        (k.serializeTDBS(RFMode.TX, 0), RetCode.ERROR_BF_BEAM, "TDBS layout is not configured for this device"),
        (k.deserializeTDBS(RFMode.TX, 0, {}), RetCode.ERROR_BF_GAIN, "TDBS layout is not configured for this device"),
    ]
    for ret, code, msg in cases:
        assert refused(ret, code, msg), (ret, msg)


def test_generic_keeper_makes_records_on_first_use():
    k = BeamTableKeeper(8.7, 2, OstraFBSPattern, OstraTDBSPattern, is_web_mode=[1])
    assert (k._max_fbs_beam_cnt, k._is_web_mode, k._logger.name) == (8, True, "BeamMgr")
    assert k._fbs_beam_table == {} and k._tdbs_beam_table == {}
    first = k.getFBSBeamPattern(5).RetData
    assert k.getFBSBeamPattern(5).RetData is first and list(k._fbs_beam_table) == [5]
    # Web mode changes no result.
    assert first == OstraFBSPattern.create(5)


def test_initialize_logs_a_line_per_kind(caplog):
    caplog.set_level(logging.INFO, logger="BeamMgr")
    k = BeamTableKeeper(2, 3, OstraFBSPattern, OstraTDBSPattern)
    k._initialize_beam_table([])
    assert k._tdbs_beam_table == {} and sorted(k._fbs_beam_table) == [0, 1]
    k._initialize_beam_table(["a"])
    assert sorted(k._tdbs_beam_table["a"]) == [0, 1, 2]
    BeamTableKeeper(2, 3)._initialize_beam_table([RFMode.TX])
    OstraBeamTableKeeper()
    assert [(r.name, r.getMessage()) for r in caplog.records] == [
        ("BeamMgr", "Initialized FBS beam table with OstraFBSPattern"),
        ("BeamMgr", "Initialized TDBS beam table with OstraTDBSPattern"),
        ("BeamMgr", "Initialized FBS beam table with OstraFBSPattern"),
        ("BeamMgr", "Initialized TDBS beam table with OstraTDBSPattern"),
        ("BeamMgr.Ostra", "Initialized FBS beam table with OstraFBSPattern"),
        ("BeamMgr.Ostra", "Initialized TDBS beam table with OstraTDBSPattern"),
    ]


# ---- a record kind defined in Python ---------------------------------------------------------

class Tile(BasePattern):
    """A kind of the tests' own: one level, 0 to 3."""

    def __init__(self, tile_id, level=0):
        self.tile_id, self.level = tile_id, level
        self.seen = None

    def update_element(self, **fields):
        self.seen = fields
        if "boom" in fields:
            raise RuntimeError("boom")
        if "at" in fields:
            raise IndexError("no such tile")
        level = fields["level"]
        if not 0 <= level <= 3:
            raise ValueError(f"Level must be 0-3, got {level}")
        self.level = level

    def serialize(self):
        return {"tile_id": self.tile_id, "level": self.level}

    @classmethod
    def from_dict(cls, data):
        cls.last_map = data
        if data.get("level") == "boom":
            raise RuntimeError("bad map")
        return cls(data["tile_id"], data.get("level", 0))

    @classmethod
    def create(cls, beam_id):
        return cls(beam_id)


@pytest.fixture
def tiles():
    k = BeamTableKeeper(4, 2, Tile, Tile)
    k._initialize_beam_table([RFMode.TX])
    return k


def test_python_kind_records_are_handed_out_themselves(tiles):
    a = tiles.getFBSBeamPattern(2).RetData
    assert type(a) is Tile and tiles.getFBSBeamPattern(2).RetData is a and tiles._fbs_beam_table[2] is a
    assert tiles._fbs_pattern is Tile
    marker = object()
    assert tiles.setFBSBeamPattern(2, level=3, note=marker).RetCode is OK
    assert a.level == 3 and a.seen["note"] is marker
    assert tiles.serializeFBS(2).RetData == {"tile_id": 2, "level": 3}
    # Records made on first use for another mode too.
    assert type(tiles.getTDBSBeamPattern(RFMode.RX, 1).RetData) is Tile


@pytest.mark.parametrize(
    "fields, code, msg",
    [({"level": 4}, RetCode.ERROR_BF_BEAM, "Level must be 0-3, got 4"), ({"at": 1}, RetCode.ERROR_BF_BEAM, "no such tile")],
)
def test_python_kind_value_and_index_errors_become_results(tiles, fields, code, msg):
    assert refused(tiles.setFBSBeamPattern(1, **fields), code, msg)
    assert refused(tiles.setTDBSBeamPattern(RFMode.TX, 1, **fields), RetCode.ERROR_BF_GAIN, msg)


def test_python_kind_other_errors_reach_the_caller(tiles):
    with pytest.raises(RuntimeError, match="boom"):
        tiles.setFBSBeamPattern(1, boom=True)
    with pytest.raises(KeyError):
        tiles.setFBSBeamPattern(1)
    with pytest.raises(RuntimeError, match="bad map"):
        tiles.deserializeFBS(1, {"tile_id": 1, "level": "boom"})


def test_python_kind_deserialize_gets_the_callers_map(tiles):
    data = {"tile_id": 9, "level": 2}
    assert tiles.deserializeTDBS(RFMode.TX, 1, data).RetCode is OK
    assert Tile.last_map is data
    assert tiles.getTDBSBeamPattern(RFMode.TX, 1).RetData.level == 2
    assert refused(tiles.deserializeFBS(1, {"level": 1}), RetCode.ERROR_BF_PHASE, "Failed to deserialize beam: 'tile_id'")
