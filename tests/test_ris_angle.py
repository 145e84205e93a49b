"""RIS controller: angle-driven patterns. The words the simulated controller
receives are compared with those derived here from the pattern generator's
own entries (calc_math / calc_numpy), its rotation and the scaling."""

import logging
import sys

import pytest

import orvanta.ptngen as ptngen
import orvanta.vyxdev.device as dev
from orvanta.VYXPublic import RetCode
from orvanta.vyxdev.risdevice import RISController
from sim.ris import default_record, words_of
from sim.tcp_instrument import connect

RIS_TYPE = dev.VYXDevType.DEV_RIS_CONTROLLER.value
INC = {"angle": (10, 0), "distance": 0.5}
REF = {"angle": (30, 45), "distance": 1.0}
FALLBACK = "Not install numpy -> use ori python package"


def controller(sim):
    d = RISController("SN1", sim.host, RIS_TYPE, connect(sim, timeout=5))
    sim.received.clear()
    return d


def modules(freqs):
    return {str(k): default_record(f) for k, f in enumerate(freqs, start=1)}


@pytest.fixture
def hidden(monkeypatch):
    return lambda name: monkeypatch.setitem(sys.modules, name, None)


def expected_words(d, arrangement, freq_mhz, rotate, calc):
    """module number -> the words it must receive, from the generator's entries."""
    grid = [[arrangement]] if isinstance(arrangement, int) else arrangement
    grid = [grid] if isinstance(grid[0], int) else grid
    record = d._RISController__freq_config[str(grid[0][0])]
    cfg = dict(record, freq_hz=freq_mhz * 1000000.0, module_mn=(len(grid[0]), len(grid)), incident=INC, reflection=REF)
    patterns = calc(cfg)
    out = {}
    for i, number in enumerate(p for row in grid for p in row):
        m = patterns[i]
        if number in rotate:
            m = ptngen.rotate_pattern_90(m, (rotate[number] % 360) // 90)
        ratio = max(1, record["driver_size"][1] // record["antenna_size"][1])
        rows = [[e for e in row for _ in range(ratio)][:32] for row in m]
        rows = [r + [0] * (32 - len(r)) for r in rows] + [[0] * 32] * (32 - len(rows))
        out[str(number)] = words_of(rows)
    return out


@pytest.mark.parametrize("numpy_present", [True, False], ids=["array path", "plain path"])
@pytest.mark.parametrize(
    "freqs, arrangement, rotate",
    [
        ([28000] * 3, [3], {3: 90}),
        ([28000] * 3, 3, {}),
        ([4700] * 2, [1, 2], {2: -90}),
        ([28000] * 4, [[1, 2], [3, 4]], {1: 180, 4: 270, 2: 0}),
    ],
)
def test_words_equal_the_generators(ris_sims, hidden, caplog, numpy_present, freqs, arrangement, rotate):
    sim = ris_sims(fw="1.0.0", modules=modules(freqs))
    d = controller(sim)
    central = freqs[0]
    want = expected_words(d, arrangement, central, rotate, ptngen.calc_numpy if numpy_present else ptngen.calc_math)
    if not numpy_present:
        hidden("numpy")
    caplog.set_level(logging.INFO, logger="Dev.SN1")
    ret = d.setRISAngle(INC, REF, {"module": arrangement, "central_freq_mhz": central, "module_rotate": rotate})
    assert ret.RetCode is RetCode.OK, ret.RetMsg
    assert {k: sim.words[k] for k in want} == want
    assert [l.split(" ")[1] for l in sim.lines() if l.startswith("SET_RIS_CHANNEL")] == list(want)
    fallback = [r for r in caplog.records if r.getMessage() == "[SN1] " + FALLBACK]
    assert len(fallback) == (0 if numpy_present else 1)


def test_both_paths_send_the_same_on_a_plain_configuration(ris_sims, hidden):
    sim = ris_sims(fw="1.0.0", modules=modules([28000]))
    d = controller(sim)
    request = (INC, REF, {"module": 1, "central_freq_mhz": 28000})
    assert d.setRISAngle(*request).RetCode is RetCode.OK
    with_array = list(sim.words["1"])
    hidden("numpy")
    assert d.setRISAngle(*request, save=True).RetCode is RetCode.OK
    assert sim.words["1"] == with_array == expected_words(d, 1, 28000, {}, ptngen.calc_math)["1"]


def test_another_frequency_of_the_band_reaches_the_generator(ris_sims, caplog):
    sim = ris_sims(fw="1.0.0", modules=modules([28000]))
    d = controller(sim)
    caplog.set_level(logging.INFO, logger="Dev.SN1")
    assert d.setRISAngle(INC, REF, {"module": [[1]], "central_freq_mhz": 27000}).RetCode is RetCode.OK
    assert sim.words["1"] == expected_words(d, 1, 27000, {}, ptngen.calc_numpy)["1"]
    assert "[SN1] Single module with freq:28.0 GHz" in [r.getMessage() for r in caplog.records]


def test_a_module_named_twice_keeps_its_last_place(ris_sims):
    sim = ris_sims(fw="1.0.0", modules=modules([28000] * 2))
    d = controller(sim)
    assert d.setRISAngle(INC, REF, {"module": [[1, 2], [2, 1]], "central_freq_mhz": 28000}).RetCode is RetCode.OK
    cfg = dict(d._RISController__freq_config["1"], freq_hz=2.8e10, module_mn=(2, 2), incident=INC, reflection=REF)
    gen = ptngen.calc_numpy(cfg)
    assert sim.words["2"] == words_of(gen[2]) and sim.words["1"] == words_of(gen[3])
    assert [l for l in sim.lines() if l.startswith("SET_RIS_CHANNEL")] == ["SET_RIS_CHANNEL 1", "SET_RIS_CHANNEL 2"]


def turned_generator_patterns(d, rotate):
    """module key -> the generator's matrix of the 2 x 2 arrangement [[1, 2], [3, 4]], turned."""
    cfg = dict(d._RISController__freq_config["1"], freq_hz=2.8e10, module_mn=(2, 2), incident=INC, reflection=REF)
    gen = ptngen.calc_numpy(cfg)
    return {str(k): ptngen.rotate_pattern_90(gen[k - 1], rotate.get(k, 0) // 90) for k in range(1, 5)}


ALL_TURNS = {1: 90, 2: 180, 3: 270}


@pytest.mark.parametrize("fw", ["1.0.0", "0.1.0.6"])
def test_the_cache_holds_the_turned_matrices(ris_sims, fw):
    sim = ris_sims(fw=fw, modules=modules([28000] * 4))
    d = controller(sim)
    want = turned_generator_patterns(d, ALL_TURNS)
    request = {"module": [[1, 2], [3, 4]], "central_freq_mhz": 28000, "module_rotate": ALL_TURNS}
    assert d.setRISAngle(INC, REF, request).RetCode is RetCode.OK
    cache = d._RISController__pattern
    assert cache == want
    assert {type(e) for m in cache.values() for row in m for e in row} == {int}
    if fw == "0.1.0.6":
        sim.received.clear()
        assert d.getRISPattern([1, 2, 3, 4]).RetData == want
        assert sim.lines() == []


def test_pattern_log_equals_the_direct_uploads(ris_sims, caplog):
    sim = ris_sims(fw="1.0.0", modules=modules([28000] * 4))
    d = controller(sim)
    caplog.set_level(logging.DEBUG, logger="Dev.SN1")

    def pattern_lines():
        out = [m for m in (r.getMessage() for r in caplog.records)
               if m.startswith(("[SN1] Ptn", "[SN1] Hex Pattern", "[SN1] Skip scaling")) or m.endswith("'s pattern:")]
        caplog.clear()
        return out

    request = {"module": [[1, 2], [3, 4]], "central_freq_mhz": 28000, "module_rotate": ALL_TURNS}
    assert d.setRISAngle(INC, REF, request).RetCode is RetCode.OK
    angle = pattern_lines()
    assert d.setRISPattern({int(k): m for k, m in turned_generator_patterns(d, ALL_TURNS).items()}).RetCode is RetCode.OK
    direct = pattern_lines()
    assert len(angle) == 4 * 34 + 4 and angle == direct


def test_arrangement_log(ris_sims, caplog):
    sim = ris_sims(fw="1.0.0", modules=modules([28000] * 4))
    d = controller(sim)
    caplog.set_level(logging.INFO, logger="Dev.SN1")
    d.setRISAngle(INC, REF, {"module": [[1, 2], [3, 4]], "central_freq_mhz": 28000})
    assert "[SN1] 2x2 modules with freq:28.0 GHz\nn1: 1 2 \nn2: 3 4" in [r.getMessage() for r in caplog.records]


@pytest.mark.parametrize(
    "incident, reflection, config, message",
    [
        ((60.5, 0), (0, 0), {}, "Invalid incident theta: 60.5"),
        ((-1, 0), (61, 0), {}, "Invalid incident theta: -1"),
        ((0, 0), (61, 0), {}, "Invalid reflection theta: 61"),
        ((0, 400), (60, 0), {"module": [1, 5]}, "Module on port 5 not available! Please check module connected"),
        ((0, 0), (0, 0), {"module": [[1, 2], [3]]}, "Given array is NOT a quadrilateral!, Please check mxn of array"),
        ((0, 0), (0, 0), {"module": [1, 4]}, "Given freq of array is NOT equal !, Please check freq of array"),
        ((0, 0), (0, 0), {"module_rotate": {1: 45}}, "Invalid rotate degree: 45, must be multiple of 90"),
        ((0, 0), (0, 0), {"module_rotate": {1: "90"}}, "Invalid rotate degree: 90, please use number"),
        ((0, 0), (0, 0), {"module_rotate": {9: 100.5}}, "Invalid rotate degree: 100, must be multiple of 90"),
        ((0, 0), (0, 0), {"central_freq_mhz": 30100}, "Given freq: 30100 MHz is not allowed!"),
        ((0, 0), (0, 0), {"central_freq_mhz": 25900}, "Given freq: 25900 MHz is not allowed!"),
        ((0, 0), (0, 0), {"central_freq_mhz": 28050}, "Given freq: 28050 MHz is not allowed!"),
        ((0, 0), (0, 0), {"central_freq_mhz": "28000"}, "Given freq: 28000 MHz is not allowed!"),
        ((0, 0), (0, 0), {"module": 4, "central_freq_mhz": 3700}, "Given freq: 3700 MHz is not allowed!"),
        ((0, 0), (0, 0), {"module": []}, "Invalid module arrangement: []"),
        ((0, 0), (0, 0), {"module": (1, 2)}, "Invalid module arrangement: (1, 2)"),
        ((0, 0), (0, 0), {"module": [[1, 2], 3]}, "Invalid module arrangement: [[1, 2], 3]"),
        ((0, 0), (0, 0), {"module": [1, [2, 3]]}, "Invalid module arrangement: [1, [2, 3]]"),
        ((0, 0), (0, 0), {"module": ["1"]}, "Invalid module arrangement: ['1']"),
        ((0, 0), (0, 0), {"module_rotate": {"x": 90}}, "Invalid module rotation: 'x'"),
    ],
)
def test_refusals_send_nothing(ris_sims, incident, reflection, config, message):
    sim = ris_sims(fw="1.0.0", modules=modules([28000, 28000, 28000, 3500]))
    d = controller(sim)
    request = {"module": 1, "central_freq_mhz": 28000, **config}
    ret = d.setRISAngle({"angle": incident, "distance": 1}, {"angle": reflection, "distance": 1}, request)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_CMD_PARAM, message)
    assert sim.lines() == []


@pytest.mark.parametrize(
    "incident, config",
    [
        ((0, 0), {"central_freq_mhz": 26000}),
        ((60, 400), {"central_freq_mhz": 30000}),
        ((0, 0), {"central_freq_mhz": 28000.0, "module_rotate": {"1": 90.7, 7: 360}}),
        ((0, 0), {"module": 4, "central_freq_mhz": 3600, "module_rotate": {}}),
    ],
)
def test_accepted_requests(ris_sims, incident, config):
    sim = ris_sims(fw="1.0.0", modules=modules([28000, 28000, 28000, 3500]))
    d = controller(sim)
    request = {"module": 1, "central_freq_mhz": 28000, **config}
    assert d.setRISAngle({"angle": incident, "distance": 1}, REF, request).RetCode is RetCode.OK
    assert len(sim.lines()) == 2


def row_text(row):
    return "[" + ", ".join(str(e) for e in row) + "]"


@pytest.mark.parametrize(
    "arrangement, rotate, turns_text, rotated",
    [
        ([[1, 2], [3, 4]], {4: 270, 1: 90, 2: 0, 7: 180}, "{4: 3, 1: 1, 2: 0, 7: 2}", [(1, 1), (2, 0), (4, 3)]),
        (1, {}, "{}", []),
        (1, {1: -90}, "{1: 3}", [(1, 3)]),
    ],
)
def test_generation_and_rotation_log(ris_sims, caplog, arrangement, rotate, turns_text, rotated):
    sim = ris_sims(fw="1.0.0", modules=modules([28000] * 4))
    d = controller(sim)
    grid = [[arrangement]] if isinstance(arrangement, int) else arrangement
    cfg = dict(d._RISController__freq_config["1"], freq_hz=2.8e10, module_mn=(len(grid[0]), len(grid)),
               incident=INC, reflection=REF)
    generated = ptngen.calc_numpy(cfg)
    caplog.set_level(logging.DEBUG, logger="Dev.SN1")
    request = {"module": arrangement, "central_freq_mhz": 28000, "module_rotate": rotate}
    assert d.setRISAngle(INC, REF, request).RetCode is RetCode.OK
    texts = [r.getMessage()[len("[SN1] "):] for r in caplog.records if r.name == "Dev.SN1"]
    levels = {r.getMessage()[len("[SN1] "):]: r.levelno for r in caplog.records if r.name == "Dev.SN1"}
    want = []
    for i, m in enumerate(generated):
        want.append(f"Module index: {i}")
        want += [f"Gen {r + 1:>2} = {row_text(row)}" for r, row in enumerate(m)]
    want.append(f"Module rotating deg90 times info: {turns_text}")
    want += [f"Rotating(counter-clockwise) pattern of module: {p} for {n} times" for p, n in rotated]
    first = texts.index("Module index: 0")
    assert texts[first : first + len(want)] == want
    assert {levels[t] for t in want if not t.startswith("Module rotating")} == {logging.DEBUG}
    assert levels[f"Module rotating deg90 times info: {turns_text}"] == logging.INFO
