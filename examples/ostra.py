"""An Ostra beamformer with its converter, simulated on loopback, driven
through the service.

The simulator (tests/sim/ostra.py) answers as an Ostra with its firmware and
FPGA versions. The script brings it up by the direct route,
initDev(sn, address, dev_type), without a scan; reads its converter's state
and ranges, then steers the transmit beam of polarisation 1 to an angle.
"""

import tempfile

from orvanta.OrvantaService import OrvantaService
from orvanta.VYXPublic import POLARIZATION_TYPE, CellRFMode, ThetaPhiAngle
from orvanta.vyxdev.device import VYXDevType

from _steps import show_received, step
from sim.ostra import OstraSim


def main() -> None:
    sn = "OSTRA-0001"
    with tempfile.TemporaryDirectory(prefix="orvanta-ostra-") as root, OstraSim() as sim:
        service = OrvantaService(working_root=root)
        step("initDev", service.initDev(sn, sim.host, VYXDevType.DEV_OSTRA.value))
        step("firmware", service.queryFWVer(sn))
        step("RF frequency (kHz)", service.getRFFreq(sn))
        step("LO lock", service.getLoStatus(sn))
        step("system state", service.getSysStatus(sn))
        step("RF, IF and LO ranges (kHz)", service.getUdRange(sn))
        # Theta 30 and phi 60 degrees; the gain is in dB.
        step("TX beam of polarisation 1 to theta 30, phi 60 at 35 dB",
             service.setBeamAngle(sn, POLARIZATION_TYPE.POL_1, CellRFMode.TX, ThetaPhiAngle(30, 60), 35))
        show_received(sim.lines())
        service.DeInitDev(sn)


if __name__ == "__main__":
    main()
