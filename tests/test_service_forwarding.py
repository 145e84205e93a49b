"""OrvantaService: forwarding of device operations (service.<op>(sn, ...)),
the dispatcher's errors and the names that stay on the service.

Device classes are the stand-ins of tests/service_devices.py (sim/service_fixtures.py).
"""

import logging

import pytest

from orvanta.VYXPublic import RetCode
from sim.logs import failure_text
from sim.service_fixtures import LUMO, NO_SN, error_records, records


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
        # A lone surrogate has no UTF-8 text: shown escaped, unknown as any other name.
        ("set\udc80BeamAngle", ("SN-A",), RetCode.ERROR_METHOD_NOT_FOUND,
         "Device not support func: 'set\\udc80BeamAngle'", None),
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
