"""
The table stores of the beamformers: calibration, antenna kits, beam patterns, and the up/down converters' delta frequency; in web mode they read the table database.
"""

from collections.abc import Callable, Sequence
import enum
import os
from typing import TextIO

import orvanta.VYXPublic
from orvanta.VYXPublic import (
    BeamType as BeamType,
    CellRFMode as CellRFMode,
    POLARIZATION as POL,
    RFMode as RFMode,
    RetCode as RetCode
)
import orvanta.VYXUtils
from orvanta.VYXUtils import RetType as RetType, _Utils as _Utils


class BTModeFilter(enum.Flag):
    """Which RF modes a beam-table batch covers, as flags: TX, RX, ALL."""

    _boundary_: enum.FlagBoundary = enum.FlagBoundary.STRICT

    _flag_mask_: int = 3

    _singles_mask_: int = 3

    _all_bits_: int = 7

    _inverted_: None = None

    TX = 1

    RX = 2

    ALL = 3

class BTSetOption(enum.Flag):
    """
    What a beam-table batch write does, as flags: VALIDATE, GET, SAVE, REPLACE_ALL.
    """

    _boundary_: enum.FlagBoundary = enum.FlagBoundary.STRICT

    _flag_mask_: int = 15

    _singles_mask_: int = 15

    _all_bits_: int = 31

    _inverted_: None = None

    VALIDATE = 1

    GET = 2

    SAVE = 4

    REPLACE_ALL = 8

    UI_IMPORT = 1

    UI_EXPORT = 3

    UI_SAVE_UPSERT = 5

    UI_SAVE_REPLACE = 13

class BTField(enum.Enum):
    """
    The top-level keys of a beam table file, by member name; _version is the format version.
    """

    _version = '2.0.0'
    """
    The top-level keys of a beam table file, by member name; _version is the format version.
    """

    VERSION = 0
    """
    The top-level keys of a beam table file, by member name; _version is the format version.
    """

    SN = 1
    """
    The top-level keys of a beam table file, by member name; _version is the format version.
    """

    DEV_TYPE = 2
    """
    The top-level keys of a beam table file, by member name; _version is the format version.
    """

    FREQ = 3
    """
    The top-level keys of a beam table file, by member name; _version is the format version.
    """

    AAKIT_NAME = 4
    """
    The top-level keys of a beam table file, by member name; _version is the format version.
    """

    TX = 5
    """
    The top-level keys of a beam table file, by member name; _version is the format version.
    """

    RX = 6
    """
    The top-level keys of a beam table file, by member name; _version is the format version.
    """

class BTBeamField(enum.Enum):
    """The keys of one beam entry of a beam table, by member name."""

    beam_description = 0

    beam_type = 1

    beam_config = 2

    db = 3

    theta = 4

    phi = 5

    channel_config = 6

    board_ = 7

    common_db = 8

    channel_ = 9

    sw = 10

    deg = 11

class AAKitField(enum.Enum):
    """
    The fields of an antenna-kit record, by member name, in a kit file's row order.
    """

    AAKIT_NAME = 0

    DEV_TYPE = 1

    TYPE = 2

    SPACING = 3

    STEERING_H = 4

    STEERING_V = 5

    OFFSET_TX = 6

    OFFSET_RX = 7

def fake_rf_layout() -> tuple:
    """A stand-in RF layout for stores made without a device: (4, 1, 4)."""

def fake_check(a, b, c, d) -> orvanta.VYXUtils.RetType:
    """A stand-in beam check that accepts: RetData is (b, c, d)."""

def fake_ic_check(a, b, c) -> orvanta.VYXUtils.RetType:
    """A stand-in IC gain check that accepts: RetData is c."""

class VYXTableDBError(Exception):
    """A table-database request failed; `ret` holds the result to return."""

    def __init__(self, code: orvanta.VYXPublic.RetCode, msg: object) -> None: ...

class _VYXTableDB:
    def __init__(self, table_name: object, temp: dict) -> None: ...

    def query(self, key: object = '', category: str = 'GENERAL', applySetting: bool = True) -> orvanta.VYXUtils.RetType: ...

    def getTableList(self, name: str) -> orvanta.VYXUtils.RetType: ...

    def setFreq(self, freq: object | None) -> orvanta.VYXUtils.RetType: ...

    def setAAKitName(self, name: object | None) -> orvanta.VYXUtils.RetType: ...

    def cleanQueryCache(self) -> None: ...

vorn_cali: dict = ...

class CalibrationTableManager:
    """
    The calibration tables of one beamformer: per-frequency gain and phase steps and gain ranges.
    """

    def __init__(self, sn: object, freq: object, rf_layout: object, support_polar: bool = False, is_web_mode: bool = False, fetchCsvFromFile: bool = True) -> None: ...

    def _searchCaliFile(self, extension: str = '.csv') -> object: ...

    def parse(self, freq: float, fileObject: TextIO | None = None, exportToJson: bool = False) -> orvanta.VYXUtils.RetType:
        """
        Loads the calibration table of freq (GHz) from its file, or from the open text file given.
        """

    def parseRawJson(self) -> orvanta.VYXUtils.RetType:
        """Loads the JSON table of this serial number at the current frequency."""

    def checkCaliTableLocation(self) -> orvanta.VYXUtils.RetType:
        """
        Searches the table files again: RetData is whether a table of this serial number exists.
        """

    def getFrequencyList(self, force_refresh: bool = False) -> orvanta.VYXUtils.RetType:
        """
        The frequencies with a calibration table (searched again when force_refresh): RetData is a list in GHz.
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

    def _getBoardCOMDR(self, mode: object, board_idx: int) -> object: ...

    def _getBoardELEDR(self, mode: object, board_idx: int) -> object: ...

    def _searchComStepDR(self, board: int, rf_mode_str: str, min: float, max: float) -> object: ...

    def _getComData(self, rf_mode_str: str, board: int, chip: int, channel: object, gain: object, phase: object, com_list: object) -> object: ...

    def _getBoardsOffset(self, boards: Sequence[int], rf_mode_str: str = 'TX', chip: int = 1) -> object: ...

    def _getTC(self) -> object: ...

    @property
    def sn(self) -> str: ...

    @property
    def _freq_list(self) -> object: ...

    @property
    def _CaliTable(self) -> object: ...

    @property
    def _num_board(self) -> int: ...

    @property
    def _num_ic_per_board(self) -> int: ...

    @property
    def _num_channel_per_ic(self) -> int: ...

    @property
    def _cali_table_ver_limit(self) -> str: ...

    @property
    def _CalibrationTableManager__freq(self) -> float: ...

    @property
    def _CalibrationTableManager__support_polar(self) -> bool: ...

    @property
    def _CalibrationTableManager__web_mode(self) -> bool: ...

    @property
    def defaultDir(self) -> str: ...

    @property
    def path_cali(self) -> str: ...

class AAKitTableManager:
    """
    The antenna kits a beamformer may use (spacing, steering limits, phase offsets), by kit name.
    """

    def __init__(self, devtype: int, total_ch: int, path: str | os.PathLike[str] = 'files/', num_polar: int = 1, support_dev: Sequence[int] = [], is_web_mode: bool = False) -> None: ...

    def _getAAKitTablePath(self) -> list[str]: ...

    def parse(self) -> orvanta.VYXUtils.RetType:
        """Reads the kit files of the files folder."""

    def _selectAAKit(self, kitName: str) -> orvanta.VYXUtils.RetType: ...

    def getAAKitList(self, force_refresh: bool = False, callback: Callable[..., object] | None = None) -> orvanta.VYXUtils.RetType:
        """
        The kits known (read from the files again when force_refresh): RetData is a list of kit names. List them once before selectAAKit on a fresh store.
        """

    def getAAKitInfo(self, kitName: str | None = None, local: bool = False) -> orvanta.VYXUtils.RetType:
        """
        One kit's record, the selected kit's, or (local, or no kit selected) the whole table: RetData maps field names to values.
        """

    def _AAKitTableManager__checkAAKitField(self, field_name: str, field: object | None) -> bool: ...

    def setAAKitInfo(self, kitName: str, spacing: list[float], steeringH: list[float], steeringV: list[float], offsetTx: list[float] | dict[str, list[float]] | None, offsetRx: list[float] | dict[str, list[float]] | None, custom: int = 1, callback: Callable[..., object] | None = None, dev_type: int | None = None, newKitName: str | None = None) -> orvanta.VYXUtils.RetType:
        """
        Creates or updates a kit after checking its fields: element spacing, steering limits (degrees), per-channel phase offsets; ERROR_BF_AAKIT when a field is refused.
        """

    def _AAKitTableManager__renameAAKit(self, oldName: str, newName: str, callback: object | None = None) -> orvanta.VYXUtils.RetType: ...

    def deleteAAKitInfo(self, kitName: str, callback: Callable[..., object] | None = None, check: bool = True) -> orvanta.VYXUtils.RetType:
        """
        Deletes a custom kit and its file; an official kit is refused with ERROR_BF_AAKIT.
        """

    def saveAAKitFile(self, kitName: str | None = None, callback: Callable[..., object] | None = None, check: bool = True, context: object | None = None) -> orvanta.VYXUtils.RetType:
        """Writes a kit's file (the selected kit's when no name is given)."""

    @staticmethod
    def _AAKitTableManager__checkAAKitTimeFormat(time_str: str) -> bool: ...

    def computeAAKitFullName(self, kitName: str) -> str:
        """
        The kit's name with the present time stamp appended, as kit files are named.
        """

    @property
    def _aakit_name(self) -> str: ...

    @property
    def _AAKitTable(self) -> object: ...

    @property
    def _num_polarization(self) -> int: ...

    @property
    def _AAKitTableManager__fieldlimit(self) -> object: ...

    @property
    def _AAKitTableManager__defaultDir(self) -> str | None: ...

class UDDeltaFreqTableManager:
    """The delta-frequency table of one up/down converter, by serial number."""

    def __init__(self, sn: str) -> None: ...

    def parse(self) -> orvanta.VYXUtils.RetType:
        """Reads the converter's delta-frequency file; RetData is None."""

    def getUDDeltaFreq(self) -> orvanta.VYXUtils.RetType:
        """
        The delta frequency the last successful parse found (0 when none did): RetData is an int.
        """

class BeamPatternTableManager:
    """
    The beam table of one beamformer: numbered beams per RF mode, saved to its table file.
    """

    def __init__(self, sn: object, devtype: int, num_beam: int, rf_layout: object, check_funcs: object | None, is_web_mode: bool = False) -> None: ...

    def _updateFreq(self, freq: object | None, DR: object | None, comDR: object | None, eleDR: object | None) -> None: ...

    def _updateAAKit(self, kitName: str) -> None: ...

    def _load(self, freq: object | None, aakit: str = '', callback: object | None = None) -> orvanta.VYXUtils.RetType: ...

    def _BeamPatternTableManager__generateDefaultBeamTableFile(self) -> orvanta.VYXUtils.RetType: ...

    def _BeamPatternTableManager__generateDefaultBeam(self, beam: dict, beam_type: object, mode: object) -> None: ...

    def _saveToBeamTableFile(self, callback: object | None = None, new_table: object | None = None) -> orvanta.VYXUtils.RetType: ...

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

    def _BeamPatternTableManager__validateChannelConfig(self, config: object | None, mode: object) -> orvanta.VYXUtils.RetType: ...

    def _getBatchBeamPattern(self, mode_filter: object = BTModeFilter.ALL, callback: object | None = None) -> orvanta.VYXUtils.RetType: ...

    def _setBatchBeamPattern(self, batch_config: object | None, option: object, callback: object | None) -> orvanta.VYXUtils.RetType: ...

    @property
    def _BeamTable(self) -> object: ...

    @property
    def _BeamPatternTableManager__path(self) -> str: ...

    @property
    def _BeamPatternTableManager__freq(self) -> object: ...

    @property
    def _BeamPatternTableManager__aakit(self) -> str: ...

    @property
    def _BeamPatternTableManager__DR(self) -> object: ...

    @property
    def _BeamPatternTableManager__COMDR(self) -> object: ...

    @property
    def _BeamPatternTableManager__ELEDR(self) -> object: ...

    @property
    def _BeamPatternTableManager__defaultDir(self) -> str: ...

    @property
    def _BeamPatternTableManager__sn(self) -> str: ...

    @property
    def _BeamPatternTableManager__devtype(self) -> int: ...

    @property
    def _BeamPatternTableManager__num_beam(self) -> int: ...

    @property
    def _BeamPatternTableManager__web_mode(self) -> bool: ...

    @property
    def _BeamPatternTableManager__num_board(self) -> int: ...

    @property
    def _BeamPatternTableManager__num_ic_per_board(self) -> int: ...

    @property
    def _BeamPatternTableManager__num_channel_per_ic(self) -> int: ...

    @property
    def _BeamPatternTableManager__totalCH(self) -> int: ...

    @property
    def _BeamPatternTableManager__func_beam_checking(self) -> object: ...

    @property
    def _BeamPatternTableManager__func_ic_gain_checking(self) -> object: ...
