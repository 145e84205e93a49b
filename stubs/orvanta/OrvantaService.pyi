"""
The service a script creates: it scans, initialises instruments by serial number and forwards service.<operation>(sn, ...) to them; a call answers what the device operation answers (a RetType but for hexPatternToIntMatrix's matrix and the Pellin's get_disabled_methods and is_method_disabled), or a RetType when it cannot reach the operation.
"""

from collections.abc import Callable
import os

import orvanta.VYXPublic
import orvanta.VYXUtils


class _DeviceOperation:
    """A device operation reached through the service by serial number."""

    def __call__(self, *args: object, **kwargs: object) -> orvanta.VYXUtils.RetType: ...

    def __repr__(self) -> str: ...

class OrvantaService:
    """
    The entry point: scan, initialise, operate. Any other attribute is a device operation, called as service.<operation>(sn, ...): it answers what the device operation answers (a RetType but for hexPatternToIntMatrix's matrix and the Pellin's get_disabled_methods and is_method_disabled), or a RetType when the serial number names no device or the call fails.
    """

    def __init__(self, web_callback: Callable[..., object] | None = None, web_client_id: str | None = None, working_root: str | os.PathLike[str] | None = None) -> None:
        """
        Starts the service: the working root (the current folder unless given) with its "files" and "orvanta_log" folders, logging and communication; web mode with a web callback and a client id.
        """

    def __getattr__(self, func_name: str) -> _DeviceOperation: ...

    def hexPatternToIntMatrix(self, sn: str, module_number: int, hex_pattern: str) -> list[list[int]] | orvanta.VYXUtils.RetType:
        """
        The RIS controller's hexPatternToIntMatrix: the matrix itself (a list of rows of 0 and 1) on success; a RetType on failure.
        """

    def get_disabled_methods(self, sn: str) -> list[str] | orvanta.VYXUtils.RetType:
        """
        The Pellin's get_disabled_methods: the list of names itself; a RetType when the call does not reach it.
        """

    def is_method_disabled(self, sn: str, method_name: str) -> bool | orvanta.VYXUtils.RetType:
        """
        The Pellin's is_method_disabled: a bool; a RetType when the call does not reach it.
        """

    def __reduce__(self) -> tuple: ...

    def __getstate__(self) -> dict: ...

    def __setstate__(self, state: dict) -> None: ...

    def __dealloc__(self) -> None: ...

    @property
    def running(self) -> bool: ...

    @property
    def version(self) -> str: ...

    @property
    def web_client_id(self) -> str | None: ...

    def _createDirectory(self, directory: object) -> bool: ...

    def queryOrvantaVer(self) -> orvanta.VYXUtils.RetType:
        """The package's version: RetData is the version text."""

    def _setWebCallback(self, web_callback: object | None) -> None: ...

    def setRootDirectory(self, base_dir: str | os.PathLike[str] | None = None, files_dir_name: str | os.PathLike[str] = 'files', log_dir_name: str | os.PathLike[str] = 'orvanta_log') -> orvanta.VYXUtils.RetType:
        """
        Moves the working root and its table-file and log folders (created when missing); RetData as getRootDirectory's.
        """

    def getRootDirectory(self) -> orvanta.VYXUtils.RetType:
        """
        The folders in use: RetData maps "root_directory", "files_dir" and "log_dir" to their paths.
        """

    def scanDevices(self, interface: orvanta.VYXPublic.DevInterface | int = orvanta.VYXPublic.DevInterface.LAN, callback: Callable[[orvanta.VYXUtils.ScanMode, orvanta.VYXPublic.DevInterface], orvanta.VYXUtils.RetType] | None = None, keepDevs: list[str] = []) -> orvanta.VYXUtils.RetType:
        """
        Drops the devices initialised so far (but keepDevs when a callback is given), scans the interfaces given and keeps what it found for initDev; RetData lists "sn,address,dev_type[,DFU]" entries.
        """

    def getScanInfo(self, sn: str | None = None, filter: orvanta.VYXPublic.ScanFilter = orvanta.VYXPublic.ScanFilter.ALL) -> orvanta.VYXUtils.RetType:
        """
        The last scan's findings, of one serial number or filtered by DFU state: RetData maps serial number to (address, device type, DFU flag).
        """

    def initDev(self, sn: str, address: str = '', dev_type: int = -1, is_custom_calibration: bool = False) -> orvanta.VYXUtils.RetType:
        """
        Connects to the instrument and brings it up: by the scan's record of sn, or directly by address and device type; afterwards service.<operation>(sn, ...) reaches it.
        """

    def DeInitDev(self, sn: str) -> orvanta.VYXUtils.RetType:
        """
        Drops the device of sn from the service (in web mode the host is told); its connection stays open until sn is connected again.
        """

    def getDeviceConnection(self, sn: str) -> orvanta.VYXUtils.RetType:
        """
        The connection the device of sn uses: RetData is the connection object.
        """

    def _parseScanedResult(self, dev_list: list) -> dict: ...

    def _testDoc(self, sn: object | None, args: object | None) -> orvanta.VYXPublic.DevInterface: ...

__all__: list = ['OrvantaService']
