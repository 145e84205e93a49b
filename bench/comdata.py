"""Step data of the candidate COM steps: CalibrationTableManager._getComData
against a plain Python function doing the same look-ups in the same parsed
table (a dict), in one run.

One call covers a chain of 4 boards with 8 candidate COM steps each and 16
channels: 512 entry keys formed from the requested gains and phases and
looked up, the result built as one map of COM step to channel entries per
board. The table is synthetic: every board, COM step and channel holds its
entries for 40 gains and 8 phases. The store hands back a copy of every
entry (results cross to Python as copies), while the reference returns the
table's own lists, so the ratio includes that copy. The figure is the median
ratio of interleaved block pairs, wall and CPU time.
Goal: none (the issue sets none); the ratio is reported. Run with the built
package on PYTHONPATH:
    PYTHONPATH=build/dev/pkg python3 bench/comdata.py
"""

import math
import pathlib
import sys
import tempfile

from timing import compare, need_package, report

BOARDS, COMS, CHANNELS = 4, 8, 16
GAINS = [g * 0.25 - 5 for g in range(40)]
PHASES = [p * 45 for p in range(8)]
CALLS_PER_BLOCK = 50
PAIRS = 21


def write_table(path):
    rows = ["VER,2.0.0", "REALVER,2.0.0", "SN,BENCH1", "FCENTER,28.0", "DR,-12,-6,-10,-5"]
    for b in range(1, BOARDS + 1):
        for mode in ("TX", "RX"):
            rows += [f"COMDR,{mode},c,{b},c,-6.5,10.0", f"ELEDR,{mode},c,{b},c,3.5"]
        for com in range(1, COMS + 1):
            for ch in range(1, CHANNELS + 1):
                for gain in GAINS:
                    for phase in PHASES:
                        rows.append(f"DATA,TX,c,{b},c,1,c,{ch},c,c,{gain},c,{phase},c,{com},c,"
                                    f"{(ch + com) % 64},{phase // 45},c,{gain / 8},{phase / 64}")
    rows.append("END")
    path.write_text("\n".join(rows) + "\n")


def python_com_data(table, rf_mode_str, board, chip, channel, gain, phase, com_list):
    """The same look-ups in the parsed table as plain Python does them."""
    result = []
    for ic in range(board):
        chip_level = table[f"BOARD_{ic + 1}"][rf_mode_str][f"DATA_CHIP_{chip}"]
        keys = [f"{ch}_{math.trunc(gain[ic][ch - 1] * 10)}_{phase[ic][ch - 1]}" for ch in channel]
        com_data = {}
        for com in com_list[ic]:
            if com in com_data:
                continue
            level = chip_level[com]
            com_data[com] = [level.get(k) for k in keys]
        result.append(com_data)
    return result


def main():
    print("timed: " + " ".join(__doc__.split("\n\n")[0].split()))
    need_package()
    from orvanta.VYXPublic import RetCode
    from orvanta.VYXUtils import _Utils
    from orvanta.vyxdev.VYXTableManager import CalibrationTableManager

    with tempfile.TemporaryDirectory() as tmp:
        files = pathlib.Path(tmp) / "files"
        files.mkdir()
        write_table(files / "BENCH1_28GHz.csv")
        _Utils._initRoot(tmp, str(files), str(pathlib.Path(tmp) / "logs"))
        store = CalibrationTableManager("BENCH1", 28, lambda: (BOARDS, 1, CHANNELS))
        if store.parse(28).RetCode is not RetCode.OK:
            raise RuntimeError("the synthetic table did not load")
        table = store._CaliTable
        channel = list(range(1, CHANNELS + 1))
        gain = [[GAINS[(b * 7 + ch * 3) % len(GAINS)] for ch in channel] for b in range(BOARDS)]
        phase = [[PHASES[(b + ch) % len(PHASES)] for ch in channel] for b in range(BOARDS)]
        com_list = [[f"COM_{(b + k) % COMS + 1}" for k in range(COMS)] for b in range(BOARDS)]
        args = ("TX", BOARDS, 1, channel, gain, phase, com_list)

        ours_result = store._getComData(*args)
        if ours_result != python_com_data(table, *args):
            raise RuntimeError("the two sides fetched different data")
        if any(e is None for m in ours_result for entries in m.values() for e in entries):
            raise RuntimeError("the synthetic table lacks requested entries")

        def ours():
            for _ in range(CALLS_PER_BLOCK):
                store._getComData(*args)

        def reference():
            for _ in range(CALLS_PER_BLOCK):
                python_com_data(table, *args)

        print(f"comdata: {BOARDS} boards x {COMS} candidate COM steps x {CHANNELS} channels per call")
        report("comdata", compare(ours, reference, CALLS_PER_BLOCK, pairs=PAIRS),
               "CalibrationTableManager._getComData", "dict look-ups in Python", {})
    print("comdata goal: none (ratio reported only)")


if __name__ == "__main__":
    sys.exit(main())
