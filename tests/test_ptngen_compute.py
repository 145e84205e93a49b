"""The RIS pattern computation on both arithmetic paths: the worked examples
and edge cases, agreement bit for bit with references written here from the
formulas (plain Python for the plain path, NumPy for the vectorised one) over
seeded random configurations, the two paths differing only next to the
90/270 degree boundaries, and bad configurations refused before any work.
"""

import math
import random
import sys
import types

import pytest

from orvanta import ptngen

LIGHT = 300000000.0


def config(**over):
    cfg = {
        "freq_hz": 28e9,
        "incident": {"angle": (0, 0), "distance": 0.5},
        "reflection": {"angle": (30, 0), "distance": 1.0},
        "element_spacing": (5.4, 5.4),
        "module_mn": (1, 1),
        "antenna_size": (2, 4),
        "edge_gap_size": (0, 0, 0, 0),
    }
    cfg.update(over)
    return cfg


# ---- the references ---------------------------------------------------------------


def _lattice(cfg):
    dx, dy = cfg["element_spacing"]
    row_cnt, col_cnt = cfg["antenna_size"]
    x_shift = (col_cnt - 1) / 2 * dx
    y_shift = (row_cnt - 1) / 2 * dy
    sub = [(round((m - 1) * dx - x_shift, 5), round((n - 1) * dy - y_shift, 5), 0)
           for m in range(1, col_cnt + 1) for n in range(1, row_cnt + 1)]
    return sub, row_cnt, col_cnt


def _focal(direction):
    theta, phi = (math.radians(a) for a in direction["angle"])
    d = direction["distance"]
    return (round(d * math.sin(theta) * math.cos(phi), 5), round(d * math.sin(theta) * math.sin(phi), 5),
            round(d * math.cos(theta), 5))


def _split(bits, n_modules, row_cnt, col_cnt):
    per = row_cnt * col_cnt
    return [[bits[i * per + r * col_cnt:i * per + (r + 1) * col_cnt] for r in range(row_cnt)]
            for i in range(n_modules)]


def _rounded_square(difference):
    return round(difference, 5) * round(difference, 5)


def plain_reference(cfg):
    """The plain path in plain Python: (ptn_list, delay phases)."""
    wave_len = LIGHT / cfg["freq_hz"]
    sub, row_cnt, col_cnt = _lattice(cfg)
    sub.sort(key=lambda p: (-p[1], p[0]))
    mx, my = cfg["module_mn"][0], cfg["module_mn"][1]
    gaps = cfg["edge_gap_size"]
    dx, dy = cfg["element_spacing"]
    x_size = (col_cnt - 1) * dx + round((gaps[0] + gaps[1]) / 2, 5)
    y_size = (row_cnt - 1) * dy + round((gaps[2] + gaps[3]) / 2, 5)
    position = []
    for v in range(my):
        for h in range(mx):
            x_off, y_off = (h - (mx - 1) / 2) * x_size, ((my - 1) / 2 - v) * y_size
            position += [(x + x_off, y + y_off, z) for x, y, z in sub]
    position = [tuple(round(c * 0.001, 5) for c in p) for p in position]
    phases = []
    for f in (_focal(cfg["incident"]), _focal(cfg["reflection"])):
        # Added left to right as written, on every version (sum() compensates
        # its additions since 3.12).
        dist = [math.sqrt(_rounded_square(f[0] - p[0]) + _rounded_square(f[1] - p[1])
                          + _rounded_square(f[2] - p[2])) for p in position]
        ph = [d / wave_len * 360 for d in dist]
        top = max(ph)
        phases.append([p - top for p in ph])
    delay = [(a + b) % 360 for a, b in zip(*phases)]
    bits = [1 if 90 < d <= 270 else 0 for d in delay]
    return _split(bits, mx * my, row_cnt, col_cnt), delay


def numpy_reference(cfg):
    """The vectorised path on NumPy arrays: (ptn_list, delay phases)."""
    np = pytest.importorskip("numpy")
    wave_len = LIGHT / cfg["freq_hz"]
    sub_list, row_cnt, col_cnt = _lattice(cfg)
    sub = np.array(sub_list, dtype=float).reshape(-1, 3)
    sub = sub[np.lexsort((sub[:, 0], -sub[:, 1]))]
    mx, my = cfg["module_mn"][0], cfg["module_mn"][1]
    gaps = cfg["edge_gap_size"]
    x_size = np.ptp(sub[:, 0]) + (gaps[0] + gaps[1]) / 2
    y_size = np.ptp(sub[:, 1]) + (gaps[2] + gaps[3]) / 2
    per = row_cnt * col_cnt
    position = np.zeros((per * mx * my, 3))
    for v in range(my):
        for h in range(mx):
            i = v * mx + h
            offset = np.array([(h - (mx - 1) / 2) * x_size, ((my - 1) / 2 - v) * y_size, 0.0])
            position[i * per:(i + 1) * per] = sub + offset
    position = position * 0.001
    phases = []
    for f in (_focal(cfg["incident"]), _focal(cfg["reflection"])):
        d = np.sqrt((f[0] - position[:, 0]) ** 2 + (f[1] - position[:, 1]) ** 2 + (f[2] - position[:, 2]) ** 2)
        ph = d / wave_len * 360
        phases.append(ph - ph.max())
    delay = np.mod(phases[0] + phases[1], 360)
    bits = ((delay > 90) & (delay <= 270)).astype(int).tolist()
    return _split(bits, mx * my, row_cnt, col_cnt), delay.tolist()


def random_config(rnd):
    freq = rnd.choice([28e9, 4.7e9, 3.5e9, rnd.uniform(1e9, 40e9)])
    spacing = rnd.choice([(5.4, 5.4), (27.0, 27.0), (42.0, 42.0)]) if rnd.random() < 0.3 else (
        round(rnd.uniform(0.5, 60), rnd.randint(0, 4)), round(rnd.uniform(0.5, 60), rnd.randint(0, 4)))

    def angle():
        if rnd.random() < 0.5:
            return (rnd.randint(0, 80), rnd.randint(-180, 360))
        return (rnd.uniform(0, 85), rnd.uniform(-180, 360))

    return {
        "freq_hz": freq,
        "incident": {"angle": angle(), "distance": rnd.choice([0.5, 1, rnd.uniform(0.05, 5)])},
        "reflection": {"angle": angle(), "distance": rnd.choice([1.0, 2, rnd.uniform(0.05, 5)])},
        "element_spacing": spacing,
        "module_mn": (rnd.randint(1, 3), rnd.randint(1, 3)),
        "antenna_size": (rnd.randint(1, 12), rnd.randint(1, 12)),
        "edge_gap_size": tuple(round(rnd.uniform(0, 80), rnd.randint(0, 3)) for _ in range(4)),
    }


RANDOM_CONFIGS = [random_config(random.Random(seed)) for seed in range(250)]


# ---- worked examples and edge cases -------------------------------------------------

PATHS = [pytest.param(ptngen.calc_math, id="plain"), pytest.param(ptngen.calc_numpy, id="vectorised")]


@pytest.mark.parametrize("calc", PATHS)
@pytest.mark.parametrize("cfg, expected", [
    (config(), [[[0, 1, 1, 0], [0, 1, 1, 0]]]),
    (config(antenna_size=(1, 1)), [[[0]]]),
])
def test_worked_examples(calc, cfg, expected):
    assert calc(cfg) == expected


def test_worked_example_delay_phases():
    """The documented delays per row, about 0, 266.59, 175.87 and 87.85 degrees."""
    _, delay = plain_reference(config())
    assert [round(d, 2) for d in delay[:4]] == [0.0, 266.59, 175.87, 87.85]
    assert delay[4:] == pytest.approx(delay[:4], abs=1e-9)


@pytest.mark.parametrize("calc", PATHS)
def test_one_element_has_no_phase(calc):
    assert calc(config(module_mn=(1, 1), antenna_size=(1, 1), incident={"angle": (40, 10), "distance": 0.3})) == [[[0]]]


@pytest.mark.parametrize("calc", PATHS)
def test_result_is_nested_lists_of_ints_rows_from_item_0(calc):
    out = calc(config(antenna_size=(2, 3), module_mn=(2, 2)))
    assert type(out) is list and len(out) == 4
    for matrix in out:
        assert type(matrix) is list and len(matrix) == 2
        assert all(type(row) is list and len(row) == 3 and all(type(b) is int and b in (0, 1) for b in row)
                   for row in matrix)


# A surface of 2 x 1 modules of 1 x 2 elements whose gaps make the module
# pitch exactly two element pitches lies where one module of 1 x 4 elements
# lies: module 0 must be its half at negative x. The same along y: module 0
# of 1 x 2 modules is the half at positive y.
X_HALVES = (dict(module_mn=(2, 1), antenna_size=(1, 2), edge_gap_size=(5.4, 5.4, 0, 0)),
            dict(antenna_size=(1, 4)), lambda m: [[m[0][:2]], [m[0][2:]]])
Y_HALVES = (dict(module_mn=(1, 2), antenna_size=(2, 1), edge_gap_size=(0, 0, 5.4, 5.4)),
            dict(antenna_size=(4, 1)), lambda m: [m[:2], m[2:]])


@pytest.mark.parametrize("tiled, whole, halves, reflection", [
    (*X_HALVES, (30, 0)), (*X_HALVES, (40, 200)), (*Y_HALVES, (25, 90)), (*Y_HALVES, (40, 250)),
])
def test_module_order_in_the_grid(tiled, whole, halves, reflection):
    refl = {"angle": reflection, "distance": 0.2}
    single = ptngen.calc_math(config(reflection=refl, **whole))[0]
    assert ptngen.calc_math(config(reflection=refl, **tiled)) == halves(single)
    assert len({str(h) for h in halves(single)}) == 2, "the halves must differ for the test to show the order"


# With the wave length 1 m (3e8 Hz) and the feed on the axis, two elements
# 2a apart seen from a target at 90 degrees differ in delay by exactly
# -720a degrees: 90 for a = 0.375 m, 270 for a = 0.125 m.
@pytest.mark.parametrize("calc", PATHS)
@pytest.mark.parametrize("spacing_mm, second_bit", [(750, 0), (250, 1)])
def test_boundaries_90_excluded_270_included(calc, spacing_mm, second_bit):
    cfg = config(freq_hz=3e8, antenna_size=(1, 2), element_spacing=(spacing_mm, 1),
                 incident={"angle": (0, 0), "distance": 10}, reflection={"angle": (90, 0), "distance": 10})
    _, delay = plain_reference(cfg)
    assert delay == [0.0, 90.0 if second_bit == 0 else 270.0]
    assert calc(cfg) == [[[0, second_bit]]]


@pytest.mark.parametrize("calc", PATHS)
def test_theta_0_ignores_phi(calc):
    base = calc(config(antenna_size=(6, 6)))
    for phi in (45, 90, 271.5):
        assert calc(config(antenna_size=(6, 6), incident={"angle": (0, phi), "distance": 0.5})) == base


@pytest.mark.parametrize("calc", PATHS)
def test_extra_items_and_keys_change_nothing(calc):
    base = calc(config(module_mn=(2, 2), edge_gap_size=(3, 4, 5, 6)))
    extra = config(module_mn=(2, 2, 9), edge_gap_size=(3, 4, 5, 6, 99), phase_shift_threshold=10, other="x")
    assert calc(extra) == base
    assert calc(config(module_mn=[2, 2], edge_gap_size=[3, 4, 5, 6])) == base


def test_save_has_no_effect():
    cfg = config(module_mn=(2, 1))
    for using_numpy in (True, False):
        assert ptngen.calc(cfg, using_numpy, True, False) == ptngen.calc(cfg, using_numpy, False, False)


# ---- agreement with the references ---------------------------------------------------


def test_plain_path_equals_python_reference_bit_for_bit():
    for cfg in RANDOM_CONFIGS:
        assert ptngen.calc_math(cfg) == plain_reference(cfg)[0], cfg


def test_vectorised_path_equals_numpy_reference_bit_for_bit():
    for cfg in RANDOM_CONFIGS:
        assert ptngen.calc_numpy(cfg) == numpy_reference(cfg)[0], cfg


# Values far from the RIS's own: a negative frequency (the phase falls with
# the distance), phases too large to screen, and the two together.
UNUSUAL = [
    dict(freq_hz=-28e9),
    dict(incident={"angle": (20, 10), "distance": 1e12}),
    dict(freq_hz=1e21, reflection={"angle": (35, 80), "distance": 3.0}),
    dict(freq_hz=-3.5e9, incident={"angle": (60, 300), "distance": 5e11}),
]


@pytest.mark.parametrize("over", UNUSUAL)
def test_unusual_values_equal_the_references(over):
    cfg = config(antenna_size=(7, 5), module_mn=(2, 3), edge_gap_size=(1.5, 2, 2.5, 3), **over)
    assert ptngen.calc_math(cfg) == plain_reference(cfg)[0]
    assert ptngen.calc_numpy(cfg) == numpy_reference(cfg)[0]


def test_computation_alone_gives_the_same_bits():
    for cfg in RANDOM_CONFIGS[:20]:
        for using_numpy, calc in ((True, ptngen.calc_numpy), (False, ptngen.calc_math)):
            flat = [b for m in calc(cfg) for row in m for b in row]
            assert list(ptngen._calc_bits(cfg, using_numpy)) == flat


def test_paths_differ_only_next_to_the_boundaries():
    """Where the paths disagree, the delay lies within the plain path's
    rounding (positions and differences to 1e-5 m, twice per path phase) of
    90 or 270 degrees."""
    differing = 0
    for cfg in RANDOM_CONFIGS:
        plain, vec = ptngen.calc_math(cfg), ptngen.calc_numpy(cfg)
        if plain == vec:
            continue
        _, delay = numpy_reference(cfg)
        tol = 4 * 2e-5 * math.sqrt(3) / (LIGHT / cfg["freq_hz"]) * 360
        flat_p = [b for m in plain for row in m for b in row]
        flat_v = [b for m in vec for row in m for b in row]
        for k, (a, b) in enumerate(zip(flat_p, flat_v)):
            if a != b:
                differing += 1
                assert min(abs(delay[k] - 90), abs(delay[k] - 270)) <= tol, (cfg, k, delay[k])
    total = sum(len(plain_reference(c)[1]) for c in RANDOM_CONFIGS[:50])
    assert differing < total / 10


# ---- libraries loaded by name ------------------------------------------------------


@pytest.fixture
def hidden(monkeypatch):
    """Makes a module name unimportable (ModuleNotFoundError), as when it is
    not installed."""
    return lambda name: monkeypatch.setitem(sys.modules, name, None)


def test_without_numpy_the_vectorised_path_fails_and_the_plain_works(hidden):
    hidden("numpy")
    with pytest.raises(ModuleNotFoundError):
        ptngen.calc_numpy({})  # before any key is read
    with pytest.raises(ModuleNotFoundError):
        ptngen.calc(config(), True, False, False)
    assert ptngen.calc_math(config()) == [[[0, 1, 1, 0], [0, 1, 1, 0]]]
    assert ptngen.calc(config(), False, False, False) == [[[0, 1, 1, 0], [0, 1, 1, 0]]]


def test_plot_requires_the_plotting_library_on_both_paths(hidden, monkeypatch):
    hidden("matplotlib.pyplot")
    for calc in (ptngen.calc_math, ptngen.calc_numpy):
        with pytest.raises(ModuleNotFoundError):
            calc({}, plot=True)
    monkeypatch.setitem(sys.modules, "matplotlib", types.ModuleType("matplotlib"))
    monkeypatch.setitem(sys.modules, "matplotlib.pyplot", types.ModuleType("matplotlib.pyplot"))
    assert ptngen.calc_math(config(), plot=True) == ptngen.calc_math(config())


def test_array_library_is_loaded_before_the_plotting_library(hidden):
    hidden("numpy")
    hidden("matplotlib.pyplot")
    with pytest.raises(ModuleNotFoundError, match="numpy"):
        ptngen.calc_numpy(config(), plot=True)


# ---- bad configurations ----------------------------------------------------------------


def without(path):
    cfg = config()
    if len(path) == 1:
        del cfg[path[0]]
    else:
        cfg[path[0]] = {k: v for k, v in cfg[path[0]].items() if k != path[1]}
    return cfg


@pytest.mark.parametrize("calc", PATHS)
@pytest.mark.parametrize("cfg, error, text", [
    (without(("freq_hz",)), KeyError, "freq_hz"),
    (without(("incident",)), KeyError, "incident"),
    (without(("incident", "distance")), KeyError, "distance"),
    (without(("reflection",)), KeyError, "reflection"),
    (without(("element_spacing",)), KeyError, "element_spacing"),
    (without(("module_mn",)), KeyError, "module_mn"),
    (without(("antenna_size",)), KeyError, "antenna_size"),
    (without(("edge_gap_size",)), KeyError, "edge_gap_size"),
    (without(("incident", "angle")), KeyError, "angle"),
    (without(("reflection", "angle")), KeyError, "angle"),
    (config(element_spacing=(5.4,)), ValueError, "not enough values to unpack"),
    (config(antenna_size=(1, 2, 3)), ValueError, "too many values to unpack"),
    (config(incident={"angle": (1, 2, 3), "distance": 1}), ValueError, "too many values"),
    (config(element_spacing=5.4), TypeError, "cannot unpack"),
    (config(module_mn=(1,)), IndexError, None),
    (config(edge_gap_size=(0, 0, 0)), IndexError, None),
    (config(freq_hz=0), ZeroDivisionError, None),
    (config(freq_hz="28e9"), TypeError, "freq_hz"),
    (config(element_spacing=("5.4", 5.4)), TypeError, None),
    (config(edge_gap_size=(0, None, 0, 0)), TypeError, None),
    (config(incident={"angle": ("a", 0), "distance": 1}), TypeError, None),
    (config(reflection={"angle": (0, 0), "distance": [1]}), TypeError, None),
    (config(antenna_size=(2.0, 4)), TypeError, None),
    (config(module_mn=(1.5, 1)), TypeError, None),
    (config(antenna_size=(0, 4)), ValueError, None),
    (config(antenna_size=(2, 0)), ValueError, None),
    (config(module_mn=(0, 1)), ValueError, None),
    (config(module_mn=(1, 0)), ValueError, None),
    (config(antenna_size=(-1, 4)), ValueError, None),
    (config(module_mn=(2, -2)), ValueError, None),
    (config(antenna_size=(100000, 100000)), ValueError, "too large"),
    (config(antenna_size=(10 ** 30, 1)), ValueError, "too large"),
    (config(module_mn=(4096, 4096)), ValueError, "too large"),
    (config(freq_hz=float("nan")), ValueError, "finite"),
    (config(element_spacing=(float("inf"), 5.4)), ValueError, "finite"),
    (config(element_spacing=(1e308, 5.4), antenna_size=(2, 5)), ValueError, "finite"),
    (None, TypeError, None),
    ([], TypeError, None),
])
def test_bad_configurations_raise(calc, cfg, error, text):
    with pytest.raises(error, match=text):
        calc(cfg)


class RecordingMap(dict):
    """A configuration that notes every key read from it."""

    def __init__(self, reads, data):
        super().__init__(data)
        self.reads = reads

    def __getitem__(self, key):
        self.reads.append(key)
        return super().__getitem__(key)


def test_entries_are_read_in_order_and_the_first_fault_is_reported():
    reads = []
    cfg = config()
    cfg["incident"] = RecordingMap(reads, cfg["incident"])
    cfg["reflection"] = RecordingMap(reads, cfg["reflection"])
    ptngen.calc_math(RecordingMap(reads, cfg))
    assert reads == ["freq_hz", "incident", "distance", "reflection", "distance", "element_spacing", "module_mn",
                     "antenna_size", "edge_gap_size", "incident", "angle", "reflection", "angle"]
    # Two faults: the earlier read wins, whatever the later one is.
    with pytest.raises(ValueError, match="unpack"):
        ptngen.calc_math(config(element_spacing=(1,), antenna_size=(0, 0)))
    with pytest.raises(KeyError, match="edge_gap_size"):
        ptngen.calc_math({k: v for k, v in config(antenna_size=(0, 4)).items() if k != "edge_gap_size"})
    # The vectorised path finds an empty module before the gaps are indexed.
    with pytest.raises(ValueError):
        ptngen.calc_numpy(config(antenna_size=(0, 4), edge_gap_size=()))
    with pytest.raises(IndexError):
        ptngen.calc_math(config(antenna_size=(0, 4), edge_gap_size=()))


JUNK = [None, "x", b"1", [], [1], (1, 2, 3), {}, {"a": 1}, -1, 0, 1.5, 10 ** 40, -(10 ** 40), float("nan"),
        float("-inf"), True, 1e308, -1e-320, object(), iter([1, 2]), range(3), "12"]
EXPECTED = (KeyError, ValueError, TypeError, IndexError, ZeroDivisionError, OverflowError)


def test_junk_anywhere_in_the_configuration_never_crashes():
    """Seeded mutations of valid configurations: each call returns a
    well-formed result or raises an ordinary error."""
    rnd = random.Random(31)
    keys = ["freq_hz", "element_spacing", "module_mn", "antenna_size", "edge_gap_size", "incident", "reflection"]
    for _ in range(1500):
        cfg = config(antenna_size=(3, 2), module_mn=(2, 1))
        for _ in range(rnd.randint(1, 3)):
            key = rnd.choice(keys)
            if key in ("incident", "reflection") and isinstance(cfg[key], dict) and rnd.random() < 0.7:
                cfg[key] = dict(cfg[key], **{rnd.choice(["angle", "distance"]): rnd.choice(JUNK)})
            elif isinstance(cfg[key], tuple) and rnd.random() < 0.6:
                items = list(cfg[key])
                items[rnd.randrange(len(items))] = rnd.choice(JUNK)
                cfg[key] = tuple(items)
            else:
                cfg[key] = rnd.choice(JUNK)
        for calc in (ptngen.calc_math, ptngen.calc_numpy):
            try:
                out = calc(cfg)
            except EXPECTED:
                continue
            assert all(b in (0, 1) for m in out for row in m for b in row)
