"""What the benchmarks of device operations share: Lumo simulators
(tests/sim/lumo.py) run as programs, each in a process of its own on a
loopback address of its own, and Sarn 28A beamformers brought up on them
through an OrvantaService with its default logging (the package's loggers
at INFO, written to the log file under the service's working root), on the
steering tables of the tests (tests/lumo_beam_tables.py), kit K1 selected,
RF mode TX.
"""

import contextlib
import pathlib
import sys
import tempfile

from sim_process import TESTS, SimulatorProcess

if str(TESTS) not in sys.path:
    sys.path.insert(0, str(TESTS))

BOARDS = 4  # a Sarn 28A: four boards of one IC with four channels


def host(n):
    """The loopback address of simulator n (the Lumo's port is fixed)."""
    return f"127.0.91.{n + 10}"


class LumoProcess(SimulatorProcess):
    """A Lumo simulator in a process of its own on `address`:5025 (run
    under `prefix`, as SimulatorProcess says); a context manager that ends it
    on exit."""

    def __init__(self, address, cpu=None, prefix=()):
        super().__init__(["-m", "sim.lumo", address] + ([] if cpu is None else [str(cpu)]), host=address,
                         prefix=prefix)


def sarn_service(root, hosts):
    """An OrvantaService on the working root `root` (default logging) with a
    Sarn 28A brought up on each simulator host, serial numbers BENCH0,
    BENCH1, ...; each with kit K1 selected and RF mode TX. Returns the
    service and the serial numbers."""
    import lumo_beam_tables as tables
    import orvanta.vyxdev.device as dev
    from orvanta.OrvantaService import OrvantaService
    from orvanta.VYXPublic import RetCode, RFMode

    root = pathlib.Path(root)
    files = root / "files"
    files.mkdir(parents=True, exist_ok=True)
    t = dev.VYXDevType.DEV_SARN_28A.value
    (files / "AAKIT_K1.csv").write_text(tables.kit(BOARDS, dev_type=t))
    svc = OrvantaService(working_root=str(root))
    sns = []
    for n, address in enumerate(hosts):
        sn = f"BENCH{n}"
        (files / f"{sn}_28GHz.csv").write_text(tables.calibration(BOARDS, sn=sn))
        # The models read their calibration and kits when first asked.
        for step in (lambda: svc.initDev(sn, address, t), lambda: svc.setOperatingFreq(sn, 28),
                     lambda: svc.getAAKitList(sn), lambda: svc.selectAAKit(sn, "K1"),
                     lambda: svc.setRFMode(sn, RFMode.TX)):
            ret = step()
            if ret.RetCode is not RetCode.OK:
                raise RuntimeError(f"{sn} on {address}: {ret.RetCode}: {ret.RetMsg}")
        sns.append(sn)
    return svc, sns


def default_logging():
    """How the service left Python's logging, for the benchmark's first lines."""
    import logging

    lg = logging.getLogger("Dev")
    handlers = ", ".join(type(h).__name__ for h in lg.handlers) or "none"
    return f"service logging as it sets it up: 'Dev' at {logging.getLevelName(lg.getEffectiveLevel())}, handlers: {handlers}"


@contextlib.contextmanager
def service_on(sim, sn, dev_type):
    """An OrvantaService with its default logging, the simulator's instrument
    brought up under `sn`, and the plain loops' sockets to the same simulator
    (plain_loop.PlainLoops), for the references: yields (service, loops);
    the device is let go and the sockets closed on the way out."""
    from orvanta.OrvantaService import OrvantaService
    from orvanta.VYXPublic import RetCode

    with tempfile.TemporaryDirectory(prefix="orvanta-bench-") as root:
        svc = OrvantaService(working_root=root)
        ret = svc.initDev(sn, sim.host, dev_type)
        if ret.RetCode is not RetCode.OK:
            raise RuntimeError(f"{sn} bring-up: {ret.RetCode}: {ret.RetMsg}")
        print(default_logging())
        print(f"client and simulator pinned to processors of their own: {sim.pinned}")
        try:
            with sim.plain_loops() as loops:
                yield svc, loops
        finally:
            svc.DeInitDev(sn)
