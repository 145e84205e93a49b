"""Beam steering: the angle-to-phase matrix (Lumo._convertAngleToPhaseMatrix)
against a NumPy implementation of the same formula, and a full beam-table
synchronisation (Lumo._loadBeamPatternTable(syncToDev=True): 64 two-beam
groups, 130 beam-store lines, then the table file written) against the
recording connection and over loopback.

Phase matrix: for 16 elements (a Sarn28A: four boards of one IC with four
channels in one row), 1,024 and 16,384 elements (one chain of 256 and 4,096
ICs of four channels in two rows); theta 40, phi 30 (the large-angle factor
applies). The reference computes the two phase steps in Python's math, the
running row offsets with np.cumsum and the elements by broadcasting, and
hands back the same nested lists (chains, ICs, channels). Every run checks
that both give the same floating-point values: the count of differing
elements must be 0. The measured side is the call and the reading of its
RetData: what a caller gets. Goal: the reference takes at least 4x the time
of orvanta (a speed-up of >= 4x, wall). Printed beside it: the time of the
same nested lists made by tolist() from a grid computed beforehand (neither
side can hand over its result faster, so the reference's time over it is
the most any implementation can gain), and the call alone with its result
left in the core, as the steering and the synchronisation use it.

Sync: on a Sarn28A brought up on the steering test tables (tests/
lumo_beam_tables.py), twice: with the beam table as made (every beam
unset, so every group asks the same and the engine converts one group and
reuses its steps) and with all 128 beams set to distinct steered beams
(every group converted). Against the recording connection (answers at
once, no I/O) the figures are the CPU cost of the 64 conversions through
the gain and phase engine plus the file write. Over loopback (the Lumo simulator of
tests/sim on 127.0.0.x) the reference is the same 130 lines sent by a raw
socket, one round trip each, to the same simulator; goal: the sync takes at
most 1.25x the reference's wall time (it costs about its round trips).

Run with the built package on PYTHONPATH:
    PYTHONPATH=build/dev/pkg python3 bench/steering.py
"""

import os
import pathlib
import socket
import sys
import tempfile

# NumPy's idle BLAS threads spin on the other processor and slow both sides.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402  (after the thread setting)

from timing import compare, need_package, report

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))

from lumo_beam_tables import phase_diffs  # noqa: E402  (tests/ on the path above)

THETA, PHI = 40, 30
SIZES = (16, 1024, 16384)


def numpy_matrix(theta, phi, chain_ic_map, rows, per_row, freq, spacing, dual=False):
    """The formula: steps in Python's math, rows by a running sum, elements by broadcasting."""
    dx, dy = phase_diffs(theta, phi, freq, spacing, dual)
    n_ic = sum(chain_ic_map)
    base = np.zeros(n_ic * rows)
    if n_ic * rows > 1:
        base[1:] = np.cumsum(np.full(n_ic * rows - 1, dy))
    grid = (base[:, None] + np.arange(per_row) * dx).reshape(n_ic, rows * per_row).tolist()
    out, k = [], 0
    for ics in chain_ic_map:
        out.append(grid[k:k + ics])
        k += ics
    return out


def differing(a, b):
    return sum(x != y for ca, cb in zip(a, b) for ia, ib in zip(ca, cb) for x, y in zip(ia, ib)) + abs(
        sum(len(i) for c in a for i in c) - sum(len(i) for c in b for i in c))


def kit_text(total, dev_type):
    zeros = ",".join(["0"] * total)
    return "\n".join([
        "AAKIT_NAME,K1", f"DEV_TYPE,{dev_type}", "TYPE,0", "SPACING,5,5", "STEERING_H,-45.0,45.0",
        "STEERING_V,-30.0,30.0", f"OFFSET_TX,{zeros}", f"OFFSET_RX,{zeros}",
    ]) + "\n"


def matrix_device(elements, root):
    """A Sarn28A on a recording connection, reshaped to `elements`, with K1 chosen."""
    import orvanta.vyxdev.device as dev
    from orvanta.VYXUtils import RetType, _Utils
    from orvanta.vyxdev.DevSarn import Sarn28A
    from sim.recording_conn import RecordingConn

    files = root / "files"
    files.mkdir()
    _Utils._initRoot(str(root), str(files), str(root / "logs"))
    t = dev.VYXDevType.DEV_SARN_28A.value
    d = Sarn28A("BENCH", "127.0.0.1", t, RecordingConn([RetType(data="v1.2.10")]))
    if elements != 16:
        ics = elements // 4
        d._num_board, d._chain_ic_map, d._ic_order = ics, [ics], list(range(ics))
        d._num_channel_per_row = 2
    (files / "AAKIT_K1.csv").write_text(kit_text(d._num_board * 4, t))
    d._dev_state = dev.DevInitState.ST_AAKIT_TABLE
    assert d._loadAAKitTable(True).RetCode.name == "OK"
    assert d.selectAAKit("K1").RetCode.name == "OK"
    return d


def bench_matrix():
    met = True
    for elements in SIZES:
        with tempfile.TemporaryDirectory() as tmp:
            d = matrix_device(elements, pathlib.Path(tmp))
            rows = d._num_channel_per_ic // d._num_channel_per_row
            args = (THETA, PHI, d._chain_ic_map, rows, d._num_channel_per_row, d._freq, (5, 5))
            got = d._convertAngleToPhaseMatrix(THETA, PHI)
            assert got.RetCode.name == "OK", got.RetMsg
            diff = differing(got.RetData, numpy_matrix(*args))
            print(f"phase matrix, {elements} elements: {diff} differing elements")
            met = met and diff == 0
            per_block = max(1, 2000 // elements)
            # What a caller gets: the result and its nested lists.
            result = compare(
                lambda: [d._convertAngleToPhaseMatrix(THETA, PHI).RetData for _ in range(per_block)],
                lambda: [numpy_matrix(*args) for _ in range(per_block)],
                per_block, pairs=21,
            )
            speedup = 1 / result.ratio("wall")
            report(f"phase matrix, {elements} elements, result read as lists", result, "orvanta", "NumPy", {})
            print(f"  speed-up (wall): {speedup:.2f}x; goal >= 4x: {'met' if speedup >= 4 else 'NOT met'}")
            met = met and speedup >= 4
            # The cost of the lists alone: the same nested lists made by
            # NumPy's tolist() from a grid computed beforehand. Neither side
            # can hand its result over faster than this.
            n_ic = sum(d._chain_ic_map)
            grid = np.arange(n_ic * rows * d._num_channel_per_row, dtype=float).reshape(n_ic, -1) + 0.5
            floor = compare(
                lambda: [grid.tolist() for _ in range(per_block)],
                lambda: [numpy_matrix(*args) for _ in range(per_block)],
                per_block, pairs=21,
            )
            print(f"  the lists alone: {floor.per_op('measured', 'wall'):.1f} us; the most any implementation "
                  f"can gain over NumPy here: {1 / floor.ratio('wall'):.2f}x")
            # The matrix as the steering and the synchronisation use it: the
            # call alone, its result left in the core.
            core = compare(
                lambda: [d._convertAngleToPhaseMatrix(THETA, PHI) for _ in range(per_block)],
                lambda: [numpy_matrix(*args) for _ in range(per_block)],
                per_block, pairs=21,
            )
            print(f"  result kept in the core: {core.per_op('measured', 'wall'):.1f} us, "
                  f"{1 / core.ratio('wall'):.2f}x as fast as NumPy")
    return met


def sync_device(root, conn):
    import lumo_beam_tables as tables
    import orvanta.vyxdev.device as dev
    from orvanta.VYXUtils import _Utils
    from orvanta.vyxdev.DevSarn import Sarn28A

    files = root / "files"
    files.mkdir()
    _Utils._initRoot(str(root), str(files), str(root / "logs"))
    t = dev.VYXDevType.DEV_SARN_28A.value
    (files / "BENCH_28GHz.csv").write_text(tables.calibration(4, sn="BENCH"))
    (files / "AAKIT_K1.csv").write_text(tables.kit(4, dev_type=t))
    d = Sarn28A("BENCH", "127.0.0.1", t, conn)
    assert d._instanceInit().RetCode.name == "OK"
    assert d._loadCalibrationTable(True).RetCode.name == "OK"
    assert d._loadAAKitTable(True).RetCode.name == "OK"
    assert d.selectAAKit("K1").RetCode.name == "OK"
    assert d._loadBeamPatternTable().RetCode.name == "OK"
    return d


def steer_every_beam(d):
    """Sets all 64 beams of both modes, each steered to a direction of its own
    (no two groups alike), as a table the user filled would be."""
    store = d._beam_mgt
    table = store._getBatchBeamPattern().RetData
    for m, mode in enumerate(("TX", "RX")):
        for beam in range(1, 65):
            table[mode][str(beam)] = {"beam_description": "", "beam_type": 0, "beam_config": {
                "db": -6.0, "theta": (beam * 7 + m * 3) % 91 - 45, "phi": (beam * 37 + m * 90) % 360}}
    # SAVE | REPLACE_ALL
    assert store._setBatchBeamPattern(table, 12, None).RetCode.name == "OK"


TABLES = {"unset beams": None, "128 distinct steered beams": steer_every_beam}


def bench_sync_recording(table="unset beams"):
    from orvanta.VYXUtils import RetType
    from sim.recording_conn import RecordingConn

    with tempfile.TemporaryDirectory() as tmp:
        conn = RecordingConn([RetType(data="v1.2.10")])
        d = sync_device(pathlib.Path(tmp), conn)
        if TABLES[table]:
            TABLES[table](d)
        conn.sent.clear()
        ret = d._loadBeamPatternTable(syncToDev=True)
        assert ret.RetCode.name == "OK", ret.RetMsg
        lines = len(conn.sent)
        # A reference of the same shape: the lines alone handed to the connection.
        sent = [c for c, _, _ in conn.sent]

        def sync():
            conn.sent.clear()
            d._loadBeamPatternTable(syncToDev=True)

        def hand_over():
            conn.sent.clear()
            for c in sent:
                conn.sendCmd(c)

        result = compare(sync, hand_over, 1, pairs=15)
        report(f"full sync ({lines} lines, {table}), recording connection", result, "orvanta sync",
               "the same lines handed to the connection from Python", {})


def raw_exchange(host, lines):
    with socket.create_connection((host, 5025)) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for line in lines:
            s.sendall((line + "\r\n").encode())
            s.recv(1024)


def bench_sync_loopback(table="unset beams"):
    from sim.lumo import LumoSim
    from sim.tcp_instrument import connect

    with tempfile.TemporaryDirectory() as tmp:
        sim = LumoSim()
        try:
            d = sync_device(pathlib.Path(tmp), connect(sim, timeout=5))
            if TABLES[table]:
                TABLES[table](d)
            sim.received.clear()
            assert d._loadBeamPatternTable(syncToDev=True).RetCode.name == "OK"
            lines = sim.lines()
            assert len(sim.slots) == 128

            result = compare(lambda: d._loadBeamPatternTable(syncToDev=True),
                             lambda: raw_exchange(sim.host, lines), 1, pairs=15)
            return report(f"full sync ({len(lines)} lines, {table}), loopback simulator", result, "orvanta sync",
                          "raw socket round trips of the same lines", {"wall": 1.25})
        finally:
            sim.close()


def main():
    need_package()
    met = bench_matrix()
    for table in TABLES:
        bench_sync_recording(table)
        met = bench_sync_loopback(table) and met
    sys.exit(0 if met else 1)


if __name__ == "__main__":
    main()
