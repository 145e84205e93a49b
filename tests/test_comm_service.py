"""The local communication service: one merged scan over every interface kind,
one connection per serial number, and the paths that reach an instrument by
serial number (cell status, power detector).

LAN scans broadcast, so those tests run only in the test network namespace.
USB scans run without the bridge library (it is not on these machines), which
is the case a user without it meets.
"""

import json
import logging
import os

import pytest

from orvanta.VYXCommService import (
    VYXCommService,
    _ComPortConn,
    _TCPConn,
    _XVN_STAT,
    _ComPortScanner,
    _LANScanner,
    _USBScanner,
)
from orvanta.VYXPublic import DevInterface, RetCode
from orvanta.VYXUtils import ScanMode, _RspType
from sim.discovery import DiscoveryResponder, instrument_reply
from sim.logs import comm_messages
from sim.tcp_instrument import TcpInstrument

NOTHING = "Can not found any device"
USB_MISSING_CODE = RetCode.ERROR_METHOD_NOT_FOUND
LAN, COMPORT, USB = DevInterface.LAN, DevInterface.COMPORT, DevInterface.USB
DETECTOR_IDS = "USB VID:PID=1A86:7523 SER=0 LOCATION=1-1"


@pytest.fixture
def service():
    return VYXCommService()


def serial_ports(service, *ports):
    service._VYXCommService__scanner[COMPORT]._set_port_lister(list(ports))


def usb_message():
    return _USBScanner().scan().RetMsg


# ---- construction -------------------------------------------------------------


def test_construction(service, comm_log):
    assert service.queryVer().RetCode is RetCode.OK and service.queryVer().RetData == "1.1.5"
    scanners = service._VYXCommService__scanner
    assert list(scanners) == [LAN, COMPORT, USB]
    assert [type(s) for s in scanners.values()] == [_LANScanner, _ComPortScanner, _USBScanner]
    assert service._VYXCommService__devConn == {}
    VYXCommService(disconnect_callback=lambda *a: None)
    assert comm_messages(comm_log, logging.INFO).count("========= VYXCommService v1.1.5 =========") == 1


def test_log_configuration_is_applied_before_the_banner(tmp_path, caplog):
    earlier = logging.getLogger("OrvantaService")
    earlier.setLevel(logging.INFO)
    log_file = tmp_path / "comm.log"
    config = {
        "version": 1,
        "disable_existing_loggers": True,  # the service keeps existing loggers all the same
        "handlers": {"file": {"class": "logging.FileHandler", "filename": str(log_file)}},
        "loggers": {"Comm": {"handlers": ["file"], "level": "INFO"}},
    }
    path = tmp_path / "logging.json"
    path.write_text(json.dumps(config))
    try:
        VYXCommService(str(path))
        assert "========= VYXCommService v1.1.5 =========" in log_file.read_text()
        assert not earlier.disabled
    finally:
        comm = logging.getLogger("Comm")
        for h in list(comm.handlers):
            comm.removeHandler(h)
            h.close()


@pytest.mark.parametrize("content, error", [(None, FileNotFoundError), ("not json", ValueError), ("[1]", ValueError)])
def test_unreadable_log_configuration_fails_the_construction(tmp_path, content, error, caplog):
    path = tmp_path / "logging.json"
    if content is not None:
        path.write_text(content)
    caplog.set_level(logging.INFO, logger="Comm")
    with pytest.raises(error):
        VYXCommService(log_path=str(path))
    assert "========= VYXCommService v1.1.5 =========" not in comm_messages(caplog)


CALLED = []


def factory_probe(*args, **kwargs):
    """Stands for code a logging file could run; it must never be called."""
    CALLED.append(args)
    return logging.NullHandler()


PROBE = __name__ + ".factory_probe"


@pytest.mark.parametrize(
    "config, why",
    [
        ({"handlers": {"h": {"()": PROBE}}}, "factory"),
        ({"formatters": {"f": {"()": PROBE}}}, "factory"),
        ({"filters": {"f": {"()": PROBE}}}, "factory"),
        ({"handlers": {"h": {"class": "logging.NullHandler", "x": [{"()": PROBE}]}}}, "factory"),
        ({"handlers": {"h": {"class": PROBE}}}, "class outside"),
        ({"handlers": {"h": {"class": "logging.config.dictConfig"}}}, "class outside"),
        ({"handlers": {"h": {"class": "logging.Formatter"}}}, "class outside"),
        ({"formatters": {"f": {"class": "logging.handlers.WatchedFileHandler"}}}, "class outside"),
        ({"handlers": {"h": {"class": "logging.StreamHandler", "stream": "ext://" + PROBE}}}, "refers to an object"),
        ({"root": {"handlers": ["cfg://handlers.h"]}}, "refers to an object"),
    ],
)
def test_log_configuration_that_would_run_code_is_refused(tmp_path, caplog, config, why):
    path = tmp_path / "logging.json"
    path.write_text(json.dumps({"version": 1, **config}))
    caplog.set_level(logging.INFO, logger="Comm")
    with pytest.raises(ValueError, match=why):
        VYXCommService(path)
    assert CALLED == []
    assert "========= VYXCommService v1.1.5 =========" not in comm_messages(caplog)


def test_log_configuration_of_logging_own_classes_and_standard_streams(tmp_path, capsys):
    log_file = tmp_path / "comm.log"
    config = {
        "version": 1,
        "formatters": {"plain": {"class": "logging.Formatter", "format": "%(name)s %(message)s"}},
        "handlers": {
            "file": {"class": "logging.handlers.RotatingFileHandler", "filename": str(log_file), "formatter": "plain"},
            "out": {"class": "logging.StreamHandler", "stream": "ext://sys.stdout", "formatter": "plain"},
        },
        "loggers": {"Comm": {"handlers": ["file", "out"], "level": "INFO"}},
    }
    path = tmp_path / "logging.json"
    path.write_text(json.dumps(config))
    try:
        VYXCommService(path)  # an os.PathLike path
        assert log_file.read_text() == "Comm ========= VYXCommService v1.1.5 =========\n"
        assert "Comm ========= VYXCommService v1.1.5 =========" in capsys.readouterr().out
    finally:
        comm = logging.getLogger("Comm")
        for h in list(comm.handlers):
            comm.removeHandler(h)
            h.close()


@pytest.mark.parametrize("log_path", [1, b"logging.json", 1.5])
def test_log_path_that_is_no_path_is_refused(log_path):
    with pytest.raises(TypeError, match="log_path must be a path"):
        VYXCommService(log_path)
    os.fstat(1)  # an integer was never taken for a file descriptor to close


# ---- the merged scan ----------------------------------------------------------


def test_an_empty_interface_set_scans_nothing(service):
    r = service.scanDevices(ScanMode.SCAN_NORMAL, DevInterface(0))
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.ERROR_SCAN, NOTHING, [])


@pytest.mark.netns
def test_entries_come_serial_usb_lan_and_failures_are_reported(service, detectors, comm_log):
    det = detectors("ttyPD0", idn="PD-12345678,1.2,21")
    serial_ports(service, (det.path, "detector", DETECTOR_IDS))
    replies = [instrument_reply("SN100", "10.77.0.2", 5), instrument_reply("SN101", "10.77.0.3", 7)]
    with DiscoveryResponder(replies):
        r = service.scanDevices(ScanMode.SCAN_FAST, LAN | USB | COMPORT)
    assert r.RetData == ["PD-12345678," + det.path + ",21", "SN100,10.77.0.2,5", "SN101,10.77.0.3,7"]
    # The bridge library is missing: USB fails, the others' entries stay.
    assert r.RetCode is USB_MISSING_CODE
    assert r.RetMsg == usb_message() + "\r\n"
    assert "Scan device via: " + str(LAN | USB | COMPORT) in comm_messages(comm_log)


@pytest.mark.netns
def test_nothing_found_with_a_down_interface(service):
    service._VYXCommService__scanner[LAN]._setNICLister(lambda: [("10.77.0.1", True), ("10.99.0.1", False)])
    r = service.scanDevices()
    assert (r.RetCode, r.RetData) == (RetCode.ERROR_SCAN, [])
    assert r.RetMsg == NOTHING + " -> Down interfaces: ['10.99.0.1']\r\n"


def test_several_failures_and_nothing_found(service, tmp_path):
    serial_ports(service, (str(tmp_path / "gone"), "unplugged", DETECTOR_IDS))
    r = service.scanDevices(ScanMode.SCAN_NORMAL, COMPORT | USB)
    assert (r.RetCode, r.RetData) == (RetCode.ERROR_SCAN, [])
    assert r.RetMsg == NOTHING + " -> ComPort exception\r\n" + usb_message() + "\r\n"


def test_a_scanner_that_fails_part_way_keeps_what_it_found(service, detectors, tmp_path):
    det = detectors()
    serial_ports(service, (str(tmp_path / "gone"), "unplugged", DETECTOR_IDS), (det.path, "detector", DETECTOR_IDS))
    r = service.scanDevices(ScanMode.SCAN_NORMAL, COMPORT)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_COMPORT, "ComPort exception\r\n")
    assert r.RetData == ["PD-12345678," + det.path + ",21"]


def test_a_scan_of_some_kinds_leaves_the_other_lists(service, detectors):
    det = detectors()
    serial_ports(service, (det.path, "detector", DETECTOR_IDS))
    service.scanDevices(ScanMode.SCAN_NORMAL, COMPORT)
    service.scanDevices(ScanMode.SCAN_NORMAL, USB)
    assert service._VYXCommService__scanner[COMPORT]._recv_queue == ["PD-12345678," + det.path + ",21"]
    assert service.getDeviceInterface("PD-12345678") is COMPORT


@pytest.mark.netns
def test_interface_lookup_matches_the_serial_number_exactly(service):
    replies = [instrument_reply("SN1", "10.77.0.2", 5), instrument_reply("AB10", "10.77.0.3", 5)]
    with DiscoveryResponder(replies):
        service.scanDevices(ScanMode.SCAN_FAST, LAN)
    assert service.getDeviceInterface("SN1") is LAN
    assert service.getDeviceInterface("AB10") is LAN
    # Parts of a serial number or of an address, and the empty text, name no instrument.
    for sn in ["SN", "B1", "10.77.0.2", "5", ""]:
        with pytest.raises(ValueError, match="Fail to get device interface for SN: " + sn):
            service.getDeviceInterface(sn)


def test_interface_lookup_before_any_scan(service, comm_log):
    with pytest.raises(ValueError, match="Fail to get device interface for SN: X1"):
        service.getDeviceInterface("X1")
    assert comm_messages(comm_log, logging.ERROR) == ["Fail to get device interface for SN: X1"]


# ---- the connection table -----------------------------------------------------


@pytest.fixture
def instrument():
    with TcpInstrument(table={"ID?": "INST-1", "STAT:OPER?": "1,2,3,4,5,6,7,8,50,0,1800,10,18,1790,400,716"}) as sim:
        yield sim


def test_connect_send_and_state(service, instrument):
    assert service.connectDevice("SN1", instrument.host, LAN).RetCode is RetCode.OK
    conn = service.getDeviceConn("SN1").RetData
    assert isinstance(conn, _TCPConn) and conn.HOST == instrument.host
    assert service.getCommState("SN1").RetData is True
    r = service.sendDevice("SN1", "ID?\r\n", _RspType.RSP_STRING)
    assert (r.RetCode, r.RetData) == (RetCode.OK, "INST-1")
    assert service.sendDevice("SN1", "ID?\r\n", _RspType.RSP_STRING, 0.0).RetData == "INST-1"
    assert service.sendDevice("SN1", "NOOP\r\n").RetCode is RetCode.OK
    instrument.wait_for_lines(3)
    assert instrument.lines() == ["ID?", "ID?", "NOOP"]
    assert service.setConnParam("SN1", 2).RetCode is RetCode.OK
    assert service.setConnParam("SN1", None).RetCode is RetCode.OK
    assert list(service._VYXCommService__devConn) == ["SN1"]


def test_replacing_a_connection_closes_the_old_one(service, instrument, comm_log):
    service.connectDevice("SN1", instrument.host, LAN)
    old = service.getDeviceConn("SN1").RetData
    assert service.connectDevice("SN1", instrument.host, LAN).RetCode is RetCode.OK
    new = service.getDeviceConn("SN1").RetData
    assert new is not old and old.getConnAvailable() is False and new.getConnAvailable() is True
    assert "Create new connection to replace current one" in comm_messages(comm_log, logging.INFO)


def test_a_failed_reconnect_keeps_the_old_closed_connection(service, instrument, comm_log):
    service.connectDevice("SN1", instrument.host, LAN)
    old = service.getDeviceConn("SN1").RetData
    nobody = TcpInstrument()
    nobody.close()  # an address where nothing listens
    r = service.connectDevice("SN1", nobody.host, LAN)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_COMM_INIT, "Init connection failed")
    kept = service.getDeviceConn("SN1")
    assert kept.RetCode is RetCode.OK and kept.RetData is old and old.getConnAvailable() is False


def test_an_interface_that_is_no_single_kind_changes_nothing(service, instrument):
    service.connectDevice("SN1", instrument.host, LAN)
    held = service.getDeviceConn("SN1").RetData
    for interface in (LAN | USB, DevInterface(0)):
        r = service.connectDevice("SN1", instrument.host, interface)
        assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_COMM_INIT, "Init connection failed")
    assert service.getDeviceConn("SN1").RetData is held and held.getConnAvailable() is True
    assert service.connectDevice("SN2", instrument.host, LAN | COMPORT).RetCode is RetCode.ERROR_COMM_INIT
    assert service.getDeviceConn("SN2").RetCode is RetCode.ERROR_GET_SN


def test_usb_without_the_bridge_library_does_not_connect(service):
    r = service.connectDevice("FT1-0620", "ignored", USB)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_COMM_INIT, "Init connection failed")


def test_disconnect(service, instrument, comm_log):
    before = comm_messages(comm_log)
    assert service.disConnDevice("NOPE").RetCode is RetCode.OK
    assert comm_messages(comm_log) == before
    service.connectDevice("SN1", instrument.host, LAN)
    conn = service.getDeviceConn("SN1").RetData
    for _ in range(2):
        assert service.disConnDevice("SN1").RetCode is RetCode.OK
    assert conn.getConnAvailable() is False
    assert comm_messages(comm_log, logging.INFO).count("Close connection for SN1") == 2
    # Closed, but still handed out.
    assert service.getDeviceConn("SN1").RetData is conn
    assert service.getCommState("SN1").RetData is False


@pytest.mark.parametrize(
    "call",
    [
        lambda s: s.getCommState("X"),
        lambda s: s.getDeviceConn("X"),
        lambda s: s.sendDevice("X", "ID?\r\n", _RspType.RSP_STRING),
        lambda s: s.setConnParam("X", 1),
        lambda s: s._getXVNStat("X"),
        lambda s: s._sendXVNCmd("X", "ID?\r\n"),
        lambda s: s._sendPD("X", "{}"),
        lambda s: s._reInitPD("X"),
    ],
)
def test_unknown_serial_number(service, comm_log, call):
    r = call(service)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.ERROR_GET_SN, "Fail to get SN from connection list", None)
    assert comm_messages(comm_log, logging.ERROR) == ["Fail to get SN from connection list"]


def test_a_failure_of_the_connection_comes_back_unchanged(service, instrument):
    service.connectDevice("SN1", instrument.host, LAN)
    instrument.inject("refuse")
    r = service.sendDevice("SN1", "BAD\r\n", _RspType.RSP_INT)
    assert r.RetCode is RetCode.ERROR_SEND_CMD and "BAD" in r.RetMsg


def test_connections_outlive_the_service_while_a_device_holds_them(instrument):
    service = VYXCommService()
    service.connectDevice("SN1", instrument.host, LAN)
    held = service.getDeviceConn("SN1").RetData
    del service
    assert held.getConnAvailable() is True
    assert held.sendCmd("ID?\r\n", _RspType.RSP_STRING).RetData == "INST-1"


# ---- instrument paths -----------------------------------------------------------


def test_cell_status(service, instrument):
    service.connectDevice("CELL1", instrument.host, LAN)
    r = service._getXVNStat("CELL1")
    assert r.RetCode is RetCode.OK and r.RetMsg is None
    assert r.RetData == {
        "pdet": {"horizon": [1, 2, 3, 4], "vertical": [5, 6, 7, 8]},
        "temperature": 102.0,
        "power": {"vddPa": {"V": 1800, "I": 10, "P": 18}, "vdd1v8": {"V": 1790, "I": 400, "P": 716}},
    }
    assert list(r.RetData) == ["pdet", "temperature", "power"]
    assert instrument.lines() == ["STAT:OPER?"]
    assert [str(m) for m in (_XVN_STAT.PDET, _XVN_STAT.TEMPERATURE, _XVN_STAT.POWER)] == ["pdet", "temperature", "power"]


@pytest.mark.parametrize("raw, celsius", [(0, 148.0), (73, 80.84), (100, 56.0), (161, -0.12)])
def test_cell_temperature(service, raw, celsius):
    answer = ",".join(["0"] * 8 + [str(raw)] + ["0"] * 7)
    with TcpInstrument(table={"STAT:OPER?": answer}) as sim:
        service.connectDevice("CELL1", sim.host, LAN)
        t = service._getXVNStat("CELL1").RetData["temperature"]
    assert isinstance(t, float) and t == celsius


@pytest.mark.parametrize("answer", [",".join(["1"] * 15), ",".join(["1"] * 17), "1,2,x" + ",1" * 13, "1;2", ","])
def test_cell_status_of_the_wrong_shape(service, comm_log, answer):
    with TcpInstrument(table={"STAT:OPER?": answer}) as sim:
        service.connectDevice("CELL1", sim.host, LAN)
        r = service._getXVNStat("CELL1")
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_STATE, "FW returns the wrong numbers of operating status")
    assert comm_messages(comm_log, logging.ERROR).count("FW returns the wrong numbers of operating status") == 1


def test_cell_command_failure_is_passed_on(service, instrument):
    service.connectDevice("CELL1", instrument.host, LAN)
    instrument.inject("refuse")
    assert service._getXVNStat("CELL1").RetCode is RetCode.ERROR_SEND_CMD
    assert service._sendXVNCmd("CELL1", "ID?\r\n").RetData == "INST-1"


def test_power_detector_paths(service, detectors):
    det = detectors(on_cmd=lambda cmd: {"RetCode": RetCode.OK.value, "RetData": [cmd["Data"] * 2]})
    assert service.connectDevice("PD-12345678", det.path, COMPORT).RetCode is RetCode.OK
    assert isinstance(service.getDeviceConn("PD-12345678").RetData, _ComPortConn)
    r = service._sendPD("PD-12345678", json.dumps({"CmdId": 7, "Data": 21}) + "\n")
    assert (r.RetCode, r.RetData) == (RetCode.OK, 42)
    det.send(b"READY\n")
    assert service._reInitPD("PD-12345678").RetCode is RetCode.OK


def test_reinit_of_a_detector_that_does_not_come_back(service, detectors):
    det = detectors()
    service.connectDevice("PD-12345678", det.path, COMPORT)
    det.unplug()
    r = service._reInitPD("PD-12345678")
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_COMM_INIT, "ComPort connection init failed, please check ComPort status")


def test_reinit_is_for_serial_connections_only(service, instrument):
    service.connectDevice("SN1", instrument.host, LAN)
    r = service._reInitPD("SN1")
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_COMM_INIT, "ComPort connection init failed, please check ComPort status")
    assert service.getCommState("SN1").RetData is True
