"""
The FPGA image updater (FpgaTool). Importing it sets up logging (INFO to standard output) unless the process configured logging before.
"""

from collections.abc import Callable
import logging

import orvanta.VYXUtils


logger: logging.Logger = ...

_RECV_SIZE: int = 1024

_FPGA_FW_VER_MIN: str = '0.1.0.6'

_FPGA_VER_MIN_DEV32: str = '0.2.3.4'

_DEVICE_WHITELIST: list = [32]

class FpgaTool:
    """Updates an instrument's FPGA image."""

    def __init__(self, connection: object | None = None, address: str | None = None, port: int | float = 5025, key: str | None = None) -> None: ...

    def _getRecv(self, log_print: bool = False, size: int = 1024, isdecode: bool = True) -> str | bytes: ...

    def _sendCmd(self, cmd: str | bytes, log_print: bool = False, size: int = 1024, isdecode: bool = True) -> str | bytes: ...

    def _fpgaCtrlInit(self) -> str: ...

    def _fpgaGetId(self) -> str: ...

    def _fpgaGetVersion(self) -> str: ...

    def _fpgaCfgMode(self, mode: object) -> str: ...

    def _fpgaErase(self, erase_bits: object) -> str: ...

    def _fpgaRstPagePtr(self, section: object) -> str: ...

    def _fpgaProgram(self, data_block: bytes | bytearray) -> bool: ...

    def _fpgaRead(self) -> bytes: ...

    def _fpgaDone(self) -> str: ...

    def _fpgaRefresh(self) -> str: ...

    def _fpgaGetInfo(self) -> str: ...

    def _fpgaGetControlFwVer(self) -> str: ...

    def _fpgaGetSerialNumber(self) -> str: ...

    def _fpgaProgramFile(self, image_path: str, device_type: int | float = 28) -> bool: ...

    def _checkControlFwVersion(self) -> bool: ...

    def _checkUpdateFile(self, image_path: str) -> bool: ...

    def _checkFileHeader(self, image_path: str, device_type: int | float | None = None) -> bool: ...

    def initFpga(self, device_type: int | float, disable_fw_check: bool = False) -> orvanta.VYXUtils.RetType:
        """
        Puts the instrument's FPGA in configuration mode and reads its id and version, checked against the minimum unless disable_fw_check.
        """

    def set_progress_callback(self, callback: Callable[[str, int, int], object] | None) -> None:
        """Sets the callable that receives progress reports (None stops them)."""

    def processFpgaUpdate(self, image_path: str | None = None, device_type: int | float = 32) -> orvanta.VYXUtils.RetType:
        """
        Checks the image file (.bin, or an authenticated .qbin), programs the FPGA (erasing first where the device type needs it) and reads it back to verify, reporting progress to the callback.
        """

    def disconnect(self) -> None:
        """Closes the connection the tool opened itself."""

    @property
    def progress_callback(self) -> Callable[[str, int, int], object] | None: ...

    @progress_callback.setter
    def progress_callback(self, value: Callable[[str, int, int], object] | None, /) -> None: ...
