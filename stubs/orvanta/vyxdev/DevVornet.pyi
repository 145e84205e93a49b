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
