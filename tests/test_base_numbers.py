"""The core's number and value formatter prints what Python prints."""

import math
import random

import pytest

from orvanta.VYXUtils import _fmt_fixed, _fmt_repr, _fmt_round, _fmt_round_int

FLOATS = [
    0.0, -0.0, 1.0, -1.5, 0.1, 0.2 + 0.1, 1 / 3, 2 / 3, 1e16, 1e15, 1234567890123456.0,
    12345678901234567.0, 1e-4, 1e-5, 0.00012345, 1.5e-7, 5e-324, 1.7976931348623157e308,
    123.456, 100.0, 1e22, 2.5, 3.5, -2.5, 0.125, 28.0e9, 26.5e6, math.inf, -math.inf, math.nan,
]
VALUES = [
    None, True, False, 0, -7, 2**62, "", "plain", "it's", 'say "hi"', "both ' and \"", "tab\tnl\ncr\r",
    "back\\slash", "\x00\x1f\x7f", "é☃😀", "\x85\xa0", b"", b"\x00\xffab'", [], [1, [2, [3]]], (), (1,), (1, 2.5),
    {}, {"a": 1, 2: [None], 3.5: (True,)}, {"nested": {"x": -0.0}},
]


@pytest.mark.parametrize("x", FLOATS + [random.Random(7).uniform(-1e6, 1e6) for _ in range(50)])
def test_float_repr(x):
    assert _fmt_repr(x) == repr(x)


@pytest.mark.parametrize("value", VALUES, ids=range(len(VALUES)))
def test_value_repr(value):
    assert _fmt_repr(value) == repr(value)


@pytest.mark.parametrize("x", FLOATS + [0.05, 0.15, 0.25, 0.35, 1.45, 2.675, -0.05])
@pytest.mark.parametrize("precision, width", [(1, 1), (2, 0), (0, 0), (3, 8)])
def test_percent_f(x, precision, width):
    assert _fmt_fixed(x, precision, width) == f"%{width}.{precision}f" % x


@pytest.mark.parametrize("x", [0.5, 1.5, 2.5, -0.5, -1.5, 2.675, 0.125, 1e20, 123.456, -7.49999])
@pytest.mark.parametrize("ndigits", [0, 1, 2, 3, -1, -2])
def test_round(x, ndigits):
    assert _fmt_round(x, ndigits) == round(x, ndigits)


@pytest.mark.parametrize("x", [0.5, 1.5, 2.5, -0.5, -2.5, 3.4999, 1e15 + 0.5])
def test_round_to_integer(x):
    assert _fmt_round_int(x) == round(x)
