"""Loading a calibration table, against Python's csv reader on the same file,
in one run, as two comparisons and a memory figure.

The table is synthetic: 4 boards of 1 IC with 16 channels, its header, DR,
OFFSET, COMDR, ELEDR and COMSTEPDR rows, and 200,000 DATA rows spread over
boards, RF modes, COM steps, channels, gains and phases. The store keeps the
step data (the DATA entries) compact and makes the nested map from it only
when _CaliTable is read (or the JSON export asks), so:

1. Parse alone. Timed: CalibrationTableManager.parse (read the file, drop
   NUL characters, check the header, convert the numbers, keep the table;
   replacing the previous table is part of each parse) against the csv
   reader doing the same reading and conversions and keeping each row's
   converted values in a list. Goal: >= 10x as fast (ratio <= 0.1), wall
   and client CPU.
2. Parse and the nested map. Timed: parse followed by reading _CaliTable
   against the csv reader building the same nested dict (each side drops
   its dict in its block). Goal: >= 4x as fast (ratio <= 0.25), wall and
   client CPU. The store holds the cyclic garbage collector off while it
   makes the dict (the lists it makes can form no cycle) and puts it back
   as it was; the reference runs as plain Python code does, collector on.
3. Memory per DATA entry, in a fresh interpreter (a child process) that
   imports the package, makes a store and parses the table once: the bytes
   the C library's allocator holds (mallinfo2: in-use arena bytes plus
   mmapped blocks, every arena) after the parse less before it, over the
   DATA rows; Python's tracemalloc does not see the core's allocations. The
   growth of the child's resident set (/proc/self/statm) over the same parse
   is printed beside it, and what one read of _CaliTable leaves allocated
   once the dict it handed back is dropped. Goal: <= 32 B per DATA entry.

Before the timing, the store's _CaliTable is checked to equal the Python
reader's dict. The ratios are medians of interleaved block pairs. Run with
the built package on PYTHONPATH:
    PYTHONPATH=build/dev/pkg python3 bench/calibration_parse.py
"""

import csv
import ctypes
import gc
import json
import math
import os
import subprocess
import pathlib
import sys
import tempfile

from timing import compare, finish, need_package, report

DATA_ROWS = 200_000
BOARDS, CHANNELS = 4, 16
PARSE_GOAL = 0.1  # parse alone: >= 10x as fast
MAP_GOAL = 0.25  # parse and the nested map: >= 4x as fast
BYTES_GOAL = 32  # per DATA entry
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


def python_rows(path):
    """The rows read and their numbers converted, kept as a list: what a
    parse is without the nested map."""
    rows = []
    with open(path, newline=None) as f:
        for row in csv.reader(line.replace("\0", "") for line in f):
            if not row:
                continue
            key = row[0]
            if key in ("VER", "REALVER", "SN", "FCENTER"):
                rows.append((key, row[1]))
            elif key == "DR":
                rows.append((key, [float(v) for v in row[1:5]]))
            elif key in ("OFFSET_TX", "OFFSET_RX"):
                rows.append((key, [int(v) for v in row[1:]]))
            elif key in ("COMDR", "ELEDR"):
                rows.append((key, row[1], int(row[3]), [float(v) for v in row[5:] if v]))
            elif key == "COMSTEPDR":
                rows.append((key, row[1], int(row[3]), int(row[6]), float(row[8]), float(row[10])))
            elif key == "DATA":
                rows.append((key, row[1], int(row[3]), int(row[5]), int(row[7]), float(row[10]), int(row[12]),
                             int(row[14]), int(row[16]), int(row[17]), float(row[19]), float(row[20])))
    return rows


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


class _Mallinfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks", "keepcost")]


def allocated_bytes():
    """Bytes the C library's allocator has handed out and not had back:
    in-use chunks of every arena plus mmapped blocks (None without glibc's
    mallinfo2)."""
    try:
        libc = ctypes.CDLL(None)
        fn = libc.mallinfo2
    except (OSError, AttributeError):
        return None
    fn.restype = _Mallinfo2
    m = fn()
    return m.uordblks + m.hblkhd


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def measure_memory(root):
    """In a fresh interpreter: prints, as JSON, the bytes per DATA entry a new
    store keeps after one parse of root/files/BENCH1_28GHz.csv (by allocation
    and by resident set), and what one read of _CaliTable leaves allocated."""
    from orvanta.VYXPublic import RetCode
    from orvanta.VYXUtils import _Utils
    from orvanta.vyxdev.VYXTableManager import CalibrationTableManager

    _Utils._initRoot(root, os.path.join(root, "files"), os.path.join(root, "logs"))
    store = CalibrationTableManager("BENCH1", 28, lambda: (BOARDS, 1, CHANNELS))
    gc.collect()
    a0, r0 = allocated_bytes(), resident_bytes()
    ret = store.parse(28)
    if ret.RetCode is not RetCode.OK:
        raise RuntimeError("the synthetic table did not load")
    del ret
    gc.collect()
    a1, r1 = allocated_bytes(), resident_bytes()
    store._CaliTable
    gc.collect()
    a2 = allocated_bytes()
    per = (lambda a, b: None if a is None else (b - a) / DATA_ROWS)
    print(json.dumps({"allocated": per(a0, a1), "resident": (r1 - r0) / DATA_ROWS, "after_map": per(a1, a2)}))


def memory_per_entry(root):
    out = subprocess.run([sys.executable, __file__, "--memory", root], check=True, capture_output=True, text=True)
    return json.loads(out.stdout)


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

        def parse():
            if store.parse(28).RetCode is not RetCode.OK:
                raise RuntimeError("the synthetic table did not load")

        def parse_and_map():
            parse()
            store._CaliTable

        def reference_rows():
            python_rows(path)

        def reference_map():
            python_parse(path)

        parse()
        if store._CaliTable != python_parse(path):
            raise RuntimeError("the two readers built different tables")
        if sum(1 for r in python_rows(path) if r[0] == "DATA") != DATA_ROWS:
            raise RuntimeError("the Python reader did not read every DATA row")
        size = path.stat().st_size / 1e6
        print(f"calibration_parse: {DATA_ROWS} DATA rows, {size:.1f} MB, {PAIRS} interleaved block pairs each")
        print("timed: 1. parse alone against the csv reader converting the same rows into a list; "
              "2. parse and one read of _CaliTable against the csv reader building the same nested dict")
        goals = []
        alone = compare(parse, reference_rows, 1, pairs=PAIRS, warmup=1)
        ok = report("calibration_parse, parse alone", alone, "CalibrationTableManager.parse",
                    "csv.reader converting the rows", {"wall": PARSE_GOAL, "cpu": PARSE_GOAL})
        goals.append((f"parse >= {1 / PARSE_GOAL:.0f}x as fast as the csv reader, wall and CPU "
                      f"({1 / alone.ratio('wall'):.1f}x wall, {1 / alone.ratio('cpu'):.1f}x CPU)", ok))
        mapped = compare(parse_and_map, reference_map, 1, pairs=PAIRS, warmup=1)
        ok = report("calibration_parse, parse and the nested map", mapped, "parse + _CaliTable",
                    "csv.reader building the nested dict", {"wall": MAP_GOAL, "cpu": MAP_GOAL})
        goals.append((f"parse and _CaliTable >= {1 / MAP_GOAL:.0f}x as fast as the csv reader building the map, "
                      f"wall and CPU ({1 / mapped.ratio('wall'):.1f}x wall, {1 / mapped.ratio('cpu'):.1f}x CPU)", ok))

        mem = memory_per_entry(tmp)
        kept = mem["allocated"]
        if kept is None:
            print(f"memory: mallinfo2 is not available here; resident set growth {mem['resident']:.1f} B per entry")
            goals.append((f"<= {BYTES_GOAL} B per DATA entry (not measurable without mallinfo2)", False))
        else:
            print(f"memory kept by a new store after one parse, in a fresh interpreter: {kept:.1f} B per DATA "
                  f"entry by allocation (mallinfo2); resident set growth {mem['resident']:.1f} B per entry; "
                  f"one read of _CaliTable (its dict dropped) leaves {mem['after_map']:+.1f} B per entry more allocated")
            goals.append((f"<= {BYTES_GOAL} B per DATA entry by allocation ({kept:.1f} B)", kept <= BYTES_GOAL))
    return finish("calibration_parse", goals)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--memory"]:
        measure_memory(sys.argv[2])
    else:
        sys.exit(main())
