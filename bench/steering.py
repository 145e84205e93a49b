"""Beam steering, in four parts, each timed against a reference in the same
run (interleaved block pairs, median of the pair ratios; see timing.py).

1. Phase matrix: Lumo._convertAngleToPhaseMatrix and the reading of its
   RetData (what a caller gets) on a Sarn28A on a recording connection (no
   I/O, no service: the call makes no log record), for 16 elements (four
   boards of one IC with four channels in one row), 1,024 and 16,384
   elements (one chain of 256 and 4,096 ICs of four channels in two rows);
   theta 40, phi 30 (the large-angle factor applies). Every run checks that
   orvanta, plain Python of the formula (steps in Python's math, a running
   row offset, one list per IC) and a NumPy implementation of it (row
   offsets by np.cumsum, elements by broadcasting, the same nested lists)
   give the same floating-point values: 0 differing elements.
   Timed: blocks of max(1, 2000 // elements) calls, each call's RetData
   read, against blocks of as many reference calls; goals:
   - 16 elements: plain Python of the formula (what a user writes for
     sixteen values; NumPy on so few costs more than it saves); goal >= 4x
     as fast (wall);
   - 1,024 and 16,384 elements: the same nested lists (chains, ICs,
     channels) made by NumPy's tolist() from a buffer holding the values
     already (making fresh floats in nested lists is the floor any
     implementation pays); goal <= 1.2x its time (wall).
   Printed beside them, no goal: against plain Python and against the NumPy
   implementation at every size, and the call alone with its result left
   in the core (as the steering and the sync use it) against plain Python.
2. Beam-table sync, CPU side: Lumo._loadBeamPatternTable(syncToDev=True)
   (64 two-beam groups, 130 beam-store lines, the table file written) on a
   recording connection that answers at once, against the same lines handed
   to that connection from Python. No goal: the figure is the cost of the
   conversions and the file write.
3. Beam-table sync over loopback: Sarn 28A beamformers brought up through an
   OrvantaService with its default logging (the package's loggers at INFO,
   into the log file) on Lumo simulators (tests/sim/lumo.py), each run as a
   program in a process of its own, each simulator and the client pinned
   to processors of their own (ORVANTA_BENCH_PIN=0 leaves them to the
   scheduler); a simulator answers every connection from one thread, so
   the device and the raw socket are answered by the same thread wherever
   it runs. Timed: one sync through the service,
   service._loadBeamPatternTable(sn, syncToDev=True), against the same 130
   lines sent by a raw Python socket with a time-out to the same simulator,
   one round trip each, each reply acknowledged at once as the service's
   connection does (bench/plain_loop.py), on a connection opened once before
   the timing and kept open (only the sends and receives are timed; every
   reply is checked to be the status byte 0); the same loop without that
   acknowledgement is printed beside it, with no goal. Twice: the table as made (every beam unset, so every group asks
   the same and the engine converts one group and reuses its steps) and 128
   distinct steered beams (every group converted). The lines are those a
   device of the same tables sends on a recording connection. The sync
   saves the table file once its lines are sent (written to a temporary
   file, fsync'd, renamed over the table file), so the reference does that
   save too, after its round trips: the same bytes, written the same way
   (_files_write_atomic) in the same folder. That folder is on a RAM disk
   (/dev/shm) where the machine has one, so that one fsync of a disk does
   not decide the ratio. Goal: the sync takes <= 1.25x
   the reference's wall time, both tables (the floor is 1.0x). The sync's
   timed region also holds what the reference does not do: its log
   records (two a group, written to the log file by the core) and the
   engine's conversions (each group's worked out before its lines are
   sent). Printed beside it, no goal: what a sync takes beyond the
   acknowledging reference, in ms of wall and of client CPU (the median of
   the pairs' differences: the ratio moves with the round trips' latency,
   this does not); the sync against the acknowledging round trips alone, as a ratio and as that
   extra; the log lines the core wrote directly per sync; the save alone
   and its share of the sync; and the sync with INFO off against the round
   trips alone.
4. setBeamAngle through the service: blocks of steers to 20 directions in
   turn on the first beamformer, with the service's default logging, against
   the same steers with INFO off (the package's loggers set to WARNING before
   each such block, untimed). Goal: client CPU (this process, every thread)
   <= 1.3x. Printed beside it: the log lines the core wrote directly per
   steer with INFO on (two: the records go to the file without a Python
   record each).

Run with the built package on PYTHONPATH:
    PYTHONPATH=build/dev/pkg python3 bench/steering.py
"""

import contextlib
import logging
import os
import pathlib
import sys
import tempfile

# NumPy's idle BLAS threads spin on the other processor and slow both sides.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402  (after the thread setting)

from lumo_rig import LumoProcess, default_logging, host, sarn_service
from plain_loop import PlainLoops, against_loops
from timing import compare, finish, need_package, report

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


def plain_matrix(theta, phi, chain_ic_map, rows, per_row, freq, spacing, dual=False):
    """The formula in plain Python: the same steps, a running row offset."""
    dx, dy = phase_diffs(theta, phi, freq, spacing, dual)
    steps = [c * dx for c in range(per_row)]
    out, base = [], 0.0
    for ics in chain_ic_map:
        chain = []
        for _ in range(ics):
            ic = []
            for _ in range(rows):
                ic += [base + s for s in steps]
                base += dy
            chain.append(ic)
        out.append(chain)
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
    """Returns [(goal text, met)]."""
    goals = []
    for elements in SIZES:
        with tempfile.TemporaryDirectory() as tmp:
            d = matrix_device(elements, pathlib.Path(tmp))
            rows = d._num_channel_per_ic // d._num_channel_per_row
            args = (THETA, PHI, d._chain_ic_map, rows, d._num_channel_per_row, d._freq, (5, 5))
            got = d._convertAngleToPhaseMatrix(THETA, PHI)
            assert got.RetCode.name == "OK", got.RetMsg
            expected = numpy_matrix(*args)
            plain = plain_matrix(*args)
            diff = differing(got.RetData, expected) + differing(got.RetData, plain)
            print(f"phase matrix, {elements} elements: {diff} differing elements")
            goals.append((f"phase matrix, {elements} elements: 0 differing elements ({diff})", diff == 0))
            per_block = max(1, 2000 // elements)
            # What a caller gets: the result and its nested lists.
            ours = lambda: [d._convertAngleToPhaseMatrix(THETA, PHI).RetData for _ in range(per_block)]  # noqa: E731
            by_python = lambda: [plain_matrix(*args) for _ in range(per_block)]  # noqa: E731
            by_numpy = lambda: [numpy_matrix(*args) for _ in range(per_block)]  # noqa: E731
            vs_python = compare(ours, by_python, per_block, pairs=21)
            report(f"phase matrix, {elements} elements, result read as lists", vs_python, "orvanta",
                   "plain Python of the formula", {})
            speedup = 1 / vs_python.ratio("wall")
            print(f"  speed-up over plain Python (wall): {speedup:.2f}x")
            vs_numpy = compare(ours, by_numpy, per_block, pairs=21)
            report(f"phase matrix, {elements} elements, result read as lists", vs_numpy, "orvanta",
                   "NumPy implementation of the formula", {})
            # The same nested lists made by tolist() from a buffer that holds
            # the values already: no implementation hands its result over faster.
            ready = [np.array(chain) for chain in expected]
            if [a.tolist() for a in ready] != expected:
                raise RuntimeError("the ready buffer does not give the reference's lists")
            lists = lambda: [[a.tolist() for a in ready] for _ in range(per_block)]  # noqa: E731
            vs_lists = compare(ours, lists, per_block, pairs=21)
            if elements == 16:
                print(f"  the lists alone from a ready buffer: {vs_lists.per_op('reference', 'wall'):.2f} us; "
                      f"orvanta {vs_lists.ratio('wall'):.2f}x of it")
                goals.append((f"phase matrix, 16 elements, >= 4x as fast as plain Python, wall ({speedup:.2f}x)",
                               speedup >= 4))
            else:
                ok = report(f"phase matrix, {elements} elements, result read as lists", vs_lists, "orvanta",
                            "the same nested lists by tolist() from a ready buffer", {"wall": 1.2})
                goals.append((f"phase matrix, {elements} elements, <= 1.2x the lists made from a ready buffer, "
                              f"wall ({vs_lists.ratio('wall'):.2f}x)", ok))
            # The matrix as the steering and the synchronisation use it: the
            # call alone, its result left in the core.
            core = compare(lambda: [d._convertAngleToPhaseMatrix(THETA, PHI) for _ in range(per_block)],
                           by_python, per_block, pairs=21)
            print(f"  result kept in the core: {core.per_op('measured', 'wall'):.1f} us, "
                  f"{1 / core.ratio('wall'):.2f}x as fast as plain Python")
    return goals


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


@contextlib.contextmanager
def synced_recording_device(table):
    """A device of the same tables on a recording connection, `table` synced
    once (checked OK), its connection's record kept: (device, connection)."""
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
        yield d, conn


def recorded_lines(table):
    """The lines a sync of `table` sends, from a device of the same tables on
    a recording connection."""
    with synced_recording_device(table) as (_, conn):
        return [c for c, _, _ in conn.sent]


def bench_sync_recording(table):
    with synced_recording_device(table) as (d, conn):
        lines = len(conn.sent)
        # A reference of the same shape: the lines alone handed to the connection.
        sent = [c for c, _, _ in conn.sent]

        def clear():
            conn.sent.clear()

        def sync():
            d._loadBeamPatternTable(syncToDev=True)

        def hand_over():
            for c in sent:
                conn.sendCmd(c)

        result = compare(sync, hand_over, 1, pairs=15, prepare_measured=clear, prepare_reference=clear)
        report(f"full sync ({lines} lines, {table}), recording connection", result, "orvanta sync",
               "the same lines handed to the connection from Python", {})


def steer_every_beam_through(svc, sn):
    """steer_every_beam's table, set through the service's setBeamPattern."""
    from orvanta.VYXPublic import RFMode

    for m, mode in enumerate((RFMode.TX, RFMode.RX)):
        for beam in range(1, 65):
            config = {"db": -6.0, "theta": (beam * 7 + m * 3) % 91 - 45, "phi": (beam * 37 + m * 90) % 360}
            ret = svc.setBeamPattern(sn, mode, beam, 0, config, "", m == 1 and beam == 64)
            if ret.RetCode.name != "OK":
                raise RuntimeError(f"setBeamPattern: {ret.RetMsg}")


def logging_switch():
    """(default levels, INFO off) for the package's loggers: two functions
    that set them, run before a block, untimed."""
    loggers = package_loggers()
    levels = {lg: lg.level for lg in loggers}

    def default_levels():
        for lg, level in levels.items():
            lg.setLevel(level)

    def info_off():
        for lg in loggers:
            lg.setLevel(logging.WARNING)

    return default_levels, info_off, loggers


def status_ok(reply):
    return reply == b"\x00"


def sync_blocks(svc, sn, root, loops, lines):
    """The sync through the service, made once (untimed), and its references:
    for each plain loop ({key: block}), the round trips of the same lines on
    that loop's socket followed by the same save of the table file (its
    bytes, written the same way, in the same folder, to a copy beside it).
    Returns (sync, references, the round trips alone by key, the copy's
    path, the file's bytes)."""
    from orvanta.VYXUtils import _files_write_atomic

    sync = lambda: svc._loadBeamPatternTable(sn, syncToDev=True)  # noqa: E731
    ret = sync()
    if ret.RetCode.name != "OK":
        raise RuntimeError(f"the sync failed: {ret.RetMsg}")
    path = next(pathlib.Path(root, "files", "BeamTable").glob(f"Beam_Configuration_{sn}_*.json"))
    content = path.read_bytes()
    copy = str(path.with_name(".bench-save-alone.json"))
    trips = loops.loops([line.encode() for line in lines], status_ok)

    def and_save(round_trips):
        def run():
            round_trips()
            _files_write_atomic(copy, content)
        return run

    return sync, {k: and_save(f) for k, f in trips.items()}, trips, copy, content


def bench_sync_loopback(svc, sn, address, table, lines, root):
    from orvanta.VYXLogging import _direct_lines
    from orvanta.VYXUtils import _files_write_atomic

    loops = PlainLoops(address, 5025)
    try:
        sync, references, trips, copy, content = sync_blocks(svc, sn, root, loops, lines)
        direct = _direct_lines()
        ok, results, _ = against_loops(f"full sync ({len(lines)} lines, {table}), simulator in its own process",
                                       "service._loadBeamPatternTable(sn, syncToDev=True)", sync, references, 1,
                                       {"wall": 1.25}, "raw round trips of the same lines on a kept-open socket, "
                                       "then the same save of the table file", exchanges=len(lines))
        result = results["acking"]
        direct = _direct_lines() - direct
        # The syncs' records went to the log file by the core's direct way.
        print(f"  log lines the core wrote directly: {direct / (31 + 2):.0f} a sync")
        print(f"  the sync's extra over the acknowledging reference: {result.difference('wall') / 1e3:.2f} ms wall, "
              f"{result.difference('cpu') / 1e3:.2f} ms client CPU a sync (median of the pairs' differences)")
        alone = compare(sync, trips["acking"], 1, pairs=15)
        print(f"  against the acknowledging round trips alone: {alone.ratio('wall'):.2f}x their wall, "
              f"{alone.ratio('cpu'):.2f}x their client CPU (median of 15 pairs; no goal); the sync's extra "
              f"{alone.difference('wall') / 1e3:.2f} ms wall, {alone.difference('cpu') / 1e3:.2f} ms client CPU")
        save = compare(sync, lambda: _files_write_atomic(copy, content), 1, pairs=15)
        os.unlink(copy)
        print(f"  the table file's save alone ({len(content):,} bytes; write, fsync, rename): "
              f"{save.per_op('reference', 'wall') / 1e3:.2f} ms wall, {1 / save.ratio('wall'):.0%} of the sync's "
              f"(median of 15 pairs)")
        # INFO switched off once for all the pairs (a level set before each
        # block would have every logger of the core ask Python's logging
        # again inside the timed sync).
        default_levels, info_off, _ = logging_switch()
        info_off()
        try:
            off = compare(sync, trips["acking"], 1, pairs=15)
        finally:
            default_levels()
        print(f"  the same sync with INFO off: {off.ratio('wall'):.2f}x the acknowledging round trips' wall, "
              f"{off.ratio('cpu'):.2f}x their client CPU (median of 15 pairs; no goal)")
        return (f"sync of {table} <= 1.25x raw round trips acknowledging each reply at once on a kept-open socket "
                f"and the same save, wall ({result.ratio('wall'):.2f}x)",
                ok)
    finally:
        loops.close()


def ram_disk():
    """/dev/shm when it is a writable RAM disk, else None (the default temporary folder)."""
    shm = pathlib.Path("/dev/shm")
    try:
        is_tmpfs = any(line.split()[1:3] == ["/dev/shm", "tmpfs"] for line in open("/proc/mounts"))
    except OSError:
        return None
    return str(shm) if is_tmpfs and os.access(shm, os.W_OK) else None


DIRECTIONS = [(t, p) for t in (-40, -20, 0, 20, 40) for p in (0, 45, 90, 135)]
STEERS = 200


def package_loggers():
    """The loggers the service gave its handler (named "orvanta")."""
    return [lg for lg in logging.Logger.manager.loggerDict.values()
            if isinstance(lg, logging.Logger) and any(h.get_name() == "orvanta" for h in lg.handlers)]


def steer_logging(svc, sn):
    """Blocks of STEERS setBeamAngle through the service with the default
    logging against the same with INFO off; returns the comparison, the
    names of the loggers switched, and the log lines the core wrote
    directly a steer with INFO on."""
    from orvanta.VYXLogging import _direct_lines

    for t, p in DIRECTIONS:
        ret = svc.setBeamAngle(sn, -6, t, p)
        if ret.RetCode.name != "OK":
            raise RuntimeError(f"setBeamAngle({t}, {p}): {ret.RetMsg}")
    default_levels, info_off, loggers = logging_switch()

    def steer():
        for i in range(STEERS):
            t, p = DIRECTIONS[i % len(DIRECTIONS)]
            svc.setBeamAngle(sn, -6, t, p)

    direct = _direct_lines()
    try:
        result = compare(steer, steer, STEERS, pairs=21, prepare_measured=default_levels, prepare_reference=info_off)
    finally:
        default_levels()
    # Only the blocks with INFO on make records.
    return result, sorted(lg.name for lg in loggers), (_direct_lines() - direct) / ((21 + 2) * STEERS)


def bench_steer_logging(svc, sn):
    result, names, direct = steer_logging(svc, sn)
    # Two a steer, written by the core's direct way.
    print(f"  log lines the core wrote directly: {direct:.2f} a steer with INFO on")
    ok = report("setBeamAngle through the service", result, "default logging (INFO on)",
                f"INFO off ({', '.join(names)} at WARNING)", {"cpu": 1.3})
    return (f"setBeamAngle client CPU with the default logging <= 1.3x of INFO off ({result.ratio('cpu'):.2f}x)", ok)


def pinned_processors():
    """As the other loopback benchmarks do, the simulators and this process
    each get a processor of their own when there are three
    (ORVANTA_BENCH_PIN=0 leaves them free): a simulator woken on the
    client's processor waits for the client's work, whichever side is
    timed. Returns the processors this process was given (None when not
    pinning) and each simulator's processor."""
    cpus = os.sched_getaffinity(0) if hasattr(os, "sched_getaffinity") else set()
    if os.environ.get("ORVANTA_BENCH_PIN", "1") == "0" or len(cpus) < 3:
        return None, (None, None)
    order = sorted(cpus)
    return cpus, (order[-1], order[-2])


def main():
    need_package()
    print("steering: 1. phase matrix against plain Python, NumPy and tolist() from a ready buffer; 2. beam-table sync "
          "on a recording connection against handing the same lines over; 3. beam-table sync through an OrvantaService "
          "(default logging) to a Lumo simulator in its own process against raw round trips of the same lines on a "
          "kept-open socket; 4. setBeamAngle through the service, default logging against INFO off")
    goals = bench_matrix()
    for table in TABLES:
        bench_sync_recording(table)
    lines = {table: recorded_lines(table) for table in TABLES}
    cpus, sims_cpus = pinned_processors()
    with contextlib.ExitStack() as stack:
        tmp = stack.enter_context(tempfile.TemporaryDirectory(dir=ram_disk()))
        print(f"working folder (the table files): {tmp}")
        unset = stack.enter_context(LumoProcess(host(0), sims_cpus[0]))
        steered = stack.enter_context(LumoProcess(host(1), sims_cpus[1]))
        if cpus is not None:
            stack.callback(os.sched_setaffinity, 0, cpus)
            os.sched_setaffinity(0, {sorted(cpus)[-3]})
        svc, (sn_unset, sn_steered) = sarn_service(tmp, [unset.host, steered.host])
        try:
            print(f"simulators in processes {unset.proc.pid} ({unset.host}) and {steered.proc.pid} ({steered.host}); "
                  + default_logging())
            print(f"client and simulators pinned to processors of their own: {cpus is not None}")
            steer_every_beam_through(svc, sn_steered)
            goals.append(bench_sync_loopback(svc, sn_unset, unset.host, "unset beams", lines["unset beams"], tmp))
            goals.append(bench_sync_loopback(svc, sn_steered, steered.host, "128 distinct steered beams",
                                             lines["128 distinct steered beams"], tmp))
            goals.append(bench_steer_logging(svc, sn_unset))
        finally:
            for sn in (sn_unset, sn_steered):
                svc.DeInitDev(sn)
    return finish("steering", goals)


if __name__ == "__main__":
    sys.exit(main())
