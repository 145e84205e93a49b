"""Shared fixtures of the test suite.

The suite runs inside a network namespace of its own (scripts/in-test-netns.sh):
loopback plus a veth pair with 10.77.0.1/24, so that broadcast discovery has
an interface to leave by and nothing reaches a real network. Tests that
broadcast carry the `netns` marker and refuse to run anywhere else.
"""

import logging
import os
import pathlib
import socket

import pytest

# The table database is always a loopback address in tests; nothing may
# reach the built-in endpoint.
os.environ["MONGO_DB_API_URL"] = "http://127.0.0.1:9/"

TEST_INTERFACES = {"lo", "ovt0", "ovt1"}


def in_test_netns():
    """True only inside the namespace the test command makes."""
    if os.environ.get("ORVANTA_TEST_NETNS") != "1":
        return False
    # Asked of the kernel for this process's own namespace: /sys/class/net
    # shows the namespace sysfs was mounted in, i.e. the host's.
    interfaces = {name for _, name in socket.if_nameindex()}
    return interfaces <= TEST_INTERFACES


def pytest_runtest_setup(item):
    if item.get_closest_marker("netns") and not in_test_netns():
        pytest.fail(
            "this test broadcasts and runs only inside the test network namespace: "
            "use `make test` or scripts/in-test-netns.sh",
            pytrace=False,
        )


@pytest.fixture(autouse=True)
def no_cpp_names_in_logs(caplog):
    """Fails any test whose captured records show a user one of our C++ type
    names: messages are the system's text, failures read as Python's."""
    from sim.logs import cpp_names

    yield
    shown = [
        (r.name, r.getMessage(), names)
        for when in ("setup", "call")
        for r in caplog.get_records(when)
        if (names := cpp_names(r))
    ]
    if shown:
        pytest.fail(f"log records name C++ types: {shown}", pytrace=False)


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    """A fresh current directory for tests that write files."""
    monkeypatch.chdir(tmp_path)
    return pathlib.Path(tmp_path)


@pytest.fixture
def comm_log(caplog):
    """Captures the communication layer's records from debug level on."""
    caplog.set_level(logging.DEBUG, logger="Comm")
    return caplog


@pytest.fixture
def tcp_instruments():
    """Makes simulated LAN instruments (TcpInstrument(**kw)) closed after the test."""
    from sim.tcp_instrument import TcpInstrument

    yield from _closed_after(lambda **kw: TcpInstrument(**kw))


@pytest.fixture
def detectors(tmp_path):
    """Makes simulated power detectors on pseudo-terminals, closed after the test."""
    from sim.serial_detector import SerialDetectorSim

    yield from _closed_after(lambda name="ttyPD0", **kw: SerialDetectorSim(tmp_path, name, **kw))


def _closed_after(factory):
    """Yields a maker of simulators that are all closed when the test ends."""
    made = []

    def make(*args, **kw):
        sim = factory(*args, **kw)
        made.append(sim)
        return sim

    yield make
    for sim in made:
        sim.close()


@pytest.fixture
def kit_dir(tmp_path):
    """A fresh files folder as the working root's, for the table stores
    (they keep the folder they were made with); the previous root comes back."""
    from orvanta.VYXUtils import _Utils

    before = (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir())
    files = tmp_path / "files"
    files.mkdir()
    _Utils._initRoot(str(tmp_path), str(files), str(tmp_path / "log"))
    yield files
    _Utils._initRoot(*before)


@pytest.fixture
def lumo_sims():
    """Makes simulated Lumo beamformers (LumoSim(**kw)), closed after the test."""
    from sim.lumo import LumoSim

    yield from _closed_after(lambda **kw: LumoSim(**kw))


@pytest.fixture
def detector_service(workdir, detectors, caplog):
    """A service with a simulated power detector (its answers from a
    DetectorModel) brought up through initDev; the device's and the
    communication layer's records are captured from debug level on."""
    from types import SimpleNamespace

    from orvanta.OrvantaService import OrvantaService
    from orvanta.VYXPublic import RetCode
    from orvanta.vyxdev.device import VYXDevType
    from sim.serial_detector import DetectorModel

    sn = "PD-12345678"
    for name in ("Comm", "Dev." + sn):
        caplog.set_level(logging.DEBUG, logger=name)
    model = DetectorModel(sn=sn)
    sim = detectors(on_cmd=model)
    svc = OrvantaService()
    ret = svc.initDev(sn, sim.path, VYXDevType.DEV_PD_COMPORT.value)
    assert ret.RetCode is RetCode.OK, ret.RetMsg
    sim.received.clear()
    caplog.clear()
    yield SimpleNamespace(svc=svc, sim=sim, model=model, sn=sn, log=caplog)
    svc.DeInitDev(sn)


@pytest.fixture
def beam_checks():
    """The device's beam and IC gain checks, recording their calls."""
    from beam_tables import Checks

    return Checks()


@pytest.fixture
def beam_store(kit_dir, beam_checks):
    """A beam table store with beam_checks, loaded at 28 GHz without a kit."""
    from beam_tables import make_store
    from orvanta.VYXPublic import RetCode

    store = make_store(checks=beam_checks)
    assert store._load(28, "").RetCode == RetCode.OK
    return store


@pytest.fixture
def converter_sims():
    """Makes simulated converters (sim.converter.ConverterSim(**kw), or a
    model's simulator given as cls=) closed after the test."""
    from sim.converter import ConverterSim

    yield from _closed_after(lambda cls=ConverterSim, **kw: cls(**kw))


@pytest.fixture
def fpga_sims():
    """Makes simulated FPGA update ports (FpgaSim(**kw)), closed after the test."""
    from sim.fpga import FpgaSim

    yield from _closed_after(lambda **kw: FpgaSim(**kw))


@pytest.fixture
def lumo_rig(workdir, lumo_sims):
    """Brings simulated Lumo beamformers up through a service on the direct
    route: rig(model=None, cali=None, custom=False, sn="SN1", **sim_kw) serves
    DEV_LUMO with the test model `model` of sim.lumo (the base class when
    none), writes `cali` (calibration CSV text) as the serial's table at
    28 GHz, brings the device up and returns SimpleNamespace(svc, sim, sn)
    with the simulator's record of lines cleared, and `device`, the test
    model's object the service built (None for the base class)."""
    from types import SimpleNamespace

    import orvanta.vyxdev.device as dev
    from orvanta.OrvantaService import OrvantaService
    from orvanta.VYXPublic import RetCode
    from sim import lumo as lumo_models

    lumo = dev.VYXDevType.DEV_LUMO.value
    svc = OrvantaService(working_root=str(workdir))
    made = []

    def rig(model=None, cali=None, custom=False, sn="SN1", **sim_kw):
        if model:
            dev._registerDevClass(lumo, "sim.lumo", model)
        else:
            dev._unregisterDevClass(lumo)
        if cali is not None:
            files = workdir / "files"
            files.mkdir(exist_ok=True)
            (files / f"{sn}_28GHz.csv").write_text(cali)
        sim = lumo_sims(**sim_kw)
        ret = svc.initDev(sn, sim.host, lumo, custom)
        assert ret.RetCode is RetCode.OK, ret.RetMsg
        made.append(sn)
        sim.received.clear()
        return SimpleNamespace(svc=svc, sim=sim, sn=sn, device=lumo_models.made[sn] if model else None)

    yield rig
    for sn in made:
        svc.DeInitDev(sn)
        lumo_models.made.pop(sn, None)
    dev._unregisterDevClass(lumo)


@pytest.fixture
def table_db(monkeypatch):
    """The table database on loopback (sim.table_db.TableDatabase), with
    MONGO_DB_API_URL pointing at it and no proxy in the way; stopped after
    the test."""
    from sim.table_db import TableDatabase

    db = TableDatabase()
    monkeypatch.setenv("MONGO_DB_API_URL", db.url)
    for name in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
        monkeypatch.delenv(name, raising=False)
    yield db
    db.stop()
