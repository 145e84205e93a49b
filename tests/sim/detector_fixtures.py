"""The power detector's fixtures (loaded by tests/conftest.py as a plugin)."""

import logging

import pytest

from sim.closing import closed_after


@pytest.fixture
def detectors(tmp_path):
    """Makes simulated power detectors on pseudo-terminals, closed after the test."""
    from sim.serial_detector import SerialDetectorSim

    yield from closed_after(lambda name="ttyPD0", **kw: SerialDetectorSim(tmp_path, name, **kw))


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
