"""Loading a full beam table: BeamPatternTableManager._load (read, parse,
write the file back whole, hand the table to Python) against Python's json
doing the same with the same safety, in one run.

The table is 64 TX and 64 RX per-channel beams on 16 channels (4 boards of
one IC with 4 channels), about 300 kB. Both sides read the file, parse it
into a dict, write it back with two-space indentation and text beyond ASCII
unescaped to a temporary file in the same folder, flush it to disk and
rename it over the old one. The figure is the median ratio of interleaved
block pairs, wall and CPU time.
Goal: the load in at most half the time of Python's (ratio <= 0.5). Run with the
built package on PYTHONPATH:
    PYTHONPATH=build/dev/pkg python3 bench/beam_table.py
"""

import json
import os
import pathlib
import sys
import tempfile

from timing import compare, need_package, report

BOARDS, CHANNELS = 4, 4
BEAMS = 64
GOAL = 0.5
PAIRS = 31


def full_table():
    def beam(mode, b):
        boards = {}
        for n in range(1, BOARDS + 1):
            board = {"common_db": round(-6.5 + 0.5 * ((b + n) % 30), 1)}
            for k in range(1, CHANNELS + 1):
                board[f"channel_{k}"] = {"sw": (b + k) % 2, "db": round(0.25 * ((b * k + n) % 14), 2),
                                         "deg": (5 * (b + n + k)) % 360}
            boards[f"board_{n}"] = board
        return {"beam_description": f"{mode} Strahl {b} – süd", "beam_type": 1, "channel_config": boards}

    return {"VERSION": "v2.0.0", "SN": "BENCH1", "DEV_TYPE": 7, "FREQ": 28, "AAKIT_NAME": "",
            **{mode: {str(b): beam(mode, b) for b in range(1, BEAMS + 1)} for mode in ("TX", "RX")}}


def python_load(path):
    """Read, parse and write back whole, as the store does."""
    with open(path, encoding="utf-8") as f:
        table = json.load(f)
    fd, tmp = tempfile.mkstemp(dir=os.path.dirname(path), prefix=os.path.basename(path) + ".")
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(json.dumps(table, indent=2, ensure_ascii=False))
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)
    return table


def main():
    print("timed: " + " ".join(__doc__.split("\n\n")[0].split()))
    need_package()
    from orvanta.VYXPublic import RetCode
    from orvanta.VYXUtils import _Utils
    from orvanta.vyxdev.VYXTableManager import BeamPatternTableManager

    with tempfile.TemporaryDirectory() as tmp:
        files = pathlib.Path(tmp) / "files"
        (files / "BeamTable").mkdir(parents=True)
        ours_path = files / "BeamTable" / "Beam_Configuration_BENCH1_28GHz.json"
        ref_path = pathlib.Path(tmp) / "reference.json"
        text = json.dumps(full_table(), indent=2, ensure_ascii=False)
        ours_path.write_text(text, encoding="utf-8")
        ref_path.write_text(text, encoding="utf-8")
        _Utils._initRoot(tmp, str(files), str(pathlib.Path(tmp) / "logs"))
        store = BeamPatternTableManager("BENCH1", 7, BEAMS, (BOARDS, 1, CHANNELS), None)
        dr = {"TX": [-10, -5], "RX": [-10, -5]}
        store._updateFreq(28, dr, [[[-6.5, 10.0]] * BOARDS] * 2, [[3.5] * BOARDS] * 2)

        def ours():
            if store._load(28, "").RetCode is not RetCode.OK:
                raise RuntimeError("the full table did not load")

        def reference():
            python_load(ref_path)

        ours()
        reference()
        if store._BeamTable != python_load(ref_path) or ours_path.read_bytes() != ref_path.read_bytes():
            raise RuntimeError("the two loads read or wrote different tables")
        print(f"beam_table: {2 * BEAMS} beams on {BOARDS * CHANNELS} channels, {len(text.encode()) / 1e3:.0f} kB")
        met = report("beam_table", compare(ours, reference, 1, pairs=PAIRS, warmup=2),
                     "BeamPatternTableManager._load", "json.load + json.dumps + atomic write",
                     {"wall": GOAL, "cpu": GOAL})
    print(f"beam_table goal (load in at most half the time of Python's json, wall and CPU): {'met' if met else 'NOT met'}")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
