"""Values from outside (JSON text, Python objects) that nest too deeply, hold
themselves, or change while they are read: each is an exception, never a
crash of the interpreter."""

import sys

import pytest

from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import RetType, _Utils

LIMIT = 1000  # the deepest nesting a value may have


def nested(depth, leaf=None):
    value = [] if leaf is None else leaf
    for _ in range(depth - 1):
        value = [value]
    return value


def depth_of(value):
    depth = 0
    while isinstance(value, (list, dict)):
        depth += 1
        if not value:
            break
        value = value[0] if isinstance(value, list) else next(iter(value.values()))
    return depth


def deep_json(depth):
    return '{"RetCode": 0, "RetData": ' + "[" * depth + "]" * depth + "}"


# ---- JSON text ---------------------------------------------------------------


@pytest.mark.parametrize("depth", [LIMIT, 100_000])
def test_too_deep_json_is_refused_and_keeps_the_result(depth):
    r = RetType(RetCode.ERROR_COMPORT, "kept", 1)
    with pytest.raises(ValueError, match="nested deeper than 1000 levels"):
        r.reload(deep_json(depth))
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.ERROR_COMPORT, "kept", 1)


def test_json_at_the_limit_reads_and_writes_back():
    r = RetType()
    r.reload(deep_json(LIMIT - 1))
    assert depth_of(r.RetData) == LIMIT - 1
    again = RetType()
    again.reload(r.toJson())
    assert again.toJson() == r.toJson()


def test_repeated_json_key_keeps_its_place_and_takes_the_last_value():
    r = RetType()
    r.reload('{"RetCode": 5, "RetData": {"a": 1, "b": 2, "a": 3}, "RetCode": 0}')
    assert r.RetCode is RetCode.OK and list(r.RetData.items()) == [("a", 3), ("b", 2)]


@pytest.mark.parametrize("code", ["1e300", "-1e300", "0.5", "1e19"])
def test_json_code_that_is_no_whole_number_is_refused(code):
    with pytest.raises(ValueError, match="is not a valid RetCode"):
        RetType().reload('{"RetCode": %s}' % code)


# ---- Python values -----------------------------------------------------------


def self_list():
    v = []
    v.append(v)
    return v


def self_dict():
    v = {}
    v["k"] = [v]
    return v


def self_through_tuple():
    v = []
    v.append((1, {"x": v}))
    return v


@pytest.mark.parametrize("make", [self_list, self_dict, self_through_tuple])
def test_value_holding_itself_is_refused(make):
    with pytest.raises(ValueError, match="Circular reference detected"):
        RetType(data=make())
    r = RetType(data=1)
    with pytest.raises(ValueError, match="Circular reference detected"):
        r.RetData = make()
    assert r.RetData == 1


@pytest.mark.parametrize("make", [lambda: nested(LIMIT + 1), lambda: nested(30_000), lambda: nested(LIMIT + 1, {"k": 1})])
def test_too_deep_value_is_refused(make):
    with pytest.raises(RecursionError):
        RetType(data=make())


def test_shared_items_and_the_deepest_value_convert():
    shared = [1]
    assert RetType(data=[shared, shared, (shared,)]).RetData == [[1], [1], ([1],)]
    assert depth_of(RetType(data=nested(LIMIT, [1])).RetData) == LIMIT


class ClearsOnClassLookup:
    """Empties `victim` when the conversion asks for its class."""

    victim = None

    @property
    def __class__(self):
        ClearsOnClassLookup.victim.clear()
        return object


class ClearsOnSizeof:
    victim = None

    def __sizeof__(self):
        ClearsOnSizeof.victim.clear()
        return 1


def list_around(item):
    return [item, [1, 2, 3], "x" * 100]


def dict_around(item):
    return {"item": item, "list": [1, 2, 3], "text": "x" * 100}


@pytest.mark.parametrize("around", [list_around, dict_around])
def test_container_emptied_during_conversion_converts_as_it_was(around):
    item = ClearsOnClassLookup()
    container = around(item)
    ClearsOnClassLookup.victim = container
    data = RetType(data=container).RetData
    assert container == type(container)()
    assert data == around(item)


# ---- deep size ---------------------------------------------------------------


@pytest.mark.parametrize("depth", [LIMIT + 1, 200_000])
def test_deep_size_of_too_deep_value_raises(depth):
    with pytest.raises(RecursionError):
        _Utils._get_deep_size(nested(depth))


def test_deep_size_at_the_limit():
    value = nested(LIMIT)
    assert _Utils._get_deep_size(value) == (LIMIT - 1) * sys.getsizeof([[]]) + sys.getsizeof([])


@pytest.mark.parametrize("around", [list_around, dict_around, lambda item: {item, "x" * 100}])
def test_container_emptied_during_deep_size_is_sized_as_it_was(around):
    item = ClearsOnSizeof()
    container = around(item)
    ClearsOnSizeof.victim = []
    expected = _Utils._get_deep_size(container)
    ClearsOnSizeof.victim = container
    assert _Utils._get_deep_size(container) == expected
    assert len(container) == 0
