"""Version values: parsing, text form and comparisons."""

import pytest

from orvanta.VYXUtils import VER


@pytest.mark.parametrize(
    "text, kwargs, printed, numbers",
    [
        ("v1.2.3", {}, "v1.2.3", [1, 2, 3]),
        ("1.2.3", {}, "v1.2.3", [1, 2, 3]),
        ("1.2.3.0", {}, "v1.2.3", [1, 2, 3, 0]),
        ("1.2.3.0", {"exclude_zero_patch": False}, "v1.2.3.0", [1, 2, 3, 0]),
        ("1.2.3.4", {}, "v1.2.3.4", [1, 2, 3, 4]),
        ("1.2.0", {}, "v1.2.0", [1, 2, 0]),
        ("1.2.x", {}, "v1.2.x", [1, 2, 0]),
        ("V1.2.3", {}, "vV1.2.3", [0, 2, 3]),
        (".1.2", {}, "v1.2", [0, 1, 2]),
        ("1..2", {}, "v1..2", [1, 0, 2]),
        ("2.0.", {}, "v2.0.", [2, 0, 0]),
        ("v2.v1", {}, "v2.1", [2, 1]),
        (" 3 .-1", {}, "v 3 .-1", [3, -1]),
        (None, {}, "vNone", [0]),
        # Whole numbers of any size, as the host's int() reads them.
        ("1.99999999999999999999.3", {}, "v1.99999999999999999999.3", [1, 99999999999999999999, 3]),
        ("1.-99999999999999999999", {}, "v1.-99999999999999999999", [1, -99999999999999999999]),
        ("1.2_0.007", {}, "v1.2_0.007", [1, 20, 7]),
        ("1.2.3.000", {}, "v1.2.3", [1, 2, 3, 0]),
    ],
)
def test_parsing_and_text_form(text, kwargs, printed, numbers):
    v = VER(text, **kwargs)
    assert str(v) == printed
    assert v.ver == numbers


def test_built_from_another_version_takes_its_text_form():
    v = VER(VER("1.2.3.0"))
    assert v.ver == [1, 2, 3] and str(v) == "v1.2.3"
    assert VER(VER("1.2.3.4")).ver == [1, 2, 3, 4]
    assert VER().ver == [0] and VER()._ver_s == ["None"]


@pytest.mark.parametrize(
    "a, b, relation",
    [
        ("1.10.0", "1.9.9", ">"),
        ("2.0", "2.0.0", "<"),
        ("1.2.3.0", "1.2.3", ">"),
        ("v1.2.3", "1.2.3", "=="),
        ("1.2.3", "1.2.4", "<"),
        ("10.0.0", "9.99.99", ">"),
        # Past 64 bits a part still counts by its value, never as 0.
        ("1.2.99999999999999999999", "1.2.1", ">"),
        ("1.2.18446744073709551616", "1.2.18446744073709551615", ">"),
        ("1.2.-99999999999999999999", "1.2.-1", "<"),
        ("1.2.-99999999999999999999", "1.2.-99999999999999999998", "<"),
        ("1.2.00099999999999999999999", "1.2.99999999999999999999", "=="),
        ("1.2.-0", "1.2.0", "=="),
    ],
)
def test_comparisons(a, b, relation):
    x, y = VER(a), VER(b)
    expect = {
        "<": (True, True, False, True, False, False),
        "==": (False, True, True, False, False, True),
        ">": (False, False, False, True, True, True),
    }[relation]
    assert (x < y, x <= y, x == y, x != y, x > y, x >= y) == expect


@pytest.mark.parametrize("other", ["1.2.3", None, 1])
def test_comparing_with_anything_but_a_version_fails(other):
    with pytest.raises(AttributeError, match="ver"):
        VER("1.2.3") == other
    with pytest.raises(AttributeError, match="ver"):
        VER("1.2.3") < other
