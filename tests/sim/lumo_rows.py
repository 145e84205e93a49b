"""The Lumo's and its models' rows of the GIL test (see sim.gil), on
the LAN simulator answering as a Lumo."""

import pathlib
import tempfile

import pytest

import orvanta.vyxdev.DevLumo as lumo
import orvanta.vyxdev.device as dev
from orvanta.VYXPublic import RetCode, RFMode
from orvanta.vyxdev.DevMirel import Mirel
from orvanta.vyxdev.DevPellin import Pellin, Pellin26A
from orvanta.vyxdev.DevSarn import Sarn
from sim.gil import GilRows, lan_device, lines_from_now

CALIBRATION = pathlib.Path(__file__).parent.parent / "data" / "calibration"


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
        text = (CALIBRATION / "engine_SN1_28GHz.csv").read_text()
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
LUMO = {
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
        LUMO[_name] = _row

# The models: the bring-up is the Lumo's; Pellin binds its own compensation
# setter and the queries of switched-off operations.
MODELS = {model: {"_instanceInit": LUMO["_instanceInit"]} for model in (Pellin, Mirel, Sarn)}
MODELS[Pellin].update({
    "setTCConfig": (lambda d: d.setTCConfig([8, 6, 2, 9]), "TC_MODULE_CTRL_ 1,0,8,6,2,9"),
    "get_disabled_methods": (lambda d: d.get_disabled_methods(), None),
    "is_method_disabled": (lambda d: d.is_method_disabled("setTCConfig"), None),
})


def lumo_rig(sim):
    """A Lumo on the LAN simulator; its lines from after its construction,
    which asks the firmware version."""
    return lines_from_now(lan_device(lumo.Lumo, sim), sim)


def model_rig(sim, cls, dev_type):
    """A Lumo model on the LAN simulator, its compensation that of its band
    as after bring-up; its lines from after its construction."""
    device = lan_device(cls, sim, dev_type)
    device._TC_config = device._TC_config_defalut
    return lines_from_now(device, sim)


GIL_ROWS = GilRows(
    answers={
        "INIT 0": b"\x00",
        "QUERY_TC_SWITCH": b"\x00",
        "QUERY_TC_PARAMS": b"1,2,3,4\r\n",
        "TC_MODULE_CTRL_ ": b"\x00",
        "TDD ": b"\x00",
        "MODULE_READBACK:M0": b"812,3,4,5,6\r\n",
        "DUMP_LOG": b"boot ok\r\n",
        "MODULE_CTRL_ ": b"\x00",
        "QUERY_TDBS_SWITCH": b"\x00",
    },
    operations={lumo.Lumo: LUMO, **MODELS},
    rigs={
        lumo.Lumo: lambda fixtures: lumo_rig(fixtures["sim"]),
        Pellin: lambda fixtures: model_rig(fixtures["sim"], Pellin26A, dev.VYXDevType.DEV_PELLIN_26A),
        Mirel: lambda fixtures: model_rig(fixtures["sim"], Mirel, dev.VYXDevType.DEV_MIREL),
        Sarn: lambda fixtures: model_rig(fixtures["sim"], Sarn, dev.VYXDevType.DEV_SARN),
    },
)
