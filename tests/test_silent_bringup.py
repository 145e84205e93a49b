"""initDev of an instrument that answers nothing, in every family: the
bring-up is refused (as a silent Vornet's is, with the failure of the
exchange that went unanswered), the service keeps no device for it, and an
instrument that answered one of its identity queries is still brought up.

Each family's class is served through a subclass made here that cuts its
connection's time-out before the family's bring-up runs (the connection's
public setConnTimeout), so an unanswered exchange ends in a fraction of a
second instead of three attempts of 3 s; the bring-up itself, and
`_instanceInit`, are the family's own."""

import logging

import pytest

import orvanta.vyxdev.device as dev
from orvanta.OrvantaService import OrvantaService
from orvanta.VYXPublic import RetCode
from orvanta.vyxdev.DevHollin import Hollin
from orvanta.vyxdev.DevJorn import Jorn
from orvanta.vyxdev.DevOstra import Ostra
from orvanta.vyxdev.DevPellin import Pellin28A
from orvanta.vyxdev.DevPowerDetector import PD
from orvanta.vyxdev.DevUpDown import UDConverter
from orvanta.vyxdev.DevVornet import VornetPlon
from orvanta.vyxdev.risdevice import RISController

T = dev.VYXDevType
QUICK = 0.1  # seconds: the time-out of every exchange of the bring-up
SN = "SILENT-1"


def _quick(cls, bring_up=False):
    """`cls` with its connection's time-out cut first; `bring_up` runs the
    core converter's bring-up after construction, as its family does."""

    def __init__(self, sn, address, dev_type, connection):
        connection.setConnTimeout(QUICK)
        cls.__init__(self, sn, address, dev_type, connection)
        if bring_up:
            self._initDevStruct()

    name = "Quick" + cls.__name__
    made = type(name, (cls,), {"__init__": __init__, "__module__": __name__})
    globals()[name] = made
    return name


# What the silent Vornet answers: its INIT went unanswered (the model).
UNANSWERED_LAN = (RetCode.ERROR_SEND_CMD_TIMEOUT, "TCP cmd exception: timed out")
# What the serial connection answers for no line; the detector's bring-up
# hands its init reply back unchanged.
UNANSWERED_SERIAL = (RetCode.ERROR_SEND_CMD, "Empty data from ComPort!")

# family: (class registered for the type, device type, lines of the bring-up
# in the order first sent: every one is still sent, none dropped).
FAMILIES = {
    "converter": (_quick(UDConverter, bring_up=True), T.DEV_CONVERTER,
                  ["GET_FW_VER", "GET_HW_VER", "GET_LO_CAPABILITY", "GET_LO_RANGE", "GET_ALL_STATUS"]),
    "Hollin": (_quick(Hollin), T.DEV_UD_00F, ["QUERYFWV?", "QUERYHWV?", "UDGETSTATE"]),
    "Jorn": (_quick(Jorn), T.DEV_JORN,
             ["GET_FW_VER", "GET_HW_VER", "GET_LO_CAPABILITY", "GET_LO_RANGE", "GET_ALL_STATUS"]),
    "RIS controller": (_quick(RISController), T.DEV_RIS_CONTROLLER, ["GET_FW_VER", "GET_HW_VER"]),
    "Lumo (Pellin 28A)": (_quick(Pellin28A), T.DEV_PELLIN_28A, ["GET_FW_VER", "INIT 0"]),
    "Ostra": (_quick(Ostra), T.DEV_OSTRA, ["GET_FW_VER"]),
    "power detector": (_quick(PD), T.DEV_PD_COMPORT, ['{"CmdId": 0, "Data": [""]}']),
    "Vornet (the model)": (_quick(VornetPlon), T.DEV_VORNET_PLON, ["GET_FW_VER", "QUERY_TDD", "INIT 0"]),
}


@pytest.fixture
def serve():
    """serve(dev_type, class_name): the type served by a class of this module."""
    done = []

    def reg(dev_type, class_name):
        dev._registerDevClass(dev_type.value, __name__, class_name)
        done.append(dev_type.value)

    yield reg
    for t in done:
        dev._unregisterDevClass(t)


def silent_instrument(family, tcp_instruments, detectors):
    """(address, lines it received) of an instrument that takes every line
    and answers none."""
    if family == "power detector":
        sim = detectors(on_cmd=lambda cmd: None)
        return sim.path, lambda: [b.decode().rstrip("\r\n") for b in sim.received]
    sim = tcp_instruments()
    sim.silent = True
    return sim.host, sim.lines


@pytest.mark.parametrize("family", list(FAMILIES))
def test_a_silent_instrument_is_refused_and_not_kept(workdir, serve, tcp_instruments, detectors, caplog, family):
    class_name, dev_type, bring_up = FAMILIES[family]
    caplog.set_level(logging.ERROR, logger="Dev." + SN)
    serve(dev_type, class_name)
    address, lines = silent_instrument(family, tcp_instruments, detectors)
    svc = OrvantaService()
    ret = svc.initDev(SN, address, dev_type.value)
    serial = family == "power detector"
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (*(UNANSWERED_SERIAL if serial else UNANSWERED_LAN), None)
    # Every query of the bring-up went out (the connection sends each again
    # after a time-out), in the family's order.
    assert list(dict.fromkeys(lines())) == bring_up
    if not serial:  # the detector's bring-up logs nothing of a refused init
        said = [r.getMessage() for r in caplog.records if r.name == "Dev." + SN]
        assert said[-1] == f"[{SN}] Init failed due to: {UNANSWERED_LAN[1]}"
    # Nothing of it is kept: the serial number answers as one never brought up.
    never = svc.queryFWVer("NEVER-1")
    for answer in (svc.queryFWVer(SN), svc.getDeviceConnection(SN)):
        assert (answer.RetCode, answer.RetMsg) == (never.RetCode, never.RetMsg.replace("NEVER-1", SN))
    assert svc.DeInitDev(SN).RetCode is RetCode.ERROR_GET_SN


# An instrument that answers one of its identity queries is brought up as
# before, whatever the other one did.
@pytest.mark.parametrize(
    "family, silent_on, answered",
    [
        ("converter", "GET_FW_VER", "GET_HW_VER"),
        ("converter", "GET_HW_VER", "GET_FW_VER"),
        ("RIS controller", "GET_FW_VER", "GET_HW_VER"),
    ],
)
def test_an_instrument_that_answered_one_identity_query_is_brought_up(
        workdir, serve, converter_sims, ris_sims, family, silent_on, answered):
    class_name, dev_type, _ = FAMILIES[family]
    serve(dev_type, class_name)
    if family == "converter":
        sim = converter_sims()
        sim.script(silent_on, None, None, None)  # unanswered at each of the three attempts
    else:
        sim = ris_sims(fw="0.1.0.6", hw="0.0.0.0")
        sim.silent_on.add(silent_on)
    svc = OrvantaService()
    ret = svc.initDev(SN, sim.host, dev_type.value)
    assert ret.RetCode is RetCode.OK, ret.RetMsg
    assert answered in sim.lines()
    assert svc.getDeviceConnection(SN).RetCode is RetCode.OK


def test_a_silent_vesk_module_is_refused_and_not_kept(bridge_child):
    """Behind the USB-to-SPI bridge a module that answers nothing leaves
    every frame without its acknowledgement."""
    unacknowledged = ",".join(["header"] * 400)
    r = bridge_child("""
import tempfile
from orvanta.OrvantaService import OrvantaService
svc = OrvantaService(working_root=tempfile.mkdtemp())
out["init"] = ret(svc.initDev("FT1234-0620", "4660", 23))
out["after"] = ret(svc.queryFWVer("FT1234-0620"))
out["never"] = ret(svc.queryFWVer("NEVER-1"))
""", read_faults=unacknowledged, write_faults=unacknowledged)
    assert r.out["init"] == ["ERROR_SEND_CMD", "Wrong ACK, please check USB connection and your device is powered on.",
                             None]
    code, msg, _ = r.out["never"]
    assert r.out["after"] == [code, msg.replace("NEVER-1", "FT1234-0620"), None]
