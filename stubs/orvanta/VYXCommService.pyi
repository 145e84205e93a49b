"""
Connections to instruments (LAN, serial port, USB, web), the scanners that find them and the communication services the OrvantaService uses.
"""

from collections.abc import Sequence
import enum
from typing import Final

import orvanta.VYXPublic
import orvanta.VYXUtils


class DevConnection(orvanta.VYXUtils._CoreObject):
    """
    The base of every connection to an instrument: open, send a command, close.
    """

    def __init__(self) -> None: ...

    def initConnection(self) -> bool:
        """Opens the connection: True when it is up."""

    def getConnAvailable(self) -> bool | None:
        """Check connection is ready or not."""

    def setConnTimeout(self, timeout: float | None = None) -> None:
        """Sets the time-out in seconds (None: the default)."""

    def sendCmd(self, cmd: object, rspType: orvanta.VYXUtils._RspType = _RspType.RSP_NONE, user_delay: float = 0.01) -> orvanta.VYXUtils.RetType:
        """
        Sends one command and reads the reply as rspType says; user_delay is a pause in seconds.
        """

    def closeConnection(self) -> bool:
        """Closes the connection: True when it is closed."""

    @property
    def _logger(self) -> object: ...

class _TCPConn(DevConnection):
    def __init__(self, address: str = '192.168.100.10', port: int = 5025) -> None: ...

    BUF_SIZE: Final[int] = ...
    """(arg: object, /) -> int"""

    @property
    def HOST(self) -> str: ...

    @property
    def PORT(self) -> int: ...

    @property
    def _TCPConn__TIMEOUT(self) -> float: ...

    def initConnection(self, retry: int = 3) -> bool: ...

    def getConnAvailable(self) -> bool | None:
        """Check connection is ready or not."""

    def setConnTimeout(self, timeout: float | None = None) -> None: ...

    def _set_tcp_keepalive(self, after_idle_sec: int = 10, interval_sec: int = 5, max_fails: int = 4) -> None:
        """Must set keep-alive after connection."""

    def sendCmd(self, cmd: object, rspType: orvanta.VYXUtils._RspType = _RspType.RSP_NONE, user_delay: float = 0.01) -> orvanta.VYXUtils.RetType: ...

    def closeConnection(self) -> bool: ...

    def pureSendTcpCmd(self, cmd: object) -> orvanta.VYXUtils.RetType | None: ...

    def pureRecvTcp(self, bufSize: int = 1024) -> orvanta.VYXUtils.RetType: ...

    def sendRawBytes(self, data: bytes) -> bool: ...

    def recvRawBytes(self, bufSize: int = 1024) -> bytes: ...

    def __repr__(self) -> str: ...

class _ComPortConn(DevConnection):
    def __init__(self, devPort: str | None = None) -> None: ...

    def initConnection(self, reboot: bool = False) -> bool: ...

    def getConnAvailable(self) -> bool | None: ...

    def setConnTimeout(self, timeout: float | None = None) -> None: ...

    def sendCmd(self, cmd: object, rspType: orvanta.VYXUtils._RspType = _RspType.RSP_NONE, user_delay: float = 0.01) -> orvanta.VYXUtils.RetType: ...

    def closeConnection(self) -> bool: ...

    @property
    def _DEVPORT(self) -> str | None: ...

    @property
    def _BAUDRATE(self) -> int: ...

    @property
    def _port_timeout(self) -> float | None: ...

class _SPITracSeq(enum.Enum):
    """SPI tranaction flow."""

    SEQ_ORIGINAL = 0

    SEQ_WRITE_SEND = 1

    SEQ_WRITE_ACK = 2

    SEQ_READ_SEND = 3

    SEQ_READ_ACK = 4

class _SPIRet(enum.Enum):
    """SPI return code from device."""

    SPI_RET_OK = 0

    SPI_RET_ERROR_PAYLOAD = 1

    SPI_RET_ERROR_OPERATION = 2

    SPI_RET_ERROR = 3

class _USBConn(DevConnection):
    def __init__(self, sn: str = '') -> None: ...

    def initConnection(self) -> bool: ...

    def getConnAvailable(self) -> bool | None: ...

    def setConnTimeout(self, timeout: float | None = None) -> None: ...

    def sendCmd(self, cmd: object, rspType: orvanta.VYXUtils._RspType = _RspType.RSP_NONE, user_delay: float = 0.01) -> orvanta.VYXUtils.RetType: ...

    def closeConnection(self) -> bool: ...

    def _USBConn__checkReadback(self, readback: object, cmd_id: int | None = None) -> orvanta.VYXUtils.RetType: ...

    def _USBConn__dumpBytesArray(self, byte_array: object, seq: _SPITracSeq = _SPITracSeq.SEQ_ORIGINAL) -> object: ...

    @property
    def _usb_serial(self) -> str: ...

    @property
    def _logger(self) -> object: ...

class _webConn(orvanta.VYXUtils._CoreObject):
    def __init__(self, sn: object | None, web_callback: object | None, web_client_id: object | None) -> None: ...

    def sendCmd(self, cmd: object | None, rspType: orvanta.VYXUtils._RspType = _RspType.RSP_NONE, apply_sending: bool = True) -> orvanta.VYXUtils.RetType: ...

    def set_web_callback(self, web_callback: object | None) -> None: ...

    def setConnTimeout(self, timeout: object | None) -> None:
        """Set connection timeout."""

    @property
    def sn(self) -> str: ...

    @property
    def web_callback(self) -> object: ...

    @property
    def web_client_id(self) -> str: ...

    @property
    def _batch_cmd_list(self) -> object: ...

    def __getstate__(self) -> tuple: ...

    def __setstate__(self, arg: tuple, /) -> None: ...

class DevScanner:
    """The base of the scanners of one interface kind."""

    def scan(self) -> orvanta.VYXUtils.RetType:
        """
        Scans the interface: RetData lists "sn,address,dev_type[,DFU]" entries.
        """

    @property
    def _recv_queue(self) -> list[str]: ...

    @property
    def _logger(self) -> object: ...

class _LANScanner(DevScanner):
    def __init__(self) -> None: ...

    def scan(self, scanMode: orvanta.VYXUtils.ScanMode = ScanMode.SCAN_NORMAL) -> orvanta.VYXUtils.RetType: ...

    def _LANScanner__getNICs(self) -> dict: ...

    def _LANScanner__UdpScanning(self, bindIP: str, bindPort: int, scanCount: int) -> orvanta.VYXUtils.RetType: ...

    @property
    def _LANScanner__slice(self) -> float: ...

    def _setNICLister(self, lister: object | None) -> None: ...

    SRC_PORT: int = 7025

    RECV_TIMEOUT: list = [2, 0.6]

    BUF_SIZE: int = 256

    broadcast_addr: tuple = ('255.255.255.255', 5025)

    cmd: str = 'IP? \n\r'

class _ComPortScanner(DevScanner):
    def __init__(self) -> None: ...

    def scan(self) -> orvanta.VYXUtils.RetType: ...

    def _set_port_lister(self, ports: Sequence[tuple[str, str, str]] | None) -> None: ...

    @staticmethod
    def _list_ports(sys_root: str = '/') -> list[tuple[str, str, str]]: ...

class _USBScanner(DevScanner):
    def __init__(self) -> None: ...

    def scan(self) -> orvanta.VYXUtils.RetType: ...

class _XVN_STAT(enum.IntEnum):
    def __str__(self) -> object: ...

    PRODUCT_ID = 0

    PRODUCT_VER = 1

    PDET = 2

    TEMPERATURE = 3

    POWER = 4

class VYXCommService:
    """
    The local communication service: scans the interfaces and holds one connection per serial number.
    """

    def __init__(self, log_path: object | None = None, disconnect_callback: object | None = None) -> None: ...

    _VYXCommService__version: Final[str] = ...
    """(arg: object, /) -> str"""

    def queryVer(self) -> orvanta.VYXUtils.RetType:
        """The communication service's version: RetData is its text."""

    def scanDevices(self, scanMode: orvanta.VYXUtils.ScanMode = ScanMode.SCAN_NORMAL, interface: orvanta.VYXPublic.DevInterface = 1) -> orvanta.VYXUtils.RetType:
        """
        Scans every interface given: RetData lists "sn,address,dev_type[,DFU]" entries.
        """

    def getCommState(self, sn: str) -> orvanta.VYXUtils.RetType:
        """Whether the connection of sn is up: RetData is a bool."""

    def getDeviceConn(self, sn: str) -> orvanta.VYXUtils.RetType:
        """
        The connection held for sn: RetData is the connection; ERROR_GET_SN when there is none.
        """

    def getDeviceInterface(self, sn: str) -> orvanta.VYXPublic.DevInterface:
        """
        The interface whose last scan found sn; raises ValueError when none did.
        """

    def connectDevice(self, sn: str, address: str, interface: orvanta.VYXPublic.DevInterface) -> orvanta.VYXUtils.RetType:
        """
        Opens a connection to sn at address over the interface given (closing one held before).
        """

    def disConnDevice(self, sn: str) -> orvanta.VYXUtils.RetType:
        """Closes the connection of sn."""

    def sendDevice(self, sn: str, *args) -> orvanta.VYXUtils.RetType:
        """Sends a command through the connection of sn."""

    def setConnParam(self, sn: str, timeout: float | None) -> orvanta.VYXUtils.RetType:
        """Sets the time-out in seconds of the connection of sn."""

    def _getXVNStat(self, sn: str) -> orvanta.VYXUtils.RetType: ...

    def _sendXVNCmd(self, sn: str, cmd: object) -> orvanta.VYXUtils.RetType: ...

    def _sendPD(self, sn: str, cmd: object) -> orvanta.VYXUtils.RetType: ...

    def _reInitPD(self, sn: str) -> orvanta.VYXUtils.RetType: ...

    @property
    def _VYXCommService__scanner(self) -> dict: ...

    @property
    def _VYXCommService__devConn(self) -> dict: ...

__all__: tuple = ('DevConnection', 'DevScanner', 'VYXCommService')

class VYXWebCommService:
    """
    The web-mode communication service: commands go to the host application's web callback.
    """

    def __init__(self, web_callback: object | None, web_client_id: object | None) -> None: ...

    def set_web_callback(self, web_callback: object | None) -> None:
        """Replaces the web callback."""

    def initDeviceConn(self, sn: str) -> _webConn:
        """
        Makes a new web connection for sn, in place of one held before, and returns it.
        """
