"""What the examples share: the test suite's simulators (tests/sim) on the
import path, and the printing of each step and of what an instrument
received."""

import pathlib
import sys
from collections.abc import Iterable

from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import RetType

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))


def step(what: str, ret: RetType) -> RetType:
    """Prints what a call answered; a failure ends the script."""
    print(f"{what}: {ret}")
    if ret.RetCode is not RetCode.OK:
        sys.exit(f"{what} failed: {ret.RetMsg}")
    return ret


def show_received(lines: Iterable[str]) -> None:
    """Prints the lines a simulated instrument received, in order."""
    print("what the instrument received:")
    for line in lines:
        print("  ", line)
