"""
The Jorn up/down converter board: the converter operations, unit serial numbers and LO source.
"""

import orvanta.VYXPublic
import orvanta.VYXUtils
import orvanta.vyxdev.DevUpDown


class Jorn(orvanta.vyxdev.DevUpDown.UDConverter):
    """
    The Jorn converter board: the converter operations, its units' serial numbers and the LO source.
    """

    def __init__(self, sn: str, address: str, devtype: int, connection: orvanta.VYXUtils._CoreObject | None, /) -> None: ...

    def __setstate__(self, arg: dict, /) -> None: ...

    def querySN(self, sn_type: orvanta.VYXPublic.UD_SN_TYPE | int = orvanta.VYXPublic.UD_SN_TYPE.HOLLIN_UNIT) -> orvanta.VYXUtils.RetType:
        """
        The serial number of a unit: RetData is its text, or a map of unit name to text when both are asked.
        """

    def getLOConfig(self, returnIntValue: bool = False) -> orvanta.VYXUtils.RetType:
        """
        Where the LO comes from: RetData maps "lo" to a UD_LO_CONFIG member (its number when returnIntValue).
        """

    def setLOConfig(self, config: orvanta.VYXPublic.UD_LO_CONFIG | int) -> orvanta.VYXUtils.RetType:
        """
        Chooses where the LO comes from (internal, internal and output, external input).
        """
