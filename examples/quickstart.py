"""A first look at orvanta: results, codes and versions, then the service.

Every call into orvanta answers with a RetType: a code, a message and a
payload. The second half creates an OrvantaService in a temporary working
root, starts a simulated instrument on loopback, initialises it by its
address (no scan: this script never searches the machine's own network) and
calls one operation through the service, as service.<operation>(sn, ...).
"""

import logging
import pathlib
import sys
import tempfile

import orvanta
import orvanta.vyxdev.device as dev
from orvanta.OrvantaService import OrvantaService
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import VER, RetType
from orvanta.VYXUtils import _RspType as RspType

# The instrument simulator of the test suite.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
from sim.tcp_instrument import TcpInstrument  # noqa: E402

logging.basicConfig(level=logging.INFO, format="%(asctime)s - %(name)s [%(levelname)s] %(message)s")


def main():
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


class DemoInstrument(dev.Device):
    """A small device class: the real ones register the same way by type."""

    def _initDevCmd(self):
        super()._initDevCmd()
        self._cmd_list["_qIDN"] = ("*IDN?", RspType.RSP_STRING)

    def identify(self):
        return self._qIDN()


def service_demo():
    dev_type = dev.VYXDevType.DEV_LUMO.value
    dev._registerDevClass(dev_type, __name__, "DemoInstrument")
    try:
        with tempfile.TemporaryDirectory(prefix="orvanta-demo-") as root, TcpInstrument(
            table={"*IDN?": b"Demo,SIM-0001,1.0.0\r\n"}
        ) as sim:
            service = OrvantaService(working_root=root)
            print("directories:", service.getRootDirectory())
            ret = service.initDev("SIM-0001", sim.host, dev_type)
            print("initDev:", ret.RetCode.name, ret.RetMsg)
            print("identify through the service:", service.identify("SIM-0001"))
            print("an unknown serial number:", service.identify("NOPE"))
            service.DeInitDev("SIM-0001")
    finally:
        dev._unregisterDevClass(dev_type)


if __name__ == "__main__":
    main()
