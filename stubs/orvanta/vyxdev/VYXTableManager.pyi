from collections.abc import Sequence
import enum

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
    _boundary_: enum.FlagBoundary = enum.FlagBoundary.STRICT

    _flag_mask_: int = 3

    _singles_mask_: int = 3

    _all_bits_: int = 7

    _inverted_: None = None

    TX = 1

    RX = 2

    ALL = 3

class BTSetOption(enum.Flag):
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
    _version = '2.0.0'

    VERSION = 0

    SN = 1

    DEV_TYPE = 2

    FREQ = 3

    AAKIT_NAME = 4

    TX = 5

    RX = 6

class BTBeamField(enum.Enum):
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
    AAKIT_NAME = 0

    DEV_TYPE = 1

    TYPE = 2

    SPACING = 3

    STEERING_H = 4

    STEERING_V = 5

    OFFSET_TX = 6

    OFFSET_RX = 7

def fake_rf_layout() -> tuple: ...

def fake_check(a, b, c, d) -> orvanta.VYXUtils.RetType: ...

def fake_ic_check(a, b, c) -> orvanta.VYXUtils.RetType: ...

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
    def __init__(self, sn: object, freq: object, rf_layout: object, support_polar: bool = False, is_web_mode: bool = False, fetchCsvFromFile: bool = True) -> None: ...

    def _searchCaliFile(self, extension: str = '.csv') -> object: ...

    def parse(self, freq: object, fileObject: object | None = None, exportToJson: bool = False) -> orvanta.VYXUtils.RetType: ...

    def parseRawJson(self) -> orvanta.VYXUtils.RetType: ...

    def checkCaliTableLocation(self) -> orvanta.VYXUtils.RetType: ...

    def getFrequencyList(self, force_refresh: bool = False) -> orvanta.VYXUtils.RetType: ...

    def queryCaliTableVer(self) -> orvanta.VYXUtils.RetType: ...

    def getDR(self, rf_mode: object | None = None) -> orvanta.VYXUtils.RetType: ...

    def getCOMDR(self) -> orvanta.VYXUtils.RetType: ...

    def getELEDR(self) -> orvanta.VYXUtils.RetType: ...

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
    def __init__(self, devtype: int, total_ch: int, path: str = 'files/', num_polar: int = 1, support_dev: Sequence[int] = [], is_web_mode: bool = False) -> None: ...

    def _getAAKitTablePath(self) -> list[str]: ...

    def parse(self) -> orvanta.VYXUtils.RetType: ...

    def _selectAAKit(self, kitName: str) -> orvanta.VYXUtils.RetType: ...

    def getAAKitList(self, force_refresh: bool = False, callback: object | None = None) -> orvanta.VYXUtils.RetType: ...

    def getAAKitInfo(self, kitName: str | None = None, local: bool = False) -> orvanta.VYXUtils.RetType: ...

    def _AAKitTableManager__checkAAKitField(self, field_name: str, field: object | None) -> bool: ...

    def setAAKitInfo(self, kitName: str, spacing: list, steeringH: list, steeringV: list, offsetTx: object | None, offsetRx: object | None, custom: int = 1, callback: object | None = None, dev_type: int | None = None, newKitName: str | None = None) -> orvanta.VYXUtils.RetType: ...

    def _AAKitTableManager__renameAAKit(self, oldName: str, newName: str, callback: object | None = None) -> orvanta.VYXUtils.RetType: ...

    def deleteAAKitInfo(self, kitName: str, callback: object | None = None, check: bool = True) -> orvanta.VYXUtils.RetType: ...

    def saveAAKitFile(self, kitName: str | None = None, callback: object | None = None, check: bool = True, context: object | None = None) -> orvanta.VYXUtils.RetType: ...

    @staticmethod
    def _AAKitTableManager__checkAAKitTimeFormat(time_str: str) -> bool: ...

    def computeAAKitFullName(self, kitName: str) -> str: ...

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
    def __init__(self, sn: str) -> None: ...

    def parse(self) -> orvanta.VYXUtils.RetType: ...

    def getUDDeltaFreq(self) -> orvanta.VYXUtils.RetType: ...

class BeamPatternTableManager:
    def __init__(self, sn: object, devtype: int, num_beam: int, rf_layout: object, check_funcs: object | None, is_web_mode: bool = False) -> None: ...

    def _updateFreq(self, freq: object | None, DR: object | None, comDR: object | None, eleDR: object | None) -> None: ...

    def _updateAAKit(self, kitName: str) -> None: ...

    def _load(self, freq: object | None, aakit: str = '', callback: object | None = None) -> orvanta.VYXUtils.RetType: ...

    def _BeamPatternTableManager__generateDefaultBeamTableFile(self) -> orvanta.VYXUtils.RetType: ...

    def _BeamPatternTableManager__generateDefaultBeam(self, beam: dict, beam_type: object, mode: object) -> None: ...

    def _saveToBeamTableFile(self, callback: object | None = None, new_table: object | None = None) -> orvanta.VYXUtils.RetType: ...

    def getBeamIdStorage(self) -> orvanta.VYXUtils.RetType: ...

    def getBeamPattern(self, mode: object | None, beamId: int) -> orvanta.VYXUtils.RetType: ...

    def setBeamPattern(self, mode: object | None, beamId: int, beamType: object | None, config: object | None = None, description: object | None = None, save: bool = True) -> orvanta.VYXUtils.RetType: ...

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
