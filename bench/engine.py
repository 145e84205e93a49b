"""The gain and phase engine (Lumo._setDeviceControl) against plain Python
of the same arithmetic, in one run, with no I/O: the device talks to a
recording connection (tests/sim/recording_conn.py) that answers every line
at once.

Two workloads on a Sarn (the 28A model: four boards of one IC with four
channels on one chain, listed last IC first):
- one configuration: the current TX configuration converted and sent as one
  "MODULE_CTRL_ " line, mirrored into _dev_config;
- one two-beam group: two configurations converted and sent as the
  beam-store lines of one slot.
The reference does per call what the engine does, written as a user would
write it for 16 values (plain Python: lists, loops and the float
operations; NumPy on four to sixteen values costs more than it saves):
corrected phases on the 5-degree grid, the gain window of each IC, the COM
candidates from the table's ranges, the step-data look-ups, the COM choice
by weighted total, and the line text; the table's COM ranges are read as
numbers and each board's step data found once, when the reference is made
(untimed), as the engine's store has them ready. The calibration table is
synthetic: 8 COM steps per board, entries for 9 gains and every phase of
the grid.

Debug lines: with the device logger at its default level the engine formats
none; the same workload with the logger at DEBUG (records dropped by a
handler that keeps nothing) is timed too, as the cost they would add.
Goal: the one-configuration conversion takes at most half the reference's
time (<= 0.5x, wall): every beam steer runs it, and a beam-table sync runs
the group conversion 32 times. Timed: 20 calls a block on each side, the
calls and the line texts alone (the reference keeps its lines in a list as
the connection would); emptying the recording connection and copying the
reference's input configurations (it writes its phases back into them)
happen before each block, untimed. Run with the built package on PYTHONPATH:
    PYTHONPATH=build/dev/pkg python3 bench/engine.py
"""

import copy
import logging
import pathlib
import sys
import tempfile

from timing import compare, need_package, report

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))

SN = "BENCHSARN"
BOARDS, CHANNELS, COMS = 4, 4, 8
GAINS = [g * 0.5 - 8.0 for g in range(9)]  # -8.0 to -4.0
PHASES = list(range(0, 360, 5))
CALLS_PER_BLOCK = 20
PAIRS = 21


def write_table(path):
    rows = ["VER,2.0.0", "REALVER,2.0.0", f"SN,{SN}", "FCENTER,28.0", "DR,-12,-4,-10,-4",
            "OFFSET_TX," + ",".join(str((k * 7) % 11 - 5) for k in range(BOARDS * CHANNELS)),
            "OFFSET_RX," + ",".join("0" for _ in range(BOARDS * CHANNELS))]
    for b in range(1, BOARDS + 1):
        for mode in ("TX", "RX"):
            rows += [f"COMDR,{mode},c,{b},c,-10.0,-6.0", f"ELEDR,{mode},c,{b},c,2.0"]
        rows.append(f"TC,c,{b},c,8,3,2,11")
        for mode in ("TX", "RX"):
            for s in range(1, COMS + 1):
                rows.append(f"COMSTEPDR,{mode},c,{b},c,c,{s},c,{-3.0 - s * 0.25},c,{-9.0 + s * 0.1}")
        for s in range(1, COMS + 1):
            for ch in range(1, CHANNELS + 1):
                for gain in GAINS:
                    for phase in PHASES:
                        rows.append(f"DATA,TX,c,{b},c,1,c,{ch},c,c,{gain},c,{phase},c,{s},c,"
                                    f"{(ch + s + b) % 32},{phase // 5 % 64},c,{((s * 7 + ch) % 13) / 10},"
                                    f"{((phase // 5 + s) % 9) / 4}")
    rows.append("END")
    path.write_text("\n".join(rows) + "\n")


class Reference:
    """The engine's arithmetic on the parsed table, in plain Python."""

    def __init__(self, table, ic_order, chain_ics):
        self.table = table
        self.ic_order = ic_order
        self.n = chain_ics
        self.offsets = {m: [list(table[f"BOARD_{b}"][m]["OFFSET_CHIP_1"].values()) for b in range(1, chain_ics + 1)]
                        for m in ("TX", "RX")}
        # Each board's COM steps with their gain range as numbers (the
        # table keeps the text), read once as the engine's store does, and
        # each board's step data found once (the synthetic table has TX's only).
        self.ranges = {m: [[(k, float(r[1]), float(r[0])) for k, r in table[f"BOARD_{b}"][m]["COMSTEPDR"].items()]
                           for b in range(1, chain_ics + 1)] for m in ("TX", "RX")}
        self.chips = {m: [table[f"BOARD_{b}"][m].get("DATA_CHIP_1") for b in range(1, chain_ics + 1)]
                      for m in ("TX", "RX")}

    def steps(self, mode, cfg, kit):
        n, C = self.n, CHANNELS
        gains = cfg["GAIN"][0]
        phases = []
        for p, (row, offsets) in enumerate(zip(cfg["PHASE"][0], self.offsets[mode])):
            grid = []
            for c in range(C):
                # The 5-degree grid: 0.1 degree, [0, 360), halves up.
                d = round(row[c] + kit[p * C + c] + offsets[c], 1) % 360.0
                k = int(d / 5.0)
                if d % 5.0 >= 2.5:
                    k += 1
                grid.append(k * 5 % 360)
            phases.append(grid)
        cfg["PHASE"][0] = phases
        out = {"DISABLE": cfg["DISABLE"][0], "GAIN": [], "PHASE": [], "COM_STEP": []}
        for p in range(n):
            g = gains[p]
            lo, hi = min(g), max(g)
            cands = [k for k, low, high in self.ranges[mode][p] if low <= lo and high >= hi]
            if not cands:
                raise RuntimeError("no COM step covers the window")
            chip = self.chips[mode][p]
            ph = phases[p]
            keys = [f"{c + 1}_{int(g[c] * 10)}_{ph[c]}" for c in range(C)]
            best, best_step, best_entries = 100, None, None
            for k in cands:
                step = chip[k]
                entries = [step.get(key) for key in keys]
                total = sum(e[2] + e[3] * 0.1 for e in entries if e is not None)
                if total < best:
                    best, best_step, best_entries = total, int(k[4:]), entries
            out["GAIN"].append([e[0] for e in best_entries])
            out["PHASE"].append([e[1] for e in best_entries])
            out["COM_STEP"].append(best_step)
        return out

    def line(self, configs, fields, head):
        values = [head]
        for p in self.ic_order:
            for steps in configs:
                for f in fields:
                    v = steps[f][p]
                    if isinstance(v, list):
                        values.extend(v)
                    else:
                        values.append(v)
        return ",".join(map(str, values))


def main():
    need_package()
    import orvanta.vyxdev.device as dev
    from orvanta.VYXPublic import RetCode
    from orvanta.VYXUtils import _Utils
    from orvanta.vyxdev.DevLumo import _ICMode
    from orvanta.vyxdev.DevSarn import Sarn28A
    from sim.recording_conn import RecordingConn

    with tempfile.TemporaryDirectory() as tmp:
        files = pathlib.Path(tmp) / "files"
        files.mkdir()
        write_table(files / f"{SN}_28GHz.csv")
        _Utils._initRoot(tmp, str(files), str(pathlib.Path(tmp) / "logs"))
        conn = RecordingConn()
        d = Sarn28A(SN, "127.0.0.1", dev.VYXDevType.DEV_SARN_28A.value, conn)
        if (d._num_board, d._chain_ic_map, d._ic_order) != (BOARDS, [BOARDS], [3, 2, 1, 0]):
            raise RuntimeError("the Sarn's layout is not the one the reference assumes")
        # Brought up with its table; below the kit stage the kit offsets are zeros.
        d._instanceInit()
        d._loadCalibrationTable(True)
        d._dev_state = dev.DevInitState.ST_CALI_TABLE
        kit = [0.0] * (BOARDS * CHANNELS)

        ui = copy.deepcopy(d._ui_config)
        ui["TX"]["GAIN"] = [[[-6.0, -6.5, -7.0, -6.0], [-7.5, -7.0, -6.5, -7.0], [-6.0, -6.0, -6.5, -6.5],
                             [-7.0, -7.5, -7.5, -6.0]]]
        ui["TX"]["PHASE"] = [[[(b * 37 + c * 91) % 360 for c in range(CHANNELS)] for b in range(BOARDS)]]
        d._ui_config = ui
        group = [copy.deepcopy(ui["TX"]), copy.deepcopy(ui["TX"])]
        group[1]["PHASE"] = [[[(b * 53 + c * 17) % 360 for c in range(CHANNELS)] for b in range(BOARDS)]]

        store = d._cali_mgt
        ref = Reference(store._CaliTable, d._ic_order, BOARDS)

        # Both sides must agree before anything is timed.
        conn.sent.clear()
        if d._setDeviceControl(_ICMode.TX).RetCode is not RetCode.OK:
            raise RuntimeError("the engine refused the configuration")
        steps = ref.steps("TX", copy.deepcopy(ui["TX"]), kit)
        expected = "MODULE_CTRL_ " + ref.line([steps], ("DISABLE", "PHASE", "GAIN", "COM_STEP"), "4,1,0")
        if conn.lines != [expected + "\r\n"] or d._dev_config["TX"]["GAIN"][0] != steps["GAIN"]:
            raise RuntimeError("the engine and the reference disagree on the configuration")
        configs = copy.deepcopy(group)
        conn.sent.clear()
        if d._setDeviceControl(_ICMode.TX, 1, configs).RetCode is not RetCode.OK:
            raise RuntimeError("the engine refused the beam group")
        ref_configs = copy.deepcopy(group)
        both = [ref.steps("TX", c, kit) for c in ref_configs]
        tdbs = "BEAM_PATTERN_STORE_TDBS_ " + ref.line(both, ("DISABLE", "GAIN", "COM_STEP"), "1,0,0")
        fbs = "BEAM_PATTERN_STORE_FBS_ " + ref.line(both, ("PHASE",), "1,0,0")
        if conn.lines != [tdbs + "\r\n", fbs + "\r\n"] or configs != ref_configs:
            raise RuntimeError("the engine and the reference disagree on the beam group")

        # Untimed before each block: the recording connection emptied, and
        # the reference's inputs copied (it writes its phases back into the
        # configuration it is given, while the engine leaves _ui_config as it is).
        def clear_sent():
            conn.sent.clear()

        ref_inputs = []

        def copy_inputs():
            ref_inputs[:] = [copy.deepcopy(ui["TX"]) for _ in range(CALLS_PER_BLOCK)]

        def ours_config():
            for _ in range(CALLS_PER_BLOCK):
                d._setDeviceControl(_ICMode.TX)

        def ref_config():
            sent = []
            for cfg in ref_inputs:
                s = ref.steps("TX", cfg, kit)
                sent.append("MODULE_CTRL_ " + ref.line([s], ("DISABLE", "PHASE", "GAIN", "COM_STEP"), "4,1,0") + "\r\n")

        # The group's phases are on the grid after one conversion and the
        # offsets are constant, so converting the same lists again is the same work.
        ours_group_configs = copy.deepcopy(group)
        ref_group_configs = copy.deepcopy(group)

        def ours_group():
            for _ in range(CALLS_PER_BLOCK):
                d._setDeviceControl(_ICMode.TX, 1, ours_group_configs)

        def ref_group():
            sent = []
            for _ in range(CALLS_PER_BLOCK):
                s = [ref.steps("TX", c, kit) for c in ref_group_configs]
                sent.append(ref.line(s, ("DISABLE", "GAIN", "COM_STEP"), "1,0,0"))
                sent.append(ref.line(s, ("PHASE",), "1,0,0"))

        print(f"engine: {BOARDS} ICs x {CHANNELS} channels on one chain, {COMS} COM steps per board, "
              f"recording connection")
        print(f"timed: {CALLS_PER_BLOCK} calls a block, the conversions and their line texts alone; the recording "
              "connection is emptied and the reference's input configurations are copied before each block, outside "
              "the timed region")
        met = report("engine", compare(ours_config, ref_config, CALLS_PER_BLOCK, pairs=PAIRS,
                                       prepare_measured=clear_sent, prepare_reference=copy_inputs),
                     "one configuration, _setDeviceControl", "plain Python of the same arithmetic", {"wall": 0.5})
        report("engine", compare(ours_group, ref_group, CALLS_PER_BLOCK, pairs=PAIRS, prepare_measured=clear_sent),
               "one two-beam group, _setDeviceControl", "plain Python of the same arithmetic", {})

        class Drop(logging.Handler):
            def emit(self, record):
                pass

        logger = logging.getLogger(f"Dev.{SN}")
        logger.addHandler(Drop())
        logger.propagate = False

        def debug_level():
            clear_sent()
            logger.setLevel(logging.DEBUG)

        def default_level():
            clear_sent()
            logger.setLevel(logging.NOTSET)

        report("engine", compare(ours_config, ours_config, CALLS_PER_BLOCK, pairs=PAIRS,
                                 prepare_measured=debug_level, prepare_reference=default_level),
               "one configuration with debug lines on", "the same with debug off (the default)", {})
    print("engine goal: one configuration <= 0.5x of the reference's wall time: " + ("met" if met else "NOT met"))
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
