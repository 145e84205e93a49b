"""
The Vornet dual-polarisation cell beamformers: the cell (Vornet, VornetPlon), the panel (VornetTrevik) and the tile system of slots (VornetQemra).
"""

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
    def _delta_polar_phase(self, arg: int | float, /) -> None: ...

    def _getICRFMode(self, mode: object | None = None, slot_bit: int | None = None) -> orvanta.vyxdev.DevLumo._ICMode | orvanta.VYXUtils.RetType: ...

    def setAllGainPhase(self, polar: orvanta.VYXPublic.POLARIZATION | int, common_gain: float | None = None, gain_db: float | None = None, phase_deg: float | None = None, applySetting: bool = True) -> orvanta.VYXUtils.RetType:
        """
        Checks the polarisation and the RF mode and answers OK; it sends and changes nothing on this cell.
        """

    def _getABValue(self, pol: object) -> int: ...

    def getChannelSwitch(self, mode: orvanta.VYXPublic.CellRFMode | int, polar: orvanta.VYXPublic.POLARIZATION | int | None = None, chain: int = 1) -> orvanta.VYXUtils.RetType:
        """
        Which channels of one chain (1-based) are off for a mode (CellRFMode.TX or RX, or what CellRFMode() takes for one: its number, an RFMode member) and a polarisation (HORIZON or VERTICAL): RetData is a list per IC of 0 (on) or 1 (off) per channel. Without a polarisation the answer is ERROR_CMD.
        """

    def getOperatingConfig(self, mode: orvanta.VYXPublic.CellRFMode | int) -> orvanta.VYXUtils.RetType:
        """
        Reads the channel registers of one RF mode (TX or RX) from the device into the device object: RetData is that mode's register steps.
        """

    def getOperatingStatus(self) -> orvanta.VYXUtils.RetType:
        """
        The live status: RetData holds both polarisations' power-detector readings, the temperature in degrees Celsius and the two supply rails' voltage, current and power.
        """

    def _setPolarSynthesis(self, delta_phase: object) -> orvanta.VYXUtils.RetType: ...

    def _getPolarSynthesis(self) -> orvanta.VYXUtils.RetType: ...

    def _getPolarSynthesisName(self) -> orvanta.VYXUtils.RetType: ...

    def _setDeviceControl(self, mode: orvanta.vyxdev.DevLumo._ICMode | int, beamID: int | float = 0, refConfigList: object | None = None) -> orvanta.VYXUtils.RetType: ...

    def setIcComGain(self, polar: orvanta.VYXPublic.POLARIZATION | int, board: int, common_gain: float) -> orvanta.VYXUtils.RetType:
        """
        Sets the common gain in dB (a multiple of 0.5 within the board's range) of one polarisation, or both; board 0 is every board.
        """

    def switchChannel(self, channel: int = 0, disable: bool = False, polar: orvanta.VYXPublic.POLARIZATION | int = 3) -> orvanta.VYXUtils.RetType:
        """
        Switches one channel (0: every channel) of one polarisation, or both, off or on.
        """

class VornetPlon(Vornet):
    """PLON: 2x2 28GHz"""

    def __init__(self, sn: str, address: str, devtype: int, connection: orvanta.VYXUtils._CoreObject | None, devinterface: orvanta.VYXPublic.DevInterface = orvanta.VYXPublic.DevInterface.LAN, /) -> None: ...

    def __setstate__(self, arg: dict, /) -> None: ...

class VornetTrevik(Vornet):
    """The 32x32 panel at 29.5 GHz."""

    def __init__(self, sn: str, address: str, devtype: int, connection: orvanta.VYXUtils._CoreObject | None, devinterface: orvanta.VYXPublic.DevInterface = orvanta.VYXPublic.DevInterface.LAN, /) -> None: ...

    def __setstate__(self, arg: dict, /) -> None: ...

    def setBeamAngle(self, gain_db: float = 0, theta: float = 0, phi: float = 0, polar: orvanta.VYXPublic.POLARIZATION | int = orvanta.VYXPublic.POLARIZATION.DUAL) -> orvanta.VYXUtils.RetType:
        """Steers the panel's beam to theta and phi (degrees) with gain_db (dB)."""

    def setPwrIC(self, pwr_ic: int | float, disable: bool | int = False) -> orvanta.VYXUtils.RetType:
        """
        Switches the supply of one power IC (1 to 16) off (disable true) or on; any other number answers ERROR_CMD_PARAM.
        """

    def setLOFreq(self, freq: int | float) -> orvanta.VYXUtils.RetType:
        """Sets the LO frequency in kHz."""

class VornetQemra(Vornet):
    """The tile system of one, two or four slots."""

    def __init__(self, sn: str, address: str, devtype: int, connection: orvanta.VYXUtils._CoreObject | None, devinterface: orvanta.VYXPublic.DevInterface = orvanta.VYXPublic.DevInterface.LAN, /) -> None: ...

    def __setstate__(self, arg: dict, /) -> None: ...

    def getFrequencyList(self) -> orvanta.VYXUtils.RetType:
        """The frequencies the tile supports: RetData is a list."""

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

    def getInitStatus(self) -> orvanta.VYXUtils.RetType:
        """
        The slots' bring-up results so far: RetData is a list; nothing is sent.
        """

    def getRFMode(self, slots: list[int] = [1, 2, 3, 4]) -> orvanta.VYXUtils.RetType:
        """
        The RF mode of each slot given, read from the device: RetData reports it per slot.
        """

    def setRFMode(self, mode: orvanta.VYXPublic.CellRFMode | int, slots: list[int] = [1, 2, 3, 4]) -> orvanta.VYXUtils.RetType:
        """Puts the slots given in one RF mode (TX, RX or STANDBY)."""

    def disableSlot(self, disable: bool = False, mode: orvanta.VYXPublic.CellRFMode | int = orvanta.VYXPublic.CellRFMode.STANDBY, polar: orvanta.VYXPublic.POLARIZATION | int = orvanta.VYXPublic.POLARIZATION.DUAL, slots: list[int] = [1, 2, 3, 4]) -> orvanta.VYXUtils.RetType:
        """
        Disables (or enables again) the slots given for one RF mode and polarisation.
        """

    def setBeamAngle(self, gain_att_step: int = 0, theta: float = 0, phi: float = 0, mode: orvanta.VYXPublic.CellRFMode | int = orvanta.VYXPublic.CellRFMode.STANDBY, polar: orvanta.VYXPublic.POLARIZATION | int = orvanta.VYXPublic.POLARIZATION.DUAL, slots: list[int] = [1, 2, 3, 4]) -> orvanta.VYXUtils.RetType:
        """
        Steers the slots given to theta and phi (degrees) with a gain attenuation in steps; the firmware computes the beam. mode must be TX or RX.
        """

    def setFlexibleBeam(self, gain_att_step: int = 0, theta: float = 0, phi: float = 0, mode: orvanta.VYXPublic.CellRFMode | int = orvanta.VYXPublic.CellRFMode.STANDBY, polar: orvanta.VYXPublic.POLARIZATION | int = orvanta.VYXPublic.POLARIZATION.DUAL, beam_range: list[tuple[int, int]] = [(0, 0), (15, 15)]) -> orvanta.VYXUtils.RetType:
        """
        Steers the elements within beam_range (first and last element row, column) to theta and phi (degrees) with a gain attenuation in steps.
        """

    def _setBeamBase(self, gain_att_step: object | None, theta: object | None, phi: object | None, mode: object | None, polar: object | None, beam_range: object | None) -> orvanta.VYXUtils.RetType: ...

    def setAmpAttenuation(self, mode: orvanta.VYXPublic.CellRFMode | int, polar: orvanta.VYXPublic.POLARIZATION | int = orvanta.VYXPublic.POLARIZATION.DUAL, att_com: int = 15, att_ele: int = 15, slots: list[int] = [1, 2, 3, 4]) -> orvanta.VYXUtils.RetType:
        """
        Sets the amplifier ICs' common and element attenuation steps of the slots given.
        """

    def setUdAttenuation(self, mode: orvanta.VYXPublic.CellRFMode | int, polar: orvanta.VYXPublic.POLARIZATION | int = orvanta.VYXPublic.POLARIZATION.DUAL, ud_att_step: int = 15, slots: list[int] = [1, 2, 3, 4]) -> orvanta.VYXUtils.RetType:
        """
        Sets the up/down converter's attenuation step of the transmit or receive path of the slots given.
        """

    def getCaliTable(self, slots: list[int] = [1, 2, 3, 4]) -> orvanta.VYXUtils.RetType:
        """
        The slots' calibration table: RetData maps "theta_max" and each slot's number (as text) to its entries.
        """

    def setLOFreq(self, freq: int | float) -> orvanta.VYXUtils.RetType:
        """Sets the LO frequency in kHz."""

    def getUDState(self, returnIntState: bool = False) -> orvanta.VYXUtils.RetType:
        """
        Whether the converter's LO is locked: RetData is a UD_PLO member (its number when returnIntState).
        """

    def getRefConfig(self, returnIntSource: bool = False) -> orvanta.VYXUtils.RetType:
        """
        The reference source configured: RetData is a UD_REF member (its number when returnIntSource).
        """

    def _setRefConfig(self, source: orvanta.VYXPublic.UD_REF | int) -> orvanta.VYXUtils.RetType: ...

    def setRefSource(self, source: orvanta.VYXPublic.UD_REF | int, ext_ref_freq: int | float = 100000.0, timeout: int | float = 0) -> orvanta.VYXUtils.RetType:
        """
        Switches the reference source (the external reference's frequency in kHz is only logged) and waits up to timeout seconds for the LO to lock again; ERROR_REF_CHANGE when it does not.
        """
