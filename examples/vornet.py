"""A Vornet beamformer cell, simulated on loopback, driven through the service.

The simulator (tests/sim/vornet.py) answers as a Plon cell of one board with
four channels in two polarisations. The script brings it up by the direct
route, initDev(sn, address, dev_type), without a scan; reads what it holds,
selects its antenna kit, sets one IC's common gain and reads the cell's
operating status.
"""

import tempfile

from orvanta.OrvantaService import OrvantaService
from orvanta.VYXPublic import POLARIZATION
from orvanta.vyxdev.device import VYXDevType

from _steps import show_received, step
from sim.vornet import VornetSim


def main() -> None:
    sn = "VORNET-0001"
    with tempfile.TemporaryDirectory(prefix="orvanta-vornet-") as root, VornetSim() as sim:
        service = OrvantaService(working_root=root)
        step("initDev", service.initDev(sn, sim.host, VYXDevType.DEV_VORNET_PLON.value))
        step("firmware", service.queryFWVer(sn))
        step("boards", service.getBoardCount(sn))
        step("channels", service.getChannelCount(sn))
        step("operating frequency (GHz)", service.getOperatingFreq(sn))
        step("calibrated frequencies (GHz)", service.getFrequencyList(sn))
        step("RF mode", service.getRFMode(sn))
        # A kit is selected from the kits listed: list them first.
        step("antenna kits", service.getAAKitList(sn))
        step("antenna kit Vorn2x2", service.selectAAKit(sn, "Vorn2x2"))
        # IC 1's common gain of the horizontal polarisation, in dB.
        step("common gain of IC 1, -5.5 dB", service.setIcComGain(sn, POLARIZATION.HORIZON, 1, -5.5))
        step("operating status", service.getOperatingStatus(sn))
        show_received(sim.lines())
        service.DeInitDev(sn)


if __name__ == "__main__":
    main()
