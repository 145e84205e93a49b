"""The calibration store's step data (the DATA rows): every value kept as the
file writes it, the values refused, and rows of every form read as Python
reads them."""

import csv
import gc
import io
import math

import pytest

from orvanta.VYXPublic import RetCode
from orvanta.vyxdev.VYXTableManager import CalibrationTableManager
from sim.calibration_files import GOOD, LAYOUT, files, write  # noqa: F401 (fixtures)


def data_row(com, ch, gain, phase, gain_step, phase_step, gain_diff, phase_diff):
    return f"DATA,TX,c,1,c,1,c,{ch},c,c,{gain},c,{phase},c,{com},c,{gain_step},{phase_step},c,{gain_diff},{phase_diff}"


# Each level's entries in file order: small values first, so that every later
# one makes the store widen what it holds for the entries before it.
STEP_ROWS = [
    # COM_1: decimals of a few digits, the finer ones last; negative zero
    (1, 1, 0.5, 0, 0, 0, "0.5", "0.125"),
    (1, 1, 0.6, 0, 127, -128, "-0.0", "0.0"),
    (1, 2, 0.6, 0, 128, -129, "1e-9", "123456.789"),
    (1, 3, 0.6, 0, 32768, -32769, "-2.50", "0.001"),
    (1, 4, 0.6, 0, 2**31, -2**31 - 1, "+2.5", "1_0.5"),
    (1, 1, 0.5, 0, 2**40, 1, "0.25", "-0.0"),  # the first key again: new values in its first place
    # COM_2: numbers at the ends of what the file can hold
    (2, 1, 0.6, 0, 1, 2, "1.5e-10", "21474.83648"),
    (2, 2, 0.6, 0, -2**63, 2**63 - 1, "nan", "inf"),
    (2, 3, 0.6, 0, 1, 2, "-inf", "1e308"),
    (2, 4, 0.6, 0, 1, 2, "5e-324", "2.50000000000000000001"),
    (2, 1, 0.99, -2**63, 1, 2, "-0.0", "1e400"),
    (2, 1, 0.99, 2**63 - 1, 1, 2, "3", "-4"),
    # COM_3: keys: channel texts as written, huge and negative-zero gains
    (3, "01", 0.6, 0, 1, 2, "3", "-4"),
    (3, "a_b", 0.6, 0, 1, 2, "3", "-4"),
    (3, "é", 0.6, 0, 1, 2, "3", "-4"),
    (3, 1, "1e300", 5, 1, 2, "3", "-4"),
    (3, 1, "-1e300", 5, 1, 2, "3", "-4"),
    (3, 1, -0.04, 5, 1, 2, "3", "-4"),
]


def python_steps(rows):
    """The step levels as Python's float() and int() read the same rows."""
    levels = {}
    for com, ch, gain, phase, a, b, c, d in rows:
        key = f"{ch}_{math.trunc(float(gain) * 10)}_{int(phase)}"
        levels.setdefault(f"COM_{com}", {})[key] = [int(a), int(b), float(c), float(d)]
    return levels


def test_step_data_keeps_every_value_as_read(files):
    text = "\n".join(["VER,2.0.0", "SN,S1", "FCENTER,28", "COMDR,TX,c,1,c,-6,10"] +
                     [data_row(*r) for r in STEP_ROWS] + ["END"]) + "\n"
    store = CalibrationTableManager("S1", 28, LAYOUT, fetchCsvFromFile=False)
    assert store.parse(28, fileObject=io.StringIO(text)).RetCode is RetCode.OK
    chip = store._CaliTable["BOARD_1"]["TX"]["DATA_CHIP_1"]
    # Compared as printed: NaN is no NaN's equal, and -0.0 is 0.0's.
    assert repr(chip) == repr(python_steps(STEP_ROWS))
    expected = python_steps(STEP_ROWS)
    for com, gain, phase, key in [(1, 0.5, 0, "1_5_0"), (1, 0.6, 0, "1_6_0"), (2, 0.6, 0, "2_6_0"),
                                  (2, 0.99, -2**63, "1_9_-9223372036854775808"),
                                  (3, 1e300, 5, f"1_{math.trunc(1e301)}_5"), (3, -0.04, 5, "1_0_5")]:
        got = store._getComData("TX", 1, 1, [1 if key.startswith("1_") else 2], [[gain] * 2], [[phase] * 2],
                                [[f"COM_{com}"]])
        assert repr(got) == repr([{f"COM_{com}": [expected[f"COM_{com}"][key]]}])
    assert store._getComData("TX", 1, 1, [1], [[0.6]], [[0]], [["COM_3"]]) == [{"COM_3": [None]}]  # "01" is no 1


@pytest.mark.parametrize("cells", [
    (1, 1, 0.5, 0, 2**63, 0, "0", "0"),  # beyond the integers the table holds
    (1, 1, 0.5, 2**63, 0, 0, "0", "0"),
    (1, 1, "nan", 0, 0, 0, "0", "0"),  # a gain no key can be made of
    (1, 1, "inf", 0, 0, 0, "0", "0"),
    (1, 1, 0.5, 0, 0, 0, "x", "0"),
])
def test_step_values_refused_as_ever(files, cells):
    text = "\n".join(["VER,2.0.0", "SN,S1", "FCENTER,28", data_row(*cells), "END"]) + "\n"
    store = CalibrationTableManager("S1", 28, LAYOUT, fetchCsvFromFile=False)
    r = store.parse(28, fileObject=io.StringIO(text))
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_CALI_PARSE, "parse exception")


@pytest.mark.parametrize("enabled", [True, False])
def test_reading_the_table_leaves_the_collector_as_it_was(files, enabled):
    write(files, "S1_28GHz.csv", GOOD)
    store = CalibrationTableManager("S1", 28, LAYOUT)
    assert store.parse(28).RetCode is RetCode.OK
    (gc.enable if enabled else gc.disable)()
    try:
        assert store._CaliTable["BOARD_1"]["TX"]["DATA_CHIP_1"] == {"COM_1": {"2_25_45": [10, 11, 1.5, 2.5]}}
        assert gc.isenabled() is enabled
    finally:
        gc.enable()


PLAIN = "DATA,TX,c,1,c,1,c,1,c,c,0.55,c,45,c,1,c,10,-11,c,1.5,2.25"


@pytest.mark.parametrize("row", [
    PLAIN,
    PLAIN + ",more,cells",
    PLAIN.replace("DATA,TX", '"DATA","TX"'),  # quoted cells
    PLAIN.replace(",0.55,", ',"0.55",').replace(",1.5,", ',"1.5",'),
    PLAIN.replace(",45,", ",+45,").replace(",10,", ", 10,"),  # numbers as int() and float() take them
    PLAIN.replace(",1.5,", ",1.5e0,").replace(",2.25", ",2.2500000000000000001"),
    PLAIN.replace(",c,1,c,c,", ",c,\t1,c,c,"),  # a control character in the channel
    PLAIN.replace(",1.5,", ",1\x00.5,") + "\x00",  # NUL characters vanish
    PLAIN.replace(",c,c,0.55,", ",c,c,5.,"),
], ids=["plain", "more cells", "quoted", "quoted numbers", "signs and blanks", "exponent, long fraction",
        "tab", "NUL", "trailing point"])
@pytest.mark.parametrize("end", ["\n", "\r\n", "\r", ""])
def test_data_rows_of_every_form_read_as_python_reads_them(files, row, end):
    # END first: a row after it is still read, so the last row may lack a line end.
    text = "\n".join(["VER,2.0.0", "SN,S1", "FCENTER,28", "COMDR,TX,c,1,c,-6,10", "END", row]) + end
    store = CalibrationTableManager("S1", 28, LAYOUT, fetchCsvFromFile=False)
    assert store.parse(28, fileObject=io.StringIO(text, newline="")).RetCode is RetCode.OK
    (cells,) = csv.reader([row.replace("\0", "")])
    expected = {f"{cells[7]}_{math.trunc(float(cells[10]) * 10)}_{int(cells[12])}":
                [int(cells[16]), int(cells[17]), float(cells[19]), float(cells[20])]}
    assert repr(store._CaliTable["BOARD_1"]["TX"]["DATA_CHIP_1"]["COM_1"]) == repr(expected)
