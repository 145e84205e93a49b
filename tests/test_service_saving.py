"""Saving and restoring a web-mode service (pickling) and replacing its web
callback. Saving leaves the running service untouched; the saved web
connections carry no callback, and a restored service gets one back through
_setWebCallback.
"""

import logging
import pickle

import pytest

import orvanta.vyxdev.device as dev
from orvanta.OrvantaService import OrvantaService
from orvanta.VYXCommService import _webConn
from orvanta.VYXPublic import DevInterface, RetCode
from orvanta.VYXUtils import RetType, _Utils
from orvanta.VYXUtils import _RspType as RspType
from sim.tcp_instrument import TcpInstrument
from sim.web_host import WebHost

LUMO = dev.VYXDevType.DEV_LUMO.value
P = "_OrvantaService__"
STATE_KEYS = [
    "running",
    "version",
    P + "working_root",
    P + "files_dir",
    P + "log_dir",
    P + "logger",
    "web_client_id",
    P + "scan_info",
    P + "scan_dfu",
    P + "deviceList",
]


@pytest.fixture(autouse=True)
def echo_class():
    dev._registerDevClass(LUMO, "service_devices", "EchoDev")
    yield
    dev._unregisterDevClass(LUMO)


@pytest.fixture
def log(caplog):
    for name in ("OrvantaService", "OrvantaServiceJson"):
        caplog.set_level(logging.INFO, logger=name)
    return caplog


def messages(caplog):
    return [r.getMessage() for r in caplog.records if r.name.startswith("OrvantaService")]


@pytest.fixture
def saved(workdir):
    """A web-mode service with two devices, a scan table and moved directories."""
    host = WebHost("first")
    svc = OrvantaService(host, "client-1")
    svc.scanDevices(callback=lambda mode, interface: RetType(data=["W1,a1,24", "W2,a2,24,DFU"]))
    for sn in ("W1", "W2"):
        assert svc.initDev(sn, "x", LUMO).RetCode is RetCode.OK
    svc.setRootDirectory("kept")
    return svc, host


def test_save_and_restore(saved, workdir, tmp_path_factory, monkeypatch, log):
    svc, host = saved
    blob = pickle.dumps(svc)
    elsewhere = tmp_path_factory.mktemp("restore-here")
    monkeypatch.chdir(elsewhere)
    log.clear()
    restored = pickle.loads(blob)

    # A fresh start-up ran first, in the current directory.
    assert "========= ORVService v{} - local =========".format(restored.version) in messages(log)
    assert (elsewhere / "files").is_dir()
    # Then the saved attributes, and their directories registered again.
    kept = {"root_directory": f"{workdir}/kept", "files_dir": f"{workdir}/kept/files", "log_dir": f"{workdir}/kept/orvanta_log"}
    assert restored.getRootDirectory().RetData == kept
    assert (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir()) == tuple(kept.values())
    assert restored.getScanInfo().RetData == {"W1": ("a1", 24, False), "W2": ("a2", 24, True)}
    assert restored.web_client_id == "client-1"
    assert list(restored.__getstate__()) == STATE_KEYS
    for sn in ("W1", "W2"):
        conn = restored.getDeviceConnection(sn).RetData
        assert conn.web_callback is None and conn.web_client_id == "client-1" and conn.sn == sn
        device = restored.itself(sn)
        assert type(device).__name__ == "EchoDev" and device.made_with == (sn, "x", LUMO)

    second = WebHost("second")
    log.clear()
    restored._setWebCallback(second)
    assert messages(log) == ["Set web callback"]
    assert restored.ping("W1").RetData == "second#1"
    assert restored.ping("W2").RetData == "second#2"
    assert [c[:2] for c in second.calls] == [("W1", "PING\r\n"), ("W2", "PING\r\n")]
    assert host.calls == []


def test_saving_leaves_the_running_service_alone(saved):
    svc, host = saved
    before = [svc.getDeviceConnection(sn).RetData for sn in ("W1", "W2")]
    state = svc.__getstate__()
    pickle.dumps(svc)
    pickle.dumps(svc)  # twice in a row
    assert list(state) == STATE_KEYS
    assert [svc.getDeviceConnection(sn).RetData for sn in ("W1", "W2")] == before
    assert all(c.web_callback is host for c in before)
    assert svc.ping("W1").RetData == "first#1"
    assert svc.initDev("W3", "x", LUMO).RetCode is RetCode.OK
    assert svc.ping("W3").RetData == "first#2"


def test_a_restored_service_saves_again_without_a_communication_service(saved):
    svc, _ = saved
    again = pickle.loads(pickle.dumps(pickle.loads(pickle.dumps(svc))))
    assert list(again.__getstate__()) == STATE_KEYS
    assert again.getScanInfo().RetData == svc.getScanInfo().RetData


def test_clearing_and_setting_the_callback(saved, log):
    svc, host = saved
    old = svc.getDeviceConnection("W1").RetData
    log.clear()
    svc._setWebCallback(None)
    assert messages(log) == ["Clear web callback"]
    new = svc.getDeviceConnection("W1").RetData
    assert new is not old and new.web_callback is None
    assert svc.ping("W1").RetCode is not RetCode.OK and host.calls == []
    # Dropping a device whose connection has no callback says nothing.
    assert svc.DeInitDev("W2").RetCode is RetCode.OK and host.calls == []
    other = WebHost("other")
    svc._setWebCallback(web_callback=other)
    assert svc.ping("W1").RetData == "other#1"


def test_callback_replacement_needs_a_client_id(workdir, log):
    host = WebHost()
    svc = OrvantaService(host)
    svc.initDev("W1", "x", LUMO)
    conn = svc.getDeviceConnection("W1").RetData
    log.clear()
    svc._setWebCallback(WebHost("other"))
    assert messages(log) == []
    assert svc.getDeviceConnection("W1").RetData is conn


def test_local_connections_cannot_be_saved(workdir):
    with TcpInstrument() as sim:
        svc = OrvantaService()
        assert svc.initDev("L1", sim.host, LUMO).RetCode is RetCode.OK
        with pytest.raises(AttributeError, match="set_web_callback"):
            pickle.dumps(svc)
        assert svc.getDeviceConnection("L1").RetData.getConnAvailable() is True


def test_a_restored_local_service(workdir):
    restored = pickle.loads(pickle.dumps(OrvantaService()))
    assert restored.getRootDirectory().RetCode is RetCode.OK
    r = restored.scanDevices()
    assert r.RetCode is RetCode.ERROR_COMM_NOT_INIT
    r = restored.initDev("L1", "127.0.0.1", LUMO)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_INIT_OBJECT, "Dev init exception")
    # A host scan function needs no communication service.
    r = restored.scanDevices(callback=lambda mode, interface: RetType(data=["A,h,7"]))
    assert r.RetCode is RetCode.OK and restored.getScanInfo().RetData == {"A": ("h", 7, False)}


def test_a_saved_web_connection_has_no_callback():
    host = WebHost()
    conn = _webConn("S1", host, "client")
    conn.sendCmd("A", RspType.RSP_NONE, False)
    copy = pickle.loads(pickle.dumps(conn))
    assert (copy.sn, copy.web_client_id, copy._batch_cmd_list, copy.web_callback) == ("S1", "client", ["A"], None)
    assert conn.web_callback is host
    copy.set_web_callback(host)
    copy.sendCmd("B")
    assert host.calls == [("S1", ["A", "B"], RspType.RSP_NONE)]


def test_documentation_stub(workdir):
    svc = OrvantaService()
    assert svc._testDoc("S1", ()) is DevInterface.LAN
    with pytest.raises(TypeError):
        svc._testDoc(5, ())
    with pytest.raises(TypeError):
        svc._testDoc("S1", [])


# ---- restoring from a state whose entries run code of their own ------------------------


def fresh(text):
    """A str of its own, so that the map it is put in holds the only reference."""
    return "".join(list(text))


class EmptiesOnText:
    """A key or value whose __str__ empties the map it sits in (its last owner)."""

    def __init__(self, owner, text):
        self.owner, self.text = owner, text

    def __str__(self):
        self.owner.clear()
        return self.text


class EmptiesOnIter:
    """A scan record whose __iter__ empties the scan map it sits in."""

    def __init__(self, owner, record):
        self.owner, self.record = owner, record

    def __iter__(self):
        self.owner.clear()
        return iter(self.record)


class FalsehoodRaises:
    def __bool__(self):
        raise ZeroDivisionError("no truth here")


@pytest.fixture
def state(workdir):
    """What a plain service saves, for a test to spoil."""
    return dict(OrvantaService().__getstate__())


def test_a_scan_record_that_empties_the_scan_map(state, workdir):
    scan = {}
    scan[fresh("W1")] = EmptiesOnIter(scan, (fresh("a1"), 24, False))
    scan[fresh("W2")] = (fresh("a2"), 24, True)
    state[P + "scan_info"] = scan
    svc = OrvantaService()
    svc.__setstate__(state)
    assert svc.getScanInfo().RetData == {"W1": ("a1", 24, False), "W2": ("a2", 24, True)}


def test_a_state_key_that_empties_the_state(state, workdir):
    scan = {fresh("W1"): (fresh("a1"), 24, False)}
    spoiled = {}
    key = EmptiesOnText(spoiled, "extra")
    spoiled[key] = [fresh("kept")]
    spoiled.update(state, **{P + "scan_info": scan})
    del key, scan
    svc = OrvantaService()
    svc.__setstate__(spoiled)
    assert spoiled == {}
    # Every saved entry was still read, and the unknown one kept as it was.
    assert svc.getScanInfo().RetData == {"W1": ("a1", 24, False)}
    assert [(str(k), v) for k, v in vars(svc).items() if isinstance(k, EmptiesOnText)] == [("extra", ["kept"])]


def test_logger_fields_that_empty_their_map(state, workdir):
    extra = {}
    for k, v in (("k1", "v1"), ("k2", "v2")):
        extra[EmptiesOnText(extra, k)] = EmptiesOnText(extra, fresh(v))
    state[P + "logger"] = logging.LoggerAdapter(logging.getLogger("OrvantaService"), extra)
    svc = OrvantaService()
    svc.__setstate__(state)
    restored = svc.__getstate__()[P + "logger"]
    assert (restored.logger.name, restored.extra) == ("OrvantaService", {"k1": "v1", "k2": "v2"})


@pytest.mark.parametrize("spoil", [
    lambda s: s.__setitem__("running", FalsehoodRaises()),
    lambda s: s.__setitem__(P + "scan_info", {"W1": ("a1", 24, FalsehoodRaises())}),
], ids=["running", "scan dfu"])
def test_a_raising_truth_in_the_state_raises(state, workdir, spoil):
    spoil(state)
    with pytest.raises(ZeroDivisionError, match="no truth here"):
        OrvantaService().__setstate__(state)
