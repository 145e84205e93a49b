"""A RIS controller, simulated on loopback: a reflection pattern computed by
the pattern generator and uploaded through the service.

The simulator (tests/sim/ris.py) answers as a controller of one 32 x 32
module. The script brings it up by the direct route,
initDev(sn, address, dev_type), without a scan; computes the 0/1 pattern
that reflects a wave arriving straight on (theta 0) towards theta 30, phi 90
at 28 GHz with orvanta.ptngen, uploads it, reads it back; then lets the
controller compute and upload a pattern for another angle itself
(setRISAngle).
"""

import sys
import tempfile

from orvanta import ptngen
from orvanta.OrvantaService import OrvantaService
from orvanta.vyxdev.device import VYXDevType

from _steps import show_received, step
from sim.ris import RisSim


def main() -> None:
    sn = "RIS-0001"
    # Angles (theta, phi) in degrees, distances in metres, element spacing
    # and edge gaps in millimetres; one module of 32 x 32 elements.
    config = {
        "freq_hz": 28e9,
        "incident": {"angle": (0, 0), "distance": 1.0},
        "reflection": {"angle": (30, 90), "distance": 2.0},
        "element_spacing": (5.4, 5.4),
        "module_mn": (1, 1),
        "antenna_size": (32, 32),
        "edge_gap_size": (0, 0, 0, 0),
    }
    # One 0/1 matrix per module; False: the plain path, no array library.
    patterns = ptngen.calc(config, False, False, False)
    pattern = patterns[0]
    print("computed pattern, first rows:")
    for row in pattern[:4]:
        print("  ", "".join(str(bit) for bit in row))
    with tempfile.TemporaryDirectory(prefix="orvanta-ris-") as root, RisSim() as sim:
        service = OrvantaService(working_root=root)
        step("initDev", service.initDev(sn, sim.host, VYXDevType.DEV_RIS_CONTROLLER.value))
        step("upload to module 1", service.setRISPattern(sn, {1: pattern}))
        read = service.getRISPattern(sn, 1)
        print("read back from module 1:", read.RetCode.name)
        print("read back equals the computed pattern:", read.RetData == pattern)
        if read.RetData != pattern:
            sys.exit("the pattern read back differs from the one uploaded")
        # The controller computes the pattern of module 1 (module grid [[1]])
        # at 28,000 MHz for these angles and uploads it.
        incident = {"angle": (10, 0), "distance": 0.5}
        reflection = {"angle": (30, 45), "distance": 1.0}
        step("reflection to theta 30, phi 45 computed by the controller",
             service.setRISAngle(sn, incident, reflection, {"module": [[1]], "central_freq_mhz": 28000}))
        show_received(line[:72] + (" ..." if len(line) > 72 else "") for line in sim.lines())
        service.DeInitDev(sn)


if __name__ == "__main__":
    main()
