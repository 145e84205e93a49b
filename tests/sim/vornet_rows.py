"""The Vornet's rows of the GIL test (see sim.gil), on the LAN simulator
answering as a cell. Every class is brought up first (its construction and
bring-up already talk to the instrument), so its lines count from there."""

import orvanta.vyxdev.device as dev

from orvanta.VYXPublic import CellRFMode, POLARIZATION, RetCode
from orvanta.VYXUtils import RetType
from orvanta.vyxdev.DevLumo import _ICMode
from orvanta.vyxdev.DevVornet import Vornet, VornetPlon, VornetQemra, VornetTrevik
from sim.gil import answer_pause, GilRows, lan_device, lines_from_now

ZEROS = ",".join(["0"] * 26)
BRING_UP = ["INIT 0", "QUERY_TC_SWITCH", "QUERY_MODULE_CH_CONFIG 1", "QUERY_MODULE_CH_CONFIG 2"]


def _mode_only(mode):
    """The IC mode is no result: checked here, nothing handed back. The
    failed query's result is handed back as it came, for the caller to judge."""
    if isinstance(mode, RetType):
        assert mode.RetCode is not RetCode.OK, mode.RetData
        return mode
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


TX, HORIZON = CellRFMode.TX, POLARIZATION.HORIZON
TR_SWITCH = ["QUERY_TR_Rel_STatus?", "Rel_TR 0"]

# Rows both editions share: the LO, the TR switch (the device reports it on)
# and the register read-back they answer without traffic.
EDITIONS = {
    "setLOFreq": (lambda d: d.setLOFreq(28000000.5), "PLO_FREQ_CTRL 28000000"),
    "setFastParallelMode": (lambda d: d.setFastParallelMode(False), TR_SWITCH),
    "getFastParallelMode": (lambda d: d.getFastParallelMode(), "QUERY_TR_Rel_STatus?"),
    "getOperatingConfig": (lambda d: d.getOperatingConfig(CellRFMode.RX), None),
}

QEMRA = {
    **EDITIONS,
    "_instanceInit": (lambda d: d._instanceInit(False), ["INIT 15", "TDD 0,0,15"]),
    "_convertDictToList": (lambda d: d._convertDictToList([1, 3]), None),
    "_initBF": (lambda d: d._initBF([2, 3]), "INIT 6"),
    "getInitStatus": (lambda d: d.getInitStatus(), None),
    "getRFMode": (lambda d: d.getRFMode([1, 2]), "QUERY_TDD 3"),
    "setRFMode": (lambda d: d.setRFMode(TX, [1]), "TDD 1,1,1"),
    "disableSlot": (lambda d: d.disableSlot(True, TX, HORIZON, [1]), "DISable_SLOT True,0,1"),
    "setBeamAngle": (lambda d: d.setBeamAngle(1, 2, 3, TX, HORIZON), "SETBEAM 1,2,3,0,15"),
    "setFlexibleBeam": (lambda d: d.setFlexibleBeam(1, 2, 3, CellRFMode.RX, HORIZON), "SETBEAM 1,2,3,2,0,0,15,15"),
    "_setBeamBase": (lambda d: d._setBeamBase(1, 2, 3, TX, HORIZON, 6), "SETBEAM 1,2,3,0,6"),
    "setAmpAttenuation": (lambda d: d.setAmpAttenuation(TX, HORIZON, 1, 2, [1]), "AMP_IC_CTRL 1,1,2,2,2,2,1,0,0,0,0,0"),
    "setUdAttenuation": (lambda d: d.setUdAttenuation(CellRFMode.RX, ud_att_step=7), "RX_USER_ATT [15, 7]"),
    "setOperatingFreq": (lambda d: d.setOperatingFreq(28), None),
    "getFrequencyList": (lambda d: d.getFrequencyList(), None),
    "getCaliTable": (lambda d: d.getCaliTable([1]), None),
    "getUDState": (lambda d: d.getUDState(), "GET_LO_STATUS"),
    "getRefConfig": (lambda d: d.getRefConfig(), "GET_REF_CONFIG"),
    "_setRefConfig": (lambda d: d._setRefConfig(1), "SET_REF_CONFIG 1"),
    # The lock wait sleeps a poll pause between its two polls: the ticker
    # runs through it as through the answers.
    "setRefSource": (lambda d: d.setRefSource(1, timeout=0.3), ["SET_REF_CONFIG 1", "GET_LO_STATUS", "GET_LO_STATUS"]),
}

TREVIK = {
    **EDITIONS,
    "_instanceInit": (lambda d: d._instanceInit(False), ["INIT 0"]),
    "setBeamAngle": (lambda d: d.setBeamAngle(1, 2, 3, HORIZON), ["QUERY_TDD", "SETBEAM 1,2,183,0"]),
    "switchChannel": (lambda d: d.switchChannel(), "SWITCH_TR_POLAR_CHS 1,2,0"),
    "setPwrIC": (lambda d: d.setPwrIC(3, True), "TEST_PWRIC_ALL 3,1"),
}


def tile_rig(sim):
    """A tile on the LAN simulator, whose slots report their modes as numbers
    (the shared answer to "QUERY_TDD" is the cell's); its lines from after
    its construction."""

    def slot_modes(line):
        if line.command != "QUERY_TDD":
            return NotImplemented
        answer_pause()
        return b"1,1,1,1\r\n"

    sim.handler = slot_modes
    return lines_from_now(lan_device(VornetQemra, sim, dev.VYXDevType.DEV_VORNET_QEMRA), sim)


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
        "INIT": b"\x00",
        "SETBEAM": b"\x00",
        "DISable_SLOT": b"\x00",
        "AMP_IC_CTRL": b"\x00",
        "TX_USER_ATT": b"\x00",
        "RX_USER_ATT": b"\x00",
        "PLO_FREQ_CTRL": b"\x00",
        "GET_LO_STATUS": b"0\r\n",
        "GET_REF_CONFIG": b"1\r\n",
        "SET_REF_CONFIG": b"\x00",
        "QUERY_TR_Rel_STatus?": b"\x01",
        "Rel_TR": b"\x00",
        "SWITCH_TR_POLAR_CHS": b"\x00",
        "TEST_PWRIC_ALL": b"\x00",
    },
    operations={Vornet: VORNET, VornetPlon: {"_instanceInit": VORNET["_instanceInit"]}, VornetQemra: QEMRA,
                VornetTrevik: TREVIK},
    rigs={
        Vornet: lambda fixtures: cell_rig(fixtures["sim"], Vornet, dev.VYXDevType.DEV_VORNET),
        VornetPlon: lambda fixtures: cell_rig(fixtures["sim"], VornetPlon, dev.VYXDevType.DEV_VORNET_PLON),
        VornetQemra: lambda fixtures: tile_rig(fixtures["sim"]),
        VornetTrevik: lambda fixtures: lines_from_now(
            lan_device(VornetTrevik, fixtures["sim"], dev.VYXDevType.DEV_VORNET_TREVIK), fixtures["sim"]),
    },
)
