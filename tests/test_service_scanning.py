"""OrvantaService: scanning and the scan table (entries, filters, failures,
the scan function's arguments), and devices dropped by a new scan; the LAN
scan runs in the test namespace only.
"""

import logging

import pytest

from orvanta.VYXPublic import DevInterface, RetCode, ScanFilter
from orvanta.VYXUtils import ScanMode
from sim.discovery import DiscoveryResponder, instrument_reply
from sim.service_fixtures import LUMO, PD, records, scan_with


@pytest.mark.parametrize(
    "entry, normal, record",
    [
        ("SN2, 127.0.0.9 ,7,DFU\r\n", "SN2,127.0.0.9,7,DFU", ("127.0.0.9", 7, True)),
        ("SN2,h,7\r\n", "SN2,h,7", ("h", 7, False)),
        ("SN2,h,7,dfu", "SN2,h,7", ("h", 7, False)),
        ("SN2,h,7,", "SN2,h,7", ("h", 7, False)),
        ("SN2,h", "SN2,h,0", ("h", 0, False)),
        ("SN2,h,7,DFU,x", "SN2,h,0", ("h", 0, False)),
        (f"SN2,/dev/ttyUSB0,{PD},DFU", f"SN2,/dev/ttyUSB0,{PD},DFU", ("/dev/ttyUSB0", PD, False)),
        ("no comma", None, None),
        ("SN2,h,x7", None, None),
        ("SN2,h,7.5", None, None),
        (",h,7", None, None),
        ("SN2,,7", None, None),
        (b"SN2,h,7", None, None),
    ],
)
def test_scan_entries(svc, log, entry, normal, record):
    scan = scan_with("OK1,127.0.0.8,3", entry)
    r = svc.scanDevices(callback=scan)
    assert r is scan.result and r.RetCode is RetCode.OK
    assert r.RetData == ["OK1,127.0.0.8,3"] + ([normal] if normal else [])
    table = svc.getScanInfo().RetData
    assert table.get("SN2") == record
    warnings = [m for _, m in records(log, logging.WARNING)]
    assert (warnings == [f"Skip malformed scan entry: {entry!r}"]) == (normal is None)


def test_parser_debug_lines(svc, log):
    svc._parseScanedResult(["A,h,7"])
    assert [m for lvl, m in records(log, logging.DEBUG)] == [
        "[_parseScanedResult] SN          : A",
        "[_parseScanedResult] ADDRESS     : h",
        "[_parseScanedResult] DEVICE_TYPE : 7",
        "[_parseScanedResult] DFU_STATUS  : False",
    ]


def test_one_instrument_seen_twice(svc):
    r = svc.scanDevices(callback=scan_with("A,h1,7", "B,h2,8", "A,h3,9,DFU"))
    assert r.RetData == ["A,h1,7", "B,h2,8", "A,h3,9,DFU"]
    assert svc.getScanInfo().RetData == {"A": ("h3", 9, True), "B": ("h2", 8, False)}


def test_scan_filters(svc):
    svc.scanDevices(callback=scan_with("A,h1,7", "B,h2,8,DFU", "C,h3,9"))
    whole = {"A": ("h1", 7, False), "B": ("h2", 8, True), "C": ("h3", 9, False)}
    for flt, expected in [
        (ScanFilter.ALL, whole),
        (ScanFilter.NONE, {}),
        (ScanFilter.NORMAL, {"A": whole["A"], "C": whole["C"]}),
        (ScanFilter.DFU, {"B": whole["B"]}),
    ]:
        r = svc.getScanInfo(filter=flt)
        assert (r.RetCode, r.RetData) == (RetCode.OK, expected)
        assert list(r.RetData) == list(expected)
    assert svc.getScanInfo("B").RetData == {"B": whole["B"]}
    assert svc.getScanInfo().RetData == whole


def test_scan_failures(svc, log):
    svc.scanDevices(callback=scan_with("A,h1,7"))
    empty = scan_with(code=RetCode.ERROR_SCAN, msg="Can not found any device")
    r = svc.scanDevices(callback=empty)
    assert r is empty.result and (r.RetCode, r.RetMsg, r.RetData) == (RetCode.ERROR_SCAN, "Can not found any device", [])
    assert svc.getScanInfo().RetData == {"A": ("h1", 7, False)}  # the previous scan's records stay
    partial = scan_with("B,h2,8", code=RetCode.ERROR_COMPORT, msg="ComPort exception\r\n")
    r = svc.scanDevices(callback=partial)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.ERROR_COMPORT, "ComPort exception\r\n", ["B,h2,8"])
    assert svc.getScanInfo().RetData == {"B": ("h2", 8, False)}
    warning = "There is some errors while scanning but still found devices in another interface"
    assert (logging.WARNING, warning) in records(log)


def test_scan_info_of_an_unknown_serial_number(svc, log):
    r = svc.getScanInfo("NOPE")
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_SCAN, "CAN NOT find key:'NOPE' from scan result")
    assert (logging.ERROR, r.RetMsg) in records(log)


@pytest.mark.parametrize("interface, given", [(DevInterface.LAN, DevInterface.LAN), (3, DevInterface(3)), (6, DevInterface(6))])
def test_scan_function_arguments(svc, interface, given):
    scan = scan_with("A,h,7")
    svc.scanDevices(interface, scan)
    assert scan.calls == [(ScanMode.SCAN_NORMAL, given)]


@pytest.mark.parametrize("keep", [None, ("SN-A",), "SN-A"])
def test_keep_list_must_be_a_list(svc, device, keep):
    with pytest.raises(TypeError):
        svc.scanDevices(callback=scan_with("A,h,7"), keepDevs=keep)
    assert svc.op("SN-A").RetCode is RetCode.OK  # nothing dropped


def test_an_interface_without_a_value(svc):
    with pytest.raises(ValueError):
        svc.scanDevices("LAN", scan_with("A,h,7"))


def test_scanning_drops_devices(svc, register, instrument):
    register(LUMO)
    for sn in ("K1", "K2", "K3"):
        svc.initDev(sn, instrument.host, LUMO)
    svc.scanDevices(callback=scan_with("A,h,7"), keepDevs=["K2", "other"])
    assert [svc.op(sn).RetCode for sn in ("K1", "K2", "K3")] == [RetCode.ERROR_GET_SN, RetCode.OK, RetCode.ERROR_GET_SN]
    # Without a scan function nothing is kept. The empty interface set scans nothing.
    r = svc.scanDevices(DevInterface(0), keepDevs=["K2"])
    assert r.RetCode is RetCode.ERROR_SCAN
    assert svc.op("K2").RetCode is RetCode.ERROR_GET_SN


@pytest.mark.netns
def test_lan_scan_then_init(svc, register, instrument, log):
    register(LUMO)
    with DiscoveryResponder([instrument_reply("SN-L", instrument.host, LUMO)]):
        r = svc.scanDevices()
    assert (r.RetCode, r.RetData) == (RetCode.OK, [f"SN-L,{instrument.host},{LUMO}"])
    assert svc.getScanInfo().RetData == {"SN-L": (instrument.host, LUMO, False)}
    assert svc.initDev("SN-L").RetMsg == "ready"
    assert svc.ping("SN-L").RetData == "pong"
