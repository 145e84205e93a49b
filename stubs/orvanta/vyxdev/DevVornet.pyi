import enum

import orvanta.VYXPublic
from orvanta.VYXPublic import (
    CellRFMode as CellRFMode,
    POLARIZATION as POL,
    POLAR_SYNTHESIS as POL_SYN,
    RetCode as RetCode,
    UD_PLO as UD_PLO,
    UD_REF as UD_REF
)
import orvanta.VYXUtils
from orvanta.VYXUtils import (
    RetType as RetType,
    _RspType as RspType,
    _Utils as _Utils
)
import orvanta.vyxdev.DevLumo
from orvanta.vyxdev.DevLumo import (
    Lumo as Lumo,
    _ChField as _ChField,
    _ICMode as _ICMode
)
from orvanta.vyxdev.device import (
    DevInitState as State,
    VYXDevType as VYXDevType
)


class _STAT(enum.IntEnum):
    def __str__(self) -> object: ...

    PRODUCT_ID = 0

    PRODUCT_VER = 1

    PDET = 2

    TEMPERATURE = 3

    POWER = 4

class _OPType(enum.Enum):
    TX_HORIZON = 0

    TX_VERTICAL = 1

    RX_HORIZON = 2

    RX_VERTICAL = 3

class Slots(enum.Flag):
    """The slot"""

    _boundary_: enum.FlagBoundary = enum.FlagBoundary.STRICT

    _flag_mask_: int = 15

    _singles_mask_: int = 15

    _all_bits_: int = 31

    _inverted_: None = None

    NO_SET = 0

    SLOT_1 = 1

    SLOT_2 = 2

    SLOT_3 = 4

    SLOT_4 = 8

    ALL = 15

class Vornet(orvanta.vyxdev.DevLumo.Lumo):
    """The dual-polarisation cell beamformer."""

    def __init__(self, sn: str, address: str, devtype: int, connection: orvanta.VYXUtils._CoreObject | None, devinterface: orvanta.VYXPublic.DevInterface = orvanta.VYXPublic.DevInterface.LAN, /) -> None: ...

    def __setstate__(self, arg: dict, /) -> None: ...

    @property
    def _delta_polar_phase(self) -> object: ...

    @_delta_polar_phase.setter
    def _delta_polar_phase(self, arg: object, /) -> None: ...

    def _getICRFMode(self, mode: object | None = None, slot_bit: int | None = None) -> orvanta.vyxdev.DevLumo._ICMode | orvanta.VYXUtils.RetType: ...

    def setAllGainPhase(self, polar: object, common_gain: object | None = None, gain_db: object | None = None, phase_deg: object | None = None, applySetting: object = True) -> orvanta.VYXUtils.RetType: ...

    def _getABValue(self, pol: object) -> int: ...

    def getOperatingConfig(self, mode: object) -> orvanta.VYXUtils.RetType: ...

    def getOperatingStatus(self) -> orvanta.VYXUtils.RetType: ...

    def _setPolarSynthesis(self, delta_phase: object) -> orvanta.VYXUtils.RetType: ...

    def _getPolarSynthesis(self) -> orvanta.VYXUtils.RetType: ...

    def _getPolarSynthesisName(self) -> orvanta.VYXUtils.RetType: ...

    def _setDeviceControl(self, mode: object, beamID: int | float = 0, refConfigList: object | None = None) -> orvanta.VYXUtils.RetType: ...

    def setIcComGain(self, polar: object, board: int, common_gain: float) -> orvanta.VYXUtils.RetType: ...

    def switchChannel(self, channel: int = 0, disable: object = False, polar: object = 3) -> orvanta.VYXUtils.RetType: ...

class VornetPlon(Vornet):
    """PLON: 2x2 28GHz"""

    def __init__(self, sn: str, address: str, devtype: int, connection: orvanta.VYXUtils._CoreObject | None, devinterface: orvanta.VYXPublic.DevInterface = orvanta.VYXPublic.DevInterface.LAN, /) -> None: ...

    def __setstate__(self, arg: dict, /) -> None: ...

class VornetTrevik(Vornet):
    """The 32x32 panel at 29.5 GHz."""

    def __init__(self, sn: str, address: str, devtype: int, connection: orvanta.VYXUtils._CoreObject | None, devinterface: orvanta.VYXPublic.DevInterface = orvanta.VYXPublic.DevInterface.LAN, /) -> None: ...

    def __setstate__(self, arg: dict, /) -> None: ...

    def setBeamAngle(self, gain_db: object | None = 0, theta: object | None = 0, phi: object | None = 0, polar: object | None = 3) -> orvanta.VYXUtils.RetType: ...

    def setPwrIC(self, pwr_ic: object | None, disable: object = False) -> orvanta.VYXUtils.RetType: ...

    def setLOFreq(self, freq: object) -> orvanta.VYXUtils.RetType: ...

class VornetQemra(Vornet):
    """The tile system of one, two or four slots."""

    def __init__(self, sn: str, address: str, devtype: int, connection: orvanta.VYXUtils._CoreObject | None, devinterface: orvanta.VYXPublic.DevInterface = orvanta.VYXPublic.DevInterface.LAN, /) -> None: ...

    def __setstate__(self, arg: dict, /) -> None: ...

    def getFrequencyList(self) -> orvanta.VYXUtils.RetType: ...

    @property
    def _VornetQemra__init_list(self) -> object: ...

    @_VornetQemra__init_list.setter
    def _VornetQemra__init_list(self, arg: object, /) -> None: ...

    @property
    def _rf_mode_list(self) -> object: ...

    @_rf_mode_list.setter
    def _rf_mode_list(self, arg: object, /) -> None: ...

    @property
    def _supported_freq(self) -> object: ...

    @_supported_freq.setter
    def _supported_freq(self, arg: object, /) -> None: ...

    @property
    def _cali_tbl(self) -> object: ...

    @_cali_tbl.setter
    def _cali_tbl(self, arg: object, /) -> None: ...

    @property
    def _cali_tbl_L2(self) -> object: ...

    @_cali_tbl_L2.setter
    def _cali_tbl_L2(self, arg: object, /) -> None: ...

    @property
    def _ref_poll_pause(self) -> float: ...

    @_ref_poll_pause.setter
    def _ref_poll_pause(self, arg: float, /) -> None: ...

    def _initBF(self, slots: object | None = [1, 2, 3, 4]) -> orvanta.VYXUtils.RetType: ...

    def getInitStatus(self) -> orvanta.VYXUtils.RetType: ...

    def getRFMode(self, slots: object | None = [1, 2, 3, 4]) -> orvanta.VYXUtils.RetType: ...

    def setRFMode(self, mode: object | None, slots: object | None = [1, 2, 3, 4]) -> orvanta.VYXUtils.RetType: ...

    def disableSlot(self, disable: object = False, mode: object | None = CellRFMode.STANDBY, polar: object | None = 3, slots: object | None = [1, 2, 3, 4]) -> orvanta.VYXUtils.RetType: ...

    def setBeamAngle(self, gain_att_step: object | None = 0, theta: object | None = 0, phi: object | None = 0, mode: object | None = CellRFMode.STANDBY, polar: object | None = 3, slots: object | None = [1, 2, 3, 4]) -> orvanta.VYXUtils.RetType: ...

    def setFlexibleBeam(self, gain_att_step: object | None = 0, theta: object | None = 0, phi: object | None = 0, mode: object | None = CellRFMode.STANDBY, polar: object | None = 3, beam_range: object | None = [(0, 0), (15, 15)]) -> orvanta.VYXUtils.RetType: ...

    def _setBeamBase(self, gain_att_step: object | None, theta: object | None, phi: object | None, mode: object | None, polar: object | None, beam_range: object | None) -> orvanta.VYXUtils.RetType: ...

    def setAmpAttenuation(self, mode: object | None, polar: object | None = 3, att_com: object | None = 15, att_ele: object | None = 15, slots: object | None = [1, 2, 3, 4]) -> orvanta.VYXUtils.RetType: ...

    def setUdAttenuation(self, mode: object | None, polar: object | None = 3, ud_att_step: object | None = 15, slots: object | None = [1, 2, 3, 4]) -> orvanta.VYXUtils.RetType: ...

    def getCaliTable(self, slots: object | None = [1, 2, 3, 4]) -> orvanta.VYXUtils.RetType: ...

    def setLOFreq(self, freq: object) -> orvanta.VYXUtils.RetType: ...

    def getUDState(self, returnIntState: object = False) -> orvanta.VYXUtils.RetType: ...

    def getRefConfig(self, returnIntSource: object = False) -> orvanta.VYXUtils.RetType: ...

    def _setRefConfig(self, source: object) -> orvanta.VYXUtils.RetType: ...

    def setRefSource(self, source: object, ext_ref_freq: object = 100000.0, timeout: object = 0) -> orvanta.VYXUtils.RetType: ...
