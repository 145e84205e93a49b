import _collections
import enum


class RetCode(enum.IntEnum):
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
    ALL = 0

    NONE = 1

    NORMAL = 2

    DFU = 3

class RFMode(enum.IntEnum):
    TX = 0

    RX = 1

class CellRFMode(enum.IntEnum):
    TX = 0

    RX = 1

    STANDBY = -1

class BeamType(enum.IntEnum):
    BEAM = 0

    CHANNEL = 1

class POLARIZATION(enum.IntFlag):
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
    POL_1 = 0

    POL_2 = 1

    POL_H = 2

    POL_V = 3

    POL_RC = 4

    POL_LC = 5

class POLAR_SYNTHESIS(enum.IntEnum):
    FORWARD = 0

    BACKWARD = 180

    RIGHT_HAND_CIRCULAR = 90

    LEFT_HAND_CIRCULAR = 270

class UD_REF(enum.IntEnum):
    INTERNAL = 0

    EXTERNAL = 1

class UD_PLO(enum.IntEnum):
    LOCK = 0

    UNLOCK = -1

class UDState(enum.IntEnum):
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
    UDFreq = 0

    RFFreq = 1

    IFFreq = 2

class UD_LO_CONFIG(enum.IntEnum):
    LO_CFG_INTERNAL = 0

    LO_CFG_INTERNAL_OUT = 1

    LO_CFG_EXTERNAL_IN = 2

class UD_SN_TYPE(enum.IntFlag):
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
    NORMAL = 0

    ERROR = -1

class IPMode(enum.IntEnum):
    DHCP = 0

    STATIC = 1

class DUT_SYSTEM_STATE(enum.Enum):
    NORMAL = 0

    SYS_ERROR = 1

class FBSMode(enum.IntEnum):
    FULL_GAIN_PHASE = 0

class AzElAngle(tuple):
    """AzElAngle(azimuth, elevation)"""

    __slots__: tuple = ()

    _fields: tuple = ('azimuth', 'elevation')

    _field_defaults: dict = {}

    __match_args__: tuple = ('azimuth', 'elevation')

    azimuth: _collections._tuplegetter = ...

    elevation: _collections._tuplegetter = ...

class ThetaPhiAngle(tuple):
    """ThetaPhiAngle(theta, phi)"""

    __slots__: tuple = ()

    _fields: tuple = ('theta', 'phi')

    _field_defaults: dict = {}

    __match_args__: tuple = ('theta', 'phi')

    theta: _collections._tuplegetter = ...

    phi: _collections._tuplegetter = ...

class BFICICConfig(tuple):
    """BFICICConfig(enable, com_gain_db, ele_gain_db, phase_deg)"""

    __slots__: tuple = ()

    _fields: tuple = ...

    _field_defaults: dict = {}

    __match_args__: tuple = ...

    enable: _collections._tuplegetter = ...

    com_gain_db: _collections._tuplegetter = ...

    ele_gain_db: _collections._tuplegetter = ...

    phase_deg: _collections._tuplegetter = ...

class BFICConfig:
    """BFICConfig(tx: dict = <factory>, rx: dict = <factory>)"""

    __match_args__: tuple = ('tx', 'rx')

    __hash__: None = None

    def __init__(self, tx: dict = ..., rx: dict = ...) -> None: ...

    def __repr__(self) -> str: ...

    def __eq__(self, other: object) -> object: ...

class RIS_Dir(dict):
    __required_keys__: frozenset = ...

    __optional_keys__: frozenset = ...

    __total__: bool = True

class RIS_ModuleConfig(dict):
    __required_keys__: frozenset = ...

    __optional_keys__: frozenset = ...

    __total__: bool = False
