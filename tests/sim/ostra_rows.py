"""The Ostra's rows of the GIL test (see sim.gil), on the LAN simulator's
answers below. Construction already asks the firmware version, so lines
count from after it."""

import orvanta.vyxdev.device as dev
from orvanta.VYXPublic import CellRFMode, RetCode, RFMode, ThetaPhiAngle
from orvanta.VYXPublic import POLARIZATION_TYPE as POL
from orvanta.VYXUtils import VER
from orvanta.vyxdev.BeamTableKeeper import BeamTableKeeper
from orvanta.vyxdev.DevOstra import Ostra, _TMode
from orvanta.vyxdev.modules.beam_shapes import OstraFBSPattern, OstraTDBSPattern
from sim.gil import GilRows, lan_device, lines_from_now

OSTRA = {
    "_dB2Step": (lambda d: d._dB2Step(1.5, "BF"), None),
    "_Deg2Step": (lambda d: d._Deg2Step(45.0), None),
    "_validate_not_external_control": (lambda d: d._validate_not_external_control(), None),
    "getSysStatus": (lambda d: d.getSysStatus(), "GET_SYS_STATUS"),
    "setLoFreq": (lambda d: d.setLoFreq(21000000), "SET_LO_FREQ 21000000"),
    "getLoFreq": (lambda d: d.getLoFreq(), "GET_LO_FREQ"),
    "getLoStatus": (lambda d: d.getLoStatus(), "GET_LO_STATUS"),
    "setRFFreq": (lambda d: d.setRFFreq(28000000), "SET_RF_FREQ 28000000"),
    "getRFFreq": (lambda d: d.getRFFreq(), "GET_RF_FREQ"),
    "setRefSource": (lambda d: d.setRefSource(1), "SET_REF_CONFIG 1"),
    "getRefSource": (lambda d: d.getRefSource(), ["GET_REF_CONFIG", "GET_REF_STATUS"]),
    "setRFMode": (lambda d: d.setRFMode(CellRFMode.RX), "TDD 2"),
    "getRFMode": (lambda d: d.getRFMode(), "TDD?"),
    "getUdRange": (lambda d: d.getUdRange(), None),
    "setUdGain": (lambda d: d.setUdGain(POL.POL_2, CellRFMode.TX, 20), "SET_UDIC_ATT 1,120"),
    "setAllBficEnable": (lambda d: d.setAllBficEnable(POL.POL_1, CellRFMode.RX, True), "SET_BEAM_ENABLE 2,1"),
    "getBeamAngle": (lambda d: d.getBeamAngle(POL.POL_1, CellRFMode.TX), "GET_BEAM_ANGLE 0"),
    "_create_beam_pattern_mgr": (lambda d: d._create_beam_pattern_mgr(), None),
    "getFastBeamGain": (lambda d: d.getFastBeamGain(RFMode.TX, 0), "GET_FPGA_VER"),
    "getFastBeamPattern": (lambda d: d.getFastBeamPattern(0), "GET_FPGA_VER"),
    "setFastBeamGain": (lambda d: d.setFastBeamGain(RFMode.RX, 1, True, 2, 3), "GET_FPGA_VER"),
    "setFastBeamPatternThetaPhi": (lambda d: d.setFastBeamPatternThetaPhi(2, 28000000, 10.0, 20.0), "GET_FPGA_VER"),
    "setFastBeamPatternAzEl": (lambda d: d.setFastBeamPatternAzEl(3, 28000000, 10.0, 5.0), "GET_FPGA_VER"),
    # The fast-beam operations are gated: the FPGA is asked the first time a
    # gate needs its version (each row's device is new).
    "_setThetaPhiBeam": (lambda d: d._setThetaPhiBeam(_TMode.TX_B, 30, 60, 7.5, 90), "SETBEAM 3,8,30,60,1,90"),
    "_setAzElBeam": (lambda d: d._setAzElBeam(_TMode.TX_A, 30.0, 0.0, 5, 0), "SETBEAM 3,13,30,0,0,0"),
    "setBeamAngle": (lambda d: d.setBeamAngle(POL.POL_RC, CellRFMode.TX, ThetaPhiAngle(30, 60), 35),
                     ["SET_UDIC_ATT 0,80", "SET_UDIC_ATT 1,80", "SETBEAM 3,13,30,60,0,0", "SETBEAM 3,13,30,60,1,90"]),
    "setBficConfig": (lambda d: d.setBficConfig({"rx": {"pol_2": {"4": {"enable": [1, 0], "com_gain_db": 5,
                                                                         "ele_gain_db": [1, 2], "phase_deg": [0, 90]}}}}),
                      "SET_BFIC_CONFIG 3,4,0,1,3,11,9,0,16"),
    "getAntEleEirpList": (lambda d: d.getAntEleEirpList(_TMode.TX_A), "GET_ANT_ELE_EIRP 0"),
    "getBficPdetList": (lambda d: d.getBficPdetList(_TMode.RX_B), "GET_BFIC_PDET 3"),
    "checkHarmonic": (lambda d: d.checkHarmonic(22000000, 6000000, 2000000), None),
    "estimateEIRP": (lambda d: d.estimateEIRP(POL.POL_1),
                     ["TDD?", "GET_LO_FREQ", "GET_ANT_ELE_EIRP 0", "GET_BEAM_ANGLE 0"]),
    # The shared simulator refuses the store: the bracket still closes it.
    "syncFastBeamConfig": (lambda d: refused_as(d.syncFastBeamConfig(), RetCode.ERROR_SEND_CMD),
                           ["GET_FPGA_VER", "BEAM_PATTERN_STORE_EN 1", "BEAM_PATTERN_STORE_EN 0",
                            "BEAM_PATTERN_APPLY_BFIC"]),
    "setFastBeamConfig": (lambda d: refused_as(d.setFastBeamConfig({"phase": {}, "tx_gain": {}, "rx_gain": {}}),
                                               RetCode.ERROR_SEND_CMD),
                          ["GET_FPGA_VER", "BEAM_PATTERN_STORE_EN 1", "BEAM_PATTERN_STORE_EN 0",
                           "BEAM_PATTERN_APPLY_BFIC"]),
    # The sync's two steps run alone (no gate, no bracket), here on a table
    # of two beams of each kind.
    "_syncFastBeamPattern": (lambda d: two_beams(d)._syncFastBeamPattern(),
                             "BEAM_PATTERN_STORE_FBS_BEAM 0,0,1,28000000000,0,0,28000000000,0,0"),
    "_syncFastBeamGain": (lambda d: two_beams(d)._syncFastBeamGain(),
                          ["BEAM_PATTERN_STORE_TDBS_BEAM 0,1,0,1,1,10,10,1,10,10",
                           "BEAM_PATTERN_STORE_TDBS_BEAM 0,2,0,1,1,10,10,1,10,10"]),
    # The import's steps reach the gated setters; a subclass's operation the gate.
    "_setFastBeamPattern": (lambda d: d._setFastBeamPattern("4", {"rf_mhz": 28000, "az": 10, "el": 5}), "GET_FPGA_VER"),
    "_setFastBeamGainForMode": (lambda d: d._setFastBeamGainForMode(RFMode.TX, "tx_gain", {"tx_gain": {
        "5": {"enable": 1, "com": 2, "ele": 3}}}), "GET_FPGA_VER"),
    "_check_FBS_support": (lambda d: Ostra._check_FBS_support(Ostra.getRFFreq)(d), ["GET_FPGA_VER", "GET_RF_FREQ"]),
    # The FPGA is asked the first time a gate needs its version.
    "checkFPGAVersion": (lambda d: d.checkFPGAVersion(VER("0")), "GET_FPGA_VER"),
}


def two_beams(d):
    """The device with a table of two phase and two gain beams per mode in place."""
    d._beam_pattern_mgr = BeamTableKeeper(2, 2, OstraFBSPattern, OstraTDBSPattern)
    return d


def refused_as(ret, code):
    """A row whose call the shared simulator refuses: the refusal checked
    here, nothing handed back for the OK check. Another failure is handed
    back as it came, for the caller to judge."""
    assert ret.RetCode is not RetCode.OK, ret.RetData
    return None if ret.RetCode is code else ret


def ostra_rig(sim):
    device = lan_device(Ostra, sim, dev.VYXDevType.DEV_OSTRA)
    return lines_from_now(device, sim)


GIL_ROWS = GilRows(
    answers={
        # SET_LO_FREQ, GET_LO_STATUS, SET_REF_CONFIG and SETBEAM are answered as the converter and Vornet rows answer them.
        "GET_FPGA_VER": b"0.2.4.4\r\n",
        "GET_SYS_STATUS": b"0\r\n",
        "SET_RF_FREQ": b"OK\r\n",
        "GET_RF_FREQ": b"28000000\r\n",
        "TDD?": b"1\r\n",
        "SET_UDIC_ATT": b"OK\r\n",
        "SET_BEAM_ENABLE": b"OK\r\n",
        "GET_BEAM_ANGLE": b"10.5,20\r\n",
        "SET_BFIC_CONFIG": b"OK\r\n",
        "GET_ANT_ELE_EIRP": b"0,-1.0,-2.0\r\n",
        "GET_BFIC_PDET": b"0,-3.0\r\n",
        "BEAM_PATTERN_APPLY_BFIC": b"OK\r\n",
        "BEAM_PATTERN_STORE_FBS_BEAM": b"OK\r\n",
        "BEAM_PATTERN_STORE_TDBS_BEAM": b"OK\r\n",
    },
    operations={Ostra: OSTRA},
    rigs={Ostra: lambda fixtures: ostra_rig(fixtures["sim"])},
)
