"""Stand-in device classes that the service finds through the device class
look-up (registered per test with orvanta.vyxdev.device._registerDevClass).

They record what reaches them, so tests see exactly what the service
forwarded; `ping` sends one line through the connection the device holds.
"""

import orvanta.vyxdev.device as dev
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import RetType
from orvanta.VYXUtils import _RspType as RspType


def served_as_lumo(cls, root, sn="SN-A"):
    """A service whose Lumo is `cls` (found by its module and name, the
    script's __main__ included), brought up as `sn` against an instrument
    that answers nothing: (service, instrument), the instrument kept open
    as long as the caller holds it."""
    from orvanta.OrvantaService import OrvantaService
    from sim.tcp_instrument import TcpInstrument

    lumo = dev.VYXDevType.DEV_LUMO.value
    dev._registerDevClass(lumo, cls.__module__, cls.__name__)
    sim = TcpInstrument(table={})
    svc = OrvantaService(working_root=root)
    assert svc.initDev(sn, sim.host, lumo).RetCode.name == "OK"
    return svc, sim


class EchoDev(dev.Device):
    """Bring-up succeeds; every operation records its arguments."""

    def __init__(self, sn, address, dev_type, connection):
        self.calls = []  # set before the base runs the table hook
        self.made_with = (sn, address, dev_type)
        super().__init__(sn, address, dev_type, connection)

    def _instanceInit(self, is_custom_calibration=False):
        self.calls.append(("_instanceInit", is_custom_calibration))
        super()._instanceInit(is_custom_calibration)
        return RetType(RetCode.OK, "ready", self.sn)

    def op(self, *args, **kw):
        self.calls.append(("op", args, kw))
        self.last = RetType(data=len(self.calls))
        return self.last

    def itself(self):
        return self

    def ping(self):
        return self._sendCMD("PING", RspType.RSP_STRING)

    def boom(self):
        raise RuntimeError("the device broke")

    def interrupt(self):
        raise KeyboardInterrupt

    # Names of other kinds: forwarded as the attribute look-up finds them.
    @staticmethod
    def static_op(x):
        return ("static", x)

    @classmethod
    def class_op(cls, x):
        return ("class", cls.__name__, x)

    @property
    def prop_op(self):
        return lambda x: ("property", x)

    # Names the service has itself: never reached through the service.
    def getRootDirectory(self):
        return RetType(data="device")

    def initDev(self, *args):
        return RetType(data="device")


class InterceptingDev(EchoDev):
    """Its own __getattribute__ answers "op" before the class is asked."""

    def __getattribute__(self, name):
        if name == "op":
            return lambda *args: ("intercepted", args)
        return super().__getattribute__(name)


class SerialDev(EchoDev):
    """Asks a simulated power detector through its serial connection."""

    def query(self, n):
        return self._sendCMD('{"CmdId": 1, "Data": [%d]}' % n, RspType.RSP_INT)


class RefusingBringUp(EchoDev):
    def _instanceInit(self, is_custom_calibration=False):
        return RetType(RetCode.ERROR_BF_CALI_PATH, "no table")


class RaisingBringUp(EchoDev):
    def _instanceInit(self, is_custom_calibration=False):
        raise RuntimeError("bring-up failed")


class RaisingConstructor(EchoDev):
    def __init__(self, *args):
        raise RuntimeError("cannot build")
