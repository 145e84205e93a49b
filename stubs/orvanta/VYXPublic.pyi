"""
The public enumerations and records every part of orvanta shares: result codes, transports, RF modes, polarisations, converter states, beam directions.
"""

import enum
from typing import NamedTuple, TypedDict


class RetCode(enum.IntEnum):
    """
    The code of every result (RetType.RetCode): OK, WARNING, or the ERROR_* / WARNING_* kind of what went wrong.
    """

    OK = 0

    WARNING = 1

    ERROR = 2

    ERROR_BF_AAKIT = 10

    ERROR_BF_BEAM = 11

    ERROR_BF_BEAM_FILE = 12

    ERROR_BF_CALI_INCOMPLTE = 13

    ERROR_BF_CALI_PARSE = 14

    ERROR_BF_CALI_PATH = 15

    ERROR_BF_GAIN = 16

    ERROR_BF_NO_AAKIT = 17

    ERROR_BF_PHASE = 18

    ERROR_BF_RFMODE = 19

    ERROR_BF_STATE = 20

    ERROR_BF_TC = 21

    ERROR_CMD = 30

    ERROR_CMD_PARAM = 31

    ERROR_COMM_INIT = 32

    ERROR_COMM_NOT_INIT = 33

    ERROR_COMPORT = 34

    ERROR_DB_FEEDBACK = 40

    ERROR_DB_SERVER = 41

    ERROR_DEV_NOT_INIT = 42

    ERROR_DISCONNECT = 43

    ERROR_EXPORT_LOG = 44

    ERROR_FREQ_EQUATION = 50

    ERROR_FREQ_RANGE = 51

    ERROR_FW_NOT_SUPPORT = 52

    ERROR_GET_SN = 53

    ERROR_INIT_OBJECT = 54

    ERROR_INVALID_PARAMETER = 55

    ERROR_METHOD_NOT_FOUND = 56

    ERROR_METHOD_NOT_SUPPORT = 57

    ERROR_NOT_SUPPORT = 58

    ERROR_PD_CALI = 60

    ERROR_PD_SOURCE = 61

    ERROR_PLO_CRC = 62

    ERROR_PLO_UNLOCK = 63

    ERROR_REF_CHANGE = 64

    ERROR_RIS_MODULE = 65

    ERROR_SCAN = 70

    ERROR_SEND_CMD = 71

    ERROR_SEND_CMD_TIMEOUT = 72

    ERROR_SOCKET = 73

    ERROR_UD_FREQ = 80

    ERROR_UD_STATE = 81

    ERROR_USB = 82

    WARNING_BF_PDET_HIGH = 90

    WARNING_BF_PDET_LOW = 91

    WARNING_BF_PDET_UNKNOWN = 92

    WARNING_HARMONIC = 93

class DevInterface(enum.IntFlag):
    """
    The transports a scan searches and a device is reached by (LAN, COMPORT, USB); combine them with |.
    """

    _boundary_: enum.FlagBoundary = enum.FlagBoundary.STRICT

    _flag_mask_: int = 7

    _singles_mask_: int = 7

    _all_bits_: int = 15

    _inverted_: None = None

    __str__ = __repr__

    def __repr__(self, /):
        """Return repr(self)."""

    LAN = 1

    COMPORT = 2

    USB = 4

class ScanFilter(enum.Enum):
    """
    Which scanned devices getScanInfo lists: ALL, NONE, NORMAL (running) or DFU (in firmware update mode).
    """

    ALL = 0

    NONE = 1

    NORMAL = 2

    DFU = 3

class RFMode(enum.IntEnum):
    """The direction a beamformer works in: TX (transmit) or RX (receive)."""

    TX = 0

    RX = 1

class CellRFMode(enum.IntEnum):
    """The RF mode of a Vornet cell: TX, RX or STANDBY."""

    TX = 0

    RX = 1

    STANDBY = -1

class BeamType(enum.IntEnum):
    """
    What a saved beam pattern holds: a steered BEAM or per-CHANNEL settings.
    """

    BEAM = 0

    CHANNEL = 1

class POLARIZATION(enum.IntFlag):
    """
    The polarisations of a beamformer, as flags: HORIZON, VERTICAL, DUAL (both).
    """

    _boundary_: enum.FlagBoundary = enum.FlagBoundary.KEEP

    _flag_mask_: int = 3

    _singles_mask_: int = 3

    _all_bits_: int = 7

    _inverted_: None = None

    def __str__(self) -> object: ...

    def __repr__(self, /):
        """Return repr(self)."""

    HORIZON = 1

    VERTICAL = 2

    DUAL = 3

class POLARIZATION_TYPE(enum.IntEnum):
    """
    The Ostra's polarisation selector: POL_1, POL_2 (one antenna polarisation each) or POL_H, POL_V, POL_RC, POL_LC (synthesised from both).
    """

    POL_1 = 0

    POL_2 = 1

    POL_H = 2

    POL_V = 3

    POL_RC = 4

    POL_LC = 5

class POLAR_SYNTHESIS(enum.IntEnum):
    """
    The standard phase offsets of the second polarisation, in degrees: FORWARD 0, RIGHT_HAND_CIRCULAR 90, BACKWARD 180, LEFT_HAND_CIRCULAR 270.
    """

    FORWARD = 0

    BACKWARD = 180

    RIGHT_HAND_CIRCULAR = 90

    LEFT_HAND_CIRCULAR = 270

class UD_REF(enum.IntEnum):
    """The reference clock of an up/down converter: INTERNAL or EXTERNAL."""

    INTERNAL = 0

    EXTERNAL = 1

class UD_PLO(enum.IntEnum):
    """
    The lock state of a converter's phase-locked oscillator: LOCK or UNLOCK.
    """

    LOCK = 0

    UNLOCK = -1

class UDState(enum.IntEnum):
    """
    The status items of an up/down converter (PLO lock, channels, reference outputs, supply rails); NO_SET when none applies.
    """

    PLO_LOCK = 0

    CH1 = 1

    CH2 = 2

    OUT_10M = 3

    OUT_100M = 4

    SOURCE_100M = 5

    LED_100M = 6

    PWR_5V = 7

    PWR_9V = 8

    NO_SET = 9

class UDFreq(enum.Enum):
    """
    The frequencies of an up/down converter's plan: UDFreq, RFFreq, IFFreq.
    """

    UDFreq = 0

    RFFreq = 1

    IFFreq = 2

class UD_LO_CONFIG(enum.IntEnum):
    """
    Where a converter's LO comes from: LO_CFG_INTERNAL, LO_CFG_INTERNAL_OUT (internal, also sent out) or LO_CFG_EXTERNAL_IN.
    """

    LO_CFG_INTERNAL = 0

    LO_CFG_INTERNAL_OUT = 1

    LO_CFG_EXTERNAL_IN = 2

class UD_SN_TYPE(enum.IntFlag):
    """The kinds of converter units, as flags: HOLLIN_UNIT, VESK_UNIT, ALL."""

    _boundary_: enum.FlagBoundary = enum.FlagBoundary.KEEP

    _flag_mask_: int = 3

    _singles_mask_: int = 3

    _all_bits_: int = 7

    _inverted_: None = None

    __str__ = __repr__

    def __repr__(self, /):
        """Return repr(self)."""

    HOLLIN_UNIT = 1

    VESK_UNIT = 2

    ALL = 3

class VeskState(enum.IntFlag):
    """
    The status items of a Vesk converter, as flags: SYSTEM, PLO_LOCK, REF_LOCK, ALL.
    """

    _boundary_: enum.FlagBoundary = enum.FlagBoundary.KEEP

    _flag_mask_: int = 7

    _singles_mask_: int = 7

    _all_bits_: int = 15

    _inverted_: None = None

    __str__ = __repr__

    def __repr__(self, /):
        """Return repr(self)."""

    SYSTEM = 1

    PLO_LOCK = 2

    REF_LOCK = 4

    ALL = 7

class VESK_SYS(enum.IntEnum):
    """The system state of a Vesk converter: NORMAL or ERROR."""

    NORMAL = 0

    ERROR = -1

class IPMode(enum.IntEnum):
    """How a device gets its network address: DHCP or STATIC."""

    DHCP = 0

    STATIC = 1

class DUT_SYSTEM_STATE(enum.Enum):
    """The system state an Ostra reports: NORMAL or SYS_ERROR."""

    NORMAL = 0

    SYS_ERROR = 1

class FBSMode(enum.IntEnum):
    """
    The fast parallel (fast beam switch) mode of an Ostra; FULL_GAIN_PHASE is the default.
    """

    FULL_GAIN_PHASE = 0

class AzElAngle(NamedTuple):
    """A beam direction as azimuth and elevation, in degrees."""
    azimuth: float
    elevation: float

class ThetaPhiAngle(NamedTuple):
    """A beam direction as theta and phi, in degrees."""
    theta: float
    phi: float

class BFICICConfig(NamedTuple):
    """
    One IC's beamformer settings: enabled, common and element gain (dB), phase (degrees).
    """
    enable: bool
    com_gain_db: float
    ele_gain_db: float
    phase_deg: float

class BFICConfig:
    """
    The per-IC beamformer configuration of an Ostra: tx and rx, each a map of polarisation key ("pol_1", "pol_2") to a map of IC id to BFICICConfig.
    """

    __match_args__: tuple = ('tx', 'rx')

    __hash__: None = None

    def __init__(self, tx: dict = ..., rx: dict = ...) -> None: ...

    def __repr__(self) -> str: ...

    def __eq__(self, other: object) -> object: ...

class RIS_Dir(TypedDict):
    """
    One direction of a RIS pattern: "angle", the pair (theta, phi) in degrees, theta from the surface normal and phi around it from the x axis (along a row of modules), and "distance", the source's or target's distance from the surface centre in metres.
    """
    angle: tuple[float, float]
    distance: float

class RIS_ModuleConfig(TypedDict, total=False):
    """
    A RIS module set-up: "module", the module numbers as they sit on the surface (one number; a list, one row of modules from the left; or a list of rows from the top, each a list from the left); "central_freq_mhz", the frequency in MHz, on the modules' band grid; the optional "module_rotate", module number to its counter-clockwise rotation in degrees, a multiple of 90. "module_mn" is not read: the nesting of "module" gives the arrangement.
    """
    module: int | list[int] | list[list[int]]
    central_freq_mhz: float
    module_rotate: dict[int, float]
    module_mn: tuple[int, int]
