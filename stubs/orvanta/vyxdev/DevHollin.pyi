"""
The Hollin up/down converter box: the converter operations, static IP address and status items.
"""

import orvanta.VYXPublic
import orvanta.VYXUtils
import orvanta.vyxdev.DevUpDown
import orvanta.vyxdev.VYXTableManager


class Hollin(orvanta.vyxdev.DevUpDown.UDConverter):
    """
    The Hollin converter box: the converter operations, its static IP address and its status items.
    """

    def __init__(self, sn: str, address: str, devtype: int, connection: orvanta.VYXUtils._CoreObject | None, /) -> None: ...

    def __setstate__(self, arg: dict, /) -> None: ...

    @property
    def _Hollin__state(self) -> object: ...

    @_Hollin__state.setter
    def _Hollin__state(self, arg: object, /) -> None: ...

    @property
    def _delta_mgt(self) -> orvanta.vyxdev.VYXTableManager.UDDeltaFreqTableManager: ...

    @_delta_mgt.setter
    def _delta_mgt(self, value: orvanta.vyxdev.VYXTableManager.UDDeltaFreqTableManager | None) -> None: ...

    def queryStaticIP(self) -> orvanta.VYXUtils.RetType:
        """The static IP address: RetData is its text."""

    def resetStaticIP(self, reboot: bool = False) -> orvanta.VYXUtils.RetType:
        """Resets the static IP address to its default, then reboots the box."""

    def getUDState(self, item: orvanta.VYXPublic.UDState | int = orvanta.VYXPublic.UDState.NO_SET) -> orvanta.VYXUtils.RetType:
        """
        The status items: RetData maps all nine to their values, or is the one item's value (0 off, 1 on).
        """

    def setUDState(self, newState: dict[str, int] | orvanta.VYXPublic.UD_REF | int, item: orvanta.VYXPublic.UDState | int = orvanta.VYXPublic.UDState.NO_SET) -> orvanta.VYXUtils.RetType:
        """
        Sets the status items: a map of all nine with NO_SET, else one item's value (0 off, 1 on; a UD_REF for SOURCE_100M).
        """

    def _Hollin__checkUDState(self, state_str: object | None, item_get: object = UDState.NO_SET) -> orvanta.VYXUtils.RetType: ...
