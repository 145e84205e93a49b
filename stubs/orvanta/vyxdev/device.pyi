"""
The base of every device class (Device), the device types and bring-up states, and the look-up of a device type's class.
"""

from collections.abc import Iterator, Sequence
import enum
import types
from typing import overload

import orvanta.VYXCommService
import orvanta.VYXPublic
import orvanta.VYXUtils


class VYXDevType(enum.IntEnum):
    """The device types, by model; initDev takes one's value as dev_type."""

    DEV_PELLIN_28A = 1

    DEV_PELLIN_26A = 2

    DEV_PELLIN_39A = 3

    DEV_MIREL_28A = 4

    DEV_MIREL_28A_KQ = 5

    DEV_MIREL_26A = 6

    DEV_MIREL_39A = 7

    DEV_SARN_28A = 8

    DEV_SARN_28A_KQ = 9

    DEV_SARN_26A = 10

    DEV_SARN_39A = 11

    DEV_UD_00E = 12

    DEV_UD_00F = 13

    DEV_JORN = 14

    DEV_PD_COMPORT = 15

    DEV_VORNET = 16

    DEV_VORNET_PLON = 17

    DEV_VORNET_TREVIK = 18

    DEV_VORNET_QEMRA = 19

    DEV_OSTRA = 20

    DEV_RIS_CONTROLLER = 21

    DEV_RIS_RDTOOL = 22

    DEV_VESK_USB = 23

    DEV_LUMO = 24

    DEV_PELLIN = 25

    DEV_MIREL = 26

    DEV_SARN = 27

    DEV_CONVERTER = 28

class DevInitState(enum.IntEnum):
    """
    The bring-up states of a device, in order: ST_COMM, ST_DEV_INIT, ST_CALI_TABLE, ST_AAKIT_TABLE, ST_INIT_OK.
    """

    ST_COMM = 1

    ST_DEV_INIT = 2

    ST_CALI_TABLE = 3

    ST_AAKIT_TABLE = 4

    ST_INIT_OK = 5

class _CmdTable:
    """The command table of a device: key -> (command, RspType)."""

    def __getitem__(self, arg: str, /) -> tuple: ...

    def __setitem__(self, arg0: str, arg1: object, /) -> None: ...

    def __delitem__(self, arg: str, /) -> None: ...

    def __contains__(self, arg: object, /) -> bool: ...

    def __len__(self) -> int: ...

    def __iter__(self) -> Iterator: ...

    def keys(self) -> list[str]: ...

    def values(self) -> list: ...

    def items(self) -> object: ...

    def get(self, key: str, default: object | None = None) -> object: ...

    @overload
    def pop(self, key: str) -> object: ...

    @overload
    def pop(self, key: str, default: object | None) -> object: ...

    def update(self, arg: dict, /) -> None: ...

    def clear(self) -> None: ...

    def copy(self) -> dict: ...

    def __eq__(self, arg: object, /) -> object: ...

    def __repr__(self) -> str: ...

    __hash__: None = None

class _DevLogger:
    """The logger of one device: messages begin with its serial number."""

    @property
    def name(self) -> str: ...

    def debug(self, msg: object, *args, **kwargs) -> None: ...

    def info(self, msg: object, *args, **kwargs) -> None: ...

    def warning(self, msg: object, *args, **kwargs) -> None: ...

    def error(self, msg: object, *args, **kwargs) -> None: ...

    def critical(self, msg: object, *args, **kwargs) -> None: ...

    def exception(self, msg: object, *args, **kwargs) -> None: ...

    def isEnabledFor(self, level: int) -> bool: ...

class _DevCommand:
    """A registered command key, callable with one argument."""

    def __call__(self, arg: object | None = None, user_delay: object | None = None) -> orvanta.VYXUtils.RetType: ...

    def __getattr__(self, arg: str, /) -> str: ...

    def __repr__(self) -> str: ...

class Device(orvanta.VYXUtils._CoreObject):
    """Base of every device class."""

    def __init__(self, sn: str, address: str, devtype: int, connection: orvanta.VYXUtils._CoreObject | None, devinterface: orvanta.VYXPublic.DevInterface = orvanta.VYXPublic.DevInterface.LAN, /) -> None: ...

    @property
    def sn(self) -> str: ...

    @sn.setter
    def sn(self, arg: str, /) -> None: ...

    @property
    def address(self) -> str: ...

    @address.setter
    def address(self, arg: str, /) -> None: ...

    @property
    def devtype(self) -> int: ...

    @devtype.setter
    def devtype(self, arg: int, /) -> None: ...

    @property
    def connection(self) -> orvanta.VYXCommService.DevConnection: ...

    @connection.setter
    def connection(self, value: orvanta.VYXUtils._CoreObject | None) -> None: ...

    @property
    def is_web_mode(self) -> bool: ...

    @is_web_mode.setter
    def is_web_mode(self, arg: bool, /) -> None: ...

    @property
    def _dev_interface(self) -> orvanta.VYXPublic.DevInterface: ...

    @_dev_interface.setter
    def _dev_interface(self, arg: orvanta.VYXPublic.DevInterface, /) -> None: ...

    @property
    def _endian(self) -> str: ...

    @_endian.setter
    def _endian(self, arg: str, /) -> None: ...

    @property
    def _cmd_ending(self) -> str: ...

    @_cmd_ending.setter
    def _cmd_ending(self, arg: str, /) -> None: ...

    @property
    def _cmd_list(self) -> _CmdTable: ...

    @_cmd_list.setter
    def _cmd_list(self, arg: object, /) -> None: ...

    @property
    def _fw_ver(self) -> orvanta.VYXUtils.VER: ...

    @_fw_ver.setter
    def _fw_ver(self, arg: orvanta.VYXUtils.VER, /) -> None: ...

    @property
    def _fpga_ver(self) -> orvanta.VYXUtils.VER | None: ...

    @_fpga_ver.setter
    def _fpga_ver(self, value: orvanta.VYXUtils.VER | None) -> None: ...

    @property
    def _dev_state(self) -> DevInitState | None: ...

    @_dev_state.setter
    def _dev_state(self, value: object | None) -> None: ...

    @property
    def _dfu_support(self) -> bool: ...

    @_dfu_support.setter
    def _dfu_support(self, arg: bool, /) -> None: ...

    @property
    def _fpga_support(self) -> bool: ...

    @_fpga_support.setter
    def _fpga_support(self, arg: bool, /) -> None: ...

    @property
    def _is_custom_calibration(self) -> bool: ...

    @_is_custom_calibration.setter
    def _is_custom_calibration(self, arg: object, /) -> None: ...

    @property
    def _logger(self) -> _DevLogger: ...

    def _initDevCmd(self) -> None: ...

    def _instanceInit(self, is_custom_calibration: bool = False) -> orvanta.VYXUtils.RetType: ...

    def queryFWVer(self) -> orvanta.VYXUtils.RetType:
        """The firmware version: RetData is its text."""

    def queryHWVer(self) -> orvanta.VYXUtils.RetType:
        """The hardware version: RetData is its text."""

    def querySN(self) -> orvanta.VYXUtils.RetType:
        """The serial number the device reports: RetData is its text."""

    def _reboot(self) -> orvanta.VYXUtils.RetType: ...

    def _sendCMD(self, cmd: object, rspType: orvanta.VYXUtils._RspType = _RspType.RSP_NONE, user_delay: object | None = None) -> orvanta.VYXUtils.RetType: ...

    def _invoke(self, key: str, arg: object | None = None, user_delay: object | None = None) -> orvanta.VYXUtils.RetType: ...

    def _checkState(self, state: DevInitState) -> bool: ...

    def checkFWVersion(self, min_ver: orvanta.VYXUtils.VER) -> orvanta.VYXUtils.RetType:
        """
        OK when the firmware version is at least min_ver, else a failure result.
        """

    def checkFPGAVersion(self, min_ver: orvanta.VYXUtils.VER) -> orvanta.VYXUtils.RetType:
        """OK when the FPGA version is at least min_ver, else a failure result."""

    def checkHWVersion(self, min_list: Sequence[orvanta.VYXUtils.VER], check_version: orvanta.VYXUtils.VER | None = None) -> orvanta.VYXUtils.RetType:
        """
        OK when the hardware version (or check_version) meets the minimum in min_list, else a failure result.
        """

    def _getCurrentDevClassInfo(self) -> object: ...

    def _convert_azel_to_thetaphi(self, azimuth: float, elevation: float) -> tuple[float, float]: ...

    def _convert_thetaphi_to_azel(self, theta: float, phi: float) -> tuple[float, float]: ...

    def _get_max_theta_at_phi(self, az_max: float, el_max: float, phi: float) -> float: ...

    def __getattr__(self, name: str) -> object: ...

    def __getstate__(self) -> dict: ...

    def __setstate__(self, arg: dict, /) -> None: ...

def _registerDevClass(dev_type: int, module: str, class_name: str) -> None:
    """
    Serves a device type with another class (module path, class name) until unregistered.
    """

def _unregisterDevClass(dev_type: int) -> bool:
    """
    Gives a device type back its built-in class; False when none was registered.
    """

def getDevClassInfo(dev_type: VYXDevType | int) -> tuple[types.ModuleType | None, str | None]:
    """
    The module holding the class of a device type and the class name; (None, None) for an unknown type.
    """

class _CustomCalibrationGuard:
    def __call__(self, *args, **kwargs) -> object: ...

    def __get__(self, obj: object | None, objtype: object | None = None) -> object: ...

def deny_when_custom_calibration(func: object) -> object:
    """Refuses the operation while the device runs with a custom calibration."""

fromLib: bool = True
