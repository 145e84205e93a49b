"""
The Sarn beamformers of the 26, 28 and 39 GHz bands: the Lumo operations on four boards.
"""

import orvanta.VYXPublic
import orvanta.VYXUtils
import orvanta.vyxdev.DevLumo
from orvanta.vyxdev.DevLumo import Lumo as Lumo
from orvanta.vyxdev.device import VYXDevType as VYXDevType


class Sarn(orvanta.vyxdev.DevLumo.Lumo):
    """
    The Sarn beamformer: four boards of one IC with four channels, on one chain.
    """

    def __init__(self, sn: str, address: str, devtype: int, connection: orvanta.VYXUtils._CoreObject | None, devinterface: orvanta.VYXPublic.DevInterface = orvanta.VYXPublic.DevInterface.LAN, /) -> None: ...

    def __setstate__(self, arg: dict, /) -> None: ...

class Sarn26A(Sarn):
    """The Sarn of the 26 GHz band."""

    def __init__(self, sn: str, address: str, devtype: int, connection: orvanta.VYXUtils._CoreObject | None, devinterface: orvanta.VYXPublic.DevInterface = orvanta.VYXPublic.DevInterface.LAN, /) -> None: ...

    def __setstate__(self, arg: dict, /) -> None: ...

class Sarn28A(Sarn):
    """The Sarn of the 28 GHz band."""

    def __init__(self, sn: str, address: str, devtype: int, connection: orvanta.VYXUtils._CoreObject | None, devinterface: orvanta.VYXPublic.DevInterface = orvanta.VYXPublic.DevInterface.LAN, /) -> None: ...

    def __setstate__(self, arg: dict, /) -> None: ...

class Sarn39A(Sarn):
    """The Sarn of the 39 GHz band."""

    def __init__(self, sn: str, address: str, devtype: int, connection: orvanta.VYXUtils._CoreObject | None, devinterface: orvanta.VYXPublic.DevInterface = orvanta.VYXPublic.DevInterface.LAN, /) -> None: ...

    def __setstate__(self, arg: dict, /) -> None: ...
