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


def _round_cases():
    """Ties and near-ties at every scale round(x, n) reads exactly, values on
    both sides of 2**20, tiny values whose sign must survive, and a random
    sweep."""
    rng = random.Random(11)
    cases = []
    for n in range(10):
        for k in (1, 5, 25, 125, 675, 12345, 999999):
            base = (k + 0.5) / 10**n
            cases += [(base, n), (-base, n), (math.nextafter(base, 0), n), (math.nextafter(base, math.inf), n)]
        cases += [(2.0**20 - 0.5, n), (-(2.0**20) + 0.25, n), (2.0**20 + 0.5, n), (-1e-3, n), (1e-300, n), (-5e-324, n)]
        cases += [(rng.uniform(-2e6, 2e6), n) for _ in range(20)]
        cases += [(rng.uniform(-1, 1), n) for _ in range(20)]
    return cases


@pytest.mark.parametrize("x, ndigits", _round_cases())
def test_round_text(x, ndigits):
    # The text shows the sign of a zero, which == does not.
    assert repr(_fmt_round(x, ndigits)) == repr(round(x, ndigits))


@pytest.mark.parametrize("x", [0.5, 1.5, 2.5, -0.5, -2.5, 3.4999, 1e15 + 0.5])
def test_round_to_integer(x):
    assert _fmt_round_int(x) == round(x)
