"""The pattern generator's entry points and helpers: the argument binding of
calc, the two path entries, quarter turns, the clamp, the wavelength and the
module constants."""

import pytest

from complex_numbers import COMPLEX_VALUES, refusal
from orvanta import ptngen

CFG = {
    "freq_hz": 28e9,
    "incident": {"angle": (10, 30), "distance": 0.7},
    "reflection": {"angle": (35, 120), "distance": 1.2},
    "element_spacing": (5.4, 5.4),
    "module_mn": (2, 1),
    "antenna_size": (4, 4),
    "edge_gap_size": (49.1, 50.5, 49.76, 49.84),
}


def test_constants():
    assert ptngen.light_speed == 300000000.0 and type(ptngen.light_speed) is float
    assert ptngen.delta == 0 and type(ptngen.delta) is int


@pytest.mark.parametrize("freq, expected", [(28e9, 0.010714285714285714), (3.5e9, 0.08571428571428572),
                                            (3e8, 1.0), (True, 300000000.0)])
def test_get_wave_len(freq, expected):
    assert ptngen.get_wave_len(freq) == expected


@pytest.mark.parametrize("freq, error", [(0, ZeroDivisionError), (0.0, ZeroDivisionError), ("28e9", TypeError),
                                         (None, TypeError), ([1], TypeError)])
def test_get_wave_len_refuses(freq, error):
    with pytest.raises(error):
        ptngen.get_wave_len(freq)


# ---- calc's argument binding ---------------------------------------------------------


@pytest.mark.parametrize("using_numpy, entry", [(True, ptngen.calc_numpy), (False, ptngen.calc_math)])
def test_calc_binds_by_position_or_name(using_numpy, entry):
    expected = entry(CFG)
    assert ptngen.calc(CFG, using_numpy, False, False) == expected
    assert ptngen.calc(ptn_config=CFG, using_numpy=using_numpy, save=False, plot=False) == expected
    assert ptngen.calc(CFG, using_numpy, save=True, plot=False) == expected
    assert ptngen.calc(CFG, using_numpy, plot=False, save=True) == expected
    assert ptngen.calc(CFG, plot=0, save=1, using_numpy=using_numpy) == expected
    assert entry(CFG, save=True) == entry(CFG, True, False) == expected


def test_flags_are_taken_by_truth_value():
    assert ptngen.calc(CFG, [1], None, 0) == ptngen.calc_numpy(CFG)
    assert ptngen.calc(CFG, "", "yes", ()) == ptngen.calc_math(CFG)


class Untruthful:
    def __bool__(self):
        raise RuntimeError("no truth")


def test_a_flag_without_truth_value_fails_the_call():
    with pytest.raises(RuntimeError, match="no truth"):
        ptngen.calc(CFG, Untruthful(), False, False)
    # save is never looked at.
    assert ptngen.calc(CFG, False, Untruthful(), False) == ptngen.calc_math(CFG)


@pytest.mark.parametrize("args, kwargs, words", [
    ((), {}, ["calc", "exactly", "4", "(0 given)"]),
    ((CFG,), {}, ["calc", "exactly", "4", "(1 given)"]),
    ((CFG, True), {}, ["calc", "exactly", "4", "(2 given)"]),
    ((CFG, True, False), {}, ["calc", "exactly", "4", "(3 given)"]),
    ((CFG, True, False, False, 1), {}, ["calc", "exactly", "4", "(5 given)"]),
    ((CFG, True, False, False, 1), {"nope": 1}, ["calc", "exactly", "(5 given)"]),
    ((CFG,), {"save": 1, "plot": 1}, ["calc", "exactly", "4", "(1 given)"]),
    ((CFG, True, False), {"plot": False, "nope": 1}, ["calc", "nope"]),
    ((), {"nope": 1}, ["calc", "nope"]),
    ((CFG, True, False, False), {"plot": False}, ["calc", "plot"]),
    ((CFG,), {"ptn_config": CFG, "using_numpy": 1, "save": 1, "plot": 1}, ["calc", "ptn_config"]),
])
def test_calc_binding_errors(args, kwargs, words):
    with pytest.raises(TypeError) as e:
        ptngen.calc(*args, **kwargs)
    for w in words:
        assert w in str(e.value)


def test_calc_refuses_keywords_that_are_not_text():
    with pytest.raises(TypeError, match="keywords must be strings"):
        ptngen.calc(CFG, True, False, **{1: False})


@pytest.mark.parametrize("entry", ["calc_numpy", "calc_math"])
@pytest.mark.parametrize("args, kwargs", [((), {}), ((CFG, 1, 2, 3), {}), ((CFG,), {"using_numpy": True})])
def test_entry_points_refuse_other_arguments(entry, args, kwargs):
    with pytest.raises(TypeError, match=entry):
        getattr(ptngen, entry)(*args, **kwargs)


def test_errors_of_the_computation_pass_unchanged():
    with pytest.raises(KeyError, match="freq_hz"):
        ptngen.calc({}, False, False, False)
    with pytest.raises(KeyError, match="freq_hz"):
        ptngen.calc_numpy({})


def test_the_configuration_is_not_changed():
    cfg = {k: (dict(v) if isinstance(v, dict) else v) for k, v in CFG.items()}
    ptngen.calc_math(cfg)
    ptngen.calc_numpy(cfg)
    assert cfg == CFG


# ---- rotate_pattern_90 -----------------------------------------------------------------


@pytest.mark.parametrize("pattern, n, expected", [
    ([[1, 2, 3], [4, 5, 6]], 1, [[3, 6], [2, 5], [1, 4]]),
    ([[1, 2, 3], [4, 5, 6]], 2, [[6, 5, 4], [3, 2, 1]]),
    ([[1, 2, 3], [4, 5, 6]], 3, [[4, 1], [5, 2], [6, 3]]),
    ([[1, 2, 3], [4, 5, 6]], 4, [[1, 2, 3], [4, 5, 6]]),
    ([[1, 2, 3], [4, 5, 6]], 5, [[3, 6], [2, 5], [1, 4]]),
    ([[1, 2, 3], [4, 5, 6]], 10 ** 30 + 1, [[3, 6], [2, 5], [1, 4]]),
    ([[1, 2], [3, 4]], 1, [[2, 4], [1, 3]]),
    ([[1, 2, 3], [4, 5]], 1, [[2, 5], [1, 4]]),
    ([[1, 2, 3], [4, 5]], 4, [[1, 2], [4, 5]]),
    ([["a", "b", "c"]], 1, [["c"], ["b"], ["a"]]),
    ([], 1, []),
    ([[]], 1, []),
    ([(1, 2), "ab", range(3, 5)], 1, [[2, "b", 4], [1, "a", 3]]),
    ([[1, 2], iter([3, 4, 5])], 1, [[2, 4], [1, 3]]),
    ([[1, 2], [3, 4]], True, [[2, 4], [1, 3]]),
])
def test_rotate_pattern_90(pattern, n, expected):
    assert ptngen.rotate_pattern_90(pattern, n) == expected


def test_rotate_default_is_one_turn_with_new_lists_sharing_cells():
    cell = object()
    pattern = [[cell, 1], [2, 3]]
    turned = ptngen.rotate_pattern_90(pattern)
    assert turned == [[1, 3], [cell, 2]] and turned[1][0] is cell
    full = ptngen.rotate_pattern_90(pattern, 4)
    assert full == pattern and full is not pattern and all(a is not b for a, b in zip(full, pattern))


@pytest.mark.parametrize("n", [0, -1, -(10 ** 30), False])
def test_rotate_without_a_turn_returns_the_same_list(n):
    pattern = [[1, 2], [3]]
    assert ptngen.rotate_pattern_90(pattern, n) is pattern


class ListLike(list):
    pass


@pytest.mark.parametrize("pattern, n", [(((1, 2), (3, 4)), 1), (((1, 2),), 0), (None, 0), (ListLike([[1]]), 1),
                                        ("ab", 1)])
def test_rotate_refuses_what_is_not_exactly_a_list(pattern, n):
    with pytest.raises(TypeError, match="pattern"):
        ptngen.rotate_pattern_90(pattern, n)


@pytest.mark.parametrize("pattern, n", [([[1]], 1.0), ([[1]], "1"), ([[1]], None), ([[1], 5], 1), ([[1], None], 1)])
def test_rotate_refuses_counts_and_rows_of_other_kinds(pattern, n):
    with pytest.raises(TypeError):
        ptngen.rotate_pattern_90(pattern, n)


def test_rotate_reads_an_endless_row_only_as_far_as_the_others():
    import itertools

    assert ptngen.rotate_pattern_90([[1, 2], itertools.count()]) == [[2, 1], [1, 0]]


class EmptiesPattern:
    """A row whose __iter__ empties the pattern that holds it (its last owner)."""

    def __init__(self, pattern, cells, error=None):
        self.pattern, self.cells, self.error = pattern, cells, error

    def __iter__(self):
        self.pattern.clear()
        if self.error:
            raise self.error
        return iter(self.cells)


def test_rotate_reads_the_rows_it_was_given_when_a_row_empties_the_pattern():
    pattern = [[1, 2]]
    pattern += [EmptiesPattern(pattern, [7, 8]), [3, 4], [5, 6]]
    assert ptngen.rotate_pattern_90(pattern) == [[2, 8, 4, 6], [1, 7, 3, 5]]
    assert pattern == []


def test_rotate_names_a_row_that_empties_the_pattern_and_refuses_iteration():
    pattern = [[1, 2]]
    pattern += [EmptiesPattern(pattern, [], TypeError("no iteration")), [3, 4]]
    with pytest.raises(TypeError, match="row 1 of pattern is not a sequence, but EmptiesPattern"):
        ptngen.rotate_pattern_90(pattern)


# ---- clip ----------------------------------------------------------------------------------


@pytest.mark.parametrize("n, minn, maxn, expected", [
    (5, 0, 3, 3), (-1, 0, 3, 0), (3, 0, 3, 3), (1, 5, 3, 5), (2, 0, 3, 2),
    (2.5, 0, 3, 2.5), (7, 0.5, 3.5, 3.5), ("b", "a", "c", "b"),
])
def test_clip(n, minn, maxn, expected):
    out = ptngen.clip(n, minn, maxn)
    assert out == expected and type(out) is type(expected)


def test_clip_returns_one_of_the_given_objects():
    lo, hi = [1], [3]
    assert ptngen.clip([5], lo, hi) is hi
    assert ptngen.clip([0], lo, hi) is lo


@pytest.mark.parametrize("args", [(1, "a", 3), (None, 0, 1), (1, 0, object())])
def test_clip_refuses_values_without_order(args):
    with pytest.raises(TypeError):
        ptngen.clip(*args)


def clip_by_comparison(n, minn, maxn):
    upper = n if n < maxn else maxn
    return minn if minn > upper else upper


@pytest.mark.parametrize("number", COMPLEX_VALUES, ids=lambda v: f"{type(v).__name__}:{v}")
@pytest.mark.parametrize("place", range(3), ids=["n", "minn", "maxn"])
def test_clip_refuses_a_complex_number_as_the_comparison_does(number, place):
    args = [2, 1, 16]
    args[place] = number
    with pytest.raises(TypeError) as e:
        ptngen.clip(*args)
    assert str(e.value) == refusal(clip_by_comparison, *args)
