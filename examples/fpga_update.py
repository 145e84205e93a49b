"""An FPGA image update against the simulated FPGA update port, with a
progress callback.

The simulator (tests/sim/fpga.py) keeps a block memory and answers the
update's commands on loopback. A signed image (".qbin") is checked with an
8-digit key that is a setting of the deployment, never part of the package:
FpgaTool(key=...) or the environment variable ORVANTA_FPGA_KEY. Against a
simulator there is no deployment key, so the script makes a key of its own
and signs its own image with it, as the simulator's helper does. (A plain
".bin" image is accepted too, with a warning in the log that it is not
authenticated.)

FpgaTool is used directly, not through the service: its calls raise on
wrong arguments and answer the update's outcome as a RetType.
"""

import logging
import pathlib
import secrets
import sys
import tempfile

from orvanta.VYXFpga import FpgaTool
from orvanta.VYXPublic import RetCode

# The test suite's simulators live in tests/sim.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
from sim.fpga import FpgaSim, qbin  # noqa: E402

# Importing orvanta.VYXFpga has configured the root logger (INFO, to standard
# output) unless the script had configured it before; force=True replaces
# that configuration with the script's own.
logging.basicConfig(level=logging.WARNING, format="%(name)s [%(levelname)s] %(message)s", force=True)


def progress(stage: str, done: int, total: int) -> None:
    """Called for every block: stage is "write" or "verify", done and total in
    bytes. The tool writes its own progress line too, each over the last
    ("\r"): a line of ours starts on a fresh line."""
    if total and (done == total or done % 512 == 0):
        print(f"\n{stage}: {done} of {total} bytes")


def main() -> None:
    key = f"{secrets.randbelow(10 ** 8):08d}"
    image = bytes((i * 7 + 3) % 256 for i in range(2048))
    with tempfile.TemporaryDirectory(prefix="orvanta-fpga-") as folder, FpgaSim() as sim:
        path = pathlib.Path(folder) / "update.qbin"
        # The header names the device type the image is for (32).
        path.write_bytes(qbin(image, header={"DEV_TYPE": 32}, key=key))
        tool = FpgaTool(address=sim.host, port=sim.port, key=key)
        try:
            tool.set_progress_callback(progress)
            ret = tool.processFpgaUpdate(str(path), 32)
        finally:
            tool.disconnect()
        print()
        print("update:", ret.RetCode.name, ret.RetData)
        if ret.RetCode is not RetCode.OK:
            sys.exit(f"the update failed: {ret.RetMsg}")
        print("the simulator holds the image:", sim.image() == image)


if __name__ == "__main__":
    main()
