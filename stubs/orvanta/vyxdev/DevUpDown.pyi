"""
The up/down converters' common core (UDConverter): frequency limits and plan, LO setting, reference clock, output reference and status.
"""

import enum

import orvanta.VYXPublic
import orvanta.VYXUtils
import orvanta.vyxdev.device


class _SideBand(enum.Enum):
    LOWER_SIDE_BAND = 0

    UPPER_SIDE_BAND = 1

class _Ref_Type(enum.Enum):
    INTERNAL = 0

    INTERNAL_OUT_10M = 1

    INTERNAL_OUT_100M = 2

    EXTERNAL_IN_10M = 3

    EXTERNAL_IN_100M = 4

class UDConverter(orvanta.vyxdev.device.Device):
    """
    The up/down-converter core: the operations every converter model (Hollin, Jorn, Vesk) shares; frequencies in kHz.
    """

    def __init__(self, sn: str, address: str, devtype: int, connection: orvanta.VYXUtils._CoreObject | None, devinterface: orvanta.VYXPublic.DevInterface = orvanta.VYXPublic.DevInterface.LAN, /) -> None: ...

    def __setstate__(self, arg: dict, /) -> None: ...

    @property
    def _ud_type(self) -> orvanta.vyxdev.device.VYXDevType: ...

    @_ud_type.setter
    def _ud_type(self, arg: object, /) -> None: ...

    @property
    def _ud_limit_dict(self) -> object: ...

    @_ud_limit_dict.setter
    def _ud_limit_dict(self, arg: object, /) -> None: ...

    @property
    def _ud_range_dict(self) -> object: ...

    @_ud_range_dict.setter
    def _ud_range_dict(self, arg: object, /) -> None: ...

    @property
    def _ref_internal(self) -> object: ...

    @_ref_internal.setter
    def _ref_internal(self, arg: object, /) -> None: ...

    @property
    def _ref_external(self) -> object: ...

    @_ref_external.setter
    def _ref_external(self, arg: object, /) -> None: ...

    @property
    def _ref(self) -> object: ...

    @_ref.setter
    def _ref(self, arg: object, /) -> None: ...

    def _initDevStruct(self) -> None: ...

    def getUDFreqLimit(self) -> orvanta.VYXUtils.RetType:
        """
        The hardware limits: RetData maps "UDFreq" (LO), "RFFreq" and "IFFreq" to {"min", "max"} in kHz.
        """

    def getUDFreqRange(self) -> orvanta.VYXUtils.RetType:
        """
        The ranges available now: RetData maps "UDFreq" (LO), "RFFreq" and "IFFreq" to {"min", "max"} in kHz.
        """

    def getUDFreq(self) -> orvanta.VYXUtils.RetType:
        """
        The current LO: RetData maps "UDFreq" to the LO in kHz ("RFFreq" and "IFFreq" 0).
        """

    def getRecommendLO(self, freq_rf: int | float, freq_if: int | float, bandwidth: int | float) -> orvanta.VYXUtils.RetType:
        """Deprecated: answers ERROR_METHOD_NOT_SUPPORT."""

    def getInjectionLO(self, freq_rf: int | float, freq_if: int | float) -> orvanta.VYXUtils.RetType:
        """
        The two LO frequencies for an RF and IF (kHz): RetData maps "LSI" to RF - IF and "HSI" to RF + IF.
        """

    def getHarmonic(self, freq_ud: int | float, freq_if: int | float, bandwidth: int | float) -> orvanta.VYXUtils.RetType:
        """
        Whether an LO harmonic falls in the IF band (all in kHz): RetData is a bool, with the warning text in RetMsg when true.
        """

    def _sendUDFreqCmd(self, freq_ud: object, freq_rf: object, freq_if: object, forceSend: object = False) -> orvanta.VYXUtils.RetType: ...

    def setUDFreq(self, freq_ud: int | float, freq_rf: int | float = 0, freq_if: int | float = 0, bandwidth: int | float = 100000, forceSend: bool = False) -> orvanta.VYXUtils.RetType:
        """
        Sets the LO (kHz) after checking LO = RF +/- IF and the harmonics (unless forceSend); ERROR_FREQ_EQUATION when the plan does not add up, WARNING_HARMONIC when a harmonic falls in the band.
        """

    def _UDConverter__checkSupportedRef(self, source_name: object, freq: object) -> orvanta.VYXUtils.RetType: ...

    def _getRefConfigList(self) -> orvanta.VYXUtils.RetType: ...

    def getRefFrequencyList(self, source: orvanta.VYXPublic.UD_REF | int) -> orvanta.VYXUtils.RetType:
        """The frequencies a reference source supports: RetData is a list in kHz."""

    def getRefConfig(self, returnIntSource: bool = False) -> orvanta.VYXUtils.RetType:
        """
        The reference in use: RetData maps "source" to the UD_REF member (its number when returnIntSource) and "freq" to its frequency in kHz.
        """

    def _convertToRefEnum(self, source: orvanta.VYXPublic.UD_REF, ref_freq: object = 0) -> object: ...

    def _setRefConfig(self, source: orvanta.VYXPublic.UD_REF, type_idx: int) -> orvanta.VYXUtils.RetType: ...

    def setRefSource(self, source: orvanta.VYXPublic.UD_REF | int, ext_ref_freq: int | float = 0, timeout: int | float = 0) -> orvanta.VYXUtils.RetType:
        """
        Switches the reference source (the external input's frequency in kHz) and waits up to timeout seconds for the LO to lock again.
        """

    def getOutputReference(self) -> orvanta.VYXUtils.RetType:
        """Whether the internal reference is output: RetData is a bool."""

    def setOutputReference(self, output: bool, ref_freq: int | float = 0) -> orvanta.VYXUtils.RetType:
        """Switches the internal reference's output on (at ref_freq, kHz) or off."""

    def getFullRefSourceStatus(self) -> orvanta.VYXUtils.RetType:
        """
        The whole reference state: RetData maps each source to its settings and supported frequencies.
        """

    def _transformFWState(self, value: object) -> object: ...

    def _convertUDState(self, state: object) -> object: ...

    def getUDState(self, item: orvanta.VYXPublic.VeskState | int = orvanta.VYXPublic.VeskState.ALL, returnIntState: bool = False) -> orvanta.VYXUtils.RetType:
        """
        The status items asked for: RetData maps "SYSTEM", "PLO_LOCK", "REF_LOCK" to their states (numbers when returnIntState).
        """
