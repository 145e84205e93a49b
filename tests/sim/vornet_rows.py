"""The Vornet's rows of the GIL test (see sim.gil), on the LAN simulator
answering as a cell. Every class is brought up first (its construction and
bring-up already talk to the instrument), so its lines count from there."""

import orvanta.vyxdev.device as dev
from orvanta.VYXPublic import CellRFMode, POLARIZATION, RetCode
from orvanta.vyxdev.DevLumo import _ICMode
from orvanta.vyxdev.DevVornet import Vornet, VornetPlon
from sim.gil import GilRows, lan_device, lines_from_now

ZEROS = ",".join(["0"] * 26)
BRING_UP = ["INIT 0", "QUERY_TC_SWITCH", "QUERY_MODULE_CH_CONFIG 1", "QUERY_MODULE_CH_CONFIG 2"]


def _mode_only(mode):
    """The IC mode is no result: checked here, nothing handed back."""
    assert mode is _ICMode.TX
    return None


VORNET = {
    "_instanceInit": (lambda d: d._instanceInit(False), BRING_UP),
    "_getICRFMode": (lambda d: _mode_only(d._getICRFMode()), "QUERY_TDD"),
    "setAllGainPhase": (lambda d: d.setAllGainPhase(POLARIZATION.DUAL), None),
    "_getABValue": (lambda d: d._getABValue(POLARIZATION.VERTICAL), None),
    "getOperatingConfig": (lambda d: d.getOperatingConfig(CellRFMode.RX), "QUERY_MODULE_CH_CONFIG 2"),
    "getOperatingStatus": (lambda d: d.getOperatingStatus(), "STAT:OPER?"),
    "_setPolarSynthesis": (lambda d: d._setPolarSynthesis(-90), None),
    "_getPolarSynthesis": (lambda d: d._getPolarSynthesis(), None),
    "_getPolarSynthesisName": (lambda d: d._getPolarSynthesisName(), None),
    # The bring-up's requested gains are each range's top; the kit's offsets
    # are the phases.
    "_setDeviceControl": (
        lambda d: d._setDeviceControl(_ICMode.TX),
        "CH_MODULE_CTRL 1,0,0,0,0,1,1,1,1,0,32,0,0,32,0,0,0,0,0,0,0,0,0,0,0,32,32",
    ),
    "setIcComGain": (lambda d: d.setIcComGain(POLARIZATION.HORIZON, 1, -5.5), "COM_CH_IC_CTRL 0,1,0,7"),
    "switchChannel": (lambda d: d.switchChannel(1, True, POLARIZATION.HORIZON), "CH_MODULE_CTRL 1,1" + ",0" * 25),
}


def cell_rig(sim, cls, dev_type):
    """A cell of `cls` with one chain of one IC, brought up on the LAN
    simulator; its lines from after the bring-up."""
    device = lan_device(cls, sim, dev_type)
    device._chain_ic_map = [1]
    assert device._instanceInit(False).RetCode is RetCode.OK
    return lines_from_now(device, sim)


GIL_ROWS = GilRows(
    answers={
        "QUERY_TDD": b"0,tx\r\n",
        "QUERY_MODULE_CH_CONFIG": (ZEROS + "\r\n").encode(),
        "STAT:OPER?": b"1,2,3,4,5,6,7,8,73,0,3300,500,1650,1800,100,180\r\n",
        "COM_CH_IC_CTRL": b"\x00",
        "CH_MODULE_CTRL ": b"\x00",
    },
    operations={Vornet: VORNET, VornetPlon: {"_instanceInit": VORNET["_instanceInit"]}},
    rigs={
        Vornet: lambda fixtures: cell_rig(fixtures["sim"], Vornet, dev.VYXDevType.DEV_VORNET),
        VornetPlon: lambda fixtures: cell_rig(fixtures["sim"], VornetPlon, dev.VYXDevType.DEV_VORNET_PLON),
    },
)
