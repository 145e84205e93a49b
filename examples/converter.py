"""An up/down frequency converter, simulated on loopback, driven through the
service.

The simulator (tests/sim/converter.py) answers as a converter with an
internal reference and a locked LO. The script brings it up by the direct
route, initDev(sn, address, dev_type), without a scan; reads its state, works
out the LO of a frequency plan, sets the plan and reads it back.
"""

import tempfile

from orvanta.OrvantaService import OrvantaService
from orvanta.VYXPublic import UD_REF
from orvanta.vyxdev.device import VYXDevType

from _steps import show_received, step
from sim.converter import ConverterSim


def main() -> None:
    sn = "UDC-0001"
    with tempfile.TemporaryDirectory(prefix="orvanta-converter-") as root, ConverterSim() as sim:
        service = OrvantaService(working_root=root)
        step("initDev", service.initDev(sn, sim.host, VYXDevType.DEV_CONVERTER.value))
        step("firmware", service.queryFWVer(sn))
        step("state", service.getUDState(sn))
        step("internal reference frequencies (kHz)", service.getRefFrequencyList(sn, UD_REF.INTERNAL))
        # Frequencies in kHz: the converter's (LO) frequency 26 GHz, RF 29 GHz, IF 3 GHz.
        step("LO for RF 29 GHz, IF 3 GHz, low- and high-side (kHz)", service.getInjectionLO(sn, 29000000, 3000000))
        step("plan LO 26 GHz, RF 29 GHz, IF 3 GHz", service.setUDFreq(sn, 26000000, 29000000, 3000000))
        step("plan read back (kHz)", service.getUDFreq(sn))
        show_received(sim.lines())
        service.DeInitDev(sn)


if __name__ == "__main__":
    main()
