"""The family registry: the service builds a device of a family through the
family's C++ factory, without Python, and without holding the interpreter
lock while the device talks to its instrument during construction.

The family is tests/fakes/fake_family.cpp (type 99, a class that asks the
instrument for its serial number while it is built; and type 96, a family
whose class is not built), compiled against the built core and loaded into
the process once per session.
"""

import logging
import sys
import threading
import time

import pytest

import orvanta.vyxdev.device as dev
from orvanta.OrvantaService import OrvantaService
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import RetType
from sim.core_fakes import COMPILES, load_core_fake
from sim.logs import failure_text
from sim.web_host import WebHost

pytestmark = COMPILES  # a fixture here compiles C++ (sim.core_fakes)

FAKE_TYPE = 99
PENDING_TYPE = 96


@pytest.fixture(scope="session")
def fake_family(tmp_path_factory):
    return load_core_fake("fake_family.cpp", tmp_path_factory.mktemp("family"))


def slow_sn(line):
    time.sleep(0.05)
    return b"FAKE-1\r\n"


def test_the_service_builds_a_family_device_in_the_core(workdir, fake_family, tcp_instruments):
    sim = tcp_instruments(table={"GET_SN": slow_sn, "GET_FW_VER": b"v9\r\n"})
    svc = OrvantaService()
    svc.scanDevices(callback=lambda mode, i: RetType(data=[f"F1,{sim.host},{FAKE_TYPE}"]))
    ticks = 0
    stop = threading.Event()

    def tick():
        nonlocal ticks
        while not stop.is_set():
            ticks += 1
            time.sleep(0.001)

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        r = svc.initDev("F1")
    finally:
        stop.set()
        ticker.join()
    assert r.RetCode is RetCode.OK, r.RetMsg
    # Built while the ticker ran: construction asked the instrument.
    assert sim.lines() == ["GET_SN"]
    assert ticks >= 3
    assert svc.queryFWVer("F1").RetData == "v9"
    assert sim.lines() == ["GET_SN", "GET_FW_VER"]


def test_a_family_without_a_core_class_is_not_looked_for_in_python(workdir, fake_family, tcp_instruments, caplog):
    """Until a family's class is built in the core, only a class registered
    from Python serves its type: no module is imported for it."""
    caplog.set_level(logging.DEBUG, logger="OrvantaService")
    sim = tcp_instruments()
    svc = OrvantaService()
    # The type is the fake's own, not one of the service's: found by a scan.
    svc.scanDevices(callback=lambda mode, i: RetType(data=[f"O1,{sim.host},{PENDING_TYPE}"]))
    r = svc.initDev("O1")
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_INIT_OBJECT, "Dev init exception")
    records = [rec for rec in caplog.records if rec.name == "OrvantaService"]
    messages = [rec.getMessage() for rec in records]
    assert "Loading Pending of fake_pending_module" in messages
    # The failure goes with the "Dev init exception" record as its exception.
    failures = [failure_text(rec) for rec in records if rec.getMessage() == "Dev init exception"]
    assert any("The device class Pending is not built in this release" in f for f in failures)
    assert "fake_pending_module" not in sys.modules


# ---- the device's Python object ---------------------------------------------------------
# The service keeps a factory-built device's Python object beside the device
# while the device is in its table: every forwarded call and every saved copy
# reaches that one object, and it leaves with the device. The services here
# are in web mode, which a saved copy needs.


def family_service():
    svc = OrvantaService(WebHost(), "client")
    svc.scanDevices(callback=lambda mode, i: RetType(data=[f"F1,127.0.0.1,{FAKE_TYPE}"]))
    assert svc.initDev("F1").RetCode is RetCode.OK
    return svc


def saved_object(svc, sn):
    return svc.__getstate__()["_OrvantaService__deviceList"][sn]


def test_a_family_device_is_one_object_while_in_the_table(workdir, fake_family):
    svc = family_service()
    assert svc.queryFWVer("F1").RetCode is RetCode.OK
    obj = saved_object(svc, "F1")
    assert isinstance(obj, dev.Device)
    # An attribute of the object itself: found only on that very object.
    obj.answer = lambda *args: RetType(data=args)
    del obj
    assert svc.answer("F1", 7).RetData == (7,)
    assert saved_object(svc, "F1") is saved_object(svc, "F1")


def test_an_attribute_of_the_object_hides_an_operation_of_its_class(workdir, fake_family):
    svc = family_service()
    obj = saved_object(svc, "F1")
    obj.queryFWVer = lambda *args: ("instance", args)
    assert svc.queryFWVer("F1", 7) == ("instance", (7,))
    del obj.queryFWVer
    assert svc.queryFWVer("F1").RetCode is RetCode.OK


def leave_by_deinit(svc):
    assert svc.DeInitDev("F1").RetCode is RetCode.OK
    assert svc.initDev("F1").RetCode is RetCode.OK


def leave_by_scan(svc):
    svc.scanDevices(callback=lambda mode, i: RetType(data=[]))
    assert svc.answer("F1").RetCode is RetCode.ERROR_GET_SN
    assert svc.initDev("F1").RetCode is RetCode.OK


@pytest.mark.parametrize("leave", [leave_by_deinit, leave_by_scan])
def test_a_device_made_again_is_a_fresh_object(workdir, fake_family, leave):
    svc = family_service()
    saved_object(svc, "F1").answer = lambda: RetType(data="old")
    assert svc.answer("F1").RetData == "old"
    leave(svc)
    r = svc.answer("F1")
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_METHOD_NOT_FOUND, "Device not support func: 'answer'")


def drop_service(holder):
    holder.clear()


def deinit(holder):
    assert holder[0].DeInitDev("F1").RetCode is RetCode.OK


def deinit_and_init(holder):
    deinit(holder)
    assert holder[0].initDev("F1").RetCode is RetCode.OK


@pytest.mark.parametrize("leave, still_alive", [(drop_service, 0), (deinit, 0), (deinit_and_init, 1)])
def test_the_kept_object_lets_its_device_go(workdir, fake_family, without_collector, leave, still_alive):
    live = fake_family.fake_family_live_devices
    before = live()
    holder = [family_service()]
    assert holder[0].queryFWVer("F1").RetCode is RetCode.OK  # the object is made and kept
    assert isinstance(saved_object(holder[0], "F1"), dev.Device)
    assert live() == before + 1
    leave(holder)
    assert live() == before + still_alive
    holder.clear()
    assert live() == before
