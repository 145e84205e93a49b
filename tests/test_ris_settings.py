"""RIS controller: network settings, find-me and the fast parallel mode (the
external SPI control), through the service against the simulated controller."""

import logging

import pytest

from orvanta.VYXPublic import IPMode, RetCode
from sim.ris import default_record
from sim.ris_fixtures import sent_by

MODULES = {"1": default_record(sn="M-1", hw_ver="0.9"), "2": default_record(sn="M-2", hw_ver="1.0")}
QUERIES = ["GET_MAC", "GET_IP_MODE", "GET_STATIC_IP", "GET_SUBNET_MASK", "GET_GATEWAY"]


@pytest.fixture
def rig(ris_rig):
    return ris_rig(fw="0.1.0.6", modules=MODULES)


def records(caplog, sn, level):
    return [r.getMessage() for r in caplog.records if r.name == f"Dev.{sn}" and r.levelno == level]


# ---- network settings -----------------------------------------------------------------


def test_network_information(rig):
    ret, sent = sent_by(rig, lambda s, sn: s.getNetInfo(sn))
    assert ret.RetCode is RetCode.OK
    assert sent == QUERIES
    assert list(ret.RetData) == ["mac", "ip_mode", "ip", "static_ip", "subnet_mask", "gateway"]
    assert ret.RetData == {"mac": "02:00:00:00:00:07", "ip_mode": IPMode.STATIC, "ip": rig.sim.host,
                           "static_ip": "10.77.0.40", "subnet_mask": "255.255.255.0", "gateway": "10.77.0.1"}
    assert ret.RetData["ip_mode"] is IPMode.STATIC


@pytest.mark.parametrize(
    "failing, query, key",
    [("GET_MAC", "_qMAC", "mac"), ("GET_SUBNET_MASK", "_qSubnetMsk", "subnet_mask"), ("GET_GATEWAY", "_qGateway", "gateway")],
)
def test_a_failed_query_still_sends_all_five(rig, caplog, failing, query, key):
    # The refusal as the query alone answers it.
    rig.sim.refuse[failing] = 2
    alone = getattr(rig.svc, query)(rig.sn)
    ret, sent = sent_by(rig, lambda s, sn: s.getNetInfo(sn))
    assert sent == QUERIES
    assert alone.RetCode is not RetCode.OK
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (alone.RetCode, f"Get {key} error: {alone.RetMsg}", None)
    assert records(caplog, rig.sn, logging.ERROR)[-1] == f"[{rig.sn}] {ret.RetMsg}"


def test_the_first_failure_decides(rig):
    rig.sim.refuse.update({"GET_IP_MODE": True, "GET_GATEWAY": True})
    ret, sent = sent_by(rig, lambda s, sn: s.getNetInfo(sn))
    assert sent == QUERIES and ret.RetMsg.startswith("Get ip_mode error: ")


@pytest.mark.parametrize(
    "reply, why",
    [
        ("x", "invalid literal for int() with base 10: 'x'"),
        ("1.0", "invalid literal for int() with base 10: '1.0'"),
        ("7", "7 is not a valid IPMode"),
        # An integer past 64 bits is still an integer, naming no mode.
        ("0099999999999999999999", "99999999999999999999 is not a valid IPMode"),
        (" -1_000_000_000_000_000_000_000 ", "-1000000000000000000000 is not a valid IPMode"),
    ],
)
def test_an_ip_mode_reply_naming_no_mode_raises(rig, caplog, reply, why):
    rig.sim.net["ip_mode"] = reply
    ret = rig.svc.getNetInfo(rig.sn)
    assert ret.RetCode is RetCode.ERROR and ret.RetMsg.startswith("Exception from calling")
    raised = [r.exc_info[1] for r in caplog.records if r.exc_info and r.getMessage() == ret.RetMsg]
    assert [(type(e), str(e)) for e in raised] == [(ValueError, why)]


@pytest.mark.parametrize(
    "call, line, state",
    [
        (lambda s, sn: s.setIPMode(sn, IPMode.DHCP), "SET_IP_MODE 0", ("ip_mode", "0")),
        (lambda s, sn: s.setIPMode(sn, 0), "SET_IP_MODE 0", ("ip_mode", "0")),
        (lambda s, sn: s.setIPMode(sn, IPMode.STATIC), "SET_IP_MODE 1", ("ip_mode", "1")),
        # The range is the controller's to judge.
        (lambda s, sn: s.setIPMode(sn, 5.8), "SET_IP_MODE 5", ("ip_mode", "5")),
        (lambda s, sn: s.setSubnetMsk(sn, "255.255.0.0"), "SET_SUBNET_MASK 255,255,0,0", ("subnet_mask", "255.255.0.0")),
        (lambda s, sn: s.setSubnetMsk(sn, "ffff0000"), "SET_SUBNET_MASK ffff0000", ("subnet_mask", "ffff0000")),
        (lambda s, sn: s.setGateway(sn, "10.1.2.254"), "SET_GATEWAY 10,1,2,254", ("gateway", "10.1.2.254")),
    ],
)
def test_setters(rig, call, line, state):
    ret, sent = sent_by(rig, call)
    # "SET_GATEWAY" answers an integer, yet the result carries no data.
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    assert sent == [line]
    assert rig.sim.net[state[0]] == state[1]


@pytest.mark.parametrize(
    "call",
    [
        lambda s, sn: s.setIPMode(sn, "0"),
        lambda s, sn: s.setIPMode(sn, None),
        lambda s, sn: s.setSubnetMsk(sn, b"255.0.0.0"),
        lambda s, sn: s.setGateway(sn, 10),
    ],
)
def test_setter_arguments_of_the_wrong_kind_send_nothing(rig, call):
    ret, sent = sent_by(rig, call)
    assert ret.RetCode is RetCode.ERROR and ret.RetMsg.startswith("Exception from calling")
    assert sent == []


@pytest.mark.parametrize(
    "ip_mode, kind, why",
    [
        ("0", TypeError, "ip_mode must be an IPMode member or a number, not str"),
        # An integer, just past what an instrument's argument holds.
        (2**64, ValueError, "ip_mode is out of range"),
        (-(2**70), ValueError, "ip_mode is out of range"),
        (1e30, ValueError, "ip_mode is out of range"),
        (float("nan"), ValueError, "cannot convert float NaN to integer"),
        (float("-inf"), OverflowError, "cannot convert float infinity to integer"),
    ],
)
def test_an_ip_mode_that_cannot_be_sent_says_why(rig, caplog, ip_mode, kind, why):
    ret, sent = sent_by(rig, lambda s, sn: s.setIPMode(sn, ip_mode))
    assert ret.RetCode is RetCode.ERROR and ret.RetMsg.startswith("Exception from calling")
    assert sent == []
    raised = [r.exc_info[1] for r in caplog.records if r.exc_info and r.getMessage() == ret.RetMsg]
    assert [(type(e), str(e)) for e in raised] == [(kind, why)]


@pytest.mark.parametrize(
    "call",
    [
        lambda s, sn: s.setGateway(sn, "10.77.0.3\r\nERASE_PATTERN_ROM"),
        lambda s, sn: s.setSubnetMsk(sn, "255.255.255.0\nERASE_PATTERN_ROM"),
        lambda s, sn: s.setSubnetMsk(sn, "255.255.\x00.0"),
        lambda s, sn: s.setGateway(sn, "10.77.0.3\x1b"),
    ],
)
def test_an_address_with_a_control_character_is_refused(rig, call):
    ret, sent = sent_by(rig, call)
    assert ret.RetCode is RetCode.ERROR_INVALID_PARAMETER
    assert sent == []
    assert rig.sim.net["subnet_mask"] == "255.255.255.0" and rig.sim.net["gateway"] == "10.77.0.1"


def test_a_failed_setter_keeps_its_result(rig):
    rig.sim.refuse["SET_GATEWAY"] = 2
    alone = rig.svc._setGateway(rig.sn, "10,77,0,5")
    ret = rig.svc.setGateway(rig.sn, "10.77.0.5")
    assert ret.RetCode is not RetCode.OK
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (alone.RetCode, alone.RetMsg, alone.RetData)


# ---- find-me ------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "enable, module, lines, code, msg",
    [
        (True, 2, ["SET_MODULE_FIND_ME 2"], RetCode.OK, None),
        (False, 2, ["SET_MODULE_FIND_ME 0"], RetCode.OK, None),
        (None, 2.9, ["SET_MODULE_FIND_ME 0"], RetCode.OK, None),
        # Switching off names no module, yet the module is still checked.
        (False, 5, [], RetCode.ERROR_INVALID_PARAMETER, "Invalid module number: 5."),
        (True, 5, [], RetCode.ERROR_INVALID_PARAMETER, "Invalid module number: 5."),
        # Module 1's hardware is below 1.0, on or off.
        (True, 1, [], RetCode.ERROR_METHOD_NOT_SUPPORT, None),
        (False, 1, [], RetCode.ERROR_METHOD_NOT_SUPPORT, None),
    ],
)
def test_find_me(rig, enable, module, lines, code, msg):
    ret, sent = sent_by(rig, lambda s, sn: s.setFindMe(sn, enable, module))
    assert ret.RetCode is code
    if msg is not None or code is RetCode.OK:
        assert ret.RetMsg == msg
    assert sent == lines


def test_find_me_on_module_zero(ris_rig):
    # Only a controller reporting a module under "0" gets past the module check.
    rig = ris_rig(fw="0.1.0.6", modules={"0": default_record(hw_ver="1.0")})
    ret, sent = sent_by(rig, lambda s, sn: s.setFindMe(sn, True, 0))
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_INVALID_PARAMETER, "Invalid module number")
    assert sent == []
    ret, sent = sent_by(rig, lambda s, sn: s.setFindMe(sn, False, 0))
    assert ret.RetCode is RetCode.OK and sent == ["SET_MODULE_FIND_ME 0"]


# ---- fast parallel mode --------------------------------------------------------------------


@pytest.mark.parametrize("value, line", [(True, "SET_EXT_SPI 1"), (1, "SET_EXT_SPI 1"), (0, "SET_EXT_SPI 0"), (None, "SET_EXT_SPI 0")])
def test_switching_the_external_spi(rig, value, line):
    ret, sent = sent_by(rig, lambda s, sn: s.setFastParallelMode(sn, value))
    assert ret.RetCode is RetCode.OK and sent == [line]
    assert rig.sim.ext_spi == line[-1]


@pytest.mark.parametrize("reply, on, shown", [("1", True, "ON"), ("0", False, "OFF"), ("2", True, "ON"), (" 00 ", False, "OFF")])
def test_reading_the_external_spi(rig, caplog, reply, on, shown):
    caplog.set_level(logging.INFO)
    rig.sim.ext_spi_reply = reply
    ret, sent = sent_by(rig, lambda s, sn: s.getFastParallelMode(sn))
    assert sent == ["GET_EXT_SPI"]
    assert (ret.RetCode, ret.RetMsg) == (RetCode.OK, None)
    assert ret.RetData is on
    assert records(caplog, rig.sn, logging.INFO)[-1] == f"[{rig.sn}] Current FastParallelMode: {shown}"


def test_a_failed_external_spi_query_comes_back_as_it_is(rig):
    rig.sim.refuse["GET_EXT_SPI"] = 2
    alone = rig.svc._getExtSpi(rig.sn)
    ret = rig.svc.getFastParallelMode(rig.sn)
    assert ret.RetCode is not RetCode.OK
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (alone.RetCode, alone.RetMsg, alone.RetData)


@pytest.mark.parametrize("reply", ["on", "1.0", "-"])
def test_an_external_spi_reply_that_is_no_integer(rig, caplog, reply):
    rig.sim.ext_spi_reply = reply
    ret = rig.svc.getFastParallelMode(rig.sn)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, f"Fast parallel mode reply is not an integer: {reply!r}")
    assert records(caplog, rig.sn, logging.ERROR)[-1] == f"[{rig.sn}] {ret.RetMsg}"
