"""The Vornet cell, in three parts, each timed against a reference in the same
run (interleaved block pairs, median of the pair ratios; see timing.py).

1. Operations over loopback: a VornetPlon brought up through an
   OrvantaService with its default logging (the package's loggers at INFO,
   into the log file) on the cell simulator (tests/sim/vornet.py) run as a
   program in a process of its own. Timed: service.setIcComGain (one
   "COM_CH_IC_CTRL" line), service.switchChannel (one "CH_MODULE_CTRL " line
   of both polarisations from the mirror) and service.getOperatingStatus
   (one "STAT:OPER?" line and the decoded map), each against the same line
   sent by a raw Python socket with a time-out to the same simulator and
   its reply read and acknowledged at once, as the service's connection does
   (bench/plain_loop.py; the loop without that acknowledgement is printed
   beside it, no goal), on a connection opened once before the timing (the lines
   are those the device sends, taken from an in-process simulator first);
   client and simulator pinned to processors of their own. Goal: wall
   <= 1.05x of the raw round trips; the client CPU (this process) is
   reported, with no goal: about 85 % of a round trip is the kernel's send
   and wake-up, which both sides pay alike, so parity is its floor.
2. Register-step computation: Vornet._setDeviceControl(TX, 0, [config]) of
   both polarisations on a recording connection (no I/O), against a plain
   Python implementation of the same arithmetic (phase sums rounded to 0.1
   degree into steps of 5.625 degrees, range, spread and common-gain
   checks, element steps) that builds the same line and hands it to the same
   connection; every run checks that both lines are equal. Goal: <= 1.0x
   the reference's wall time.
3. The tile's beam line: a VornetQemra brought up through an OrvantaService
   (default logging) on the tile simulator (tests/sim/vornet_editions.py)
   in a process of its own; timed: service.setBeamAngle (one "SETBEAM"
   line) against a raw round trip of the same line (taken from an
   in-process tile simulator first), as in part 1, with as many block
   pairs. Goal: wall <= 1.05x of the raw round trips.

In the timed loops of parts 1 and 3 there is nothing but the calls, written
out with their arguments in local names (as a script's loop would have
them): the service's result is checked after the block, the raw reply after
each round trip (the reference's own reading of its reply). Each part starts
from the processors this process was given, so the tile's simulator and the
client are pinned as in part 1.

Run with the built package on PYTHONPATH:
    PYTHONPATH=build/dev/pkg python3 bench/vornet.py
"""

import contextlib
import os
import sys
import tempfile

from lumo_rig import service_on  # noqa: E402  (puts tests/ on the path)
from plain_loop import against_loops  # noqa: E402
from sim_process import SimulatorProcess  # noqa: E402
from timing import compare, finish, need_package, report  # noqa: E402

ADDRESS = "127.0.92.10"
N_LOOP = 200
# The CPU pair ratios of part 1 spread by about +-7 % (their middle half), so
# the median of 21 pairs moved by 2-3 % from run to run on that spread alone.
# 91 pairs take that share down to about 1 %; what is left differs from run
# to run (runs of one tree gave switchChannel medians of 0.99x to 1.05x).
LOOPBACK_PAIRS = 91
N_STEPS = 2000


def device_lines():
    """The lines the three operations send, from a cell on an in-process simulator."""
    import orvanta.vyxdev.device as dev
    from orvanta.OrvantaService import OrvantaService
    from orvanta.VYXPublic import POLARIZATION
    from sim.vornet import VornetSim

    sim = VornetSim()
    with tempfile.TemporaryDirectory(prefix="orvanta-bench-") as root:
        svc = OrvantaService(working_root=root)
        svc.initDev("LINES", sim.host, dev.VYXDevType.DEV_VORNET_PLON.value)
        lines = {}
        for name, loop in timed_loops(svc, "LINES", POLARIZATION).items():
            sim.received.clear()
            loop()
            # One line per call, the same each time: the reference sends
            # exactly what the timed loop does.
            sent = sim.lines()
            if len(sent) != N_LOOP or len(set(sent)) != 1:
                raise RuntimeError(f"{name}: the timed loop does not send one and the same line per call")
            lines[name] = sent[0]
        svc.DeInitDev("LINES")
    sim.close()
    return lines


def timed_loops(svc, sn, pol):
    """The three operations through the service, N_LOOP calls each in a loop
    of its own; each loop returns its last result."""
    horizon = pol.HORIZON

    def setIcComGain():
        for _ in range(N_LOOP):
            r = svc.setIcComGain(sn, horizon, 1, -5.5)
        return r

    def switchChannel():
        for _ in range(N_LOOP):
            r = svc.switchChannel(sn, 1, False, horizon)
        return r

    def getOperatingStatus():
        for _ in range(N_LOOP):
            r = svc.getOperatingStatus(sn)
        return r

    return {"setIcComGain": setIcComGain, "switchChannel": switchChannel, "getOperatingStatus": getOperatingStatus}


@contextlib.contextmanager
def own_processors():
    """A pinned simulator (SimulatorProcess with pin=True) moves this process
    to one processor: the processors it was given come back on leaving."""
    cpus = os.sched_getaffinity(0) if hasattr(os, "sched_getaffinity") else None
    try:
        yield
    finally:
        if cpus is not None:
            os.sched_setaffinity(0, cpus)


def loopback(goals):
    import orvanta.vyxdev.device as dev
    from orvanta.VYXPublic import POLARIZATION, RetCode

    lines = device_lines()
    sim = SimulatorProcess(["-m", "sim.vornet", ADDRESS], host=ADDRESS, pin=True)
    try:
        with service_on(sim, "BENCH0", dev.VYXDevType.DEV_VORNET_PLON.value) as (svc, loops):
            for name, loop in timed_loops(svc, "BENCH0", POLARIZATION).items():
                wire = (lines[name] + "\r\n").encode()
                text = name == "getOperatingStatus"

                def measured(loop=loop):
                    r = loop()
                    if r.RetCode is not RetCode.OK:
                        raise RuntimeError(f"{name}: {r.RetCode}: {r.RetMsg}")

                def reply_ok(reply, text=text):
                    return reply.endswith(b"\r\n") if text else reply == b"\x00"

                met, _, _ = against_loops(f"vornet {name}", f"service.{name}", measured,
                                          loops.loops([wire], reply_ok, N_LOOP), N_LOOP, {"wall": 1.05},
                                          "raw round trips of its line", rounds=LOOPBACK_PAIRS)
                goals.append((f"{name} wall <= 1.05x of raw round trips", met))
    finally:
        sim.close()


# ---- register steps --------------------------------------------------------------

STEP = 5.625


def reference_line(mode, config, kit, table):
    """The cell's register steps of one IC in plain Python, as one line."""
    values = []
    for pol in ("HORIZON", "VERTICAL"):
        req = config[pol]
        board = table["BOARD_1"][mode][pol]
        low_dr, high_dr = table["DR"][mode][pol]
        # round() is the host's: ties to even on the exact binary value.
        steps = [int((round(p + k + o, 1) % 360.0) / STEP)
                 for p, k, o in zip(req["PHASE"][0][0], kit[pol], board["OFFSET"])]
        gains = [float(g) for g in req["GAIN"][0][0]]
        low, high = min(gains), max(gains)
        if low < low_dr or high > high_dr or high - low > board["ELEDR"]:
            raise ValueError("refused")
        top = board["COMDR"][1]
        common = top if low > top else low
        com = int((top - common) * 2)
        elements = [15 - int((g - common) * 2) for g in gains]
        if com < 0 or com > 15 or min(elements) < 0:
            raise ValueError("refused")
        values += [*req["DISABLE"][0][0], *elements, com, *steps]
    return "CH_MODULE_CTRL 1," + ",".join(map(str, values)) + "\r\n"


def register_steps(goals):
    import orvanta.vyxdev.device as dev
    from orvanta.VYXPublic import RetCode
    from orvanta.VYXUtils import RetType
    from orvanta.vyxdev.DevLumo import _ICMode
    from orvanta.vyxdev.DevVornet import VornetPlon
    from sim.recording_conn import RecordingConn

    zeros = ",".join(["0"] * 26)
    conn = RecordingConn([RetType(data="v1.0.0"), RetType(data="0,tx"), RetType(data=0), RetType(data=0),
                          RetType(data=zeros), RetType(data=zeros)])
    d = VornetPlon("STEPS", "127.0.0.1", dev.VYXDevType.DEV_VORNET_PLON.value, conn)
    if d._instanceInit(False).RetCode is not RetCode.OK:
        raise RuntimeError("bring-up on the recording connection failed")
    kit = d._aakit_mgt.getAAKitInfo().RetData["OFFSET_TX"]
    table = d._cali_mgt._CaliTable

    def config():
        return {"HORIZON": {"DISABLE": [[[0, 1, 0, 0]]], "PHASE": [[[10, -30, 365.04, 5.625]]], "GAIN": [[[-5.0, -4.0, -3.0, -2.0]]]},
                "VERTICAL": {"DISABLE": [[[0, 0, 0, 1]]], "PHASE": [[[-0.05, 0, 10, -30]]], "GAIN": [[[0.0, 0.5, 1.0, 1.5]]]}}

    conn.sent.clear()
    d._setDeviceControl(_ICMode.TX, 0, [config()])
    ours = conn.lines[-1]
    theirs = reference_line("TX", config(), kit, table)
    print(f"register steps: the line {ours.strip()!r}; orvanta's and the reference's are {'equal' if ours == theirs else 'DIFFERENT'}")
    if ours != theirs:
        print(f"  orvanta:   {ours}")
        print(f"  reference: {theirs}")
        goals.append(("the register-step lines are equal", False))
        return
    configs = [config() for _ in range(N_STEPS)]

    def measured():
        for c in configs:
            d._setDeviceControl(_ICMode.TX, 0, [c])

    def reference():
        for c in configs:
            conn.sendCmd(reference_line("TX", c, kit, table), None, 0.01)

    def fresh():
        configs[:] = [config() for _ in range(N_STEPS)]
        conn.sent.clear()

    result = compare(measured, reference, N_STEPS, pairs=15, prepare_measured=fresh, prepare_reference=fresh)
    met = report("vornet register steps", result, "_setDeviceControl", "the same arithmetic in plain Python",
                 {"wall": 1.0})
    goals.append(("register steps <= 1.0x the plain Python reference (wall)", met))


# ---- the tile's beam line -------------------------------------------------------------

TILE_ADDRESS = "127.0.92.11"


def tile_line(args):
    """The line setBeamAngle(*args) sends, from a tile on an in-process simulator."""
    import orvanta.vyxdev.device as dev
    from orvanta.OrvantaService import OrvantaService
    from sim.vornet_editions import QemraSim

    sim = QemraSim()
    try:
        with tempfile.TemporaryDirectory(prefix="orvanta-bench-") as root:
            svc = OrvantaService(working_root=root)
            svc.initDev("LINES", sim.host, dev.VYXDevType.DEV_VORNET_QEMRA.value)
            sim.received.clear()
            svc.setBeamAngle("LINES", *args)
            (line,) = sim.lines()
            svc.DeInitDev("LINES")
    finally:
        sim.close()
    return line


def tile_beam(goals):
    import orvanta.vyxdev.device as dev
    from orvanta.VYXPublic import CellRFMode, POLARIZATION, RetCode

    tx, horizon = CellRFMode.TX, POLARIZATION.HORIZON
    args = (1, 2, 3, tx, horizon)
    wire = (tile_line(args) + "\r\n").encode()
    sim = SimulatorProcess(["-m", "sim.vornet_editions", TILE_ADDRESS], host=TILE_ADDRESS, pin=True)
    try:
        with service_on(sim, "BENCHT", dev.VYXDevType.DEV_VORNET_QEMRA.value) as (svc, loops):
            def measured():
                for _ in range(N_LOOP):
                    r = svc.setBeamAngle("BENCHT", 1, 2, 3, tx, horizon)
                if r.RetCode is not RetCode.OK:
                    raise RuntimeError(f"setBeamAngle: {r.RetCode}: {r.RetMsg}")

            met, _, _ = against_loops("vornet tile setBeamAngle", "service.setBeamAngle", measured,
                                      loops.loops([wire], lambda reply: reply == b"\x00", N_LOOP), N_LOOP,
                                      {"wall": 1.05}, "raw round trips of its line", rounds=LOOPBACK_PAIRS)
            goals.append(("tile setBeamAngle wall <= 1.05x of raw round trips", met))
    finally:
        sim.close()


def main():
    need_package()
    print("timed: " + " ".join(__doc__.split("\n\n")[0].split()))
    goals = []
    for part in (loopback, register_steps, tile_beam):
        with own_processors():
            part(goals)
    return finish("vornet", goals)


if __name__ == "__main__":
    sys.exit(main())
