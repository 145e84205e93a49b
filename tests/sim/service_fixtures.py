"""The service's stand-in devices as fixtures: `register` serves a device
type with a class of tests/service_devices.py, `instrument` is a TCP
simulator on loopback, `svc` a fresh service and `device` a stand-in brought
up on the simulator by the direct route; helpers read the service's records
and make host scan functions.
"""

import logging

import pytest

import orvanta.vyxdev.device as dev
from orvanta.OrvantaService import OrvantaService
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import RetType
from sim.tcp_instrument import TcpInstrument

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
