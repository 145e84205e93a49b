"""Loading a calibration table: CalibrationTableManager.parse against Python's
csv reader building the same nested map from the same file, in one run.

The table is synthetic: 4 boards of 1 IC with 16 channels, its header, DR,
OFFSET, COMDR, ELEDR and COMSTEPDR rows, and 200,000 DATA rows spread over
boards, RF modes, COM steps, channels, gains and phases. Both sides read the
file from disk, drop NUL characters, convert the numbers the row kinds carry
and build the table they keep: the Python reader its nested dict; the store
checks the header too, and keeps the step data (the DATA entries) compact,
making the nested map from it only when asked (_CaliTable, the JSON export).
Before the timing, the store's _CaliTable is checked to equal the Python
reader's dict. The figure is the median ratio of interleaved block pairs,
wall and CPU time; replacing the previous table is part of each parse.
Goal: parse >= 10x as fast as the Python reader (ratio <= 0.1). Run with the
built package on PYTHONPATH:
    PYTHONPATH=build/dev/pkg python3 bench/calibration_parse.py
"""

import csv
import math
import pathlib
import sys
import tempfile

from timing import compare, need_package, report

DATA_ROWS = 200_000
BOARDS, CHANNELS = 4, 16
GOAL = 0.1
PAIRS = 9


def write_table(path):
    rows = ["VER,2.0.0", "REALVER,2.0.0", "SN,BENCH1", "FCENTER,28.0", "DR,-12,-6,-10,-5"]
    for mode in ("TX", "RX"):
        rows.append(f"OFFSET_{mode}," + ",".join(str(k % 7) for k in range(BOARDS * CHANNELS)))
    for b in range(1, BOARDS + 1):
        for mode in ("TX", "RX"):
            rows += [f"COMDR,{mode},c,{b},c,-6.5,10.0", f"ELEDR,{mode},c,{b},c,3.5"]
            rows += [f"COMSTEPDR,{mode},c,{b},c,c,{s},c,{s - 8}.5,c,{s - 6}.0" for s in range(1, 17)]
    n = 0
    while n < DATA_ROWS:
        for b in range(1, BOARDS + 1):
            for mode in ("TX", "RX"):
                step, rest = divmod(n, 8 * BOARDS * 2 * CHANNELS * 4)
                channel = n % CHANNELS + 1
                gain = (n // CHANNELS) % 40 * 0.25 - 5
                phase = (n // (CHANNELS * 40)) % 64 * 5.625
                rows.append(f"DATA,{mode},c,{b},c,1,c,{channel},c,c,{gain},c,{int(phase)},c,{step + 1},c,"
                            f"{n % 128},{n % 64},c,{gain + 0.125},{phase}")
                n += 1
    rows.append("END")
    path.write_text("\n".join(rows) + "\n")


def python_parse(path):
    """The same nested map, as a plain Python reader builds it."""
    table = {}
    with open(path, newline=None) as f:
        for row in csv.reader(line.replace("\0", "") for line in f):
            if not row:
                continue
            key = row[0]
            if key in ("VER", "REALVER", "SN", "FCENTER"):
                table.setdefault(key, row[1])
            elif key == "DR":
                table["DR"] = {"RX": [float(row[1]), float(row[2])], "TX": [float(row[3]), float(row[4])]}
            elif key in ("OFFSET_TX", "OFFSET_RX"):
                mode, cells = key[7:], iter(row[1:])
                for b in range(1, BOARDS + 1):
                    chip = table.setdefault(f"BOARD_{b}", {}).setdefault(mode, {}).setdefault("OFFSET_CHIP_1", {})
                    for k in range(1, CHANNELS + 1):
                        chip[f"CHANNEL_{k}"] = int(next(cells))
            elif key in ("COMDR", "ELEDR"):
                m = table.setdefault("BOARD_" + row[3], {}).setdefault(row[1], {})
                m[key] = [float(v) for v in row[5:] if v]
            elif key == "COMSTEPDR":
                table["BOARD_" + row[3]][row[1]].setdefault("COMSTEPDR", {})["COM_" + row[6]] = [row[8], row[10]]
            elif key == "DATA":
                e = f"{row[7]}_{math.trunc(float(row[10]) * 10)}_{int(row[12])}"
                chip = table["BOARD_" + row[3]][row[1]].setdefault("DATA_CHIP_" + row[5], {})
                chip.setdefault("COM_" + row[14], {})[e] = [int(row[16]), int(row[17]), float(row[19]),
                                                            float(row[20])]
    return table


def main():
    need_package()
    from orvanta.VYXPublic import RetCode
    from orvanta.VYXUtils import _Utils
    from orvanta.vyxdev.VYXTableManager import CalibrationTableManager

    with tempfile.TemporaryDirectory() as tmp:
        files = pathlib.Path(tmp) / "files"
        files.mkdir()
        path = files / "BENCH1_28GHz.csv"
        write_table(path)
        _Utils._initRoot(tmp, str(files), str(pathlib.Path(tmp) / "logs"))
        store = CalibrationTableManager("BENCH1", 28, lambda: (BOARDS, 1, CHANNELS))

        def ours():
            if store.parse(28).RetCode is not RetCode.OK:
                raise RuntimeError("the synthetic table did not load")

        def reference():
            python_parse(path)

        ours()
        if store._CaliTable != python_parse(path):
            raise RuntimeError("the two readers built different tables")
        size = path.stat().st_size / 1e6
        print(f"calibration_parse: {DATA_ROWS} DATA rows, {size:.1f} MB")
        met = report("calibration_parse", compare(ours, reference, 1, pairs=PAIRS, warmup=1),
                     "CalibrationTableManager.parse", "csv.reader building the nested dict",
                     {"wall": GOAL, "cpu": GOAL})
    print(f"calibration_parse goal (parse >= {1 / GOAL:.0f}x as fast as the Python reader, wall and CPU): "
          f"{'met' if met else 'NOT met'}")


if __name__ == "__main__":
    sys.exit(main())
