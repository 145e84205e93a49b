"""Every bound device operation runs without the interpreter lock while it
talks to the instrument: an instrument simulated in this process answers, and
a ticker thread keeps running during the call.

OPERATIONS holds one row per bound operation of a device class: the call and
the line it puts on the wire (None: it sends nothing). A family adds its
class to FAMILIES and its operations to OPERATIONS; test_every_operation_has_a_row
fails for an operation bound without one. A family on another transport also
names its simulator in RIGS, and gives in FAMILY_OPERATIONS the rows where its
lines differ from the base's.
"""

import json
import pathlib
import tempfile
import time

import pytest

import orvanta.vyxdev.DevLumo as lumo
import orvanta.vyxdev.device as dev
from orvanta.VYXPublic import UD_LO_CONFIG, UD_REF, UD_SN_TYPE, RetCode, RFMode, UDState
from orvanta.VYXUtils import VER
from orvanta.VYXCommService import _ComPortConn
from orvanta.VYXUtils import _RspType as RspType
from orvanta.vyxdev.DevMirel import Mirel
from orvanta.vyxdev.DevPellin import Pellin, Pellin26A
from orvanta.vyxdev.DevPowerDetector import PD
from orvanta.vyxdev.DevSarn import Sarn
from orvanta.vyxdev.DevHollin import Hollin
from orvanta.vyxdev.DevJorn import Jorn
from orvanta.vyxdev.DevUpDown import UDConverter
from sim.serial_detector import DetectorModel
from sim.tcp_instrument import SILENCE, connect
from sim.threads import Ticker

ANSWERS = {
    "GET_FW_VER": b"v1.2.11\r\n",
    "GET_HW_VER": b"2.0\r\n",
    "GET_SN": b"SN-T\r\n",
    "GET_MAC": b"00:11:22:33:44:55\r\n",
    "GET_STATIC_IP": b"10.0.0.9\r\n",
    "GET_LOADER_VER": b"1.0\r\n",
    "SET_DFU_MODE": b"\x00",
    "REBOOT": b"\x00",
    "PING": b"pong\r\n",
    "INIT 0": b"\x00",
    "QUERY_TC_SWITCH": b"\x00",
    "QUERY_TC_PARAMS": b"1,2,3,4\r\n",
    "TC_MODULE_CTRL_ ": b"\x00",
    "TDD ": b"\x00",
    "MODULE_READBACK:M0": b"812,3,4,5,6\r\n",
    "DUMP_LOG": b"boot ok\r\n",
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
    "MODULE_CTRL_ ": b"\x00",
    "QUERY_TDBS_SWITCH": b"\x00",
    # The Hollin box's own set.
    "QUERYFWV?": b"v3.1.0\r\n",
    "QUERYHWV?": b"2.0\r\n",
    "QUERYSN?": b"SN-T\r\n",
    "QUERYMAC?": b"00:11:22:33:44:55\r\n",
    "UDGETSTATE": b"1000000000\r\n",
    "UDSETSTATE": b"1000000000\r\n",
    "RESET_STATIC_IP": b"OK\r\n",
    "RESET_STATIC_IP_REBOOT": b"OK\r\n",
}
# The simulator answers after this pause, long enough for the ticker to run
# many times if the caller let go of the lock.
ANSWER_PAUSE = 0.05

# name -> (call on a device, line (or list of lines) on the wire, or None)
OPERATIONS = {
    "_initDevCmd": (lambda d: d._initDevCmd(), None),
    "_instanceInit": (lambda d: d._instanceInit(False), None),
    "queryFWVer": (lambda d: d.queryFWVer(), "GET_FW_VER"),
    "queryHWVer": (lambda d: d.queryHWVer(), "GET_HW_VER"),
    "querySN": (lambda d: d.querySN(), "GET_SN"),
    "_reboot": (lambda d: d._reboot(), "REBOOT"),
    "_sendCMD": (lambda d: d._sendCMD("PING", RspType.RSP_STRING), "PING"),
    "_invoke": (lambda d: d._invoke("_qMAC"), "GET_MAC"),
    "_checkState": (lambda d: d._checkState(dev.DevInitState.ST_COMM), None),
    "checkFWVersion": (lambda d: d.checkFWVersion(VER("0")), None),
    "checkFPGAVersion": (lambda d: d.checkFPGAVersion(VER("0")), None),
    "checkHWVersion": (lambda d: d.checkHWVersion([VER("1.0")]), "GET_HW_VER"),
    "_getCurrentDevClassInfo": (lambda d: d._getCurrentDevClassInfo(), None),
    "_convert_azel_to_thetaphi": (lambda d: d._convert_azel_to_thetaphi(10.0, 20.0), None),
    "_convert_thetaphi_to_azel": (lambda d: d._convert_thetaphi_to_azel(10.0, 20.0), None),
    "_get_max_theta_at_phi": (lambda d: d._get_max_theta_at_phi(60.0, 30.0, 45.0), None),
    # A registered key, reached like a method.
    "key": (lambda d: d._queryStaticIP(), "GET_STATIC_IP"),
}
# Bound names that are not operations of an instrument.
NOT_OPERATIONS = {"deny_when_custom_calibration"}


def pd_line(cmd_id, data=""):
    return '{"CmdId": %d, "Data": [%s]}' % (cmd_id, json.dumps(data))


PD_CALI = {"28GHz": {"lowPower": -30, "lowVolt": 100, "highPower": 0, "highVolt": 400}}

# family -> name -> row, for the operations of one family and the base's
# operations whose lines differ on that family's wire.
FAMILY_OPERATIONS = {
    PD: {
        "_instanceInit": (lambda d: d._instanceInit(False), pd_line(0)),
        "queryFWVer": (lambda d: d.queryFWVer(), pd_line(2)),
        "queryHWVer": (lambda d: d.queryHWVer(), pd_line(1)),
        "querySN": (lambda d: d.querySN(), pd_line(3)),
        "_reboot": (lambda d: d._reboot(), pd_line(0)),
        "_sendCMD": (lambda d: d._sendCMD(pd_line(3), RspType.RSP_STRING), pd_line(3)),
        "_invoke": (lambda d: d._invoke("_qFWVer"), pd_line(2)),
        "checkHWVersion": (lambda d: d.checkHWVersion([VER("1.0")]), pd_line(1)),
        "key": (lambda d: d._querySN(), pd_line(3)),
        "_PD__genCmd": (lambda d: d._PD__genCmd(4, 28), None),
        "getVoltageValue": (lambda d: d.getVoltageValue(28), pd_line(4, 28)),
        "getPowerValue": (lambda d: d.getPowerValue(28), pd_line(5, 28)),
        "_PD__getPDValue": (lambda d: d._PD__getPDValue(5, 28), pd_line(5, 28)),
        "setCaliConfig": (lambda d: d.setCaliConfig(PD_CALI), pd_line(6, PD_CALI)),
        "_PD__recoverInitAndCali": (lambda d: d._PD__recoverInitAndCali(), pd_line(0)),
        "_PD__reCaliConfig": (
            lambda d: (setattr(d, "_PD__cali_cache", PD_CALI), d._PD__reCaliConfig())[1],
            pd_line(6, PD_CALI),
        ),
    },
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
    Jorn: {
        "querySN": (lambda d: d.querySN(UD_SN_TYPE.ALL), ["GET_HOLLIN_SN", "GET_MODULE_SN"]),
        "getLOConfig": (lambda d: d.getLOConfig(), "GET_LO_CONFIG"),
        "setLOConfig": (lambda d: d.setLOConfig(UD_LO_CONFIG.LO_CFG_INTERNAL), "SET_LO_CONFIG 0"),
        "key": (lambda d: d._queryStaticIP(), "GET_STATIC_IP"),
    },
}


def _raises(error, call):
    with pytest.raises(error):
        call()


def _with_tc_chain(d):
    d._chain_ic_map = [1]
    d._constructDefaultTC([1, 2, 3, 4])
    d._TC_config = d._TC_config_defalut
    return d


def _export(d):
    with tempfile.TemporaryDirectory(prefix="orvanta-gil-") as folder:
        return d.exportDevLog(folder)


def _with_chain(d):
    d._chain_ic_map = [1]
    return d


_CHAIN_TREE = {"DISABLE": [[[0, 0, 0, 1]]], "PHASE": [[[0, 8, 16, 24]]], "GAIN": [[[4, 4, 5, 5]]], "COM_STEP": [[10]]}


def _with_tx_mode(d):
    """One chain of one IC, both trees at zero, RF mode TX."""
    d._chain_ic_map = [1]
    zeros = {"DISABLE": [[[0] * 4]], "PHASE": [[[0] * 4]], "GAIN": [[[0] * 4]], "COM_STEP": [[0]]}
    d._dev_config = {"TX": zeros, "RX": zeros}
    d._ui_config = {"TX": zeros, "RX": zeros}
    d._rf_mode = RFMode.TX
    return d


def _with_engine_table(d):
    """_with_tx_mode with the engine's one-IC calibration fixture read and
    requested gains and phases that its data holds (no kit: the device is
    below the kit stage)."""
    from orvanta.VYXUtils import _Utils

    _with_tx_mode(d)
    with tempfile.TemporaryDirectory(prefix="orvanta-gil-") as folder:
        text = (pathlib.Path(__file__).parent / "data" / "calibration" / "engine_SN1_28GHz.csv").read_text()
        pathlib.Path(folder, "SN-T_28GHz.csv").write_text(text.replace("SN,SN1", "SN,SN-T"))
        before = (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir())
        _Utils._initRoot(folder, folder, folder)
        try:
            d._loadCalibrationTable(False)
            assert d._cali_mgt.parse(28).RetCode is RetCode.OK
        finally:
            _Utils._initRoot(*before)
    d._ui_config = {**d._ui_config, "TX": {**d._ui_config["TX"], "GAIN": [[[-6.0, -6.0, -6.5, -7.0]]], "PHASE": [[[0, 0, 5, 5]]]}}
    return d


def _store_call(d, load, name):
    # An unread store may refuse or raise: only the wire matters here.
    getattr(d, load)(False)
    try:
        return getattr(d, name)()
    except (TypeError, LookupError):
        return None


# The Lumo's own operations (its firmware, v1.2.11, is new enough for every
# identity query to be asked). The table-store operations run on a store made
# without reading a table, or, for the beam store, on none: they raise.
FAMILY_OPERATIONS[lumo.Lumo] = {
    "_instanceInit": (lambda d: d._instanceInit(False), "INIT 0"),
    "_getRFLayout": (lambda d: d._getRFLayout(), None),
    "getBoardCount": (lambda d: d.getBoardCount(), None),
    "getChannelCount": (lambda d: d.getChannelCount(True), None),
    "queryMAC": (lambda d: d.queryMAC(), "GET_MAC"),
    "_loadCalibrationTable": (lambda d: d._loadCalibrationTable(False), None),
    "_loadAAKitTable": (lambda d: d._loadAAKitTable(False), None),
    "selectAAKit": (lambda d: d.selectAAKit("K"), None),
    "_constructDefaultAAKit": (lambda d: _raises(AttributeError, d._constructDefaultAAKit), None),
    "_constructDefaultTC": (lambda d: d._constructDefaultTC([1, 2, 3, 4]), None),
    "queryTCEnable": (lambda d: d.queryTCEnable(), "QUERY_TC_SWITCH"),
    "queryTCConfig": (lambda d: d.queryTCConfig(), "QUERY_TC_SWITCH"),
    "_checkTCConfig": (lambda d: d._checkTCConfig(), "QUERY_TC_SWITCH"),
    "_setTCChainConfig": (lambda d: _with_tc_chain(d)._setTCChainConfig(0), "TC_MODULE_CTRL_ 1,0,1,2,3,4"),
    "getTemperatureADC": (lambda d: _with_tc_chain(d).getTemperatureADC(), "MODULE_READBACK:M0"),
    # Without a calibration store the change ends before any table is read.
    "setOperatingFreq": (lambda d: d.setOperatingFreq(28), None),
    "getOperatingFreq": (lambda d: d.getOperatingFreq(), None),
    "setRFMode": (lambda d: d.setRFMode(1), "TDD 2"),
    "getRFMode": (lambda d: d.getRFMode(), None),
    "_getICRFMode": (lambda d: d._getICRFMode(RFMode.TX), None),
    "_convertDictToList": (lambda d: _raises(AttributeError, lambda: d._convertDictToList([1])), None),
    "exportDevLog": (lambda d: _export(d), "DUMP_LOG 127"),
    "_convertBoard": (lambda d: d._convertBoard(1), None),
    "_convertChainICCh": (lambda d: d._convertChainICCh(1, -1), None),
    "_phaseDegShift": (lambda d: d._phaseDegShift(2.5), None),
    # Without a calibration store the checks raise before reading anything.
    "_checkDR": (lambda d: _raises(AttributeError, lambda: d._checkDR(0, -5.0)), None),
    "_checkCommonGain": (lambda d: _raises(AttributeError, lambda: d._checkCommonGain(0, 0, -5.0)), None),
    "_Lumo__checkELEDR": (lambda d: d._Lumo__checkELEDR(3.0, [1.0, 2.0]), None),
    "_setChainConfig": (
        lambda d: _with_chain(d)._setChainConfig(lumo._ICMode.TX, 0, 0, [_CHAIN_TREE]),
        "MODULE_CTRL_ 1,1,0,0,0,0,1,0,8,16,24,4,4,5,5,10",
    ),
    "_setDevConfig": (
        lambda d: _with_tx_mode(d)._setDevConfig(1, 3, lumo._ChField.PHASE, 40),
        "MODULE_CTRL_ 1,1,0,0,0,0,0,0,0,40,0,0,0,0,0,0",
    ),
    "switchChannel": (lambda d: _with_tx_mode(d).switchChannel(2, True), "MODULE_CTRL_ 1,1,0,0,1,0,0" + ",0" * 9),
    "getChannelSwitch": (lambda d: _with_tx_mode(d).getChannelSwitch(RFMode.TX), None),
    "setChannelPhaseStep": (
        lambda d: _with_tx_mode(d).setChannelPhaseStep(2, 32),
        "MODULE_CTRL_ 1,1,0,0,0,0,0,0,32,0,0,0,0,0,0,0",
    ),
    "setChannelGainStep": (
        lambda d: _with_tx_mode(d).setChannelGainStep(3, 14),
        "MODULE_CTRL_ 1,1,0,0,0,0,0,0,0,0,0,0,0,14,0,0",
    ),
    "setComGainStep": (lambda d: _with_tx_mode(d).setComGainStep(14), "MODULE_CTRL_ 1,1,0" + ",0" * 12 + ",14"),
    # Without a kit store the matrix fails as a result; before bring-up the
    # beam check refuses; without a calibration store the load raises.
    "_convertAngleToPhaseMatrix": (lambda d: d._convertAngleToPhaseMatrix(30, 0), None),
    "_checkBeam": (lambda d: d._checkBeam(RFMode.TX, -5, 0, 0, None), None),
    "_loadBeamPatternTable": (lambda d: _raises(AttributeError, d._loadBeamPatternTable), None),
    "getBeamGainList": (lambda d: _with_tx_mode(d).getBeamGainList(), None),
    "getBeamPhaseList": (lambda d: _with_tx_mode(d).getBeamPhaseList(), None),
    "getFastParallelMode": (lambda d: d.getFastParallelMode(), "QUERY_TDBS_SWITCH"),
    # Off already (the first switch reads off): only the query goes out.
    "setFastParallelMode": (lambda d: d.setFastParallelMode(False), "QUERY_TDBS_SWITCH"),
    "setBeamAngle": (lambda d: _with_tx_mode(d).setBeamAngle(-5, 0, 0), None),
    "_syncBeamPatternTable": (
        lambda d: _raises(AttributeError, lambda: d._syncBeamPatternTable(RFMode.TX, 1, 2)), None),
    # The engine and the gain setters on it, with a calibration table; the
    # range check and the setters' common start send nothing.
    "_setDeviceControl": (
        lambda d: _with_engine_table(d)._setDeviceControl(lumo._ICMode.TX),
        "MODULE_CTRL_ 1,1,0,0,0,0,0,3,1,1,2,7,7,6,5,4",
    ),
    "_checkIcChannelGain": (lambda d: _with_engine_table(d)._checkIcChannelGain(RFMode.TX, 0, [-6.0] * 4), None),
    "_Lumo__setChannelParam": (lambda d: _with_tx_mode(d)._Lumo__setChannelParam(3), None),
    "setIcChannelGain": (
        lambda d: _with_engine_table(d).setIcChannelGain(1, [-6.0, -6.0, -6.5, -7.0]),
        "MODULE_CTRL_ 1,1,0,0,0,0,0,3,1,1,2,7,7,6,5,4",
    ),
    "setChannelGainPhase": (
        lambda d: _with_engine_table(d).setChannelGainPhase(4, -7.0, 5),
        "MODULE_CTRL_ 1,1,0,0,0,0,0,3,1,1,2,7,7,6,5,4",
    ),
}
for _attr, _store, _names in lumo.proxy_methods:
    for _name in _names:
        if _attr == "_beam_mgt":
            _args = {"getBeamIdStorage": (), "getBeamPattern": (0, 1), "setBeamPattern": (0, 1, 0)}[_name]
            _row = (lambda d, n=_name, a=_args: _raises(AttributeError, lambda: getattr(d, n)(*a)), None)
        else:
            _load = "_loadCalibrationTable" if _attr == "_cali_mgt" else "_loadAAKitTable"
            _row = (lambda d, n=_name, load=_load: _store_call(d, load, n), None)
        FAMILY_OPERATIONS[lumo.Lumo][_name] = _row

# The Lumo models: the bring-up is the Lumo's; Pellin binds its own
# compensation setter and the queries of switched-off operations.
for _model in (Pellin, Mirel, Sarn):
    FAMILY_OPERATIONS[_model] = {"_instanceInit": FAMILY_OPERATIONS[lumo.Lumo]["_instanceInit"]}
FAMILY_OPERATIONS[Pellin].update({
    "setTCConfig": (lambda d: d.setTCConfig([8, 6, 2, 9]), "TC_MODULE_CTRL_ 1,0,8,6,2,9"),
    "get_disabled_methods": (lambda d: d.get_disabled_methods(), None),
    "is_method_disabled": (lambda d: d.is_method_disabled("setTCConfig"), None),
})

BASE_OPERATIONS = dict(OPERATIONS)
for rows in FAMILY_OPERATIONS.values():
    OPERATIONS.update({name: row for name, row in rows.items() if name not in OPERATIONS})

FAMILIES = [dev.Device, PD, lumo.Lumo, UDConverter, Jorn, Pellin, Mirel, Sarn, Hollin]


def _slow(answer):
    def reply(line):
        time.sleep(ANSWER_PAUSE)
        return answer

    return reply


@pytest.fixture
def sim(tcp_instruments):
    return tcp_instruments(table={k: _slow(v) for k, v in ANSWERS.items()})


@pytest.fixture
def ticker():
    t = Ticker()
    yield t
    t.stop()


def make(cls, sim):
    return cls("SN-T", sim.host, dev.VYXDevType.DEV_LUMO.value, connect(sim, timeout=2))


def pd_rig(detectors):
    """A detector on an opened serial link that answers after ANSWER_PAUSE."""
    model = DetectorModel(sn="SN-T")
    model.calibration.update(PD_CALI)

    def answer(cmd):
        time.sleep(ANSWER_PAUSE)
        return model(cmd)

    sim = detectors(on_cmd=answer)
    conn = _ComPortConn(sim.path)
    assert conn.initConnection()
    sim.restart_on_open(b"ready\r\n")
    model.initialised = True
    device = PD("SN-T", sim.path, dev.VYXDevType.DEV_PD_COMPORT.value, conn)
    return device, lambda: [l.decode().rstrip("\r\n") for l in sim.received]


def lumo_rig(sim):
    """A Lumo on the LAN simulator; its lines from after its construction,
    which asks the firmware version."""
    device = make(lumo.Lumo, sim)
    constructed = len(sim.lines())
    return device, lambda: sim.lines()[constructed:]


def converter_rig(sim):
    """A converter core on the LAN simulator, brought up as its family does;
    its lines from after the bring-up."""
    device = UDConverter("SN-T", sim.host, dev.VYXDevType.DEV_CONVERTER.value, connect(sim, timeout=2))
    device._initDevStruct()
    brought_up = len(sim.lines())
    return device, lambda: sim.lines()[brought_up:]


def constructed_rig(cls, devtype, sim):
    """A converter model on the LAN simulator; its lines from after its
    construction, which runs the bring-up."""
    device = cls("SN-T", sim.host, devtype.value, connect(sim, timeout=2))
    constructed = len(sim.lines())
    return device, lambda: sim.lines()[constructed:]


def model_rig(sim, cls, dev_type):
    """A Lumo model on the LAN simulator, its compensation that of its band
    as after bring-up; its lines from after its construction."""
    device = cls("SN-T", sim.host, dev_type.value, connect(sim, timeout=2))
    device._TC_config = device._TC_config_defalut
    constructed = len(sim.lines())
    return device, lambda: sim.lines()[constructed:]


# family -> maker of (device, lines on the wire so far) from the fixtures.
RIGS = {
    Pellin: lambda fixtures: model_rig(fixtures["sim"], Pellin26A, dev.VYXDevType.DEV_PELLIN_26A),
    Mirel: lambda fixtures: model_rig(fixtures["sim"], Mirel, dev.VYXDevType.DEV_MIREL),
    Sarn: lambda fixtures: model_rig(fixtures["sim"], Sarn, dev.VYXDevType.DEV_SARN),
    PD: lambda fixtures: pd_rig(fixtures["detectors"]),
    lumo.Lumo: lambda fixtures: lumo_rig(fixtures["sim"]),
    UDConverter: lambda fixtures: converter_rig(fixtures["sim"]),
    Jorn: lambda fixtures: constructed_rig(Jorn, dev.VYXDevType.DEV_JORN, fixtures["sim"]),
    Hollin: lambda fixtures: constructed_rig(Hollin, dev.VYXDevType.DEV_UD_00F, fixtures["sim"]),
}


def rows_of(cls):
    """The operations of a family: the base's, and its own."""
    return {**BASE_OPERATIONS, **FAMILY_OPERATIONS.get(cls, {})}


@pytest.mark.parametrize("cls", FAMILIES, ids=lambda c: c.__name__)
def test_every_operation_has_a_row(cls):
    bound = {
        name
        for name, attr in vars(cls).items()
        if callable(attr) and not (name.startswith("__") and name.endswith("__"))
    }
    assert bound - set(OPERATIONS) - NOT_OPERATIONS == set()


@pytest.mark.parametrize(
    "cls, name",
    [(cls, name) for cls in FAMILIES for name in sorted(rows_of(cls))],
    ids=lambda v: getattr(v, "__name__", v),
)
def test_operations_let_other_threads_run(cls, name, sim, ticker, detectors):
    if cls in RIGS:
        device, lines = RIGS[cls]({"detectors": detectors, "sim": sim})
    else:
        device, lines = make(cls, sim), sim.lines
    call, line = rows_of(cls)[name]
    before = ticker.ticks
    ret = call(device)
    during = ticker.ticks - before
    if line is None:
        assert lines() == []
        return
    if ret is not None:  # a hook without a result
        assert ret.RetCode is RetCode.OK, ret.RetMsg
    assert lines() == ([line] if isinstance(line, str) else line)
    # The ticker ran while the caller waited for the answer.
    assert during >= 3


def test_check_hw_version_retries_after_one_silent_reply(tcp_instruments):
    sim = tcp_instruments(table={"GET_HW_VER": b"2.0\r\n"})
    device = dev.Device("SN-T", sim.host, dev.VYXDevType.DEV_LUMO.value, connect(sim, timeout=0.3))
    sim.inject(SILENCE)
    ret = device.checkHWVersion([VER("1.0")])
    assert ret.RetCode is RetCode.OK, ret.RetMsg
    assert sim.lines() == ["GET_HW_VER", "GET_HW_VER"]
