"""
The Mirel beamformers of the 26, 28 and 39 GHz bands: the Lumo operations on one board.
"""

import orvanta.VYXPublic
import orvanta.VYXUtils
import orvanta.vyxdev.DevLumo
from orvanta.vyxdev.DevLumo import Lumo as Lumo
from orvanta.vyxdev.device import VYXDevType as VYXDevType


class Mirel(orvanta.vyxdev.DevLumo.Lumo):
    """The Mirel beamformer: one board of one IC with four channels."""

    def __init__(self, sn: str, address: str, devtype: int, connection: orvanta.VYXUtils._CoreObject | None, devinterface: orvanta.VYXPublic.DevInterface = orvanta.VYXPublic.DevInterface.LAN, /) -> None: ...

    def __setstate__(self, arg: dict, /) -> None: ...

class Mirel28A(Mirel):
    """The Mirel of the 28 GHz band."""

    def __init__(self, sn: str, address: str, devtype: int, connection: orvanta.VYXUtils._CoreObject | None, devinterface: orvanta.VYXPublic.DevInterface = orvanta.VYXPublic.DevInterface.LAN, /) -> None: ...

    def __setstate__(self, arg: dict, /) -> None: ...

class Mirel26A(Mirel):
    """The Mirel of the 26 GHz band."""

    def __init__(self, sn: str, address: str, devtype: int, connection: orvanta.VYXUtils._CoreObject | None, devinterface: orvanta.VYXPublic.DevInterface = orvanta.VYXPublic.DevInterface.LAN, /) -> None: ...

    def __setstate__(self, arg: dict, /) -> None: ...

class Mirel39A(Mirel):
    """The Mirel of the 39 GHz band."""

    def __init__(self, sn: str, address: str, devtype: int, connection: orvanta.VYXUtils._CoreObject | None, devinterface: orvanta.VYXPublic.DevInterface = orvanta.VYXPublic.DevInterface.LAN, /) -> None: ...

    def __setstate__(self, arg: dict, /) -> None: ...
