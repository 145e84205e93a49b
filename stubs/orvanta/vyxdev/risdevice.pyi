"""
The RIS controller: its modules, patterns set directly or computed from angles, pattern memory, network settings and find-me.
"""

from orvanta import ptngen as ris_cal
import orvanta.VYXPublic
from orvanta.VYXPublic import (
    IPMode as IPMode,
    RIS_Dir as RIS_Dir,
    RIS_ModuleConfig as RIS_ModuleConfig,
    RetCode as RetCode
)
import orvanta.VYXUtils
from orvanta.VYXUtils import (
    RetType as RetType,
    VER as VER,
    _RspType as RspType
)
import orvanta.vyxdev.device
from orvanta.vyxdev.device import Device as Device


MAX_MEMORY_PATTERNS_INDEX: int = 32767

class RISController(orvanta.vyxdev.device.Device):
    """The RIS controller and its modules."""

    def __init__(self, sn: str, address: str, devtype: int, connection: orvanta.VYXUtils._CoreObject | None, /) -> None: ...

    def __setstate__(self, arg: dict, /) -> None: ...

    @property
    def _hw_ver(self) -> orvanta.VYXUtils.VER: ...

    @_hw_ver.setter
    def _hw_ver(self, arg: orvanta.VYXUtils.VER, /) -> None: ...

    @property
    def _RISController__freq_config(self) -> object: ...

    @_RISController__freq_config.setter
    def _RISController__freq_config(self, arg: object, /) -> None: ...

    @property
    def _RISController__pattern(self) -> object: ...

    @_RISController__pattern.setter
    def _RISController__pattern(self, arg: object, /) -> None: ...

    @property
    def _RISController__size(self) -> int: ...

    @property
    def _RISController__row_bytes(self) -> float: ...

    @property
    def _RISController__freq_range(self) -> object: ...

    def _RISController__sendCMDBytes(self, header: object | None, payload: object | None = []) -> orvanta.VYXUtils.RetType: ...

    def _createDefaultModuleInfo(self, f_mhz: object | None = 28000, package_include_mod_id: object | None = True) -> object: ...

    def _updateFreqConfig(self, mod_info: object | None) -> None: ...

    def _update_features_config(self, mod_info: object | None) -> object: ...

    def getRISModuleInfo(self) -> orvanta.VYXUtils.RetType:
        """
        What the controller knows of its modules: RetData maps each module number (as text) to its information.
        """

    def _validateModuleNumber(self, module_number: int | float | None) -> orvanta.VYXUtils.RetType: ...

    def _RISController__getDefaultPattern(self, size: object | None) -> object: ...

    def _RISController__scalePattern(self, orip: object | None, dri_size: object | None, phy_size: int | float | None) -> object: ...

    def setRISPattern(self, module_pattern: list[list[int]] | dict[int | str, list[list[int]]]) -> orvanta.VYXUtils.RetType:
        """
        Uploads patterns (matrices of 0 and 1 of the module's antenna size): one for module 1, or a map of module number to pattern.
        """

    def _RISController__traverse_list(self, lst: object | None) -> object: ...

    def hexPatternToIntMatrix(self, module_number: int, hex_pattern: str) -> list[list[int]] | orvanta.VYXUtils.RetType:
        """
        Turns a module's pattern in hexadecimal text into its matrix of 0 and 1 (a list of rows, in the module's antenna size). Answers the matrix itself, not a RetType, on success, also through the service; the failure RetType of the module-number check for an unknown module.
        """

    def getRISPattern(self, module: int | list[object] = 1) -> orvanta.VYXUtils.RetType:
        """
        The pattern set on one module (RetData is its matrix of 0 and 1) or on several (a map of module number, as text, to matrix).
        """

    def setRISAngle(self, incident: orvanta.VYXPublic.RIS_Dir, reflection: orvanta.VYXPublic.RIS_Dir, module_config: orvanta.VYXPublic.RIS_ModuleConfig, save: bool = False) -> orvanta.VYXUtils.RetType:
        """
        Computes the pattern that reflects a wave from the incident direction to the reflection direction (RIS_Dir: (theta, phi) in degrees, distance in metres) at central_freq_mhz and uploads it to the modules of module_config (RIS_ModuleConfig: "module" nests rows of modules); save has no effect.
        """

    def selectPort(self, module_number: int) -> orvanta.VYXUtils.RetType:
        """Selects the port of one module for the commands that follow."""

    def getPort(self) -> orvanta.VYXUtils.RetType:
        """The selected port: RetData is its number as text."""

    def applyMemoryPatternToAnt(self, index: int | float | None, module_number: int | float | None = None) -> orvanta.VYXUtils.RetType:
        """
        Loads the pattern stored at a memory index (0 to 32767) onto the antenna, of one module when given.
        """

    def LoadPatternFromMemory(self, index: int | float | None, module_number: int | float | None = None) -> orvanta.VYXUtils.RetType:
        """The same as applyMemoryPatternToAnt."""

    def getLoadedId(self) -> orvanta.VYXUtils.RetType:
        """The memory index of the pattern loaded: RetData is its number as text."""

    def clearMemoryPatterns(self, module_number: int | float | None = None) -> orvanta.VYXUtils.RetType:
        """Erases every pattern stored in memory."""

    def setMemoryPatterns(self, pattern_dict: dict[str, str], override: bool = True, module_number: int | None = None) -> orvanta.VYXUtils.RetType:
        """
        Stores patterns in memory: pattern_dict maps a memory index (as text) to a pattern in hexadecimal text.
        """

    def getMemoryPatterns(self, indexs: list[int] = [0], module_number: int | None = None) -> orvanta.VYXUtils.RetType:
        """
        Reads stored patterns: RetData maps each memory index (as text) to its pattern in hexadecimal text.
        """

    def getMemoryPointer(self, module_number: int | float | None = None) -> orvanta.VYXUtils.RetType:
        """The memory pointer: RetData is its value as text."""

    def setMemoryPointer(self, index: int | float | None, module_number: int | float | None = None) -> orvanta.VYXUtils.RetType:
        """Sets the memory pointer to an index."""

    def getNetInfo(self) -> orvanta.VYXUtils.RetType:
        """
        The controller's network settings: RetData maps "mac", "ip_mode", "ip", "static_ip", "subnet_mask" and the gateway to their values.
        """

    def setIPMode(self, ip_mode: orvanta.VYXPublic.IPMode | int | None) -> orvanta.VYXUtils.RetType:
        """Sets how the controller gets its address (DHCP or STATIC)."""

    def setSubnetMsk(self, mask: str | None) -> orvanta.VYXUtils.RetType:
        """Sets the subnet mask, given as "x.x.x.x"."""

    def setGateway(self, gateway: str | None) -> orvanta.VYXUtils.RetType:
        """Sets the gateway address, given as "x.x.x.x"."""

    def setFindMe(self, isEnable: bool | None, module_number: int | float | None) -> orvanta.VYXUtils.RetType:
        """Switches the find-me indication of one module on or off."""

    def setFastParallelMode(self, toEnable: bool | None) -> orvanta.VYXUtils.RetType:
        """Switches the fast parallel mode (external SPI control) on or off."""

    def getFastParallelMode(self) -> orvanta.VYXUtils.RetType:
        """
        Whether the fast parallel mode (external SPI control) is on: RetData is a bool.
        """

class RISRdtool(RISController):
    """The RIS controller of the RD tool."""

    def __init__(self, sn: str, address: str, devtype: int, connection: orvanta.VYXUtils._CoreObject | None, /) -> None: ...

    def __setstate__(self, arg: dict, /) -> None: ...
