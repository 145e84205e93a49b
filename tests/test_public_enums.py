"""The public enumerations: members, numbers that cross the wire, kinds."""

import enum

import pytest

import orvanta.VYXPublic as pub
from orvanta.VYXUtils import RetType

RETCODES = """OK WARNING ERROR ERROR_BF_AAKIT ERROR_BF_BEAM ERROR_BF_BEAM_FILE ERROR_BF_CALI_INCOMPLTE
ERROR_BF_CALI_PARSE ERROR_BF_CALI_PATH ERROR_BF_GAIN ERROR_BF_NO_AAKIT ERROR_BF_PHASE ERROR_BF_RFMODE
ERROR_BF_STATE ERROR_BF_TC ERROR_CMD ERROR_CMD_PARAM ERROR_COMM_INIT ERROR_COMM_NOT_INIT ERROR_COMPORT
ERROR_DB_FEEDBACK ERROR_DB_SERVER ERROR_DEV_NOT_INIT ERROR_DISCONNECT ERROR_EXPORT_LOG ERROR_FREQ_EQUATION
ERROR_FREQ_RANGE ERROR_FW_NOT_SUPPORT ERROR_GET_SN ERROR_INIT_OBJECT ERROR_INVALID_PARAMETER
ERROR_METHOD_NOT_FOUND ERROR_METHOD_NOT_SUPPORT ERROR_NOT_SUPPORT ERROR_PD_CALI ERROR_PD_SOURCE ERROR_PLO_CRC
ERROR_PLO_UNLOCK ERROR_REF_CHANGE ERROR_RIS_MODULE ERROR_SCAN ERROR_SEND_CMD ERROR_SEND_CMD_TIMEOUT
ERROR_SOCKET ERROR_UD_FREQ ERROR_UD_STATE ERROR_USB WARNING_BF_PDET_HIGH WARNING_BF_PDET_LOW
WARNING_BF_PDET_UNKNOWN WARNING_HARMONIC""".split()


def test_result_codes():
    assert [m.name for m in pub.RetCode] == RETCODES
    values = [m.value for m in pub.RetCode]
    assert len(set(values)) == len(values)
    assert pub.RetCode.OK.value == 0
    # Codes travel as status numbers of at most three digits; 254 and 255 mean other things.
    assert all(0 <= v <= 999 and v not in (254, 255) for v in values)
    assert pub.RetCode(pub.RetCode.ERROR.value) is pub.RetCode.ERROR
    assert pub.RetCode(pub.RetCode.OK) is pub.RetCode.OK
    assert "%d" % pub.RetCode.ERROR == str(pub.RetCode.ERROR.value)
    with pytest.raises(ValueError):
        pub.RetCode(254)


@pytest.mark.parametrize(
    "name, members",
    [
        ("RFMode", {"TX": 0, "RX": 1}),
        ("CellRFMode", {"TX": 0, "RX": 1, "STANDBY": -1}),
        ("POLARIZATION_TYPE", {"POL_1": 0, "POL_2": 1, "POL_H": 2, "POL_V": 3, "POL_RC": 4, "POL_LC": 5}),
        ("POLAR_SYNTHESIS", {"FORWARD": 0, "BACKWARD": 180, "RIGHT_HAND_CIRCULAR": 90, "LEFT_HAND_CIRCULAR": 270}),
        ("UDState", {"PLO_LOCK": 0, "CH1": 1, "CH2": 2, "OUT_10M": 3, "OUT_100M": 4, "SOURCE_100M": 5,
                     "LED_100M": 6, "PWR_5V": 7, "PWR_9V": 8, "NO_SET": 9}),
        ("BeamType", {"BEAM": 0, "CHANNEL": 1}),
        ("UD_REF", {"INTERNAL": 0, "EXTERNAL": 1}),
        ("IPMode", {"DHCP": 0, "STATIC": 1}),
        ("POLARIZATION", {"HORIZON": 1, "VERTICAL": 2, "DUAL": 3}),
    ],
)
def test_stated_numbers(name, members):
    e = getattr(pub, name)
    assert {m: e[m].value for m in members} == members
    for m, v in members.items():
        assert e(v) is e[m]


def test_kinds():
    assert issubclass(pub.RetCode, enum.IntEnum)
    assert issubclass(pub.ScanFilter, enum.Enum) and not issubclass(pub.ScanFilter, int)
    for flag in (pub.DevInterface, pub.POLARIZATION, pub.VeskState, pub.UD_SN_TYPE):
        assert issubclass(flag, enum.Flag)
    both = pub.DevInterface.LAN | pub.DevInterface.USB
    assert pub.DevInterface.LAN in both and pub.DevInterface.COMPORT not in both
    assert pub.POLARIZATION.HORIZON | pub.POLARIZATION.VERTICAL is pub.POLARIZATION.DUAL
    assert [m.name for m in pub.UDFreq] == ["UDFreq", "RFFreq", "IFFreq"]
    assert {m.name for m in pub.ScanFilter} == {"ALL", "NONE", "NORMAL", "DFU"}


@pytest.mark.parametrize("value, members", [
    (0, []), (1, ["LAN"]), (2, ["COMPORT"]), (4, ["USB"]), (5, ["LAN", "USB"]), (7, ["LAN", "COMPORT", "USB"]),
])
def test_transport_numbers_with_known_bits(value, members):
    got = pub.DevInterface(value)
    assert type(got) is pub.DevInterface and got.value == value
    assert [m.name for m in pub.DevInterface if m in got] == members


@pytest.mark.parametrize("value", [8, 9, 15, 16, 1 << 40])
def test_transport_numbers_with_unknown_bits_are_refused(value):
    with pytest.raises(ValueError):
        pub.DevInterface(value)
    with pytest.raises(ValueError):
        pub.DevInterface.LAN | value


@pytest.mark.parametrize("member", [pub.RetCode.ERROR_SCAN, pub.DevInterface.LAN | pub.DevInterface.USB,
                                    pub.ScanFilter.DFU, pub.CellRFMode.STANDBY, pub.UD_PLO.UNLOCK])
def test_members_survive_a_trip_through_the_core(member):
    got = RetType(data=[member]).RetData[0]
    assert got is member or (got == member and type(got) is type(member))
