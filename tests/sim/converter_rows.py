"""The converters' rows of the GIL test (see sim.gil): the converter
core's text command set and the Jorn's and the Hollin box's own, on the LAN
simulator."""

import orvanta.vyxdev.device as dev
from orvanta.VYXPublic import UD_LO_CONFIG, UD_REF, UD_SN_TYPE, UDState
from orvanta.VYXUtils import VER
from orvanta.vyxdev.DevHollin import Hollin
from orvanta.vyxdev.DevJorn import Jorn
from orvanta.vyxdev.DevUpDown import UDConverter
from sim.gil import GilRows, lan_device, lines_from_now


def converter_rig(sim):
    """A converter core on the LAN simulator, brought up as its family does;
    its lines from after the bring-up."""
    device = lan_device(UDConverter, sim, dev.VYXDevType.DEV_CONVERTER)
    device._initDevStruct()
    return lines_from_now(device, sim)


def constructed_rig(cls, dev_type, sim):
    """A converter model on the LAN simulator; its lines from after its
    construction, which runs the bring-up."""
    return lines_from_now(lan_device(cls, sim, dev_type), sim)


GIL_ROWS = GilRows(
    answers={
        # The converter core's command set.
        "GET_LO_CAPABILITY": b"18000000000,44000000000\r\n",
        "GET_LO_RANGE": b"20000000000,40000000000\r\n",
        "GET_LO_FREQ": b"28000000000\r\n",
        "SET_LO_FREQ": b"28000000000,0\r\n",
        "GET_ALL_STATUS": b"0,0,0\r\n",
        "GET_REF_STATUS": b"0\r\n",
        "GET_REF_CONFIG": b"1\r\n",
        "SET_REF_CONFIG": b"\x00",
        "GET_HOLLIN_SN": b"JORN-B1\r\n",
        "GET_MODULE_SN": b"VESK-M7\r\n",
        "GET_LO_CONFIG": b"1\r\n",
        "SET_LO_CONFIG": b"OK\r\n",
        # The Hollin box's own set.
        "QUERYFWV?": b"v3.1.0\r\n",
        "QUERYHWV?": b"2.0\r\n",
        "QUERYSN?": b"SN-T\r\n",
        "QUERYMAC?": b"00:11:22:33:44:55\r\n",
        "UDGETSTATE": b"1000000000\r\n",
        "UDSETSTATE": b"1000000000\r\n",
        "RESET_STATIC_IP": b"OK\r\n",
        "RESET_STATIC_IP_REBOOT": b"OK\r\n",
    },
    operations={
        UDConverter: {
            "_initDevStruct": (lambda d: d._initDevStruct(),
                               ["GET_FW_VER", "GET_HW_VER", "GET_LO_CAPABILITY", "GET_LO_RANGE", "GET_ALL_STATUS"]),
            "getUDFreqLimit": (lambda d: d.getUDFreqLimit(), "GET_LO_CAPABILITY"),
            "getUDFreqRange": (lambda d: d.getUDFreqRange(), "GET_LO_RANGE"),
            "getUDFreq": (lambda d: d.getUDFreq(), "GET_LO_FREQ"),
            "getRecommendLO": (lambda d: d.getRecommendLO(1, 2, 3), None),
            "getInjectionLO": (lambda d: d.getInjectionLO(27000000, 1500000), None),
            "getHarmonic": (lambda d: d.getHarmonic(28000000, 3500000, 100000), None),
            "_sendUDFreqCmd": (lambda d: d._sendUDFreqCmd(28000000, 0, 0), "SET_LO_FREQ 28000000000"),
            "setUDFreq": (lambda d: d.setUDFreq(28000000, forceSend=True), "SET_LO_FREQ 28000000000"),
            "_UDConverter__checkSupportedRef": (lambda d: d._UDConverter__checkSupportedRef("INTERNAL", 10000), None),
            "_getRefConfigList": (lambda d: d._getRefConfigList(), "GET_REF_CONFIG"),
            "getRefFrequencyList": (lambda d: d.getRefFrequencyList(UD_REF.INTERNAL), None),
            "getRefConfig": (lambda d: d.getRefConfig(), "GET_REF_CONFIG"),
            "_convertToRefEnum": (lambda d: d._convertToRefEnum(UD_REF.INTERNAL, 10000), None),
            "_setRefConfig": (lambda d: d._setRefConfig(UD_REF.INTERNAL, 1), "SET_REF_CONFIG 1"),
            "setRefSource": (lambda d: d.setRefSource(UD_REF.INTERNAL), "SET_REF_CONFIG 0"),
            "getOutputReference": (lambda d: d.getOutputReference(), ["GET_REF_STATUS", "GET_REF_CONFIG"]),
            "setOutputReference": (lambda d: d.setOutputReference(False), "SET_REF_CONFIG 0"),
            "getFullRefSourceStatus": (lambda d: d.getFullRefSourceStatus(), "GET_REF_CONFIG"),
            "_transformFWState": (lambda d: d._transformFWState(17), None),
            "_convertUDState": (lambda d: d._convertUDState("0,17"), None),
            "getUDState": (lambda d: d.getUDState(), "GET_ALL_STATUS"),
        },
        Jorn: {
            "querySN": (lambda d: d.querySN(UD_SN_TYPE.ALL), ["GET_HOLLIN_SN", "GET_MODULE_SN"]),
            "getLOConfig": (lambda d: d.getLOConfig(), "GET_LO_CONFIG"),
            "setLOConfig": (lambda d: d.setLOConfig(UD_LO_CONFIG.LO_CFG_INTERNAL), "SET_LO_CONFIG 0"),
            "key": (lambda d: d._queryStaticIP(), "GET_STATIC_IP"),
        },
        Hollin: {
            "queryFWVer": (lambda d: d.queryFWVer(), "QUERYFWV?"),
            "queryHWVer": (lambda d: d.queryHWVer(), "QUERYHWV?"),
            "querySN": (lambda d: d.querySN(), "QUERYSN?"),
            "_invoke": (lambda d: d._invoke("_qMAC"), "QUERYMAC?"),
            "checkHWVersion": (lambda d: d.checkHWVersion([VER("1.0")]), "QUERYHWV?"),
            "queryStaticIP": (lambda d: d.queryStaticIP(), "GET_STATIC_IP"),
            "resetStaticIP": (lambda d: d.resetStaticIP(True), "RESET_STATIC_IP_REBOOT"),
            "getUDState": (lambda d: d.getUDState(), "UDGETSTATE"),
            "setUDState": (lambda d: d.setUDState(0, UDState.CH1), "UDSETSTATE 100000000"),
            "_Hollin__checkUDState": (lambda d: d._Hollin__checkUDState("1000000000"), None),
        },
    },
    rigs={
        UDConverter: lambda fixtures: converter_rig(fixtures["sim"]),
        Jorn: lambda fixtures: constructed_rig(Jorn, dev.VYXDevType.DEV_JORN, fixtures["sim"]),
        Hollin: lambda fixtures: constructed_rig(Hollin, dev.VYXDevType.DEV_UD_00F, fixtures["sim"]),
    },
)
