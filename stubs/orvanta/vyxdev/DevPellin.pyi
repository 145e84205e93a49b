"""
The Pellin beamformers (bare boards of the 26, 28 and 39 GHz bands): the Lumo operations and setTCConfig.
"""

from collections.abc import Callable

import orvanta.VYXPublic
from orvanta.VYXPublic import RetCode as RetCode
import orvanta.VYXUtils
from orvanta.VYXUtils import RetType as RetType
import orvanta.vyxdev.DevLumo
from orvanta.vyxdev.DevLumo import Lumo as Lumo, TCField as TCField
from orvanta.vyxdev.device import VYXDevType as VYXDevType


class _DisabledMethod:
    """An operation switched off on a class."""

    def __call__(self, *args, **kwargs) -> orvanta.VYXUtils.RetType: ...

    def __get__(self, obj: object | None, objtype: object | None = None) -> object: ...

def disable_methods(*method_names: str) -> Callable[[type], type]:
    """
    The class decorator that switches the named operations off: each answers ERROR_NOT_SUPPORT.
    """

PELLIN_DISABLED_METHODS: list = []

class Pellin(orvanta.vyxdev.DevLumo.Lumo):
    """The Pellin beamformer: one bare board of one IC with four channels."""

    def __init__(self, sn: str, address: str, devtype: int, connection: orvanta.VYXUtils._CoreObject | None, devinterface: orvanta.VYXPublic.DevInterface = orvanta.VYXPublic.DevInterface.LAN, /) -> None: ...

    def __setstate__(self, arg: dict, /) -> None: ...

    def setTCConfig(self, config: list[int], board: int = 1) -> orvanta.VYXUtils.RetType:
        """
        Sets the four temperature-compensation values (TXC, TXQ, RXC, RXQ) of one board by hand and sends them.
        """

    @staticmethod
    def get_disabled_methods() -> list[str]:
        """
        The names of the operations this class turns off (none): the list itself, not a RetType, also through the service.
        """

    @staticmethod
    def is_method_disabled(method_name: str) -> bool:
        """
        Whether this class turns the operation of that name off: a bool, not a RetType, also through the service.
        """

class Pellin28A(Pellin):
    """The Pellin of the 28 GHz band."""

    def __init__(self, sn: str, address: str, devtype: int, connection: orvanta.VYXUtils._CoreObject | None, devinterface: orvanta.VYXPublic.DevInterface = orvanta.VYXPublic.DevInterface.LAN, /) -> None: ...

    def __setstate__(self, arg: dict, /) -> None: ...

class Pellin26A(Pellin):
    """The Pellin of the 26 GHz band."""

    def __init__(self, sn: str, address: str, devtype: int, connection: orvanta.VYXUtils._CoreObject | None, devinterface: orvanta.VYXPublic.DevInterface = orvanta.VYXPublic.DevInterface.LAN, /) -> None: ...

    def __setstate__(self, arg: dict, /) -> None: ...

class Pellin39A(Pellin):
    """The Pellin of the 39 GHz band."""

    def __init__(self, sn: str, address: str, devtype: int, connection: orvanta.VYXUtils._CoreObject | None, devinterface: orvanta.VYXPublic.DevInterface = orvanta.VYXPublic.DevInterface.LAN, /) -> None: ...

    def __setstate__(self, arg: dict, /) -> None: ...
