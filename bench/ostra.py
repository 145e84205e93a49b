"""The Ostra's beam operations over loopback, each timed against raw round
trips of the same lines in the same run (interleaved block pairs, median of
the pair ratios; see timing.py).

An Ostra is brought up through an OrvantaService with its default logging
(the package's loggers at INFO, into the log file) on the Ostra simulator
(tests/sim/ostra.py) run as a program in a process of its own, client and
simulator pinned to processors of their own; the service's connection and
the raw socket are each opened once, before the timing. The reference sends
the very lines the operation sends (taken first from an in-process
simulator, replies included in the count) with a plain Python socket with a
time-out, reads each reply before the next line and acknowledges it at once,
as the service's connection does (bench/plain_loop.py); the same loop
without that acknowledgement is printed beside it, with no goal. The goals
are on the acknowledging loop.

1. service.syncFastBeamConfig: 324 exchanges (the store bracket's four and
   320 beam lines) of an untouched table. Goals: wall <= 1.10x and client
   CPU (this process) <= 1.0x of the raw round trips.
   Building the lines is measured apart: the same call on a table whose
   last gain beam cannot make its line builds every line and refuses before
   anything is sent; its time less that of a call the external-control
   guard refuses (the same forwarding, gate and one refusal, nothing built),
   both with the device's logger quiet so neither writes its refusal, is
   the building. Goal: <= 2 % of the sync's wall time.
2. service.setBeamAngle of a synthesised polarisation (POL_RC, TX, theta/phi
   30/60, 35 dB): 4 exchanges (two converter gains, two "SETBEAM").
   Goal: wall <= 1.10x.
3. service.estimateEIRP(POL_1): 4 reads ("TDD?", "GET_LO_FREQ",
   "GET_ANT_ELE_EIRP 0" with 64 powers, "GET_BEAM_ANGLE 0"). Goal: wall
   <= 1.10x.

In the timed loops there is nothing but the calls: the service's result is
checked after the block, the raw replies as they come (on the reference's
side only).

Run with the built package on PYTHONPATH:
    PYTHONPATH=build/dev/pkg python3 bench/ostra.py
"""

import logging
import statistics
import sys
import tempfile

from lumo_rig import service_on  # noqa: E402  (puts tests/ on the path)
from plain_loop import against_loops, line_ok  # noqa: E402
from sim_process import SimulatorProcess  # noqa: E402
from timing import block_time, finish, need_package  # noqa: E402

ADDRESS = "127.0.93.10"
SN = "OSTRA0"


def operations(svc, sn):
    from orvanta.VYXPublic import CellRFMode, POLARIZATION_TYPE as POL, ThetaPhiAngle

    return {
        "syncFastBeamConfig": lambda: svc.syncFastBeamConfig(sn),
        "setBeamAngle": lambda: svc.setBeamAngle(sn, POL.POL_RC, CellRFMode.TX, ThetaPhiAngle(30, 60), 35),
        "estimateEIRP": lambda: svc.estimateEIRP(sn, POL.POL_1),
    }


def device_lines():
    """The lines each operation sends, from an Ostra on an in-process simulator
    (the first gated call also asks the FPGA version once: asked here first)."""
    import orvanta.vyxdev.device as dev
    from orvanta.OrvantaService import OrvantaService
    from orvanta.VYXPublic import RetCode
    from sim.ostra import OstraSim

    sim = OstraSim(fw_version="1.0.0.3", checked_store=True)
    try:
        with tempfile.TemporaryDirectory(prefix="orvanta-bench-") as root:
            svc = OrvantaService(working_root=root)
            svc.initDev("LINES", sim.host, dev.VYXDevType.DEV_OSTRA.value)
            svc.getFastBeamPattern("LINES", 0)
            lines = {}
            for name, call in operations(svc, "LINES").items():
                sim.received.clear()
                ret = call()
                if ret.RetCode is not RetCode.OK:
                    raise RuntimeError(f"{name}: {ret.RetCode}: {ret.RetMsg}")
                lines[name] = list(sim.received)
            svc.DeInitDev("LINES")
    finally:
        sim.close()
    return lines


def measured_calls(call, n, name):
    from orvanta.VYXPublic import RetCode

    def run():
        for _ in range(n):
            r = call()
        if r.RetCode is not RetCode.OK:
            raise RuntimeError(f"{name}: {r.RetCode}: {r.RetMsg}")

    return run


def build_share(svc, sync_wall):
    """Building the sync's lines as a share of the sync (see the description)."""
    from orvanta.VYXPublic import RetCode, RFMode

    record = svc.getFastBeamGain(SN, RFMode.RX, 63).RetData
    record.enable = "unwritable"
    quiet = [logging.getLogger(f"Dev.{SN}")]
    levels = [lg.level for lg in quiet]
    for lg in quiet:
        lg.setLevel(logging.CRITICAL)
    n = 50
    try:
        def built():
            for _ in range(n):
                r = svc.syncFastBeamConfig(SN)
            if r.RetCode is not RetCode.ERROR_BF_BEAM:
                raise RuntimeError(f"incomplete record: {r.RetCode}: {r.RetMsg}")

        def guarded():
            for _ in range(n):
                r = svc.syncFastBeamConfig(SN)
            if r.RetCode is not RetCode.ERROR_METHOD_NOT_SUPPORT:
                raise RuntimeError(f"guard: {r.RetCode}: {r.RetMsg}")

        differences = []
        for i in range(23):
            t_built = block_time(built)[0]
            svc.setFastParallelMode(SN, True)
            t_guard = block_time(guarded)[0]
            svc.setFastParallelMode(SN, False)
            if i >= 2:
                differences.append((t_built - t_guard) / n)
    finally:
        for lg, level in zip(quiet, levels):
            lg.setLevel(level)
        record.enable = True
    building = statistics.median(differences)
    share = building / sync_wall
    print(f"ostra sync line building: {building * 1e6:.1f} us per sync (median of {len(differences)} block pairs), "
          f"{share * 100:.2f} % of the sync's {sync_wall * 1e6:.0f} us")
    return share


def main():
    need_package()
    print("timed: " + " ".join(__doc__.split("\n\n")[0].split()))
    import orvanta.vyxdev.device as dev

    lines = device_lines()
    goals = []
    sim = SimulatorProcess(["-m", "sim.ostra", ADDRESS], host=ADDRESS, pin=True)
    try:
        with service_on(sim, SN, dev.VYXDevType.DEV_OSTRA.value) as (svc, loops):
            svc.getFastBeamPattern(SN, 0)  # the FPGA version, asked once
            plan = {"syncFastBeamConfig": (3, 15, {"wall": 1.10, "cpu": 1.0}),
                    "setBeamAngle": (100, 21, {"wall": 1.10}),
                    "estimateEIRP": (100, 21, {"wall": 1.10})}
            sync_wall = None
            for name, call in operations(svc, SN).items():
                n, pairs, goal = plan[name]
                wire = [(line + "\r\n").encode() for line in lines[name]]
                met, results, _ = against_loops(f"ostra {name} ({len(wire)} exchanges)", f"service.{name}",
                                                measured_calls(call, n, name), loops.loops(wire, line_ok, n), n, goal,
                                                "raw round trips of its lines", rounds=pairs,
                                                exchanges=n * len(wire))
                text = " and ".join(f"{'client CPU' if k == 'cpu' else k} <= {v:.2f}x" for k, v in goal.items())
                goals.append((f"{name} {text} of raw round trips acknowledging each reply at once", met))
                if name == "syncFastBeamConfig":
                    sync_wall = results["acking"].per_op("measured", "wall") / 1e6
            share = build_share(svc, sync_wall)
            goals.append(("building the sync's lines <= 2 % of the sync", share <= 0.02))
    finally:
        sim.close()
    return finish("ostra", goals)


if __name__ == "__main__":
    sys.exit(main())
