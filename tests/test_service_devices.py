"""OrvantaService: scanning and the scan table, device creation, forwarding of
device operations, de-initialisation and teardown.

Device classes are the stand-ins of tests/service_devices.py, registered for
a device type through the device module's class table. Instruments are the
TCP simulator on loopback; the LAN scan runs in the test namespace only.
"""

import gc
import logging
import pickle
import weakref

import pytest

import orvanta.vyxdev.device as dev
from orvanta.OrvantaService import OrvantaService
from orvanta.VYXPublic import DevInterface, RetCode, ScanFilter
from orvanta.VYXUtils import RetType, ScanMode
from orvanta.VYXUtils import _RspType as RspType
from sim.logs import failure_text
from sim.discovery import DiscoveryResponder, instrument_reply
from sim.tcp_instrument import TcpInstrument
from sim.web_host import WebHost

LUMO = dev.VYXDevType.DEV_LUMO.value
PD = dev.VYXDevType.DEV_PD_COMPORT.value
NO_SN = "Invalid parameter: parameters is empty, please input device sn or check this function exists or not"


@pytest.fixture
def register():
    """register(dev_type, class_name): serve a type with a class of service_devices."""
    done = []

    def reg(dev_type, class_name="EchoDev"):
        dev._registerDevClass(dev_type, "service_devices", class_name)
        done.append(dev_type)

    yield reg
    for t in done:
        dev._unregisterDevClass(t)


@pytest.fixture
def log(caplog):
    for name in ("OrvantaService", "OrvantaServiceJson"):
        caplog.set_level(logging.DEBUG, logger=name)
    return caplog


def error_records(caplog):
    return [r for r in caplog.records if r.name.startswith("OrvantaService") and r.levelno == logging.ERROR]


def records(caplog, level=None):
    return [
        (r.levelno, r.getMessage())
        for r in caplog.records
        if r.name.startswith("OrvantaService") and (level is None or r.levelno == level)
    ]


@pytest.fixture
def instrument():
    with TcpInstrument(table={"PING": b"pong\r\n"}) as sim:
        yield sim


@pytest.fixture
def svc(workdir):
    return OrvantaService()


@pytest.fixture
def device(svc, register, instrument):
    """A stand-in device SN-A on the simulator, created by the direct route."""
    register(LUMO)
    r = svc.initDev("SN-A", instrument.host, LUMO)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, "ready", "SN-A")
    return svc.itself("SN-A")


def scan_with(*entries, code=RetCode.OK, msg=None):
    """A host scan function answering `entries`; remembers its calls and result."""

    def scan(mode, interface):
        scan.calls.append((mode, interface))
        scan.result = RetType(code, msg, list(entries))
        return scan.result

    scan.calls = []
    return scan


# ---- device creation ------------------------------------------------------------------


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


# ---- forwarding -------------------------------------------------------------------------


@pytest.mark.parametrize(
    "args, kw, forwarded",
    [
        (("SN-A", 1), {"x": 2}, ((1,), {"x": 2})),
        ((), {"sn": "SN-A", "x": 2}, ((), {"x": 2})),
        (("SN-Q",), {"sn": "SN-A"}, ((), {})),
        (("SN-Q", 5), {"sn": "SN-A"}, ((5,), {})),
    ],
)
@pytest.mark.parametrize("explicit", [False, True], ids=["call", "__call__"])
def test_forwarding_reaches_the_device(svc, device, args, kw, forwarded, explicit):
    caller_kw = dict(kw)
    op = svc.op.__call__ if explicit else svc.op
    r = op(*args, **caller_kw)
    assert device.calls[-1] == ("op",) + forwarded
    assert r is device.last
    assert caller_kw == kw


class FalseText(str):
    def __bool__(self):
        return False


@pytest.mark.parametrize(
    "name, args, code, msg, in_log",
    [
        ("op", (), RetCode.ERROR_GET_SN, NO_SN, None),
        ("op", ("",), RetCode.ERROR_GET_SN, NO_SN, None),
        ("op", (None,), RetCode.ERROR_GET_SN, NO_SN, None),
        ("op", (FalseText("SN-A"),), RetCode.ERROR_GET_SN, NO_SN, None),  # a text false by its own word
        ("op", ("SN-Q",), RetCode.ERROR_GET_SN, "Can not find sn: SN-Q", None),
        ("op", (5,), RetCode.ERROR_GET_SN, "Can not find sn: 5", None),
        ("missing", ("SN-A",), RetCode.ERROR_METHOD_NOT_FOUND, "Device not support func: 'missing'", None),
        ("schaltÉ", ("SN-A",), RetCode.ERROR_METHOD_NOT_FOUND, "Device not support func: 'schaltÉ'", None),
        ("op", ("SN-Ä",), RetCode.ERROR_GET_SN, "Can not find sn: SN-Ä", None),
        ("boom", ("SN-A",), RetCode.ERROR, "Exception from calling: boom", "the device broke"),
        ("op", ([1],), RetCode.ERROR, "Exception from calling: op", "unhashable type: 'list'"),
        ("ping", ("SN-A", "extra"), RetCode.ERROR, "Exception from calling: ping", "takes 1 positional argument"),
    ],
)
def test_dispatcher_errors(svc, device, log, name, args, code, msg, in_log):
    log.clear()
    r = getattr(svc, name)(*args)
    assert (r.RetCode, r.RetMsg, r.RetData) == (code, msg, None)
    errors = error_records(log)
    assert [r.getMessage() for r in errors] == [msg]
    if in_log:  # the exception goes with the record, not into its message
        assert in_log in failure_text(errors[0])
    if name == "boom":  # raised inside the device's own code: its stack is in the log
        assert "Traceback" in failure_text(errors[0]) and "in boom" in failure_text(errors[0])


@pytest.mark.parametrize(
    "name, result",
    [("static_op", ("static", 3)), ("class_op", ("class", "EchoDev", 3)), ("prop_op", ("property", 3))],
)
def test_forwarding_calls_what_the_attribute_look_up_finds(svc, device, name, result):
    assert getattr(svc, name)("SN-A", 3) == result


def test_a_device_class_of_its_own_look_up_is_asked(svc, register, instrument):
    register(LUMO, "InterceptingDev")
    assert svc.initDev("SN-I", instrument.host, LUMO).RetCode is RetCode.OK
    assert svc.op("SN-I", 1) == ("intercepted", (1,))


def test_a_look_up_given_to_the_device_class_after_forwarding_is_asked(svc, device, monkeypatch):
    for _ in range(3):  # found on the class, called and dropped, as a loop of calls does
        assert svc.op("SN-A") is device.last

    def intercept(self, name):
        return (lambda *args: ("intercepted", args)) if name == "op" else object.__getattribute__(self, name)

    monkeypatch.setattr(type(device), "__getattribute__", intercept)
    assert svc.op("SN-A", 1) == ("intercepted", (1,))
    monkeypatch.undo()
    assert svc.op("SN-A") is device.last


def test_an_instance_attribute_hides_the_operation_of_its_class(svc, device):
    device.op = lambda *a, **kw: ("instance", a, kw)
    assert svc.op("SN-A", 1, x=2) == ("instance", (1,), {"x": 2})
    del device.op
    svc.op("SN-A", 1)
    assert device.calls[-1] == ("op", (1,), {})


def test_interrupts_pass_through(svc, device):
    with pytest.raises(KeyboardInterrupt):
        svc.interrupt("SN-A")


def test_debug_line_of_a_forwarded_call(svc, device, log):
    log.clear()
    svc.op("SN-A", 1, x=2)
    assert (logging.DEBUG, "Calling func: 'op()' with ('SN-A', 1) and {'x': 2}") in records(log)


def test_names_of_the_service_stay_on_the_service(svc, device, workdir):
    assert svc.getRootDirectory().RetData["root_directory"] == str(workdir)
    assert svc.initDev("SN-Q").RetCode is RetCode.ERROR_SCAN
    assert svc.version and svc.running is True
    assert svc.op is not svc.op
    assert hasattr(svc, "anything_at_all")
    assert getattr(svc, "__len__", "fallback") == "fallback"
    with pytest.raises(AttributeError):
        svc.__deepcopy__


# Services whose classes and instances add names of their own: every name
# the ordinary look-up finds keeps its Python meaning, and only a name found
# nowhere is forwarded.


class WithOwnNames(OrvantaService):
    flag = "class attribute"

    @property
    def prop(self):
        return "property"

    @property
    def failing(self):
        raise AttributeError("raised inside the getter")


class WithGetattr(OrvantaService):
    def __getattr__(self, name):
        return ("own __getattr__", name)


class WithSuperGetattr(OrvantaService):
    def __getattr__(self, name):
        return super().__getattr__(name)


class WithGetattribute(OrvantaService):
    def __getattribute__(self, name):
        if name == "masked":
            return "own __getattribute__"
        return super().__getattribute__(name)


class WithDefaultingGetattribute(OrvantaService):
    def __getattribute__(self, name):
        try:
            return super().__getattribute__(name)
        except AttributeError:
            return "default"


class WithoutInit(OrvantaService):
    def __init__(self):
        pass


class TextName(str):
    pass


def with_instance_names(svc):
    svc.op = "set on the instance"
    svc.initDev = "shadows the method"
    svc.__dict__["running"] = "under the property"
    return svc


class Alias:
    """A key that is equal to the text it stands for."""

    def __init__(self, name):
        self.name = name

    def __hash__(self):
        return hash(self.name)

    def __eq__(self, other):
        return other == self.name


def with_entry(key, value):
    """A service with one entry of its instance dict besides its own."""
    svc = OrvantaService()
    svc.__dict__[key] = value
    return svc


def deleted_again(svc):
    svc.op = "set, then deleted"
    del svc.op
    return svc


FORWARDED, METHOD = "forwarded", "bound method"


def looked_up(obj, get):
    """What `get(obj)` gives: FORWARDED, METHOD, the exception's type, or the value."""
    try:
        value = get(obj)
    except Exception as e:
        return type(e)
    if type(value).__name__ == "_Forward":
        return FORWARDED
    if getattr(value, "__self__", None) is obj:
        return METHOD
    return value


MAKERS = {
    "service": OrvantaService,
    "service with instance names": lambda: with_instance_names(OrvantaService()),
    "service after del": lambda: deleted_again(OrvantaService()),
    "service with one instance name": lambda: with_entry("op", "set on the instance"),
    "service with a text subclass key": lambda: with_entry(TextName("op"), "under a text subclass"),
    "service with a key equal to the name": lambda: with_entry(Alias("op"), "under an alias"),
    "WithOwnNames": WithOwnNames,
    "WithOwnNames with instance names": lambda: with_instance_names(WithOwnNames()),
    "WithGetattr": WithGetattr,
    "WithSuperGetattr": WithSuperGetattr,
    "WithGetattribute": WithGetattribute,
    "WithDefaultingGetattribute": WithDefaultingGetattribute,
    "WithoutInit": WithoutInit,
}

# (maker, look-up of `s`, what it gives)
LOOK_UPS = [
    ("service", "s.op", FORWARDED),
    ("service", "s.initDev", METHOD),
    ("service", "s.running", True),
    ("service", "s.__reduce__", METHOD),
    ("service", "s.__deepcopy__", AttributeError),
    ("service", 'getattr(s, TextName("op"))', FORWARDED),
    ("service", 'OrvantaService.__getattribute__(s, "op")', AttributeError),
    ("service", 's.__getattribute__("initDev")', METHOD),
    ("service", 's.__getattr__("op")', FORWARDED),
    ("service", 's.__getattr__(func_name="op")', FORWARDED),
    ("service", 's.__getattr__("__len__")', AttributeError),
    ("service", "s.__getattr__(5)", TypeError),
    ("service with instance names", "s.op", "set on the instance"),
    ("service with instance names", "s.initDev", "shadows the method"),
    ("service with instance names", "s.running", True),
    ("service after del", "s.op", FORWARDED),
    ("service with one instance name", "s.op", "set on the instance"),
    ("service with one instance name", 'getattr(s, "".join(["o", "p"]))', "set on the instance"),  # another object
    ("service with one instance name", "s.other", FORWARDED),
    ("service with a text subclass key", "s.op", "under a text subclass"),
    ("service with a key equal to the name", "s.op", "under an alias"),
    ("service with a key equal to the name", "s.other", FORWARDED),
    ("WithOwnNames", "s.flag", "class attribute"),
    ("WithOwnNames", "s.prop", "property"),
    ("WithOwnNames", "s.failing", FORWARDED),
    ("WithOwnNames", "s.op", FORWARDED),
    ("WithOwnNames", "s.__copy__", AttributeError),
    ("WithOwnNames with instance names", "s.op", "set on the instance"),
    ("WithGetattr", "s.op", ("own __getattr__", "op")),
    ("WithGetattr", "s.__deepcopy__", ("own __getattr__", "__deepcopy__")),
    ("WithGetattr", "s.initDev", METHOD),
    ("WithSuperGetattr", "s.op", FORWARDED),
    ("WithSuperGetattr", "s.__deepcopy__", AttributeError),
    ("WithGetattribute", "s.masked", "own __getattribute__"),
    ("WithGetattribute", "s.op", FORWARDED),
    ("WithGetattribute", "s.initDev", METHOD),
    ("WithDefaultingGetattribute", "s.op", "default"),
    ("WithDefaultingGetattribute", "s.running", True),
    ("WithoutInit", "s.op", TypeError),
    ("WithoutInit", "s.initDev", METHOD),
    ("WithoutInit", "s.__deepcopy__", AttributeError),
]


@pytest.mark.parametrize("make, look_up, expected", LOOK_UPS, ids=[f"{m}: {e}" for m, e, _ in LOOK_UPS])
def test_attribute_look_up(workdir, make, look_up, expected):
    assert looked_up(MAKERS[make](), eval("lambda s: " + look_up)) == expected


@pytest.mark.parametrize("make", [OrvantaService, WithOwnNames, WithGetattribute])
def test_presence_and_listing_of_names(workdir, make):
    svc = make()
    assert hasattr(svc, "anything_at_all")
    assert not hasattr(svc, "__anything__")
    assert getattr(svc, "__len__", "fallback") == "fallback"
    svc.extra = 1
    names = dir(svc)
    assert {"initDev", "running", "extra", "__getattr__"} <= set(names)
    assert "anything_at_all" not in names


def test_a_saved_subclass_keeps_its_names_and_forwards(workdir):
    svc = WithOwnNames()
    svc.extra = "kept"
    restored = pickle.loads(pickle.dumps(svc))
    assert type(restored) is WithOwnNames
    assert (restored.extra, restored.flag, restored.prop) == ("kept", "class attribute", "property")
    assert looked_up(restored, lambda s: s.op) == FORWARDED


# ---- scanning ----------------------------------------------------------------------------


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
    scan = scan_with("OK1,10.0.0.1,3", entry)
    r = svc.scanDevices(callback=scan)
    assert r is scan.result and r.RetCode is RetCode.OK
    assert r.RetData == ["OK1,10.0.0.1,3"] + ([normal] if normal else [])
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


# ---- de-initialisation and teardown ---------------------------------------------------------


def test_deinit_of_a_local_device(svc, device, instrument, log):
    conn = device.connection
    assert svc.DeInitDev("SN-A").RetCode is RetCode.OK
    assert (logging.DEBUG, "DeInit for SN-A") in records(log)
    assert instrument.lines() == [] and conn.getConnAvailable() is True  # nothing sent, still open
    r = svc.DeInitDev("SN-A")
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_GET_SN, "[DeInit] Can not find sn: SN-A")
    assert (logging.ERROR, r.RetMsg) in records(log)
    r = svc.getDeviceConnection("SN-A")
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_GET_SN, "Can not find sn: SN-A")
    svc.initDev("SN-A", instrument.host, LUMO)
    assert svc.itself("SN-A") is not device


def web_service(host):
    svc = OrvantaService(host, "client")
    for sn in ("W1", "W2", "W3"):
        svc.initDev(sn, "x", LUMO)
    return svc


@pytest.fixture
def web(workdir, register):
    register(LUMO)
    host = WebHost()
    return web_service(host), host


def test_deinit_of_a_web_device_says_disconnect(web):
    svc, host = web
    assert svc.DeInitDev("W2").RetCode is RetCode.OK
    assert host.calls == [("W2", "disconnect", RspType.RSP_NONE)]
    assert svc.DeInitDev("W2").RetCode is RetCode.ERROR_GET_SN
    svc._setWebCallback(None)
    assert svc.DeInitDev("W1").RetCode is RetCode.OK
    assert len(host.calls) == 1


def test_a_failing_disconnect_keeps_the_device(web):
    svc, host = web
    host.replies.append(RuntimeError("host down"))
    with pytest.raises(RuntimeError, match="host down"):
        svc.DeInitDev("W1")
    assert svc.op("W1").RetCode is RetCode.OK


def test_teardown_in_the_order_of_initialisation(workdir, register, log):
    register(LUMO)
    host = WebHost()
    svc = web_service(host)
    gc.collect()  # services of earlier tests caught in reference cycles go first
    log.clear()
    del svc
    gc.collect()
    assert [c[:2] for c in host.calls] == [("W1", "disconnect"), ("W2", "disconnect"), ("W3", "disconnect")]
    lines = [m for _, m in records(log)]
    assert lines[0] == "DeInit Orvanta Service"
    assert lines[1:] == ["DeInit for W1", "DeInit for W2", "DeInit for W3"]


def test_teardown_never_raises(workdir, register, log):
    register(LUMO)
    host = WebHost()
    svc = web_service(host)
    host.replies.append(RuntimeError("host down"))
    gc.collect()
    log.clear()
    del svc
    gc.collect()
    assert len(host.calls) == 1  # the devices after the failing one are left
    errors = [m for _, m in records(log, logging.ERROR)]
    assert len(errors) == 1 and errors[0].startswith("Error in DeInitDev: ") and "host down" in errors[0]


def test_forwarders_hold_the_service_and_go_with_it(workdir, register, log):
    register(LUMO)
    host = WebHost()
    svc = web_service(host)
    op = svc.ping
    svc.kept = svc.ping  # a cycle: the service's own attribute holds the service
    gc.collect()
    log.clear()
    del svc
    gc.collect()
    assert op("W1").RetCode is RetCode.OK  # a forwarder taken keeps its service
    assert "DeInit Orvanta Service" not in [m for _, m in records(log)]
    del op
    gc.collect()  # the collector sees through the kept forwarder
    assert [m for _, m in records(log)][-4:] == ["DeInit Orvanta Service", "DeInit for W1", "DeInit for W2", "DeInit for W3"]


def test_forwarders_are_made_only_by_the_service(svc, device):
    kind = type(svc.op)
    with pytest.raises(TypeError):
        kind()
    with pytest.raises(TypeError):
        kind.__call__ = lambda *a, **kw: None
    assert svc.op("SN-A") is device.last
    assert repr(svc.op) == "<forwarded operation op>"


def test_teardown_of_an_empty_service(workdir, log):
    svc = OrvantaService()
    gc.collect()
    log.clear()
    del svc
    gc.collect()
    assert records(log) == [(logging.DEBUG, "DeInit Orvanta Service")]


def test_dealloc_only_clears_running(svc, device):
    assert svc.__dealloc__() is None
    assert svc.running is False
    assert svc.op("SN-A").RetCode is RetCode.OK


@pytest.mark.parametrize(
    "leave",
    [
        lambda held: held[0].DeInitDev("SN-A"),
        lambda held: held[0].initDev("SN-A", held[1].host, LUMO),  # replaced by a new device
        lambda held: held.clear(),  # the service goes
    ],
    ids=["deinit", "init again", "service dropped"],
)
def test_a_device_leaving_the_table_is_let_go(workdir, register, instrument, without_collector, leave):
    register(LUMO)
    held = [OrvantaService(), instrument]
    assert held[0].initDev("SN-A", instrument.host, LUMO).RetCode is RetCode.OK
    assert held[0].op("SN-A").RetCode is RetCode.OK
    gone = weakref.ref(held[0].itself("SN-A"))
    leave(held)
    assert gone() is None


@pytest.mark.parametrize("owner", ["class", "instance"])
def test_a_name_given_to_the_service_after_forwarding_is_found(svc, device, monkeypatch, owner):
    for _ in range(3):  # looked up, called and dropped, as a loop of calls does
        assert svc.op("SN-A") is device.last
    if owner == "class":
        monkeypatch.setattr(OrvantaService, "op", lambda self, sn: ("own", sn), raising=False)
    else:
        svc.op = lambda sn: ("own", sn)
    assert svc.itself("SN-A") is device  # a name the class has, looked up in between
    assert svc.op("SN-A") == ("own", "SN-A")
    if owner == "class":
        monkeypatch.undo()
    else:
        del svc.op
    assert svc.itself("SN-A") is device
    assert repr(svc.op) == "<forwarded operation op>" and svc.op("SN-A") is device.last


def test_forwarders_made_after_others_are_dropped_keep_their_own_name_and_service(svc, device, workdir):
    other = OrvantaService()
    for _ in range(3):
        kept, dropped = svc.op, other.op
        del dropped
        made = [svc.op, other.ping, svc.nothing]
        assert [repr(f) for f in made] == ["<forwarded operation op>", "<forwarded operation ping>",
                                           "<forwarded operation nothing>"]
        assert kept("SN-A") is device.last and made[0]("SN-A") is device.last
        assert other.ping("SN-A").RetCode is not RetCode.OK  # no such device in the other service
