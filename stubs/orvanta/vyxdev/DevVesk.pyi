"""
The Vesk up/down converter module: the converter operations and its device type.
"""

import enum

import orvanta.VYXUtils
import orvanta.vyxdev.DevUpDown


class _IntRef_Type(enum.Enum):
    INTERNAL = 0

    INTERNAL_OUT_10M = 1

    INTERNAL_OUT_100M = 2

class _ExtRef_Type(enum.Enum):
    EXTERNAL = 0

class Vesk(orvanta.vyxdev.DevUpDown.UDConverter):
    """The Vesk converter module."""

    def __init__(self, sn: str, address: str, devtype: int, connection: orvanta.VYXUtils._CoreObject | None, /) -> None: ...

    def __setstate__(self, arg: dict, /) -> None: ...

    def _Vesk__genCMD(self, header: object, payload: object | None = []) -> object: ...

    def _Vesk__sendCMDBytes(self, header: object, payload: object | None = []) -> orvanta.VYXUtils.RetType: ...

    def queryDevType(self) -> orvanta.VYXUtils.RetType:
        """The device type the module reports: RetData is an int from 0 to 255."""
