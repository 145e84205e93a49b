"""Shared fixtures of the test suite.

The suite runs inside a network namespace of its own (scripts/in-test-netns.sh):
loopback plus a veth pair with 10.77.0.1/24, so that broadcast discovery has
an interface to leave by and nothing reaches a real network. Tests that
broadcast carry the `netns` marker and refuse to run anywhere else.

A family's own fixtures are in the plugin module beside its simulator
(`sim/<family>_fixtures.py`, listed in pytest_plugins); this file keeps the
ones every area shares.
"""

import gc
import logging
import os
import pathlib
import socket

import pytest

# Each family's fixtures live beside its simulator, and so do the
# fixtures of the stand-ins that several areas' tests use.
pytest_plugins = [
    "sim.lumo_fixtures",
    "sim.vornet_fixtures",
    "sim.detector_fixtures",
    "sim.converter_fixtures",
    "sim.ostra_fixtures",
    "sim.ris_fixtures",
    # The service's stand-in devices (tests/service_devices.py).
    "sim.service_fixtures",
    # The fake USB-to-SPI bridge (tests/fakes/fake_bridge.cpp), built once a
    # session for the USB connection's tests and the Vesk's.
    "sim.usb_bridge_fixtures",
    # Under the sanitizer run, a report file that appears fails the test.
    "sim.sanitizer_reports",
]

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
def without_collector():
    """The cyclic garbage collector off: what is freed here is freed by
    reference counts alone."""
    gc.collect()
    gc.disable()
    yield
    gc.enable()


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
def log(caplog):
    """Captures the service's records (OrvantaService, OrvantaServiceJson)
    from debug level on."""
    for name in ("OrvantaService", "OrvantaServiceJson"):
        caplog.set_level(logging.DEBUG, logger=name)
    return caplog


@pytest.fixture
def tcp_instruments():
    """Makes simulated LAN instruments (TcpInstrument(**kw)) closed after the test."""
    from sim.closing import closed_after
    from sim.tcp_instrument import TcpInstrument

    yield from closed_after(lambda **kw: TcpInstrument(**kw))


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
def beam_checks():
    """The device's beam and IC gain checks, recording their calls."""
    from beam_tables import Checks

    return Checks()


@pytest.fixture
def beam_store(kit_dir, beam_checks):
    """A beam table store with beam_checks, loaded at 28 GHz without a kit."""
    from beam_tables import loaded_store

    return loaded_store(checks=beam_checks)


@pytest.fixture
def fpga_sims():
    """Makes simulated FPGA update ports (FpgaSim(**kw)), closed after the test."""
    from sim.closing import closed_after
    from sim.fpga import FpgaSim

    yield from closed_after(lambda **kw: FpgaSim(**kw))


@pytest.fixture
def table_db(monkeypatch):
    """The table database on loopback (sim.table_db.TableDatabase), with
    MONGO_DB_API_URL pointing at it and no proxy in the way; stopped after
    the test."""
    from sim.table_db import PROXY_VARIABLES, TableDatabase

    db = TableDatabase()
    monkeypatch.setenv("MONGO_DB_API_URL", db.url)
    for name in PROXY_VARIABLES:
        monkeypatch.delenv(name, raising=False)
    yield db
    db.stop()
