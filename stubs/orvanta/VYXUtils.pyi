"""
The result of every operation (RetType), the version comparator (VER) and the package's shared helpers.
"""

from collections.abc import Sequence
import enum
from typing import Final

import orvanta.VYXPublic


class _CoreObject:
    pass

class _RetTypeBase:
    def __init__(self, ret: orvanta.VYXPublic.RetCode = RetCode.OK) -> None: ...

    @property
    def name(self) -> str: ...

    @property
    def value(self) -> int: ...

class RetType(_RetTypeBase):
    """
    The result of an operation: RetCode (OK or what went wrong), RetMsg (text or None) and RetData (the payload, or None).
    """

    def __init__(self, ret: orvanta.VYXPublic.RetCode = RetCode.OK, msg: object | None = None, data: object | None = None) -> None: ...

    @property
    def RetCode(self) -> orvanta.VYXPublic.RetCode: ...

    @RetCode.setter
    def RetCode(self, arg: orvanta.VYXPublic.RetCode, /) -> None: ...

    @property
    def RetMsg(self) -> str | None: ...

    @RetMsg.setter
    def RetMsg(self, value: object | None) -> None: ...

    @property
    def RetData(self) -> object: ...

    @RetData.setter
    def RetData(self, value: object | None) -> None: ...

    def __str__(self) -> str: ...

    def toJson(self) -> str:
        """The result as JSON text."""

    def reload(self, value: str) -> None:
        """Fills the result from JSON text, as toJson writes it."""

class _RspType(enum.IntEnum):
    RSP_NONE = 0

    RSP_STRING = 1

    RSP_INT = 2

    RSP_BOOL = 3

    RSP_LIST = 4

class ScanMode(enum.IntEnum):
    """Device scanning parameters (deprecated since v2.0.0)"""

    SCAN_NORMAL = 0

    SCAN_FAST = 1

    SCAN_COMM_SKIP = 2

class VER:
    """A version comparator."""

    def __init__(self, ver: object | None = None, exclude_zero_patch: bool = True) -> None: ...

    def __str__(self) -> str: ...

    def __repr__(self) -> str: ...

    @property
    def ver(self) -> list[int]: ...

    @property
    def _ver_s(self) -> list[str]: ...

    def __lt__(self, other: object | None) -> bool: ...

    def __le__(self, other: object | None) -> bool: ...

    def __eq__(self, other: object | None) -> bool: ...

    def __ne__(self, other: object | None) -> bool: ...

    def __gt__(self, other: object | None) -> bool: ...

    def __ge__(self, other: object | None) -> bool: ...

    def __reduce__(self) -> tuple: ...

    __hash__: None = None

def _fmt_repr(value: object | None) -> str: ...

def _fmt_fixed(x: float, precision: int, width: int = 0) -> str: ...

def _fmt_round(x: float, ndigits: int) -> float: ...

def _fmt_round_int(x: float) -> float: ...

def _decimal_sum(terms: Sequence[str], precision: int = 28) -> tuple: ...

def _text_strip(data: bytes) -> bytes: ...

def _text_utf8_error(data: bytes) -> str | None: ...

def _files_path_inside(folder: str, name: str) -> str | None: ...

def _files_write_atomic(path: str, data: bytes) -> None: ...

class _Utils:
    fromLib: Final[bool] = ...
    """(arg: object, /) -> bool"""

    funcName: Final[str] = ...
    """(arg: object, /) -> str"""

    root: Final[str] = ...
    """(arg: object, /) -> str"""

    files_dir: Final[str] = ...
    """(arg: object, /) -> str"""

    log_dir: Final[str] = ...
    """(arg: object, /) -> str"""

    @staticmethod
    def _setFuncName(name: str) -> None: ...

    @staticmethod
    def _getFuncName() -> str: ...

    @staticmethod
    def _get_deep_size(obj: object) -> int: ...

    @staticmethod
    def _initRoot(path: object | None = None, files_dir: object | None = None, log_dir: object | None = None) -> None: ...

    @staticmethod
    def _get_root() -> str: ...

    @staticmethod
    def _get_files_dir() -> str: ...

    @staticmethod
    def _get_log_dir() -> str: ...
