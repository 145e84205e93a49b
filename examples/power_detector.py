"""A power detector on a serial port, simulated on a pseudo-terminal, driven
through the service.

The simulator (tests/sim/serial_detector.py) answers the detector's JSON
commands on a pseudo-terminal, under a path of a temporary folder. The script
brings it up by the direct route, initDev(sn, port path, dev_type), without
a scan; reads a voltage, gives it the calibration points of 28 GHz and reads
the power there.
"""

import tempfile

from orvanta.OrvantaService import OrvantaService
from orvanta.vyxdev.device import VYXDevType

from _steps import show_received, step
from sim.serial_detector import DetectorModel, SerialDetectorSim


def main() -> None:
    sn = "PD-12345678"
    with tempfile.TemporaryDirectory(prefix="orvanta-detector-") as root:
        sim = SerialDetectorSim(root, on_cmd=DetectorModel(sn=sn))
        try:
            service = OrvantaService(working_root=root)
            step("initDev", service.initDev(sn, sim.path, VYXDevType.DEV_PD_COMPORT.value))
            step("firmware", service.queryFWVer(sn))
            step("voltage at 28 GHz (mV)", service.getVoltageValue(sn, 28))
            # Two points of the detector's line at 28 GHz: dBm against mV.
            points = {"28GHz": {"lowPower": -30, "lowVolt": 120.5, "highPower": 0, "highVolt": 900}}
            step("calibration of 28 GHz", service.setCaliConfig(sn, points))
            step("power at 28 GHz (dBm)", service.getPowerValue(sn, 28))
            show_received(line.decode().rstrip() for line in sim.received)
            service.DeInitDev(sn)
        finally:
            sim.close()


if __name__ == "__main__":
    main()
