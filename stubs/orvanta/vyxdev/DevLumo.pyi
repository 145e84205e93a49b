"""
The Lumo beamformers: bring-up, calibration and antenna-kit tables, operating frequency, RF mode, channel gains and phases, beam steering by angle and the beam table.
"""

from collections.abc import Callable, Sequence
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
    """The fields of a temperature-compensation entry: TXC, TXQ, RXC, RXQ."""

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
    """
    A Lumo beamformer, reached through the service by its serial number; the base of the Sarn, Mirel and Pellin models.
    """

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

    def getBoardCount(self) -> orvanta.VYXUtils.RetType:
        """The number of boards: RetData is an int."""

    def getChannelCount(self, inBoard: bool = False) -> orvanta.VYXUtils.RetType:
        """
        The number of channels of the device, or of one board when inBoard: RetData is an int.
        """

    def queryMAC(self) -> orvanta.VYXUtils.RetType:
        """The device's MAC address: RetData is its text, or "unknown"."""

    def _loadCalibrationTable(self, forceLoad: bool = False) -> orvanta.VYXUtils.RetType: ...

    def _loadAAKitTable(self, preLoad: bool = False) -> orvanta.VYXUtils.RetType: ...

    def selectAAKit(self, kitName: str) -> orvanta.VYXUtils.RetType:
        """
        Selects the antenna kit the beams are computed with: one that getAAKitList names (list the kits once first on a fresh store).
        """

    def _constructDefaultAAKit(self) -> orvanta.VYXUtils.RetType: ...

    def getFrequencyList(self, force_refresh: bool = False) -> orvanta.VYXUtils.RetType:
        """
        The frequencies with a calibration table (searched again when force_refresh): RetData is a list in GHz.
        """

    def checkCaliTableLocation(self) -> orvanta.VYXUtils.RetType:
        """
        Searches the table files again: RetData is whether a table of this serial number exists.
        """

    def queryCaliTableVer(self) -> orvanta.VYXUtils.RetType:
        """The loaded calibration table's version: RetData is its text."""

    def getDR(self, rf_mode: orvanta.VYXPublic.RFMode | orvanta.VYXPublic.CellRFMode | int | None = None) -> orvanta.VYXUtils.RetType:
        """
        The calibrated gain range in dB, nested as the table holds it. Without rf_mode RetData maps "TX" and "RX" to [min, max], or on a dual-polarisation device to a map of "HORIZON" and "VERTICAL" to [min, max]; with rf_mode (an int read as CellRFMode on a dual-polarisation device, else as RFMode) it is that mode's entry alone. CellRFMode.STANDBY answers OK with "DR not support for STANDBY mode" and no data.
        """

    def getCOMDR(self) -> orvanta.VYXUtils.RetType:
        """
        The common-gain ranges: RetData is the per-RF-mode, per-board list of ranges in dB.
        """

    def getELEDR(self) -> orvanta.VYXUtils.RetType:
        """
        The element-gain ranges: RetData is the per-RF-mode, per-board list of ranges in dB.
        """

    def getAAKitList(self, force_refresh: bool = False, callback: Callable[..., object] | None = None) -> orvanta.VYXUtils.RetType:
        """
        The kits known (read from the files again when force_refresh): RetData is a list of kit names. List them once before selectAAKit on a fresh store.
        """

    def getAAKitInfo(self, kitName: str | None = None, local: bool = False) -> orvanta.VYXUtils.RetType:
        """
        One kit's record, the selected kit's, or (local, or no kit selected) the whole table: RetData maps field names to values.
        """

    def setAAKitInfo(self, kitName: str, spacing: list[float], steeringH: list[float], steeringV: list[float], offsetTx: list[float] | dict[str, list[float]] | None, offsetRx: list[float] | dict[str, list[float]] | None, custom: int = 1, callback: Callable[..., object] | None = None, dev_type: int | None = None, newKitName: str | None = None) -> orvanta.VYXUtils.RetType:
        """
        Creates or updates a kit after checking its fields: element spacing, steering limits (degrees), per-channel phase offsets; ERROR_BF_AAKIT when a field is refused.
        """

    def deleteAAKitInfo(self, kitName: str, callback: Callable[..., object] | None = None, check: bool = True) -> orvanta.VYXUtils.RetType:
        """
        Deletes a custom kit and its file; an official kit is refused with ERROR_BF_AAKIT.
        """

    def saveAAKitFile(self, kitName: str | None = None, callback: Callable[..., object] | None = None, check: bool = True, context: object | None = None) -> orvanta.VYXUtils.RetType:
        """Writes a kit's file (the selected kit's when no name is given)."""

    def getBeamIdStorage(self) -> orvanta.VYXUtils.RetType:
        """The number of beam IDs of the table: RetData is an int."""

    def getBeamPattern(self, mode: orvanta.VYXPublic.RFMode | int, beamId: int) -> orvanta.VYXUtils.RetType:
        """
        One beam (IDs from 1) of an RF mode: RetData is its entry; ERROR_BF_BEAM for an ID out of range.
        """

    def setBeamPattern(self, mode: orvanta.VYXPublic.RFMode | int, beamId: int, beamType: orvanta.VYXPublic.BeamType | int, config: dict[str, object] | None = None, description: str | None = None, save: bool = True) -> orvanta.VYXUtils.RetType:
        """
        Checks and sets one beam (an angle BEAM or per-CHANNEL settings) and saves the table unless save is false; ERROR_BF_BEAM when refused.
        """

    def _constructDefaultTC(self, per_IC_config: object) -> None: ...

    def queryTCEnable(self) -> orvanta.VYXUtils.RetType:
        """Whether temperature compensation is on: RetData is 1 (on) or 0 (off)."""

    def queryTCConfig(self) -> orvanta.VYXUtils.RetType:
        """
        The temperature-compensation settings: RetData is the per-chain, per-IC configuration.
        """

    def _checkTCConfig(self) -> orvanta.VYXUtils.RetType: ...

    def _setTCChainConfig(self, chain_idx: int | float) -> orvanta.VYXUtils.RetType: ...

    def getTemperatureADC(self) -> orvanta.VYXUtils.RetType:
        """
        The ICs' temperature sensors, raw: RetData is a flat list of ADC values (ints), one per IC, chain by chain.
        """

    def setOperatingFreq(self, freq: int | float) -> orvanta.VYXUtils.RetType:
        """
        Sets the operating frequency in GHz (one the calibration table holds) and applies its calibration.
        """

    def getOperatingFreq(self) -> orvanta.VYXUtils.RetType:
        """
        The operating frequency: RetData is the frequency in GHz as it was set.
        """

    def setRFMode(self, mode: orvanta.VYXPublic.RFMode | orvanta.VYXPublic.CellRFMode | int, slots: list | None = None) -> orvanta.VYXUtils.RetType:
        """
        Switches the device to transmit or receive (an RFMode member or its number).
        """

    def getRFMode(self) -> orvanta.VYXUtils.RetType:
        """
        The RF mode set last: RetData is the RFMode (CellRFMode) member; ERROR_BF_RFMODE before any was set.
        """

    def _getICRFMode(self, mode: object | None = None) -> _ICMode: ...

    def _convertDictToList(self, slots: object | None) -> object: ...

    def exportDevLog(self, export_folder: str | os.PathLike[str] = '.') -> orvanta.VYXUtils.RetType:
        """
        Writes the device's log into export_folder; ERROR_EXPORT_LOG when that fails.
        """

    def _setDeviceControl(self, mode: object, beamID: int | float = 0, refConfigList: object | None = None) -> orvanta.VYXUtils.RetType: ...

    def _checkIcChannelGain(self, mode: object, board_idx: int, gain: object, user_com_gain: object | None = None, polar: object | None = None) -> orvanta.VYXUtils.RetType: ...

    def _Lumo__setChannelParam(self, polar: object) -> orvanta.VYXUtils.RetType: ...

    def setIcChannelGain(self, board: int, ch_gain: Sequence[float], common_gain: float | None = None, polar: orvanta.VYXPublic.POLARIZATION | int = orvanta.VYXPublic.POLARIZATION.DUAL, applySetting: bool = True) -> orvanta.VYXUtils.RetType:
        """
        Sets the gains (dB) of every channel of one board's IC, with its common gain (dB) or one the calibration finds; applied at once unless applySetting is false.
        """

    def setChannelGainPhase(self, channel: int, gain_db: float | list[float], phase_deg: float | list[float], polar: orvanta.VYXPublic.POLARIZATION | int = orvanta.VYXPublic.POLARIZATION.DUAL, board: int = -1, applySetting: bool = True) -> orvanta.VYXUtils.RetType:
        """
        Sets one channel's gain (dB) and phase (degrees), or with channel 0 every channel's from the lists given; board -1 is every board.
        """

    def _convertBoard(self, board: int | float) -> tuple[int, int]: ...

    def _convertChainICCh(self, channel: int | float, board: int | float) -> tuple[int, int, int]: ...

    def _phaseDegShift(self, deg: object, step: int | float = 5, divide: bool = True) -> object: ...

    def _checkDR(self, mode: object, gain: float, polar: orvanta.VYXPublic.POLARIZATION | int | None = None) -> orvanta.VYXUtils.RetType: ...

    def _checkCommonGain(self, mode: object, board_idx: int | float, user_com_gain: float, polar: orvanta.VYXPublic.POLARIZATION | int | None = None) -> orvanta.VYXUtils.RetType: ...

    def _Lumo__checkELEDR(self, ele_limit: float, gain: object, com_gain: object | None = None) -> orvanta.VYXUtils.RetType: ...

    def _setChainConfig(self, mode: object, chain_idx: int | float, beamId: int | float = 0, config_list: object = []) -> orvanta.VYXUtils.RetType: ...

    def _setDevConfig(self, board: int | float, channel: int | float, field: object, value: object | None) -> orvanta.VYXUtils.RetType: ...

    def switchChannel(self, channel: int | float, disable: bool, board: int | float = -1) -> orvanta.VYXUtils.RetType:
        """
        Switches one channel (1-based) off (disable true) or on in the current RF mode; channel 0 is every channel.
        """

    def getChannelSwitch(self, mode: orvanta.VYXPublic.RFMode | orvanta.VYXPublic.CellRFMode | int, polar: orvanta.VYXPublic.POLARIZATION | int | None = None, chain: int = 1) -> orvanta.VYXUtils.RetType:
        """
        Which channels of one chain (1-based) are off in a mode: RetData is a list per IC of 0 (on) or 1 (off) per channel. Without polar (one polarisation) mode is an RFMode or its number; with polar (HORIZON or VERTICAL, on a dual-polarisation device, which needs it) a CellRFMode or its number.
        """

    def setChannelPhaseStep(self, channel: int | float, phase_step: int | float, board: int | float = -1) -> orvanta.VYXUtils.RetType:
        """
        Writes one channel's phase register step directly (no calibration) in the current RF mode.
        """

    def setChannelGainStep(self, channel: int | float, gain_step: int | float, board: int | float = -1) -> orvanta.VYXUtils.RetType:
        """
        Writes one channel's gain register step directly (no calibration) in the current RF mode.
        """

    def setComGainStep(self, gain_step: int | float, board: int | float = -1) -> orvanta.VYXUtils.RetType:
        """
        Writes an IC's common gain register step directly in the current RF mode.
        """

    def _convertAngleToPhaseMatrix(self, theta: object | None, phi: object | None) -> orvanta.VYXUtils.RetType: ...

    def _checkBeam(self, mode: object | None, gain_db: object | None, theta: object | None, phi: object | None, polar: orvanta.VYXPublic.POLARIZATION | int | None) -> orvanta.VYXUtils.RetType: ...

    def _loadBeamPatternTable(self, syncToDev: bool = False, forceLoad: bool = False) -> orvanta.VYXUtils.RetType: ...

    def getBeamGainList(self, polar: orvanta.VYXPublic.POLARIZATION | int = orvanta.VYXPublic.POLARIZATION.DUAL) -> orvanta.VYXUtils.RetType:
        """
        The gains requested last in the current RF mode: RetData is the element gains in dB.
        """

    def getBeamPhaseList(self, polar: orvanta.VYXPublic.POLARIZATION | int = orvanta.VYXPublic.POLARIZATION.DUAL) -> orvanta.VYXUtils.RetType:
        """
        The phases requested last in the current RF mode: RetData is the element phases in degrees.
        """

    def _syncBeamPatternTable(self, mode: orvanta.VYXPublic.RFMode | int, beamId: int | float, step: int | float) -> orvanta.VYXUtils.RetType: ...

    def setBeamAngle(self, gain_db: float, theta: float, phi: float, polar: orvanta.VYXPublic.POLARIZATION | int = orvanta.VYXPublic.POLARIZATION.DUAL, mode: orvanta.VYXPublic.RFMode | orvanta.VYXPublic.CellRFMode | int | None = None) -> orvanta.VYXUtils.RetType:
        """
        Steers the beam to theta and phi (degrees) with every element at gain_db (dB), in the given RF mode or the current one; ERROR_BF_BEAM beyond the antenna kit's steering range.
        """

    def getFastParallelMode(self) -> orvanta.VYXUtils.RetType:
        """
        Whether the fast parallel (external beam switching) mode is on: RetData is a bool.
        """

    def setFastParallelMode(self, toEnable: bool) -> orvanta.VYXUtils.RetType:
        """Switches the fast parallel (external beam switching) mode on or off."""

proxy_methods: list = ...
