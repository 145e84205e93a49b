"""RIS controller patterns: scaling to the driver, direct upload by firmware,
hex conversion and read-back, against the simulated controller."""

import logging

import pytest

import orvanta.vyxdev.device as dev
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import RetType
from orvanta.vyxdev.risdevice import RISController
from sim.ris import default_record, words_of
from sim.tcp_instrument import connect

RIS_TYPE = dev.VYXDevType.DEV_RIS_CONTROLLER.value
ROW_B0 = [1, 0, 1, 1] + [0] * 28


def controller(sim):
    d = RISController("SN1", sim.host, RIS_TYPE, connect(sim, timeout=2))
    sim.received.clear()
    sim.received_bytes.clear()
    return d


def cache(d):
    return d._RISController__pattern


def checker(seed, rows, cols):
    return [[(seed + r * 3 + c * 7) % 2 for c in range(cols)] for r in range(rows)]


def field(matrix, ratio):
    """The physical field an antenna pattern is sent as."""
    rows = [[e for e in row for _ in range(ratio)][:32] for row in matrix]
    rows = [r + [0] * (32 - len(r)) for r in rows]
    return rows + [[0] * 32] * (32 - len(rows))


# ---- scaling --------------------------------------------------------------------


def scaling_records(caplog):
    return [r for r in caplog.records if r.name == "Dev.SN1"]


def test_a_full_field_is_not_scaled(ris_sims, caplog):
    d = controller(ris_sims())
    caplog.set_level(logging.DEBUG, logger="Dev.SN1")
    caplog.clear()
    p = checker(0, 32, 32)
    assert d._RISController__scalePattern(p, [32, 32], 32) is p
    assert [r.getMessage() for r in scaling_records(caplog)] == ["[SN1] Skip scaling"]


@pytest.mark.parametrize(
    "rows, cols, driver, ratio, first_row, total_rows",
    [
        (16, 16, 32, 2, [e for e in checker(1, 1, 16)[0] for _ in (0, 1)], 32),
        (10, 10, 20, 2, [e for e in checker(1, 1, 10)[0] for _ in (0, 1)] + [0] * 12, 32),
        (10, 10, 32, 3, [e for e in checker(1, 1, 10)[0] for _ in (0, 1, 2)] + [0] * 2, 32),
        (4, 20, 64, 3, [e for e in checker(1, 1, 20)[0] for _ in (0, 1, 2)][:32], 32),
        (8, 32, 32, 1, checker(1, 1, 32)[0], 32),
        (8, 32, 16, 0, checker(1, 1, 32)[0], 32),
        (40, 16, 16, 1, checker(1, 1, 16)[0] + [0] * 16, 40),
    ],
)
def test_scaling(ris_sims, caplog, rows, cols, driver, ratio, first_row, total_rows):
    d = controller(ris_sims())
    caplog.set_level(logging.DEBUG, logger="Dev.SN1")
    caplog.clear()
    p = checker(1, rows, cols)
    out = d._RISController__scalePattern(p, [rows, driver], 32)
    assert out[0] == first_row and len(out) == total_rows and all(len(r) == 32 for r in out)
    assert out[rows:] == [[0] * 32] * (total_rows - rows)
    assert p == checker(1, rows, cols)  # the caller's pattern is left as it was
    texts = [r.getMessage() for r in scaling_records(caplog)]
    assert texts[:2] == [f"[SN1] dri: [{rows}, {driver}], phy: {cols}", f"[SN1] Scaling pattern from the ratio: (x{ratio}, x1)"]
    assert len(texts) == 2 + total_rows and texts[2].startswith("[SN1] Row  1 = [")
    # A row is logged before it is cut to the field.
    assert texts[2].count(",") + 1 == max(32, cols * max(ratio, 1) if ratio > 1 else 32)


def host_scaled(p, driver, phy):
    """The scaling as the host works it, slices and all."""
    ratio = int(driver / len(p[0]))
    out = []
    for row in p:
        s = [e for e in row for _ in range(ratio)] if ratio > 1 else row[:phy]
        if len(s) < phy:
            s = s + [0] * (phy - len(s))
        out.append(s[:phy])
    while len(out) < phy:
        out.append([0] * phy)
    return out


@pytest.mark.parametrize("phy", [-1, -2, -5, 0, -(2**70)])
@pytest.mark.parametrize("driver", [3, 6, -7, -1e300])
def test_a_negative_field_side_cuts_as_a_slice_does(ris_sims, phy, driver):
    d = controller(ris_sims())
    p = checker(1, 3, 3)
    assert d._RISController__scalePattern(p, [3, driver], phy) == host_scaled(p, driver, phy)


@pytest.mark.parametrize(
    "driver, phy, error, message",
    [
        ([3, 3], 1025, ValueError, "phy_size 1025 is past 1024 elements a side"),
        ([3, 3], 10**12, ValueError, "phy_size 1000000000000 is past 1024 elements a side"),
        ([3, 6], 2**62, ValueError, "phy_size 4611686018427387904 is past 1024 elements a side"),
        ([3, 3], 2**70, ValueError, "phy_size 1180591620717411303424 is past 1024 elements a side"),
        ([3, 10**12], 32, ValueError, "Scaling by 333333333333 makes more than 1048576 elements"),
        ([3, 2**20 * 3], 32, ValueError, "Scaling by 1048576 makes more than 1048576 elements"),
        ([3, float("nan")], 32, ValueError, "cannot convert float NaN to integer"),
        ([3, float("-inf")], 32, OverflowError, "cannot convert float infinity to integer"),
        ([3], 32, IndexError, "list index out of range"),
        ([3, "6"], 32, TypeError, "unsupported operand type(s) for /: 'str' and 'int'"),
    ],
)
def test_scaling_past_a_module_field_or_by_no_number_is_refused(ris_sims, driver, phy, error, message):
    d = controller(ris_sims())
    with pytest.raises(error) as raised:
        d._RISController__scalePattern(checker(1, 3, 3), driver, phy)
    assert raised.value.args[0] == message


def test_the_largest_field_is_still_built(ris_sims):
    d = controller(ris_sims())
    out = d._RISController__scalePattern([[1]] * 1023 + [[0]], [1, 1024], 1024)
    assert len(out) == 1024 and out[0] == [1] * 1024 and out[-1] == [0] * 1024


# ---- direct upload ------------------------------------------------------------------


@pytest.mark.parametrize(
    "fw, heads",
    [
        ("1.0.0", ["SET_RIS_CHANNEL 1", "SET_PATTERN "]),
        ("1.0.0.0", ["SET_RIS_CHANNEL 1", "SET_PATTERN "]),
        ("0.1.0.6", ["SET_RIS_CHANNEL 1", "SET_PATTERN_DIRECT #3128"]),
        ("0.0.0.4", ["SET_RIS_CHANNEL 1", "SET_PATTERN_DIRECT #3128"]),
        ("0.0.0.3", ["SET_PATTERN_DIRECT #3128"]),
    ],
)
def test_upload_by_firmware(ris_rig, fw, heads):
    rig = ris_rig(fw=fw, hw="0.0.0.0")
    rig.sim.received.clear()
    pattern = [ROW_B0] + checker(0, 31, 32)
    ret = rig.svc.setRISPattern(rig.sn, pattern)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, None)
    lines = rig.sim.lines()
    assert len(lines) == len(heads) and all(l.startswith(h) for l, h in zip(lines, heads))
    assert rig.sim.words["1"] == words_of(pattern) and rig.sim.words["1"][0] == 0xB0000000
    if heads[-1] == "SET_PATTERN ":
        assert lines[-1] == "SET_PATTERN " + ",".join(str(w) for w in words_of(pattern))
    else:
        assert len(rig.sim.received_bytes[-1]) == len("SET_PATTERN_DIRECT #3128") + 128
    assert rig.svc.getRISPattern(rig.sn).RetData == pattern


def test_a_narrow_antenna_is_sent_widened_and_cached_as_given(ris_sims):
    sim = ris_sims(modules={"1": default_record(), "2": default_record(4700)})
    d = controller(sim)
    p = checker(2, 16, 16)
    assert d.setRISPattern({2: p}).RetCode is RetCode.OK
    assert sim.words["2"] == words_of(field(p, 2))
    assert cache(d)["2"] == p and cache(d)["1"] == [[0] * 32] * 32


@pytest.mark.parametrize(
    "pattern, message",
    [
        ([[0] * 31] * 32, "Module 1's Pattern size: 31 x 32 is NOT equal to antenna size: 32 x 32"),
        ([[0] * 32] * 31, "Module 1's Pattern size: 32 x 31 is NOT equal to antenna size: 32 x 32"),
        ([[0] * 32] * 31 + [[0] * 30], "Module 1's Pattern row 32 is shorter than antenna width: 32"),
        ([[0] * 32] * 31 + [[0] * 31 + [2]], "Module 1's Pattern element 2 in row 32 is not 0 or 1"),
        ([[0] * 32] * 31 + [[0] * 31 + ["1"]], "Module 1's Pattern element '1' in row 32 is not 0 or 1"),
        ([[0] * 32] * 31 + [[0] * 31 + [-1]], "Module 1's Pattern element -1 in row 32 is not 0 or 1"),
        ([], "Module 1's Pattern must be a list of rows"),
        ({}, "No module pattern given"),
        ("0" * 32, "Module pattern must be a list or a dict"),
    ],
)
def test_refused_patterns_send_nothing(ris_sims, pattern, message):
    sim = ris_sims()
    d = controller(sim)
    ret = d.setRISPattern(pattern)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_CMD_PARAM, message)
    assert sim.lines() == [] and cache(d)["1"] == [[0] * 32] * 32


def test_truth_values_and_longer_later_rows_pass(ris_sims):
    sim = ris_sims()
    d = controller(sim)
    pattern = [[True, False] * 16] + [[0] * 32] * 30 + [[1] * 33]
    assert d.setRISPattern(pattern).RetCode is RetCode.OK
    assert sim.words["1"][0] == 0xAAAAAAAA and sim.words["1"][-1] == 0xFFFFFFFF


def test_an_unconfigured_module_is_refused(ris_sims):
    sim = ris_sims()
    d = controller(sim)
    ret = d.setRISPattern({5: [[0] * 32] * 32})
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_INVALID_PARAMETER, "Invalid module number: 5.")
    assert sim.lines() == []


def four_modules(**kw):
    return dict(fw="1.0.0", modules={str(k): default_record() for k in range(1, 5)}, **kw)


def test_a_wrong_size_stops_before_the_module(ris_sims):
    sim = ris_sims(**four_modules())
    d = controller(sim)
    ret = d.setRISPattern({1: checker(0, 32, 32), "2": [[0] * 31] * 32})
    assert ret.RetCode is RetCode.ERROR_CMD_PARAM and ret.RetMsg.startswith("Module 2's Pattern size")
    assert [l.split(" ")[0] for l in sim.lines()] == ["SET_RIS_CHANNEL", "SET_PATTERN"]
    assert cache(d)["1"] == checker(0, 32, 32) and cache(d)["2"] == [[0] * 32] * 32


def test_a_refused_channel_stops_the_upload(ris_sims):
    sim = ris_sims(**four_modules())
    sim.refuse["SET_RIS_CHANNEL 2"] = True
    d = controller(sim)
    ret = d.setRISPattern({1: checker(0, 32, 32), 2: checker(1, 32, 32), 3: checker(2, 32, 32)})
    assert ret.RetCode is not RetCode.OK
    assert [l.split(" ")[:2] for l in sim.lines()] == [["SET_RIS_CHANNEL", "1"], ["SET_PATTERN", sim.lines()[1].split(" ")[1]], ["SET_RIS_CHANNEL", "2"]]
    assert cache(d)["1"] == checker(0, 32, 32)
    assert cache(d)["2"] == cache(d)["3"] == [[0] * 32] * 32


def test_a_failed_send_is_reported_though_later_modules_succeed(ris_sims):
    sim = ris_sims(**four_modules())
    sim.refuse["SET_PATTERN"] = 1
    d = controller(sim)
    cache(d)  # the cache before
    d._RISController__pattern = {**cache(d), "1": checker(3, 32, 32)}
    ret = d.setRISPattern({1: checker(0, 32, 32), 2: checker(1, 32, 32)})
    # Both modules went out; the failure of module 1 is what the caller hears.
    assert [l.split(" ")[0] for l in sim.lines()] == ["SET_RIS_CHANNEL", "SET_PATTERN"] * 2
    assert ret.RetCode is not RetCode.OK
    assert cache(d)["1"] == [[0] * 32] * 32 and cache(d)["2"] == checker(1, 32, 32)


# ---- hex conversion --------------------------------------------------------------------


def hex_rig(ris_sims, antenna, driver):
    record = default_record()
    record["antenna_size"], record["driver_size"] = antenna, driver
    return controller(ris_sims(fw="1.0.0", modules={"1": record}))


ROW_2D = [0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1]


@pytest.mark.parametrize(
    "antenna, driver, text, first_row",
    [
        ([4, 8], [4, 8], "2D333C0F", ROW_2D[:8]),
        ([32, 32], [32, 32], "2D333C0F", ROW_2D),
        ([32, 32], [32, 32], "2d333c0f", ROW_2D),
        ([32, 32], [32, 32], "", [0] * 32),
        ([16, 16], [16, 32], "55555555" * 32, [0] * 16),
        ([16, 16], [16, 32], "AAAAAAAA" * 32, [1] * 16),
        ([10, 10], [10, 20], "FFFFF000" * 32, [1] * 10),
    ],
)
def test_hex_conversion(ris_sims, antenna, driver, text, first_row):
    d = hex_rig(ris_sims, antenna, driver)
    m = d.hexPatternToIntMatrix(1, text)
    assert type(m) is list and len(m) == antenna[0] and m[0] == first_row
    rest = m[1:]
    if text.startswith("2D") or text.startswith("2d") or text == "":
        assert rest == [[0] * antenna[1]] * (antenna[0] - 1)


def decoded(text, antenna, driver):
    """The conversion's rule: element (i, j) is bit 32 i + j * ratio of the text, 0 past its end."""
    bits = "".join(f"{int(c, 16):04b}" for c in text)
    rows, cols = antenna
    ratio = max(1, driver[1] // cols)
    at = [[i * 32 + j * ratio for j in range(cols)] for i in range(rows)]
    return [[int(bits[k]) if k < len(bits) else 0 for k in row] for row in at]


@pytest.mark.parametrize(
    "antenna, driver, text",
    [
        ([32, 32], [32, 32], "".join(f"{(k * 2654435761) % 2**32:08x}" for k in range(32))),
        ([4, 20], [4, 40], "9A3F" * 13 + "E"),  # columns past bit 31 come from the next row
        ([16, 16], [16, 32], "C3A5" * 50 + "7"),  # shorter than the field, an odd length
        ([10, 10], [10, 20], "0123456789abcdefABCDEF" * 20),  # longer than the field
    ],
    ids=["field", "past the row", "short", "long"],
)
def test_hex_conversion_takes_each_element_from_its_bit(ris_sims, antenna, driver, text):
    d = hex_rig(ris_sims, antenna, driver)
    assert d.hexPatternToIntMatrix(1, text) == decoded(text, antenna, driver)


@pytest.mark.parametrize("text", ["0x2D333C0F", "2D333C0F 2D333C0F", "2D333C0F\r\n", "G0"])
def test_hex_text_with_other_characters_fails_whole(ris_rig, text):
    rig = ris_rig(fw="1.0.0")
    ret = rig.svc.hexPatternToIntMatrix(rig.sn, 1, text)
    assert isinstance(ret, RetType) and ret.RetCode is RetCode.ERROR


def test_hex_of_an_unknown_module_is_the_module_failure(ris_sims):
    d = hex_rig(ris_sims, [32, 32], [32, 32])
    ret = d.hexPatternToIntMatrix(2, "not hex at all")
    assert isinstance(ret, RetType)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_INVALID_PARAMETER, "Invalid module number: 2.")


# ---- read-back -----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "module, queried, keys",
    [
        (1, ["1"], None),
        ([3], ["3"], None),
        ([2, [1, [4]]], ["1", "2", "4"], ["1", "2", "4"]),
        ([2, 2], ["2", "2"], None),
        ([[4, 3]], ["3", "4"], ["3", "4"]),
    ],
)
def test_read_back_queries_in_order(ris_sims, module, queried, keys):
    sim = ris_sims(**four_modules())
    d = controller(sim)
    for k in range(1, 5):
        sim.words[str(k)] = words_of(checker(k, 32, 32))
    ret = d.getRISPattern(module)
    assert ret.RetCode is RetCode.OK
    assert sim.lines() == [f"GET_PATTERN {k}" for k in queried]
    if keys is None:
        assert ret.RetData == checker(int(queried[0]), 32, 32)
    else:
        assert list(ret.RetData) == keys and all(ret.RetData[k] == checker(int(k), 32, 32) for k in keys)
    for k in set(queried):
        assert cache(d)[k] == checker(int(k), 32, 32)


def test_a_failed_query_drops_the_module_and_is_logged(ris_sims, caplog):
    sim = ris_sims(**four_modules())
    sim.refuse["GET_PATTERN 2"] = True
    d = controller(sim)
    ret = d.getRISPattern([1, 2])
    assert ret.RetCode is RetCode.OK and ret.RetData == [[0] * 32] * 32
    assert any("module 2" in r.getMessage() for r in caplog.records if r.levelno == logging.ERROR)


def test_nothing_read_is_the_first_failure(ris_sims):
    sim = ris_sims(**four_modules())
    sim.refuse["GET_PATTERN"] = True
    d = controller(sim)
    ret = d.getRISPattern([1, 2])
    assert ret.RetCode is not RetCode.OK
    assert sim.lines() == ["GET_PATTERN 1", "GET_PATTERN 2"]


def test_older_firmware_reads_the_cache(ris_sims):
    sim = ris_sims(fw="0.1.0.6", modules={"1": default_record(), "2": default_record()})
    d = controller(sim)
    p = checker(5, 32, 32)
    assert d.setRISPattern(p).RetCode is RetCode.OK
    sim.received.clear()
    ret = d.getRISPattern([1, 2, 7])
    assert ret.RetData == {"1": p, "2": [[0] * 32] * 32}
    assert sim.lines() == []


@pytest.mark.parametrize("module", [["1"], [1, (2,)], [1.0], "1"])
def test_read_back_takes_module_numbers_only(ris_sims, module):
    sim = ris_sims(**four_modules())
    d = controller(sim)
    with pytest.raises(TypeError):
        d.getRISPattern(module)
    assert sim.lines() == []


# ---- records read as the host reads them -------------------------------------------------
# A restored controller, or a script, may hold a frequency configuration the
# module information never made. Reading it fails as the host's own reading
# would, or answers what the host would answer; it never takes the process down.


def restored(ris_sims, edit, **sim_kw):
    """A controller whose module 1 record (a default 28 GHz one) is changed by edit(record)."""
    sim = ris_sims(**{"fw": "1.0.0", **sim_kw})
    d = controller(sim)
    cfg = d._RISController__freq_config
    cfg["1"] = edit(dict(cfg["1"]))
    d._RISController__freq_config = cfg
    return sim, d


def replaced(key, value):
    return lambda r: {**r, key: value}


def without(key):
    return lambda r: {k: v for k, v in r.items() if k != key}


NAN, INF = float("nan"), float("inf")

UNREADABLE_RECORDS = [
    (replaced("antenna_size", [32, 0]), ZeroDivisionError, "division by zero"),
    (replaced("antenna_size", [32, 0.0]), ZeroDivisionError, "float division by zero"),
    (without("antenna_size"), KeyError, "'antenna_size'"),
    (replaced("antenna_size", []), ValueError, "not enough values to unpack (expected 2, got 0)"),
    (replaced("antenna_size", [32, 32, 1]), ValueError, "too many values to unpack (expected 2)"),
    (replaced("antenna_size", 32), TypeError, "cannot unpack non-iterable int object"),
    (replaced("antenna_size", ["32", 32]), TypeError, "'str' object cannot be interpreted as an integer"),
    (replaced("antenna_size", [32, "32"]), TypeError, "unsupported operand type(s) for /: 'int' and 'str'"),
    (without("driver_size"), KeyError, "'driver_size'"),
    (replaced("driver_size", [32]), IndexError, "list index out of range"),
    (replaced("driver_size", [32, NAN]), ValueError, "cannot convert float NaN to integer"),
    (replaced("driver_size", [32, INF]), OverflowError, "cannot convert float infinity to integer"),
    (lambda r: 5, TypeError, "'int' object is not subscriptable"),
    (replaced("antenna_size", [2000, 4]), ValueError, "Module 1's antenna_size [2000, 4] is past 1024 elements a side"),
]


def read_back(d):
    return d.getRISPattern(1)


def convert(d):
    return d.hexPatternToIntMatrix(1, "FF" * 8)


@pytest.mark.parametrize("operation", [convert, read_back], ids=["conversion", "read-back"])
@pytest.mark.parametrize("edit, error, message", UNREADABLE_RECORDS)
def test_an_unreadable_record_raises_what_the_host_raises(ris_sims, operation, edit, error, message):
    sim, d = restored(ris_sims, edit)
    with pytest.raises(error) as raised:
        operation(d)
    assert raised.value.args[0] == message


@pytest.mark.parametrize(
    "edit, matrix",
    [
        # range() of a negative side counts nothing.
        (replaced("antenna_size", [-1, -1]), []),
        (replaced("antenna_size", [3, -4]), [[], [], []]),
        # A ratio below 1 reads every bit; one past the field's bits reads
        # zeros past the first column.
        (lambda r: {**r, "antenna_size": [2, 4], "driver_size": [2, -8]}, [[1, 1, 1, 1], [1, 1, 1, 1]]),
        (lambda r: {**r, "antenna_size": [2, 4], "driver_size": [2, 1e300]}, [[1, 0, 0, 0], [1, 0, 0, 0]]),
    ],
)
def test_odd_sides_answer_what_the_host_answers(ris_sims, edit, matrix):
    _, d = restored(ris_sims, edit)
    assert d.hexPatternToIntMatrix(1, "FF" * 8) == matrix


FULL = [[0] * 32] * 32


@pytest.mark.parametrize(
    "edit, pattern, error, message",
    [
        (without("antenna_size"), FULL, KeyError, "'antenna_size'"),
        (replaced("antenna_size", []), FULL, IndexError, "list index out of range"),
        (lambda r: 5, FULL, TypeError, "'int' object is not subscriptable"),
        (without("driver_size"), FULL, KeyError, "'driver_size'"),
        (replaced("antenna_size", [32, 0]), [[]] * 32, ZeroDivisionError, "division by zero"),
        (lambda r: {**r, "antenna_size": [16, 16], "driver_size": [16]}, [[0] * 16] * 16, IndexError,
         "list index out of range"),
        (lambda r: {**r, "antenna_size": [16, 16], "driver_size": [16, 10**12]}, [[0] * 16] * 16, ValueError,
         "Scaling by 62500000000 makes more than 1048576 elements"),
    ],
)
def test_an_upload_on_an_unreadable_record_raises_and_sends_nothing(ris_sims, edit, pattern, error, message):
    sim, d = restored(ris_sims, edit)
    with pytest.raises(error) as raised:
        d.setRISPattern(pattern)
    assert raised.value.args[0] == message
    assert sim.lines() == []


def test_an_angle_upload_stops_at_the_module_whose_record_is_unreadable(ris_sims):
    sim = ris_sims(**four_modules())
    d = controller(sim)
    cfg = d._RISController__freq_config
    del cfg["2"]["antenna_size"]
    d._RISController__freq_config = cfg
    inc, ref = {"angle": (10, 0), "distance": 0.5}, {"angle": (30, 45), "distance": 1.0}
    with pytest.raises(KeyError):
        d.setRISAngle(inc, ref, {"module": [1, 2], "central_freq_mhz": 28000})
    # Module 1 went before module 2's record was read, as the upload goes module by module.
    assert [l.split(" ")[:2] for l in sim.lines()][0] == ["SET_RIS_CHANNEL", "1"]
    assert [l.split(" ")[0] for l in sim.lines()] == ["SET_RIS_CHANNEL", "SET_PATTERN"]
