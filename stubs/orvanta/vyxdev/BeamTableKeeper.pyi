"""
The keeper of a device's fast-beam table in memory: phase beams by id, gain beams by RF mode and id.
"""

import orvanta.VYXPublic
import orvanta.VYXUtils


class BeamTableKeeper(orvanta.VYXUtils._CoreObject):
    """
    The fast-beam table of a device: phase beams by id, gain beams by mode and id.
    """

    def __init__(self, max_fbs_beam_cnt: int | float, max_tdbs_beam_cnt: int | float, fbs_pattern: object | None = None, tdbs_pattern: object | None = None, is_web_mode: bool = False) -> None: ...

    @property
    def _logger(self) -> object: ...

    @property
    def _max_fbs_beam_cnt(self) -> int: ...

    @property
    def _max_tdbs_beam_cnt(self) -> int: ...

    @property
    def _fbs_pattern(self) -> object: ...

    @property
    def _tdbs_pattern(self) -> object: ...

    @property
    def _is_web_mode(self) -> bool: ...

    @property
    def _fbs_beam_table(self) -> dict:
        """A new map of the stored phase beams by id (the records themselves)."""

    @property
    def _tdbs_beam_table(self) -> dict:
        """
        A new map of the stored gain beams by mode, then id (the records themselves).
        """

    def _initialize_beam_table(self, mode_list: object) -> None:
        """Fills both tables with a new record for every valid id."""

    def getFBSBeamPattern(self, fbs_id: int | float) -> orvanta.VYXUtils.RetType:
        """The stored phase beam of an id, made when missing."""

    def setFBSBeamPattern(self, fbs_id: int | float, **element_kwargs: object) -> orvanta.VYXUtils.RetType:
        """
        Changes fields of one phase beam through its update_element: fbs_id an int (a float is truncated), the keywords the pattern's fields; answers a RetType.
        """

    def getTDBSBeamPattern(self, mode: orvanta.VYXPublic.RFMode | int, tdbs_id: int) -> orvanta.VYXUtils.RetType:
        """The stored gain beam of a mode and id, made when missing."""

    def setTDBSBeamPattern(self, mode: orvanta.VYXPublic.RFMode | int, tdbs_id: int | float, **element_kwargs: object) -> orvanta.VYXUtils.RetType:
        """
        Changes fields of one gain beam through its update_element: mode an RFMode or its number, tdbs_id an int (a float is truncated), the keywords the pattern's fields; answers a RetType.
        """

    def serializeFBS(self, fbs_id: int | float) -> orvanta.VYXUtils.RetType:
        """The plain map of one phase beam."""

    def deserializeFBS(self, fbs_id: int, data: dict[str, object]) -> orvanta.VYXUtils.RetType:
        """Puts a phase beam built from a map in place of one."""

    def serializeTDBS(self, mode: orvanta.VYXPublic.RFMode | int, tdbs_id: int) -> orvanta.VYXUtils.RetType:
        """The plain map of one gain beam."""

    def deserializeTDBS(self, mode: orvanta.VYXPublic.RFMode | int, tdbs_id: int, data: dict[str, object]) -> orvanta.VYXUtils.RetType:
        """Puts a gain beam built from a map in place of one."""

    def __getstate__(self) -> dict: ...

    def __setstate__(self, arg: dict, /) -> None: ...

class OstraBeamTableKeeper(BeamTableKeeper):
    """The Ostra's fast-beam table: 512 phase beams, 64 gain beams per mode."""

    def __init__(self, is_web_mode: bool = False) -> None: ...

    def __setstate__(self, arg: dict, /) -> None: ...

    @property
    def _MODE_LIST(self) -> object: ...
