"""
The Ostra, a dual-polarisation beamformer with its own up/down converter: frequencies, RF mode, converter gain, beam steering, power read-back, EIRP estimate and the fast-beam table.
"""

import enum

import orvanta.VYXPublic
from orvanta.VYXPublic import (
    AzElAngle as AzElAngle,
    BFICConfig as BFICConfig,
    BFICICConfig as BFICICConfig,
    CellRFMode as CellRFMode,
    DUT_SYSTEM_STATE as DUT_SYSTEM_STATE,
    POLARIZATION_TYPE as POL,
    POLAR_SYNTHESIS as POL_SYN,
    RFMode as RFMode,
    RetCode as RetCode,
    ThetaPhiAngle as ThetaPhiAngle,
    UD_PLO as UD_PLO
)
import orvanta.VYXUtils
from orvanta.VYXUtils import (
    RetType as RetType,
    VER as VER,
    _RspType as RspType
)
import orvanta.vyxdev.BeamSwitchController
from orvanta.vyxdev.BeamSwitchController import (
    BeamSwitchController as BeamSwitchController,
    StartEndEnum as StartEndEnum,
    _require_beam_pattern_setup as _require_beam_pattern_setup
)
import orvanta.vyxdev.BeamTableKeeper
from orvanta.vyxdev.BeamTableKeeper import (
    BeamTableKeeper as BeamTableKeeper,
    OstraBeamTableKeeper as OstraBeamTableKeeper
)
from orvanta.vyxdev.DevLumo import _ICMode as _ICMode
import orvanta.vyxdev.device
from orvanta.vyxdev.device import Device as Device
from orvanta.vyxdev.modules.beam_shapes import BeamMode as BeamMode


OSTRA_AZ_MAX_DEG: int = 60

OSTRA_COM_GAIN_MIN_MAX_DB: tuple = (0, 5)

OSTRA_ELE_GAIN_MIN_MAX_DB: tuple = (0, 5)

OSTRA_EL_MAX_DEG: int = 30

OSTRA_RESTRICTED_COM_ELE_GAIN_MIN_MAX_DB: tuple = (0, 5)

OSTRA_RF_FREQ_MAX_KHZ: int = 29000000

OSTRA_RF_FREQ_MIN_KHZ: int = 26000000

class _LO_STATUS(enum.IntEnum):
    LO_LOCKED = 0

    LO_UNLOCKED = 17

class _REF_STATUS(enum.IntEnum):
    """Reference status enumeration."""

    REF_LOCKED_IN = 0

    REF_LOCKED_EXT = 1

    REF_UNLOCKED = 17

class _SYS_STATUS(enum.IntEnum):
    SYS_NORMAL = 0

    SYS_ERROR = 17

class _REF_SOURCE(enum.IntEnum):
    """Reference source enumeration."""

    INTERNAL = 0

    EXTERNAL_10M = 1

    EXTERNAL_100M = 2

class _TMode(enum.IntEnum):
    TX_A = 0

    TX_B = 1

    RX_A = 2

    RX_B = 3

_MAX_UD_GAIN_DB: int = 30

_MAX_UD_GAIN_STEPS: int = 200

_MAX_BF_GAIN_DB: int = 10

_MIN_BF_GAIN_STEPS: int = 3

_MAX_BF_GAIN_STEPS: int = 13

_MAX_BF_GAIN_STEP_PER_IC: int = 10

_RF_MODE_MAP: dict = {'tx' : 0, 'rx' : 1}

_POL_MAP: dict = {'pol_1' : 0, 'pol_2' : 1}

_SYNTHESIS_OFFSET: dict = {2 : 0, 3 : 180, 4 : 90, 5 : 270}

_TMODE_LOOKUP: dict = ...

def _PolTRx2TMode(pol: object | None, rf_mode: object | None) -> _TMode:
    """
    The path selector of a polarisation and a direction, each converted as int() converts it.
    """

class Ostra(orvanta.vyxdev.device.Device, orvanta.vyxdev.BeamSwitchController.BeamSwitchController):
    """The dual-polarisation beamformer with its up/down converter."""

    def __init__(self, sn: str, address: str, devtype: int, connection: orvanta.VYXUtils._CoreObject | None, /) -> None: ...

    def __setstate__(self, arg: dict, /) -> None: ...

    @property
    def _az_max(self) -> int: ...

    @_az_max.setter
    def _az_max(self, arg: int, /) -> None: ...

    @property
    def _el_max(self) -> int: ...

    @_el_max.setter
    def _el_max(self, arg: int, /) -> None: ...

    @property
    def _array_gain(self) -> float: ...

    @_array_gain.setter
    def _array_gain(self, arg: float, /) -> None: ...

    @property
    def _element_pattern(self) -> float: ...

    @_element_pattern.setter
    def _element_pattern(self, arg: float, /) -> None: ...

    @property
    def _rf_freq_max(self) -> int: ...

    @_rf_freq_max.setter
    def _rf_freq_max(self, arg: int, /) -> None: ...

    @property
    def _rf_freq_min(self) -> int: ...

    @_rf_freq_min.setter
    def _rf_freq_min(self, arg: int, /) -> None: ...

    @property
    def _if_freq_max(self) -> int: ...

    @_if_freq_max.setter
    def _if_freq_max(self, arg: int, /) -> None: ...

    @property
    def _if_freq_min(self) -> int: ...

    @_if_freq_min.setter
    def _if_freq_min(self, arg: int, /) -> None: ...

    @property
    def _lo_freq_max(self) -> int: ...

    @_lo_freq_max.setter
    def _lo_freq_max(self, arg: int, /) -> None: ...

    @property
    def _lo_freq_min(self) -> int: ...

    @_lo_freq_min.setter
    def _lo_freq_min(self, arg: int, /) -> None: ...

    @property
    def _slot(self) -> int: ...

    @_slot.setter
    def _slot(self, arg: int, /) -> None: ...

    @property
    def external_control_enabled(self) -> bool:
        """
        True while the instrument's beams are under external control (set by setFastParallelMode).
        """

    @external_control_enabled.setter
    def external_control_enabled(self, arg: bool, /) -> None: ...

    def _dB2Step(self, dB: float, ic: object | None) -> int:
        """
        Gain in dB as steps of the converter IC ("UD") or a beamformer IC ("BF").
        """

    def _Deg2Step(self, deg: float) -> int:
        """Phase in degrees as steps of 5.625 degrees."""

    def _validate_not_external_control(self) -> orvanta.VYXUtils.RetType:
        """OK while external control is off, else its refusal."""

    def getSysStatus(self) -> orvanta.VYXUtils.RetType:
        """
        The instrument's system state: RetData is a DUT_SYSTEM_STATE member (in web mode a map).
        """

    def setLoFreq(self, lo_freq: int | float = 21000000) -> orvanta.VYXUtils.RetType:
        """Sets the LO frequency in kHz, within getUdRange's "LO" range."""

    def getLoFreq(self) -> orvanta.VYXUtils.RetType:
        """The LO frequency: RetData is the instrument's reply, in kHz."""

    def getLoStatus(self) -> orvanta.VYXUtils.RetType:
        """
        Whether the LO is locked: RetData is a UD_PLO member (in web mode a map).
        """

    def setRFFreq(self, rf_freq: int | float = 28000000) -> orvanta.VYXUtils.RetType:
        """Sets the RF frequency in kHz, within getUdRange's "RF" range."""

    def getRFFreq(self) -> orvanta.VYXUtils.RetType:
        """The RF frequency: RetData is the instrument's reply, in kHz."""

    def setRefSource(self, source: int = 0) -> orvanta.VYXUtils.RetType:
        """Selects the reference source by number (0: internal)."""

    def getRefSource(self) -> orvanta.VYXUtils.RetType:
        """The reference source and its state: RetData is a map."""

    def setRFMode(self, rf_mode: orvanta.VYXPublic.CellRFMode | int) -> orvanta.VYXUtils.RetType:
        """
        Switches the instrument to transmit, receive or standby (a CellRFMode member or its number).
        """

    def getRFMode(self) -> orvanta.VYXUtils.RetType:
        """The RF mode: RetData is a CellRFMode member (in web mode a map)."""

    def getUdRange(self) -> orvanta.VYXUtils.RetType:
        """
        The frequency ranges accepted: RetData maps "RF", "IF" and "LO" to (min, max) in kHz.
        """

    def setUdGain(self, polar: orvanta.VYXPublic.POLARIZATION_TYPE | int, rf_mode: orvanta.VYXPublic.CellRFMode | int, gain_db: float) -> orvanta.VYXUtils.RetType:
        """Sets the converter gain in dB of one path (POL_1 or POL_2, TX or RX)."""

    def setAllBficEnable(self, polar: orvanta.VYXPublic.POLARIZATION_TYPE | int, rf_mode: orvanta.VYXPublic.CellRFMode | int, enable: bool) -> orvanta.VYXUtils.RetType:
        """
        Enables or disables every beamformer IC of one path (POL_1 or POL_2, TX or RX).
        """

    def getBeamAngle(self, polar: orvanta.VYXPublic.POLARIZATION_TYPE | int, rf_mode: orvanta.VYXPublic.CellRFMode | int) -> orvanta.VYXUtils.RetType:
        """
        The direction of one path's beam: polar POLARIZATION_TYPE.POL_1 or POL_2 (or 0, 1), rf_mode CellRFMode.TX or RX (or 0, 1); any other pair raises (an ERROR result through the service). RetData is an AzElAngle of non-negative degrees.
        """

    @staticmethod
    def _check_FBS_support(func: object) -> object:
        """
        Gates an operation: it runs only when the firmware (1.0.0.2) and the FPGA (0.2.4.4) are new enough, else the first refusing check's result is returned.
        """

    def _syncFastBeamPattern(self) -> orvanta.VYXUtils.RetType:
        """
        Writes every phase beam of the table with the store's phase lines (no gate, guard or bracket).
        """

    def _syncFastBeamGain(self) -> orvanta.VYXUtils.RetType:
        """
        Writes every gain beam of the table, TX then RX, with the store's gain lines (no gate, guard or bracket).
        """

    def _setFastBeamPattern(self, fbs_id: object | None, fbs_cfg: object | None) -> orvanta.VYXUtils.RetType:
        """Sets one phase beam from an entry of a configuration's phase section."""

    def _setFastBeamGainForMode(self, rf_mode: orvanta.VYXPublic.RFMode | int, key: object | None, data: object | None) -> orvanta.VYXUtils.RetType:
        """
        Sets the gain beams of one direction from a configuration's tx_gain or rx_gain section.
        """

    def _create_beam_pattern_mgr(self) -> orvanta.vyxdev.BeamTableKeeper.BeamTableKeeper:
        """A new beam table keeper for the Ostra: an OstraBeamTableKeeper."""

    @property
    def _beam_pattern_mgr(self) -> object:
        """
        The beam table keeper in place, None until the first use of beam_pattern_mgr.
        """

    @_beam_pattern_mgr.setter
    def _beam_pattern_mgr(self, value: object | None) -> None: ...

    def getFastBeamGain(self, rf_mode: orvanta.VYXPublic.RFMode | int, beam_id: int) -> orvanta.VYXUtils.RetType:
        """
        One gain beam of the fast-beam table: RetData is its record (in web mode a map).
        """

    def getFastBeamPattern(self, beam_id: int) -> orvanta.VYXUtils.RetType:
        """
        One phase beam of the fast-beam table: RetData is its record (in web mode a map).
        """

    def setFastBeamGain(self, rf_mode: orvanta.VYXPublic.RFMode | int, beam_id: int, enable: bool, com_gain: float = 0, ele_gain: float = 0) -> orvanta.VYXUtils.RetType:
        """
        Sets one gain beam of the in-memory fast-beam table: enabled, common and element gain in dB.
        """

    def setFastBeamPatternThetaPhi(self, beam_id: int, rf_freq: float, theta: float, phi: float) -> orvanta.VYXUtils.RetType:
        """
        Sets one phase beam of the in-memory fast-beam table: RF frequency in kHz, theta and phi in degrees.
        """

    def setFastBeamPatternAzEl(self, beam_id: int, rf_freq: float, azimuth: float, elevation: float) -> orvanta.VYXUtils.RetType:
        """
        Sets one phase beam of the in-memory fast-beam table: RF frequency in kHz, azimuth and elevation in degrees.
        """

    def _setThetaPhiBeam(self, tmode: _TMode, theta: int | float, phi: int | float, gain_db: float, offset: int | float | None = None) -> orvanta.VYXUtils.RetType: ...

    def _setAzElBeam(self, tmode: _TMode, azimuth: float, elevation: float, gain_db: float, offset: int | float | None = None) -> orvanta.VYXUtils.RetType: ...

    def setBeamAngle(self, polar: orvanta.VYXPublic.POLARIZATION_TYPE | int, rf_mode: orvanta.VYXPublic.CellRFMode | int, angle: orvanta.VYXPublic.AzElAngle | orvanta.VYXPublic.ThetaPhiAngle, gain_db: float = 0.0) -> orvanta.VYXUtils.RetType:
        """
        Steers one polarisation (or a synthesised one: POL_H, POL_V, POL_RC, POL_LC) of a path to an angle in degrees, with gain_db (dB) spread over the converter and the beamformer.
        """

    def setBficConfig(self, config: orvanta.VYXPublic.BFICConfig | dict[str, dict[str, dict[int, dict[str, object]]]]) -> orvanta.VYXUtils.RetType:
        """
        Sets every beamformer IC from a BFICConfig, or the same as a map of "tx"/"rx" to "pol_1"/"pol_2" to IC id to fields.
        """

    def getAntEleEirpList(self, tmode: _TMode) -> orvanta.VYXUtils.RetType:
        """
        The detected output power of each antenna element of one path: RetData is a list in dBm; a WARNING_BF_PDET_* code instead when the detector flags low, high or unknown power.
        """

    def getBficPdetList(self, tmode: _TMode) -> orvanta.VYXUtils.RetType:
        """
        The detected power of each beamformer IC of one path: RetData is a list in dBm; a WARNING_BF_PDET_* code instead when the detector flags low, high or unknown power.
        """

    def checkHarmonic(self, lo_freq: int | float, if_freq: int | float, bandwidth: int | float) -> orvanta.VYXUtils.RetType:
        """
        Whether an LO harmonic (LO/8, /4, /2, /1, all in kHz) falls in the IF band: RetData is a bool, with a warning text in RetMsg when true; nothing is sent.
        """

    def estimateEIRP(self, polar: orvanta.VYXPublic.POLARIZATION_TYPE | int) -> orvanta.VYXUtils.RetType:
        """
        Estimates the EIRP of one polarisation's transmit path from its detected element powers and the beam direction: RetData is the EIRP in dBm.
        """

    def syncFastBeamConfig(self) -> orvanta.VYXUtils.RetType:
        """Writes the whole in-memory fast-beam table into the instrument."""

    def setFastBeamConfig(self, data: dict[str, object]) -> orvanta.VYXUtils.RetType:
        """
        Imports a whole fast-beam configuration (beam ids as text keys, as JSON gives them), entry by entry, then writes the table into the instrument; the first failure ends it.
        """

    __abstractmethods__: frozenset = ...

class _FastBeamGated:
    """
    An operation run only on firmware and an FPGA new enough for fast beam switching.
    """

    def __call__(self, *args, **kwargs) -> object: ...

    def __get__(self, obj: object | None, objtype: object | None = None) -> object: ...
