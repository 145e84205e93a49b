"""The Device base's bring-up state and its version checks: the state a call
needs, bring-up, the firmware, FPGA and hardware versions it queries and
compares.
"""

import pytest

import orvanta.vyxdev.device as dev
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import VER, RetType
from orvanta.VYXUtils import _RspType as RspType
from sim.probe_device import conn, device  # noqa: F401 (fixtures)

State = dev.DevInitState


# ---- state ---------------------------------------------------------------------


@pytest.mark.parametrize(
    "current, asked, reached",
    [
        (State.ST_COMM, State.ST_COMM, True),
        (State.ST_COMM, State.ST_DEV_INIT, False),
        (State.ST_CALI_TABLE, State.ST_COMM, True),
        (State.ST_CALI_TABLE, State.ST_AAKIT_TABLE, False),
        (State.ST_INIT_OK, State.ST_AAKIT_TABLE, True),
        (None, State.ST_COMM, False),
    ],
)
def test_check_state(device, current, asked, reached):
    device._dev_state = current
    assert device._checkState(asked) is reached


def test_bring_up(device, conn):
    assert device._dev_state is State.ST_COMM
    ret = device._instanceInit(True)
    assert ret.RetCode is RetCode.OK and device._dev_state is State.ST_INIT_OK
    assert device._is_custom_calibration is True
    device._dev_state = None
    assert device._instanceInit(False).RetCode is RetCode.ERROR_INIT_OBJECT


def test_states_are_ordered():
    assert [m.name for m in State] == ["ST_COMM", "ST_DEV_INIT", "ST_CALI_TABLE", "ST_AAKIT_TABLE", "ST_INIT_OK"]
    assert sorted(State, key=lambda m: m.value) == list(State)


# ---- versions ---------------------------------------------------------------------


def test_version_queries(device, conn):
    conn.replies = [RetType(data="1.0.2"), RetType(data="HW1"), RetType(data="SN001")]
    assert device.queryFWVer().RetData == "1.0.2"
    assert device.queryHWVer().RetData == "HW1"
    assert device.querySN().RetData == "SN001"
    assert conn.sent == [
        ("GET_FW_VER\r\n", RspType.RSP_STRING, 0.01),
        ("GET_HW_VER\r\n", RspType.RSP_STRING, 0.01),
        ("GET_SN\r\n", RspType.RSP_STRING, 0.01),
    ]


@pytest.mark.parametrize(
    "fw, minimum, ok",
    [
        ("0", "0.1.0.6", False),
        ("0.1.0.5", "0.1.0.6", False),
        ("0.1.0.6", "0.1.0.6", True),
        ("1.0.0", "1.0.0.2", False),
        ("1.0.0.0", "1.0.0", True),
        ("1.10.0", "1.9.9", True),
    ],
)
def test_check_fw_version(device, fw, minimum, ok):
    device._fw_ver = VER(fw)
    ret = device.checkFWVersion(VER(minimum))
    assert (ret.RetCode is RetCode.OK) is ok
    if not ok:
        assert ret.RetCode is RetCode.ERROR_FW_NOT_SUPPORT


def test_check_fpga_version(device):
    assert device.checkFPGAVersion(VER("0.2.4.4")).RetCode is not RetCode.OK  # no FPGA on this device
    device._fpga_support = True
    device._fpga_ver = VER("0.2.4.3")
    assert device.checkFPGAVersion(VER("0.2.4.4")).RetCode is RetCode.ERROR_FW_NOT_SUPPORT
    device._fpga_ver = VER("0.2.5")
    assert device.checkFPGAVersion(VER("0.2.4.4")).RetCode is RetCode.OK


def test_check_hw_version(device, conn):
    assert device.checkHWVersion([VER("1.0")], check_version=VER("1.0")).RetCode is RetCode.OK
    assert device.checkHWVersion([VER("1.0")], check_version=VER("0.9")).RetCode is not RetCode.OK
    assert device.checkHWVersion([VER("2.0"), VER("1.5")], check_version=VER("1.6")).RetCode is RetCode.OK
    assert conn.sent == []
    conn.replies = [RetType(data="0.9"), RetType(RetCode.ERROR_SEND_CMD, "timeout")]
    assert device.checkHWVersion([VER("1.0")]).RetCode is not RetCode.OK
    assert device.checkHWVersion([VER("1.0")]).RetCode is RetCode.ERROR_SEND_CMD
    assert conn.lines == ["GET_HW_VER\r\n"] * 2
