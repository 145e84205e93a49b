"""OrvantaService: de-initialisation of local and web devices, teardown in
the order of initialisation, and the lifetime of forwarders and devices
leaving the table.
"""

import gc
import logging
import weakref

import pytest

from orvanta.OrvantaService import OrvantaService
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import _RspType as RspType
from sim.service_fixtures import LUMO, records
from sim.web_host import WebHost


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
