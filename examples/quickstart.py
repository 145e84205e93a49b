"""A first look at orvanta: results, codes and versions, then the service.

Every call into orvanta answers with a RetType: a code, a message and a
payload. The second half creates an OrvantaService in a temporary working
root, starts a simulated Sarn beamformer (four boards of four channels, 28 GHz
band) on loopback, initialises it by its serial number, address and device
type (no scan: this script never searches the machine's own network) and
calls its operations through the service, as service.<operation>(sn, ...).
"""

import logging
import pathlib
import sys
import tempfile

import orvanta
import orvanta.vyxdev.device as dev
from orvanta.OrvantaService import OrvantaService
from orvanta.VYXPublic import RetCode, RFMode
from orvanta.VYXUtils import VER, RetType

# The instrument simulator of the test suite, and the tables its steering
# tests use (every steered gain and phase has its register steps there).
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
import lumo_beam_tables  # noqa: E402
from sim.lumo import LumoSim  # noqa: E402

logging.basicConfig(level=logging.INFO, format="%(asctime)s - %(name)s [%(levelname)s] %(message)s")


def main() -> None:
    print("orvanta", orvanta.__version__)

    ok = RetType(data={"freq_khz": 28_000_000, "gain_db": 12.5})
    print("success prints its payload:", ok)
    print("as JSON:", ok.toJson())

    failure = RetType(RetCode.ERROR_GET_SN, "Device not found")
    print("a failure prints its code and message:", failure)
    if failure.RetCode is not RetCode.OK:
        print("  -> handle", failure.RetCode.name)

    fw = VER("v1.2.3.0")
    print(f"firmware {fw} supports the fast path:", fw >= VER("1.2.3"))

    service_demo()


def service_demo() -> None:
    """A Sarn beamformer of the 28 GHz band, simulated on loopback, brought up
    by the direct route: initDev with its serial number, address and device
    type."""
    sn = "SARN-0001"
    with tempfile.TemporaryDirectory(prefix="orvanta-demo-") as root, LumoSim(fw_version="v1.2.11") as sim:
        service = OrvantaService(working_root=root)
        print("directories:", service.getRootDirectory())
        # The Sarn's calibration table for 28 GHz in the working root's files
        # folder, and its antenna kit: 5 mm between elements, steering within
        # 45 degrees.
        files = pathlib.Path(root) / "files"
        (files / f"{sn}_28GHz.csv").write_text(lumo_beam_tables.calibration(4, sn=sn))
        (files / "AAKIT_Sarn4x4.csv").write_text(
            lumo_beam_tables.kit(4, name="Sarn4x4", dev_type=dev.VYXDevType.DEV_SARN_28A.value))

        ret = service.initDev(sn, sim.host, dev.VYXDevType.DEV_SARN_28A.value)
        print("initDev:", ret.RetCode.name, ret.RetMsg)
        print("model:", service._getCurrentDevClassInfo(sn))
        print("firmware:", service.queryFWVer(sn).RetData, " MAC:", service.queryMAC(sn).RetData)
        print("boards:", service.getBoardCount(sn).RetData, " channels:", service.getChannelCount(sn).RetData)
        print("band frequency (GHz):", service.getOperatingFreq(sn).RetData)
        print("calibrated frequencies (GHz):", service.getFrequencyList(sn).RetData)
        print("operating frequency 28 GHz:", service.setOperatingFreq(sn, 28).RetCode.name)
        print("calibrated gain range (dB):", service.getDR(sn).RetData)
        print("an uncalibrated frequency:", service.setOperatingFreq(sn, 39))
        print("RF mode TX:", service.setRFMode(sn, RFMode.TX).RetCode.name, service.getRFMode(sn).RetData)
        print("antenna kits:", service.getAAKitList(sn).RetData)
        print("antenna kit Sarn4x4:", service.selectAAKit(sn, "Sarn4x4").RetCode.name)
        print("an unknown antenna kit:", service.selectAAKit(sn, "NoSuchKit"))
        print("beam at -6 dB to theta 30, phi 90:", service.setBeamAngle(sn, -6, 30, 90).RetCode.name)
        print("  its element gains (dB):", service.getBeamGainList(sn).RetData)
        print("  its element phases (degrees):", service.getBeamPhaseList(sn).RetData)
        print("a beam beyond the kit's steering range:", service.setBeamAngle(sn, -6, 50, 0))
        print("an unknown serial number:", service.getBoardCount("NOPE"))
        print("what the instrument received:")
        for line in sim.lines():
            print("  ", line)
        service.DeInitDev(sn)


if __name__ == "__main__":
    main()
