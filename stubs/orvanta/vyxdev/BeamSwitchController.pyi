"""
Fast beam switching shared by the device models: the BeamSwitchController base and the position marks of a beam-store batch.
"""

import enum

import orvanta.VYXPublic
import orvanta.VYXUtils


class StartEndEnum(enum.IntEnum):
    """The position of one beam-store line within a batch of them."""

    OTHER = 0

    START = 1

    END = 2

    START_END = 3

class _PatternStoreBracket:
    """An operation run inside the beam-pattern store bracket."""

    def __call__(self, *args, **kwargs) -> object: ...

    def __get__(self, obj: object | None, objtype: object | None = None) -> object: ...

def _require_beam_pattern_setup(func: object) -> object:
    """
    Runs the operation after the store is enabled and erased, and always disables and applies the store after it.
    """

class BeamSwitchController:
    """Fast beam switching of a device: listed after Device among its bases."""

    _beam_pattern_mgr: None = None

    external_control_enabled: bool = False

    @property
    def beam_pattern_mgr(self) -> object: ...

    def _create_beam_pattern_mgr(self) -> object:
        """A new beam table keeper for the device's model."""

    def _fbs_cmd_dict(self) -> dict:
        """
        The fast-beam command set: key -> (command, RspType), a new map each call.
        """

    def getFastParallelMode(self) -> orvanta.VYXUtils.RetType:
        """
        Whether the instrument reports external control (the fast parallel mode) on.
        """

    def setFastParallelMode(self, toEnable: bool, fbs_mode: orvanta.VYXPublic.FBSMode | int = orvanta.VYXPublic.FBSMode.FULL_GAIN_PHASE) -> orvanta.VYXUtils.RetType:
        """
        Switches the instrument's external control; the flag follows an OK reply.
        """

    def eraseFastBeamConfig(self) -> orvanta.VYXUtils.RetType:
        """Erases the instrument's beam-pattern store and applies it empty."""

    def getFastBeamGain(self, rf_mode: orvanta.VYXPublic.RFMode | int, beam_id: int) -> orvanta.VYXUtils.RetType:
        """One gain beam of the table."""

    def getFastBeamPattern(self, beam_id: int) -> orvanta.VYXUtils.RetType:
        """One phase beam of the table."""

    def setFastBeamGain(self, rf_mode: orvanta.VYXPublic.RFMode | int, beam_id: int, enable: bool, com_gain: float = 0, ele_gain: float = 0) -> orvanta.VYXUtils.RetType:
        """Sets one gain beam: enabled, common and element gain in dB."""

    def setFastBeamPatternThetaPhi(self, beam_id: int, rf_freq: float, theta: float, phi: float) -> orvanta.VYXUtils.RetType:
        """
        Sets one phase beam by theta and phi (degrees) at an RF frequency (kHz).
        """

    def setFastBeamPatternAzEl(self, beam_id: int, rf_freq: float, azimuth: float, elevation: float) -> orvanta.VYXUtils.RetType:
        """
        Sets one phase beam by azimuth and elevation (degrees) at an RF frequency (kHz).
        """

    def syncFastBeamConfig(self) -> orvanta.VYXUtils.RetType:
        """
        Writes the beam table into the instrument's store; the default reboots inside the bracket.
        """

    __slots__: tuple = ()

    @classmethod
    def __init_subclass__(cls, /, **kwargs) -> None: ...

    __abstractmethods__: frozenset = ...
