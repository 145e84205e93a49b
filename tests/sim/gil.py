"""What a family hands tests/test_device_gil.py, which calls every bound
operation of a device class while another thread keeps running.

A family's test support module beside its simulator, `sim/<family>_rows.py`,
names its share as GIL_ROWS = GilRows(...); the test gathers the rows of
every such module.
"""

import importlib
import pathlib
import time
from dataclasses import dataclass, field

import orvanta.vyxdev.device as dev
from sim.tcp_instrument import connect
from sim.threads import Ticker

# Without a running ticker the simulators answer after this pause.
ANSWER_PAUSE = 0.05
# With one, they answer once it has ticked this often since the line came
# in: however loaded the machine, the count is reached only while the caller
# waits without the lock, and at most after the cap.
ANSWER_TICKS = 3
ANSWER_CAP = 5.0


def answer_pause():
    """Holds a simulator's answer: until the running ticker has ticked
    ANSWER_TICKS times more (the caller is waiting without the lock), or
    ANSWER_PAUSE when no ticker runs."""
    ticker = Ticker.running
    if ticker is None:
        time.sleep(ANSWER_PAUSE)
    else:
        ticker.wait_for_ticks(ANSWER_TICKS, ANSWER_CAP)


@dataclass
class GilRows:
    """One family's share.

    operations: class -> name -> (call on a device, line (or list of lines) on
        the wire, or None: it sends nothing). The device base's rows are every
        class's; another class gives the rows of its own bound operations and
        of the base's whose lines differ on its wire.
    answers: command -> answer of the LAN simulator every rig shares (a command
        answered by two families must be answered alike).
    rigs: class -> maker of (device, lines on the wire so far) from the
        fixtures ({"sim": the LAN simulator, "detectors": ...}), for a class
        whose construction already talks to the instrument or that is not on
        the LAN; without one, a class is built on the LAN simulator with
        `lan_device` and every line counts.
    not_operations: bound names that are not operations of an instrument.
    """

    operations: dict
    answers: dict = field(default_factory=dict)
    rigs: dict = field(default_factory=dict)
    not_operations: set = field(default_factory=set)


def lan_device(cls, sim, dev_type=dev.VYXDevType.DEV_LUMO):
    """A device of `cls` on the LAN simulator."""
    return cls("SN-T", sim.host, dev_type.value, connect(sim, timeout=2))


def lines_from_now(device, sim):
    """A rig: the device and its lines on the LAN simulator from now on."""
    sent = len(sim.lines())
    return device, lambda: sim.lines()[sent:]


def family_modules():
    """The families' row modules, sim/*_rows.py (the device base's among them)."""
    folder = pathlib.Path(__file__).parent
    return [importlib.import_module(f"sim.{path.stem}") for path in sorted(folder.glob("*_rows.py"))]


def gather(modules):
    """(answers, class -> its own rows, class -> rig, names that are not
    operations) of the families' GIL_ROWS; a class given twice, or a command
    two families answer differently, is an error of the rows."""
    answers, operations, rigs, not_operations = {}, {}, {}, set()
    for module in modules:
        rows = module.GIL_ROWS
        for command, answer in rows.answers.items():
            if answers.setdefault(command, answer) != answer:
                raise ValueError(f"{module.__name__} answers {command!r} unlike another family")
        for cls in rows.operations:
            if cls in operations:
                raise ValueError(f"{module.__name__} gives rows of {cls.__name__} again")
        operations.update(rows.operations)
        rigs.update(rows.rigs)
        not_operations |= rows.not_operations
    return answers, operations, rigs, not_operations
