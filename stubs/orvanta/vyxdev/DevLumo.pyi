from collections.abc import Sequence
import enum
import os

import orvanta.VYXPublic
from orvanta.VYXPublic import (
    BeamType as BeamType,
    CellRFMode as CellRFMode,
    POLARIZATION as POL,
    RFMode as RFMode,
    RetCode as RetCode
)
import orvanta.VYXUtils
from orvanta.VYXUtils import (
    RetType as RetType,
    VER as VER,
    _RspType as RspType,
    _Utils as _Utils
)
import orvanta.vyxdev.VYXTableManager
from orvanta.vyxdev.VYXTableManager import (
    AAKitField as AAKitField,
    AAKitTableManager as AAKitTableManager,
    BTBeamField as BTBeamField,
    BTField as BTField,
    BTModeFilter as BTModeFilter,
    BTSetOption as BTSetOption,
    BeamPatternTableManager as BeamPatternTableManager,
    CalibrationTableManager as CalibrationTableManager,
    UDDeltaFreqTableManager as UDDeltaFreqTableManager,
    VYXTableDBError as VYXTableDBError,
    fake_check as fake_check,
    fake_ic_check as fake_ic_check,
    fake_rf_layout as fake_rf_layout
)
import orvanta.vyxdev.device
from orvanta.vyxdev.device import (
    DevInitState as State,
    Device as Device,
    deny_when_custom_calibration as deny_when_custom_calibration
)


vorn_cali: dict = ...

class _ICMode(enum.Enum):
    STANDBY = 0

    TX = 1

    RX = 2

    SLEEP = 3

class TCField(enum.Enum):
    TXC = 0

    TXQ = 1

    RXC = 2

    RXQ = 3

class _ChField(enum.Enum):
    def __str__(self) -> object: ...

    DISABLE = 0

    PHASE = 1

    GAIN = 2

    COM_STEP = 3

class Lumo(orvanta.vyxdev.device.Device):
    """The class for the beamforming series devices."""

    def __init__(self, sn: str, address: str, devtype: int, connection: orvanta.VYXUtils._CoreObject | None, devinterface: orvanta.VYXPublic.DevInterface = orvanta.VYXPublic.DevInterface.LAN, /) -> None: ...

    def __setstate__(self, arg: dict, /) -> None: ...

    @property
    def _cali_mgt(self) -> orvanta.vyxdev.VYXTableManager.CalibrationTableManager | None: ...

    @property
    def _aakit_mgt(self) -> orvanta.vyxdev.VYXTableManager.AAKitTableManager | None: ...

    @property
    def _beam_mgt(self) -> orvanta.vyxdev.VYXTableManager.BeamPatternTableManager | None: ...

    @_beam_mgt.setter
    def _beam_mgt(self, value: orvanta.vyxdev.VYXTableManager.BeamPatternTableManager | None) -> None: ...

    @property
    def _supportDevTypes(self) -> dict: ...

    @_supportDevTypes.setter
    def _supportDevTypes(self, arg: object, /) -> None: ...

    @property
    def _freq(self) -> object: ...

    @_freq.setter
    def _freq(self, arg: int | float, /) -> None: ...

    @property
    def _aakit_name(self) -> str: ...

    @_aakit_name.setter
    def _aakit_name(self, arg: str, /) -> None: ...

    @property
    def _rf_mode(self) -> object: ...

    @_rf_mode.setter
    def _rf_mode(self, value: object | None) -> None: ...

    @property
    def _num_board(self) -> int: ...

    @_num_board.setter
    def _num_board(self, arg: int, /) -> None: ...

    @property
    def _num_ic_per_board(self) -> int: ...

    @_num_ic_per_board.setter
    def _num_ic_per_board(self, arg: int, /) -> None: ...

    @property
    def _num_channel_per_ic(self) -> int: ...

    @_num_channel_per_ic.setter
    def _num_channel_per_ic(self, arg: int, /) -> None: ...

    @property
    def _num_channel_per_row(self) -> int: ...

    @_num_channel_per_row.setter
    def _num_channel_per_row(self, arg: int, /) -> None: ...

    @property
    def _num_polarization(self) -> int: ...

    @_num_polarization.setter
    def _num_polarization(self, arg: int, /) -> None: ...

    @property
    def _beam_storage_limit(self) -> int: ...

    @_beam_storage_limit.setter
    def _beam_storage_limit(self, arg: int, /) -> None: ...

    @property
    def _beam_saving_count(self) -> int: ...

    @_beam_saving_count.setter
    def _beam_saving_count(self, arg: int, /) -> None: ...

    @property
    def _ic_order(self) -> list[int]: ...

    @_ic_order.setter
    def _ic_order(self, arg: Sequence[int], /) -> None: ...

    @property
    def _chain_ic_map(self) -> list[int]: ...

    @_chain_ic_map.setter
    def _chain_ic_map(self, arg: Sequence[int], /) -> None: ...

    @property
    def _TC_config_defalut(self) -> object: ...

    @_TC_config_defalut.setter
    def _TC_config_defalut(self, arg: object, /) -> None: ...

    @property
    def _TC_config(self) -> object: ...

    @_TC_config.setter
    def _TC_config(self, arg: object, /) -> None: ...

    @property
    def _dev_config(self) -> object: ...

    @_dev_config.setter
    def _dev_config(self, arg: object, /) -> None: ...

    @property
    def _ui_config(self) -> object: ...

    @_ui_config.setter
    def _ui_config(self, arg: object, /) -> None: ...

    @property
    def _pre_load_table(self) -> bool: ...

    @_pre_load_table.setter
    def _pre_load_table(self, arg: bool, /) -> None: ...

    @property
    def _load_beam_table(self) -> bool: ...

    @_load_beam_table.setter
    def _load_beam_table(self, arg: bool, /) -> None: ...

    def _getRFLayout(self) -> tuple[int, int, int]: ...

    def getBoardCount(self) -> orvanta.VYXUtils.RetType: ...

    def getChannelCount(self, inBoard: bool = False) -> orvanta.VYXUtils.RetType: ...

    def queryMAC(self) -> orvanta.VYXUtils.RetType: ...

    def _loadCalibrationTable(self, forceLoad: bool = False) -> orvanta.VYXUtils.RetType: ...

    def _loadAAKitTable(self, preLoad: bool = False) -> orvanta.VYXUtils.RetType: ...

    def selectAAKit(self, kitName: str) -> orvanta.VYXUtils.RetType: ...

    def _constructDefaultAAKit(self) -> orvanta.VYXUtils.RetType: ...

    def getFrequencyList(self, force_refresh=False):
        """
        getFrequencyList(self, force_refresh: bool = False) -> orvanta.VYXUtils.RetType
        """

    def checkCaliTableLocation(self):
        """checkCaliTableLocation(self) -> orvanta.VYXUtils.RetType"""

    def queryCaliTableVer(self):
        """queryCaliTableVer(self) -> orvanta.VYXUtils.RetType"""

    def getDR(self, rf_mode=None):
        """getDR(self, rf_mode: object | None = None) -> orvanta.VYXUtils.RetType"""

    def getCOMDR(self):
        """getCOMDR(self) -> orvanta.VYXUtils.RetType"""

    def getELEDR(self):
        """getELEDR(self) -> orvanta.VYXUtils.RetType"""

    def getAAKitList(self, force_refresh=False, callback=None):
        """
        getAAKitList(self, force_refresh: bool = False, callback: object | None = None) -> orvanta.VYXUtils.RetType
        """

    def getAAKitInfo(self, kitName=None, local=False):
        """
        getAAKitInfo(self, kitName: str | None = None, local: bool = False) -> orvanta.VYXUtils.RetType
        """

    def setAAKitInfo(self, kitName, spacing, steeringH, steeringV, offsetTx, offsetRx, custom=1, callback=None, dev_type=None, newKitName=None):
        """
        setAAKitInfo(self, kitName: str, spacing: list, steeringH: list, steeringV: list, offsetTx: object | None, offsetRx: object | None, custom: int = 1, callback: object | None = None, dev_type: int | None = None, newKitName: str | None = None) -> orvanta.VYXUtils.RetType
        """

    def deleteAAKitInfo(self, kitName, callback=None, check=True):
        """
        deleteAAKitInfo(self, kitName: str, callback: object | None = None, check: bool = True) -> orvanta.VYXUtils.RetType
        """

    def saveAAKitFile(self, kitName=None, callback=None, check=True, context=None):
        """
        saveAAKitFile(self, kitName: str | None = None, callback: object | None = None, check: bool = True, context: object | None = None) -> orvanta.VYXUtils.RetType
        """

    def getBeamIdStorage(self):
        """getBeamIdStorage(self) -> orvanta.VYXUtils.RetType"""

    def getBeamPattern(self, mode, beamId):
        """
        getBeamPattern(self, mode: object | None, beamId: int) -> orvanta.VYXUtils.RetType
        """

    def setBeamPattern(self, mode, beamId, beamType, config=None, description=None, save=True):
        """
        setBeamPattern(self, mode: object | None, beamId: int, beamType: object | None, config: object | None = None, description: object | None = None, save: bool = True) -> orvanta.VYXUtils.RetType
        """

    def _constructDefaultTC(self, per_IC_config: object) -> None: ...

    def queryTCEnable(self) -> orvanta.VYXUtils.RetType: ...

    def queryTCConfig(self) -> orvanta.VYXUtils.RetType: ...

    def _checkTCConfig(self) -> orvanta.VYXUtils.RetType: ...

    def _setTCChainConfig(self, chain_idx: int | float) -> orvanta.VYXUtils.RetType: ...

    def getTemperatureADC(self) -> orvanta.VYXUtils.RetType: ...

    def setOperatingFreq(self, freq: int | float) -> orvanta.VYXUtils.RetType: ...

    def getOperatingFreq(self) -> orvanta.VYXUtils.RetType: ...

    def setRFMode(self, mode: object, slots: list | None = None) -> orvanta.VYXUtils.RetType: ...

    def getRFMode(self) -> orvanta.VYXUtils.RetType: ...

    def _getICRFMode(self, mode: object | None = None) -> _ICMode: ...

    def _convertDictToList(self, slots: object | None) -> object: ...

    def exportDevLog(self, export_folder: str | os.PathLike[str] = '.') -> orvanta.VYXUtils.RetType: ...

    def _setDeviceControl(self, mode: object, beamID: int | float = 0, refConfigList: object | None = None) -> orvanta.VYXUtils.RetType: ...

    def _checkIcChannelGain(self, mode: object, board_idx: int, gain: object, user_com_gain: object | None = None, polar: object | None = None) -> orvanta.VYXUtils.RetType: ...

    def _Lumo__setChannelParam(self, polar: object) -> orvanta.VYXUtils.RetType: ...

    def setIcChannelGain(self, board: int | float, ch_gain: object, common_gain: object | None = None, polar: object = 3, applySetting: bool = True) -> orvanta.VYXUtils.RetType: ...

    def setChannelGainPhase(self, channel: int | float, gain_db: object, phase_deg: object, polar: object = 3, board: int | float = -1, applySetting: bool = True) -> orvanta.VYXUtils.RetType: ...

    def _convertBoard(self, board: int | float) -> tuple[int, int]: ...

    def _convertChainICCh(self, channel: int | float, board: int | float) -> tuple[int, int, int]: ...

    def _phaseDegShift(self, deg: object, step: int | float = 5, divide: bool = True) -> object: ...

    def _checkDR(self, mode: object, gain: float, polar: orvanta.VYXPublic.POLARIZATION | int | None = None) -> orvanta.VYXUtils.RetType: ...

    def _checkCommonGain(self, mode: object, board_idx: int | float, user_com_gain: float, polar: orvanta.VYXPublic.POLARIZATION | int | None = None) -> orvanta.VYXUtils.RetType: ...

    def _Lumo__checkELEDR(self, ele_limit: float, gain: object, com_gain: object | None = None) -> orvanta.VYXUtils.RetType: ...

    def _setChainConfig(self, mode: object, chain_idx: int | float, beamId: int | float = 0, config_list: object = []) -> orvanta.VYXUtils.RetType: ...

    def _setDevConfig(self, board: int | float, channel: int | float, field: object, value: object | None) -> orvanta.VYXUtils.RetType: ...

    def switchChannel(self, channel: int | float, disable: bool, board: int | float = -1) -> orvanta.VYXUtils.RetType: ...

    def getChannelSwitch(self, mode: object, polar: object | None = None, chain: int | float = 1) -> orvanta.VYXUtils.RetType: ...

    def setChannelPhaseStep(self, channel: int | float, phase_step: int | float, board: int | float = -1) -> orvanta.VYXUtils.RetType: ...

    def setChannelGainStep(self, channel: int | float, gain_step: int | float, board: int | float = -1) -> orvanta.VYXUtils.RetType: ...

    def setComGainStep(self, gain_step: int | float, board: int | float = -1) -> orvanta.VYXUtils.RetType: ...

    def _convertAngleToPhaseMatrix(self, theta: object | None, phi: object | None) -> orvanta.VYXUtils.RetType: ...

    def _checkBeam(self, mode: object | None, gain_db: object | None, theta: object | None, phi: object | None, polar: orvanta.VYXPublic.POLARIZATION | int | None) -> orvanta.VYXUtils.RetType: ...

    def _loadBeamPatternTable(self, syncToDev: bool = False, forceLoad: bool = False) -> orvanta.VYXUtils.RetType: ...

    def getBeamGainList(self, polar: object | None = 3) -> orvanta.VYXUtils.RetType: ...

    def getBeamPhaseList(self, polar: object | None = 3) -> orvanta.VYXUtils.RetType: ...

    def _syncBeamPatternTable(self, mode: orvanta.VYXPublic.RFMode | int, beamId: int | float, step: int | float) -> orvanta.VYXUtils.RetType: ...

    def setBeamAngle(self, gain_db: object | None, theta: object | None, phi: object | None, polar: object | None = 3, mode: object | None = None) -> orvanta.VYXUtils.RetType: ...

    def getFastParallelMode(self) -> orvanta.VYXUtils.RetType: ...

    def setFastParallelMode(self, toEnable: bool) -> orvanta.VYXUtils.RetType: ...

proxy_methods: list = ...
