"""OrvantaService: device creation, by the direct route and from the scan
table; refused arguments; web-mode devices.

Device classes are the stand-ins of tests/service_devices.py, registered for
a device type through the device module's class table (sim/service_fixtures.py).
Instruments are the TCP simulator on loopback.
"""

import gc
import logging

import pytest

import orvanta.vyxdev.device as dev
from orvanta.OrvantaService import OrvantaService
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import _RspType as RspType
from sim.logs import failure_text
from sim.service_fixtures import LUMO, PD, error_records, records, scan_with
from sim.tcp_instrument import TcpInstrument
from sim.web_host import WebHost


def test_direct_init_connects_constructs_and_brings_up(svc, device, instrument, log):
    assert device.made_with == ("SN-A", instrument.host, LUMO)
    assert device.calls == [("_instanceInit", False)]
    assert svc.getDeviceConnection("SN-A").RetData is device.connection
    assert svc.ping("SN-A").RetData == "pong"
    assert instrument.lines() == ["PING"]


def test_direct_init_log_lines(svc, register, instrument, log):
    register(LUMO)
    svc.initDev("SN-A", instrument.host, LUMO)
    lines = [m for _, m in records(log)]
    assert f"Directly init device: SN-A with address: {instrument.host}, dev_type: {LUMO}" in lines
    assert any(m.startswith("Loading EchoDev from: <module 'service_devices'") and "'EchoDev'" in m for m in lines)


def test_a_second_direct_init_replaces_the_device(svc, device, instrument, log):
    r = svc.initDev("SN-A", instrument.host, LUMO)
    assert r.RetCode is RetCode.OK
    assert svc.itself("SN-A") is not device
    assert records(log, logging.WARNING) == []
    instrument.wait_for_disconnects(1)  # the first device's connection was closed


def test_scan_table_route(svc, register, instrument, log):
    register(LUMO)
    svc.scanDevices(callback=scan_with(f"SN-B,{instrument.host},{LUMO}", f"SN-C,{instrument.host}"))
    r = svc.initDev("SN-B")
    assert (r.RetCode, r.RetMsg) == (RetCode.OK, "ready")
    first = svc.itself("SN-B")
    assert first.made_with == ("SN-B", instrument.host, LUMO)
    again = svc.initDev("SN-B")
    msg = "There is device with the same SN(SN-B), skip this init"
    assert (again.RetCode, again.RetMsg) == (RetCode.OK, msg)
    assert (logging.WARNING, msg) in records(log)
    assert svc.itself("SN-B") is first
    # An empty address takes the scan table's record, whose type wins.
    svc.DeInitDev("SN-B")
    assert svc.initDev("SN-B", "", PD).RetCode is RetCode.OK
    assert svc.itself("SN-B").made_with[2] == LUMO
    # A record without a type names no device class to connect.
    r = svc.initDev("SN-C")
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_INIT_OBJECT, "Unknown device type for direct init: 0")
    r = svc.initDev("SN-Z")
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_SCAN, "CAN NOT find key:'SN-Z' from scan result")


@pytest.mark.parametrize(
    "class_name, code, msg, stays",
    [
        # A device is published only after its bring-up succeeded.
        ("RefusingBringUp", RetCode.ERROR_BF_CALI_PATH, "no table", False),
        ("RaisingBringUp", RetCode.ERROR_INIT_OBJECT, "Dev init exception", False),
        ("RaisingConstructor", RetCode.ERROR_INIT_OBJECT, "Dev init exception", False),
        ("NoSuchClass", RetCode.ERROR_INIT_OBJECT, "Dev init exception", False),
    ],
)
def test_failed_creation(svc, register, instrument, log, class_name, code, msg, stays):
    register(LUMO, class_name)
    r = svc.initDev("SN-F", instrument.host, LUMO)
    assert (r.RetCode, r.RetMsg) == (code, msg)
    reached = svc.op("SN-F")
    assert (reached.RetCode is RetCode.OK) == stays
    if stays:
        assert svc.DeInitDev("SN-F").RetCode is RetCode.OK
    if msg == "Dev init exception":
        errors = [r for r in error_records(log) if r.getMessage().startswith("Dev init exception")]
        assert [r.getMessage() for r in errors] == ["Dev init exception"]
        assert "Traceback" in failure_text(errors[0]) or "NoSuchClass" in failure_text(errors[0])


def test_an_instrument_that_does_not_answer(svc, register, instrument, log):
    register(LUMO)
    nobody = TcpInstrument()
    nobody.close()
    r = svc.initDev("SN-X", nobody.host, LUMO)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_DISCONNECT, "Fail to connect device: SN-X")
    assert (logging.ERROR, "Fail to connect device: SN-X") in records(log)
    assert svc.op("SN-X").RetMsg == "Can not find sn: SN-X"


def test_a_failed_reconnect_never_builds_on_the_closed_connection(svc, device, instrument):
    nobody = TcpInstrument()
    nobody.close()
    r = svc.initDev("SN-A", nobody.host, LUMO)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_DISCONNECT, "Fail to connect device: SN-A")
    assert svc.itself("SN-A") is device  # no new device on the old, closed connection


def test_custom_calibration_flag_by_truth(svc, register, instrument):
    register(LUMO)
    svc.initDev("SN-A", instrument.host, LUMO, 1)
    assert svc.itself("SN-A").calls == [("_instanceInit", True)]


@pytest.mark.parametrize(
    "args, error",
    [
        ((5,), TypeError),
        ((None,), TypeError),
        (("A", 5), TypeError),
        (("A", "127.0.0.1", "24"), TypeError),
        (("A", "127.0.0.1"), ValueError),  # -1 is no device type
        (("A", "127.0.0.1", 999), ValueError),
    ],
)
def test_init_arguments_refused(svc, args, error, log):
    # Services of earlier tests, held by the tracebacks of their logged
    # failures, are collected now rather than in the middle of this call.
    gc.collect()
    log.clear()
    with pytest.raises(error):
        svc.initDev(*args)
    assert records(log) == []


def test_web_mode_devices_talk_through_the_host(workdir, register):
    register(LUMO)
    host = WebHost()
    svc = OrvantaService(host, "client")
    assert svc.initDev("W1", "somewhere", LUMO).RetCode is RetCode.OK
    conn = svc.getDeviceConnection("W1").RetData
    assert type(conn).__name__ == "_webConn" and conn.web_client_id == "client"
    svc.ping("W1")
    assert host.calls == [("W1", "PING\r\n", RspType.RSP_STRING)]


def test_web_mode_scans_only_through_the_host(workdir, register):
    register(LUMO)
    svc = OrvantaService(WebHost(), "client")
    with pytest.raises(AttributeError):
        svc.scanDevices()
    assert svc.scanDevices(callback=scan_with("A,h,7")).RetCode is RetCode.OK


@pytest.mark.parametrize("dev_type", [dev.VYXDevType.DEV_LUMO, float(LUMO) + 0.5])
def test_device_type_given_as_any_number(workdir, register, dev_type):
    register(LUMO)
    svc = OrvantaService(WebHost(), "client")
    assert svc.initDev("W1", "x", dev_type).RetCode is RetCode.OK
    assert svc.itself("W1").made_with == ("W1", "x", LUMO)


def test_a_callback_without_client_id_still_gives_web_connections(workdir, register):
    register(LUMO)
    host = WebHost()
    svc = OrvantaService(host)
    assert svc.initDev("W1", "somewhere", LUMO).RetCode is RetCode.OK
    svc.ping("W1")
    assert [c[0] for c in host.calls] == ["W1"]
