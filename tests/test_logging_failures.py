"""What a user's logging sees of each kind of failure: the record's message is
the system's own text, and the failure goes with it as Python exception
information (exc_info), so every handler shows it the way Python shows a
traceback. Our own errors read as the Python exceptions a user knows; a
Python exception raised in a device's code keeps its type and traceback.
"""

import gc
import logging

import pytest

import orvanta.vyxdev.device as dev
from orvanta.OrvantaService import OrvantaService
from orvanta.VYXCommService import _TCPConn
from orvanta.VYXUtils import RetType, _RspType as RspType
from sim.logs import failure_text
from sim.recording_conn import RecordingConn
from sim.tcp_instrument import TcpInstrument, connect

LUMO = dev.VYXDevType.DEV_LUMO.value


def refused_connection(sim):
    sim.refuse_connections()
    _TCPConn(sim.host, sim.port).initConnection(1)
    return "Comm", f"TCP exception while connecting to {sim.host}:{sim.port}"


def timed_out_reply(sim):
    sim.silent = True
    connect(sim, timeout=0.2).sendCmd("PING\r\n", RspType.RSP_STRING)
    return "Comm", "timed out, trying to disconnect then reconnnect"


def closed_peer(sim):
    conn = connect(sim)
    sim.drop_clients()
    sim.wait_for_disconnects(1)
    conn.sendCmd("PING\r\n", RspType.RSP_STRING)
    return "Comm", "connection closed by the instrument, trying to disconnect then reconnnect"


def with_class(class_name, svc, *calls):
    """Runs calls(svc) with device type LUMO served by a class of service_devices."""
    dev._registerDevClass(LUMO, "service_devices", class_name)
    try:
        for call in calls:
            call(svc)
    finally:
        dev._unregisterDevClass(LUMO)


def forwarded_exception(sim):
    with_class("EchoDev", OrvantaService(), lambda s: s.initDev("SN-A", sim.host, LUMO), lambda s: s.boom("SN-A"))
    return "OrvantaService", "Exception from calling: boom"


def init_dev_exception(sim):
    with_class("RaisingConstructor", OrvantaService(), lambda s: s.initDev("SN-A", sim.host, LUMO))
    return "OrvantaService", "Dev init exception"


def failing_connection(sim):
    device = dev.Device("SN-C", "", LUMO, RecordingConn([ConnectionResetError("link lost")]))
    r = device._sendCMD("PING", RspType.RSP_STRING)
    # The result reads as Python shows the exception, not as its traceback.
    assert r.RetMsg == "Exception while sending command: link lost"
    return "Dev.SN-C", "[SN-C] Exception while sending command"


def failing_teardown(sim):
    def host(sn, cmd, rsp):
        if cmd == "disconnect":
            raise RuntimeError("host down")
        return RetType()

    svc = OrvantaService(host, "client")
    with_class("EchoDev", svc, lambda s: s.initDev("W1", "somewhere", LUMO))
    del svc
    gc.collect()
    return "OrvantaServiceJson", "Error in DeInitDev: host down"


@pytest.mark.parametrize(
    "failure, kind, text, errno, frame",
    [
        (refused_connection, ConnectionRefusedError, "[Errno 111] Connection refused", 111, None),
        (timed_out_reply, TimeoutError, "timed out", None, None),
        (closed_peer, ConnectionError, "connection closed by the instrument", None, None),
        # Raised in the device's own Python code: its own type and stack.
        (forwarded_exception, RuntimeError, "the device broke", None, "in boom"),
        (init_dev_exception, RuntimeError, "cannot build", None, "in __init__"),
        (failing_connection, ConnectionResetError, "link lost", None, "in sendCmd"),
        (failing_teardown, RuntimeError, "host down", None, "in host"),
    ],
)
def test_logged_failure_is_the_message_with_python_exception_info(workdir, caplog, failure, kind, text, errno, frame):
    caplog.set_level(logging.DEBUG)
    with TcpInstrument(table={"PING": b"pong\r\n"}) as sim:
        logger, message = failure(sim)
    errors = [r for r in caplog.records if r.name == logger and r.levelno == logging.ERROR]
    assert errors, f"no error record on {logger}"
    record = errors[0]
    assert record.getMessage() == message
    exc_type, exc, tb = record.exc_info
    assert exc_type is kind and type(exc) is kind and str(exc) == text
    if errno is not None:
        assert exc.errno == errno
    shown = failure_text(record)
    assert shown.endswith(f"{kind.__name__}: {text}")
    if frame:
        assert tb is not None and "Traceback (most recent call last)" in shown and frame in shown
    # A handler's whole output: the message, then the failure below it.
    assert logging.Formatter("%(message)s").format(record) == message + "\n" + shown


@pytest.mark.parametrize("level", [None, logging.DEBUG], ids=["unconfigured", "debug"])
def test_a_record_made_while_an_error_unwinds_leaves_the_error_to_the_caller(workdir, caplog, level):
    # The service made for the call is dropped as the call's AttributeError
    # leaves it, and dropping it logs: logging must neither meet that error
    # nor clear it.
    from sim.web_host import WebHost

    if level is not None:
        caplog.set_level(level)
    with pytest.raises(AttributeError, match="object has no attribute 'scanDevices'"):
        OrvantaService(WebHost(), "client").scanDevices()
