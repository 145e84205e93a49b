"""The power detector: construction, JSON command objects, its command table
and the bring-up, against a detector simulated on a pseudo-terminal."""

import json
import logging

import pytest

from orvanta.OrvantaService import OrvantaService
from orvanta.VYXCommService import _ComPortConn
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import RetType
from orvanta.VYXUtils import _RspType as RspType
from orvanta.vyxdev.device import DevInitState as State
from orvanta.vyxdev.device import VYXDevType, getDevClassInfo
from orvanta.vyxdev.DevPowerDetector import PD
from sim.recording_conn import RecordingConn
from sim.serial_detector import DetectorModel

SN = "PD-12345678"
TYPE = VYXDevType.DEV_PD_COMPORT.value


def line(cmd_id, data=""):
    return (json.dumps({"CmdId": cmd_id, "Data": [data]}) + "\r\n").encode()


def state(svc, sn=SN):
    """The device's bring-up state, asked through the service."""
    reached = [s for s in State if svc._checkState(sn, s)]
    return reached[-1] if reached else None


@pytest.fixture
def pd(detectors, caplog):
    """A detector built directly on an opened serial connection."""
    caplog.set_level(logging.DEBUG, logger="Dev." + SN)
    model = DetectorModel()
    sim = detectors(on_cmd=model)
    conn = _ComPortConn(sim.path)
    assert conn.initConnection() is True
    d = PD(SN, sim.path, TYPE, conn)
    d.sim, d.model = sim, model
    yield d
    conn.closeConnection()


def device_messages(caplog, level=None, when="call"):
    return [
        r.getMessage()
        for r in caplog.get_records(when)
        if r.name == "Dev." + SN and (level is None or r.levelno == level)
    ]


# ---- through the service --------------------------------------------------------


def test_the_service_builds_and_brings_up_a_detector(workdir, detectors):
    sim = detectors(on_cmd=DetectorModel())
    svc = OrvantaService()
    assert getDevClassInfo(TYPE)[1] == "PD"
    ret = svc.initDev(SN, sim.path, TYPE)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    assert sim.received == [b'{"CmdId": 0, "Data": [""]}\r\n']
    # An empty argument makes a 26-character object, the line ending apart.
    assert len(sim.received[0]) == 26 + 2
    assert state(svc) is State.ST_INIT_OK


def test_a_scanned_detector_is_brought_up_by_its_serial_number(workdir, detectors):
    sim = detectors(on_cmd=DetectorModel())
    svc = OrvantaService()
    svc.scanDevices(callback=lambda mode, interface: RetType(RetCode.OK, None, [f"{SN},{sim.path},{TYPE},DFU"]))
    # A detector has no firmware-update mode, whatever its entry says.
    assert svc.getScanInfo().RetData == {SN: (sim.path, TYPE, False)}
    assert svc.initDev(SN).RetCode is RetCode.OK
    assert sim.received == [line(0)]
    assert svc.getVoltageValue(SN, 28).RetData == 250.0


@pytest.mark.parametrize(
    "operation, cmd_id, answer",
    [("queryFWVer", 2, "0.3.1"), ("queryHWVer", 1, "1.2"), ("querySN", 3, SN)],
)
def test_identity_queries_send_their_objects(detector_service, operation, cmd_id, answer):
    t = detector_service
    ret = getattr(t.svc, operation)(t.sn)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, answer)
    assert t.sim.received == [line(cmd_id)]


@pytest.mark.parametrize(
    "reply, ok",  # ok: True for success, else the data of the result
    [
        ({"RetCode": RetCode.OK.value, "RetData": [5]}, True),
        # A refusal whose data is 0 counts as done, whatever kind of zero.
        ({"RetCode": RetCode.ERROR.value, "RetMsg": "busy", "RetData": [0]}, True),
        ({"RetCode": RetCode.ERROR.value, "RetMsg": "busy", "RetData": [0.0]}, True),
        # Otherwise the reply as the connection read it (one-element data unwrapped).
        ({"RetCode": RetCode.ERROR.value, "RetMsg": "busy", "RetData": [3]}, 3),
        ({"RetCode": RetCode.ERROR.value, "RetMsg": "busy", "RetData": ["0"]}, "0"),
        ({"RetCode": RetCode.ERROR.value, "RetMsg": "busy", "RetData": []}, []),
        ({"RetCode": RetCode.ERROR.value, "RetMsg": "busy", "RetData": "ab"}, "ab"),
    ],
)
def test_bring_up_result_follows_the_init_reply(workdir, detectors, caplog, reply, ok):
    caplog.set_level(logging.INFO, logger="Dev." + SN)
    model = DetectorModel()
    model.replies[0] = reply
    sim = detectors(on_cmd=model)
    svc = OrvantaService()
    ret = svc.initDev(SN, sim.path, TYPE)
    if ok is True:
        assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
        assert state(svc) is State.ST_INIT_OK
        assert device_messages(caplog) == [f"[{SN}] Device {SN} init done"]
    else:
        # The detector's own answer, untouched; a device whose bring-up
        # failed is not published.
        assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR, "busy", ok)
        assert svc.getDeviceConnection(SN).RetCode is RetCode.ERROR_GET_SN
        assert device_messages(caplog) == []
    assert sim.received == [line(0)]


# ---- construction ----------------------------------------------------------------


def test_construction_registers_four_commands_and_logs_them(pd, caplog):
    assert list(pd._cmd_list) == ["initPdDev", "_querySN", "_qHWVer", "_qFWVer"]
    assert dict(pd._cmd_list.items()) == {
        "initPdDev": ('{"CmdId": 0, "Data": [""]}', RspType.RSP_INT),
        "_querySN": ('{"CmdId": 3, "Data": [""]}', RspType.RSP_STRING),
        "_qHWVer": ('{"CmdId": 1, "Data": [""]}', RspType.RSP_STRING),
        "_qFWVer": ('{"CmdId": 2, "Data": [""]}', RspType.RSP_STRING),
    }
    # Built by the fixture.
    assert device_messages(caplog, logging.DEBUG, "setup") == [
        f'[{SN}] GenCmd: {{"CmdId": {i}, "Data": [""]}}' for i in (0, 3, 1, 2)
    ] + [f"[{SN}] DevPowerDetector init"]
    assert pd._PD__cali_cache == {}
    assert pd._dev_state is State.ST_COMM
    assert pd._dev_interface.name == "COMPORT"
    # Construction talks to nobody.
    assert pd.sim.received == []


@pytest.mark.parametrize("args", [(SN, "p", TYPE), (SN, "p", TYPE, None, None), ()])
def test_construction_needs_four_values(args):
    with pytest.raises(ValueError) as e:
        PD(*args)
    assert str(e.value) == "PD init requires 4 parameters: sn, address, devtype, connection"


def test_construction_by_keyword_is_refused():
    with pytest.raises(TypeError):
        PD(sn=SN, address="p", devtype=TYPE, connection=None)


# ---- command objects ---------------------------------------------------------------


@pytest.mark.parametrize(
    "cmd_id, data, text",
    [
        (4, 28, '{"CmdId": 4, "Data": [28]}'),
        (4, 28.0, '{"CmdId": 4, "Data": [28.0]}'),
        (4, 0.1, '{"CmdId": 4, "Data": [0.1]}'),
        (4, 1e-7, '{"CmdId": 4, "Data": [1e-07]}'),
        (4, 1e16, '{"CmdId": 4, "Data": [1e+16]}'),
        (4, True, '{"CmdId": 4, "Data": [true]}'),
        (4, None, '{"CmdId": 4, "Data": [null]}'),
        (4, "28", '{"CmdId": 4, "Data": ["28"]}'),
        (6, {}, '{"CmdId": 6, "Data": [{}]}'),
        (6, {"b": 1, "a": {"y": 2, "x": 3}}, '{"CmdId": 6, "Data": [{"b": 1, "a": {"y": 2, "x": 3}}]}'),
        (6, {"é": "\U0001f600"}, '{"CmdId": 6, "Data": [{"\\u00e9": "\\ud83d\\ude00"}]}'),
        (6, {'a"b\n': [1, 2]}, '{"CmdId": 6, "Data": [{"a\\"b\\n": [1, 2]}]}'),
    ],
)
def test_command_objects_are_written_like_the_host_json_writer(pd, cmd_id, data, text):
    assert pd._PD__genCmd(cmd_id, data) == text == json.dumps({"CmdId": cmd_id, "Data": [data]})


def test_command_object_of_no_argument_holds_empty_text(pd):
    assert pd._PD__genCmd(0) == '{"CmdId": 0, "Data": [""]}'


def test_command_object_of_an_unwritable_argument_raises(pd):
    with pytest.raises(TypeError):
        pd._PD__genCmd(4, object())


# ---- bring-up edges ------------------------------------------------------------------


def test_bring_up_below_comm_state_is_refused_and_sends_nothing(pd, caplog):
    pd._dev_state = None
    caplog.clear()
    ret = pd._instanceInit(False)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_INIT_OBJECT, "Current state can't process init")
    assert pd.sim.received == [] and device_messages(caplog) == []


@pytest.mark.parametrize("custom", [False, True])
def test_bring_up_again_in_init_ok_sends_init_again(pd, custom):
    assert pd._instanceInit(custom).RetCode is RetCode.OK
    ret = pd._instanceInit(custom)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    assert pd._dev_state is State.ST_INIT_OK
    assert pd.sim.received == [line(0)] * 2


@pytest.mark.parametrize("fault", ["connection raises", "init key missing"])
def test_exception_during_bring_up_names_the_state(caplog, fault):
    caplog.set_level(logging.DEBUG, logger="Dev." + SN)
    conn = RecordingConn([ConnectionResetError(104, "Connection reset by peer")])
    d = PD(SN, "port", TYPE, conn)
    if fault == "init key missing":
        del d._cmd_list["initPdDev"]
    d._dev_state = State.ST_DEV_INIT
    caplog.clear()
    ret = d._instanceInit(False)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_DEV_NOT_INIT, "Exception during init state: ST_DEV_INIT")
    assert d._dev_state is State.ST_DEV_INIT
    records = [r for r in caplog.records if r.name == "Dev." + SN and r.levelno == logging.ERROR]
    assert records[-1].getMessage() == f"[{SN}] Exception during init state: ST_DEV_INIT"
    assert records[-1].exc_info is not None
