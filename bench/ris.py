"""The RIS controller, in two parts, each timed against a reference in the
same run (interleaved block pairs, median of the pair ratios; see timing.py).

1. The setRISAngle host pipeline: 4 modules of 32 x 32 as [[1, 2], [3, 4]]
   with two of them turned, on a recording connection (no I/O), against
   NumPy doing the same: the vectorised computation of bench/ptngen.py, the
   quarter turns, the repetition to the driver's columns, the packing of
   each row into a word and the same "SET_RIS_CHANNEL" and "SET_PATTERN"
   lines handed to the same connection. Every run first checks that both
   sides send the same lines (0 differing words). No service is up yet, so
   Python's logging is at its default and neither side makes records.
   Goal: <= 0.25x the reference's wall time.
2. Over loopback: a controller brought up through an OrvantaService with its
   default logging on the controller simulator (tests/sim/ris.py) run as a
   program in a process of its own. service.setRISAngle (8 lines) against
   raw round trips of the same lines on a Python socket plus the host
   pipeline measured alone (part 1's call on the recording connection);
   service.getRISPattern of the 4 modules against raw round trips of the 4
   "GET_PATTERN" lines plus the hex conversions alone. The round trips are
   the plain loop of bench/plain_loop.py, each reply acknowledged at once
   (the loop without that acknowledgement printed beside it, no goal).
   Goal: wall <= 1.10x.
3. The pattern memory over loopback, in the same set-up: one
   service.setMemoryPatterns of 1,000 patterns of 128 bytes on module 1 with
   the erase (2 port selections, "ERASE_PATTERN_ROM", then a pointer line and
   a data block per pattern: 2,003 exchanges) against raw round trips of the
   same 2,003 lines and blocks on a Python socket, each waiting for its
   reply, each reply acknowledged at once (bench/plain_loop.py; the loop
   without that acknowledgement is printed beside it, no goal). Goal: >= 0.90
   of the raw exchange rate (the reference's wall time over the call's).
   The up-front check of the whole input is timed apart, interleaved with
   the full call: the same call with module number 9, which the controller
   does not have, so it ends right after the check with nothing sent; that
   time also holds the service's forwarding, the conversion of the
   1,000-entry map and one error record, so it bounds the check from above.
   Goal: <= 3 % of the full call.

Run with the built package on PYTHONPATH:
    PYTHONPATH=build/dev/pkg python3 bench/ris.py
"""

import os
import sys

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

from lumo_rig import service_on  # noqa: E402  (puts tests/ on the path)
from plain_loop import against_loops, line_ok  # noqa: E402
from sim_process import SimulatorProcess  # noqa: E402
from timing import compare, finish, need_package, report  # noqa: E402

ADDRESS = "127.0.92.20"
INC = {"angle": (12.5, 30), "distance": 0.6}
REF = {"angle": (35, 200), "distance": 1.5}
ARRANGEMENT = [[1, 2], [3, 4]]
ROTATE = {2: 90, 4: 180}
REQUEST = {"module": ARRANGEMENT, "central_freq_mhz": 28000, "module_rotate": ROTATE}
N_HOST = 200
N_LOOP = 50
N_PATTERNS = 1000


def recorded_controller():
    import orvanta.vyxdev.device as dev
    from orvanta.VYXUtils import RetType
    from orvanta.vyxdev.risdevice import RISController
    from sim.recording_conn import RecordingConn
    from sim.ris import default_record

    info = str({str(k): default_record(sn=f"RIS-MOD-{k:04d}") for k in range(1, 5)})
    conn = RecordingConn([RetType(data="1.0.0"), RetType(data="2.0"), RetType(data=info)])
    d = RISController("HOST", "127.0.0.1", dev.VYXDevType.DEV_RIS_CONTROLLER.value, conn)
    conn.sent.clear()
    return d, conn


def reference_pipeline(bits_of, record):
    """NumPy's way to the same lines, from the configuration of the first module."""
    weights = (1 << np.arange(31, -1, -1, dtype=np.uint64)).astype(np.uint64)
    ratio = max(1, record["driver_size"][1] // record["antenna_size"][1])
    numbers = [p for row in ARRANGEMENT for p in row]

    def lines():
        cfg = dict(record, freq_hz=28000 * 1000000.0, module_mn=(2, 2), incident=INC, reflection=REF)
        rows, cols = record["antenna_size"]
        patterns = bits_of(cfg).reshape(-1, rows, cols)
        out = []
        for i, number in enumerate(numbers):
            m = np.rot90(patterns[i], ((ROTATE.get(number, 0) % 360) // 90))
            m = np.repeat(m, ratio, axis=1)[:, :32]
            field = np.zeros((32, 32), dtype=np.uint64)
            field[: m.shape[0], : m.shape[1]] = m
            words = field @ weights
            out.append(f"SET_RIS_CHANNEL {number}\r\n")
            out.append("SET_PATTERN " + ",".join(map(str, words.tolist())) + "\r\n")
        return out

    return lines


def host_pipeline(goals):
    from orvanta.VYXPublic import RetCode
    from ptngen import numpy_path

    d, conn = recorded_controller()
    bits_of, _ = numpy_path(np, plain=False)
    lines = reference_pipeline(bits_of, d._RISController__freq_config["1"])
    ret = d.setRISAngle(INC, REF, REQUEST)
    if ret.RetCode is not RetCode.OK:
        raise RuntimeError(f"setRISAngle: {ret.RetCode}: {ret.RetMsg}")
    ours, theirs = conn.lines, lines()
    differing = sum(
        a != b
        for x, y in zip(ours, theirs)
        for a, b in zip(x.split(" ", 1)[1].split(","), y.split(" ", 1)[1].split(","))
    ) + abs(len(ours) - len(theirs))
    print(f"setRISAngle host pipeline: {len(ours)} lines; {differing} differing words against NumPy")
    if differing:
        goals.append(("the setRISAngle lines equal NumPy's", False))
        return

    def measured():
        for _ in range(N_HOST):
            d.setRISAngle(INC, REF, REQUEST)

    def reference():
        for _ in range(N_HOST):
            for line in lines():
                conn.sendCmd(line, None, 0.01)

    def fresh():
        conn.sent.clear()

    result = compare(measured, reference, N_HOST, pairs=15, prepare_measured=fresh, prepare_reference=fresh)
    met = report("ris setRISAngle host pipeline", result, "setRISAngle", "NumPy and the same lines", {"wall": 0.25})
    goals.append(("setRISAngle host pipeline <= 0.25x NumPy (wall), 0 differing words", met))


def loopback(goals):
    import orvanta.vyxdev.device as dev
    from orvanta.VYXPublic import RetCode

    alone, alone_conn = recorded_controller()
    alone.setRISAngle(INC, REF, REQUEST)
    angle_lines = [line.encode() for line in alone_conn.lines]
    sim = SimulatorProcess(["-m", "sim.ris", ADDRESS, "4"], host=ADDRESS, pin=True)
    try:
        with service_on(sim, "BENCH0", dev.VYXDevType.DEV_RIS_CONTROLLER.value) as (svc, loops):

            def angle_measured():
                for _ in range(N_LOOP):
                    r = svc.setRISAngle("BENCH0", INC, REF, REQUEST)
                    if r.RetCode is not RetCode.OK:
                        raise RuntimeError(f"setRISAngle: {r.RetCode}: {r.RetMsg}")

            def angle_reference(round_trips):
                def run():
                    for _ in range(N_LOOP):
                        round_trips()
                        alone_conn.sent.clear()
                        alone.setRISAngle(INC, REF, REQUEST)
                return run

            references = {k: angle_reference(f) for k, f in loops.loops(angle_lines, line_ok).items()}
            met, _, _ = against_loops("ris setRISAngle", "service.setRISAngle", angle_measured, references, N_LOOP,
                                      {"wall": 1.10}, "raw round trips of its lines plus the host pipeline alone",
                                      rounds=15, exchanges=N_LOOP * len(angle_lines))
            goals.append(("setRISAngle wall <= 1.10x of raw round trips plus the compute alone", met))

            read_lines = [f"GET_PATTERN {k}\r\n".encode() for k in range(1, 5)]
            hexes = ["".join(f"{w:08X}" for w in range(k, k + 32)) for k in range(1, 5)]

            def read_measured():
                for _ in range(N_LOOP):
                    r = svc.getRISPattern("BENCH0", [1, 2, 3, 4])
                    if r.RetCode is not RetCode.OK or len(r.RetData) != 4:
                        raise RuntimeError(f"getRISPattern: {r.RetCode}: {r.RetMsg}")

            def read_reference(round_trips):
                def run():
                    for _ in range(N_LOOP):
                        round_trips()
                        for k, text in enumerate(hexes, start=1):
                            svc.hexPatternToIntMatrix("BENCH0", k, text)
                return run

            references = {k: read_reference(f) for k, f in loops.loops(read_lines, line_ok).items()}
            met, _, _ = against_loops("ris getRISPattern", "service.getRISPattern", read_measured, references, N_LOOP,
                                      {"wall": 1.10}, "raw round trips of its lines plus the hex conversions alone",
                                      rounds=15, exchanges=N_LOOP * len(read_lines))
            goals.append(("getRISPattern wall <= 1.10x of raw round trips plus the conversions alone", met))
    finally:
        sim.close()


def memory_patterns(count=N_PATTERNS):
    """`count` patterns of 128 random bytes (CR LF among them) as hex texts,
    keyed 0 to count - 1, and the wire bytes of the call that writes them."""
    import random

    rng = random.Random(49)
    data = [bytes(rng.getrandbits(8) for _ in range(128)) for _ in range(count)]
    patterns = {str(k): d.hex() for k, d in enumerate(data)}
    wire = [b"SET_RIS_CHANNEL 1\r\n", b"SET_RIS_CHANNEL 1\r\n", b"ERASE_PATTERN_ROM\r\n"]
    for k, d in enumerate(data):
        wire.append(f"SET_PATTERN_ID_PTR {k}\r\n".encode())
        wire.append(b"SET_PATTERN_ID_DATA #3128" + d + b"\r\n")
    return patterns, wire


def memory(goals):
    import orvanta.vyxdev.device as dev
    from orvanta.VYXPublic import RetCode

    patterns, wire = memory_patterns()
    sim = SimulatorProcess(["-m", "sim.ris", ADDRESS, "4"], host=ADDRESS, pin=True)
    try:
        with service_on(sim, "BENCH0", dev.VYXDevType.DEV_RIS_CONTROLLER.value) as (svc, loops):

            def measured():
                r = svc.setMemoryPatterns("BENCH0", patterns, True, 1)
                if r.RetCode is not RetCode.OK:
                    raise RuntimeError(f"setMemoryPatterns: {r.RetCode}: {r.RetMsg}")

            def check_alone():
                r = svc.setMemoryPatterns("BENCH0", patterns, True, 9)
                if r.RetCode is not RetCode.ERROR_INVALID_PARAMETER:
                    raise RuntimeError(f"setMemoryPatterns to module 9: {r.RetCode}: {r.RetMsg}")

            met, results, _ = against_loops("ris setMemoryPatterns", "service.setMemoryPatterns", measured,
                                            loops.loops(wire, line_ok), len(wire),
                                            {"wall": 1 / 0.90}, "raw round trips of its lines and blocks", rounds=15)
            rate = 1 / results["acking"].ratio("wall")
            print(f"  exchange rate: {rate:.3f} of the raw rate; goal >= 0.90: {'met' if met else 'NOT met'}")
            goals.append(("setMemoryPatterns of 1,000 patterns >= 0.90 of the raw exchange rate", met))

            share = compare(check_alone, measured, 1, pairs=15)
            ratio = share.ratio("wall")
            print(f"ris setMemoryPatterns up-front check: {share.per_op('measured', 'wall'):.0f} us wall "
                  f"(call refused after it) against {share.per_op('reference', 'wall'):.0f} us for the whole call, "
                  f"median of {len(share.measured)} interleaved pairs: {100 * ratio:.2f} %; goal <= 3 %: "
                  f"{'met' if ratio <= 0.03 else 'NOT met'}")
            goals.append(("setMemoryPatterns up-front check <= 3 % of the call", ratio <= 0.03))
    finally:
        sim.close()


def main():
    need_package()
    print("timed: " + " ".join(__doc__.split("\n\n")[0].split()))
    print(f"load: {os.getloadavg()}")
    goals = []
    host_pipeline(goals)
    loopback(goals)
    memory(goals)
    print(f"load: {os.getloadavg()}")
    return finish("ris", goals)


if __name__ == "__main__":
    sys.exit(main())
