"""Power detector readings, link recovery and reboot, through the service
against a detector simulated on a pseudo-terminal: unplugged, replugged
under the same name, restarted, silent or talking garbage."""

import json
import logging
import threading
import time

import pytest

from orvanta.VYXCommService import _ComPortConn
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import RetType
from orvanta.vyxdev.device import DevInitState as State
from orvanta.vyxdev.device import VYXDevType
from orvanta.vyxdev.DevPowerDetector import PD
from sim.logs import comm_messages
from sim.recording_conn import RecordingConn
from sim.serial_detector import SILENT, DetectorModel

TYPE = VYXDevType.DEV_PD_COMPORT.value
READY = b"PD ready\r\n"
NOT_CONNECTED = "Detect PD not cennected, trying to reconnect and re-init & re-cali"
REINIT_FAILED = "ComPort connection init failed, please check ComPort status"
A = {"28GHz": {"lowPower": -30, "lowVolt": 100, "highPower": 0, "highVolt": 400}}
B = {"39.5GHz": {"lowPower": -40.5, "lowVolt": 50, "highPower": 5, "highVolt": 950}}


def line(cmd_id, data=""):
    return (json.dumps({"CmdId": cmd_id, "Data": [data]}) + "\r\n").encode()


def result(r):
    return (r.RetCode, r.RetMsg, r.RetData)


def state(svc, sn):
    reached = [s for s in State if svc._checkState(sn, s)]
    return reached[-1] if reached else None


def device_messages(t, level=None):
    return comm_messages(t.log, level, logger="Dev." + t.sn)


def lose_link(t):
    """The adapter is pulled: the next command finds it gone and the link
    is marked down; then it comes back under the same name, restarted."""
    t.sim.unplug()
    r = t.svc.getVoltageValue(t.sn, 28)
    assert r.RetCode is RetCode.ERROR_SEND_CMD and r.RetMsg.startswith("ComPort exception(")
    conn = t.svc.getDeviceConnection(t.sn).RetData
    assert conn.getConnAvailable() is False
    t.sim.replug(ready_line=READY)
    t.sim.received.clear()
    t.log.clear()


# ---- readings ---------------------------------------------------------------------

OK = RetCode.OK.value


@pytest.mark.parametrize(
    "operation, freq, reply, expected",
    [
        # Volts become millivolts, an integer staying an integer.
        ("getVoltageValue", 28, [0.25], (RetCode.OK, "", 250.0)),
        ("getVoltageValue", 28.0, [2], (RetCode.OK, "", 2000)),
        ("getVoltageValue", 28, [-1000], (RetCode.OK, "", -1000000)),
        ("getVoltageValue", 28, [True], (RetCode.OK, "", 1000)),
        # No signal, however the zero is written.
        ("getVoltageValue", 28, [0], (RetCode.ERROR_PD_SOURCE, "Please connect the signal source", None)),
        ("getVoltageValue", 28, [0.0], (RetCode.ERROR_PD_SOURCE, "Please connect the signal source", None)),
        ("getPowerValue", 39.5, [-12.5], (RetCode.OK, "", -12.5)),
        ("getPowerValue", 28, [0], (RetCode.OK, "", 0)),
        ("getPowerValue", 28, [-1000], (RetCode.ERROR_PD_CALI, "Please calibrate PD", None)),
        ("getPowerValue", 28, [-1000.0], (RetCode.ERROR_PD_CALI, "Please calibrate PD", None)),
    ],
)
def test_readings_send_their_object_and_read_the_value(detector_service, operation, freq, reply, expected):
    t = detector_service
    t.model.replies[4 if operation == "getVoltageValue" else 5] = {"RetCode": OK, "RetMsg": "", "RetData": reply}
    r = getattr(t.svc, operation)(t.sn, freq)
    assert result(r) == expected
    assert type(r.RetData) is type(expected[2])
    assert t.sim.received == [line(4 if operation == "getVoltageValue" else 5, freq)]


@pytest.mark.parametrize("operation, cmd_id, value", [("getVoltageValue", 4, 0), ("getPowerValue", 5, -1000)])
def test_a_refused_reading_is_passed_on_unchanged(detector_service, operation, cmd_id, value):
    t = detector_service
    t.model.replies[cmd_id] = {"RetCode": RetCode.ERROR.value, "RetMsg": "overload", "RetData": [value]}
    r = getattr(t.svc, operation)(t.sn, 28)
    # Neither scaled nor read for its special values.
    assert result(r) == (RetCode.ERROR, "overload", value)


@pytest.mark.parametrize("data", [["a", "b"], "volts", []])
def test_a_voltage_that_is_not_a_number_is_an_error(detector_service, data):
    t = detector_service
    t.model.replies[4] = {"RetCode": OK, "RetData": data}
    r = t.svc.getVoltageValue(t.sn, 28)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR, "Exception from calling: getVoltageValue")


def test_power_reading_uses_the_calibration_the_detector_was_given(detector_service):
    t = detector_service
    assert t.svc.setCaliConfig(t.sn, A).RetCode is RetCode.OK
    r = t.svc.getPowerValue(t.sn, 28)
    assert result(r) == (RetCode.OK, "", -15.0)


# ---- link recovery -------------------------------------------------------------------


def test_replugged_detector_is_reopened_reinitialised_and_recalibrated_before_reading(detector_service):
    t = detector_service
    t.svc.setCaliConfig(t.sn, A)
    t.svc.setCaliConfig(t.sn, B)
    lose_link(t)
    assert t.model.calibration == {}  # the restart lost it
    r = t.svc.getPowerValue(t.sn, 28)
    assert result(r) == (RetCode.OK, "", -15.0)
    # Init, then each cached label on its own in the order set, then the reading.
    assert t.sim.received == [line(0), line(6, A), line(6, B), line(5, 28)]
    assert state(t.svc, t.sn) is State.ST_INIT_OK
    assert device_messages(t, logging.INFO)[0] == f"[{t.sn}] {NOT_CONNECTED}"
    assert "Got reboot ready msg: " + READY.decode() in comm_messages(t.log, first_line=False)


def test_replugged_detector_with_nothing_cached_is_only_reinitialised(detector_service):
    t = detector_service
    lose_link(t)
    r = t.svc.getVoltageValue(t.sn, 28)
    assert result(r) == (RetCode.OK, "", 250.0)
    assert t.sim.received == [line(0), line(4, 28)]


def test_detector_replugged_between_readings_is_brought_back_and_asked_again(detector_service):
    """The link is still marked up: the connection reopens the new terminal
    within the reading itself, and what answers is a detector that has just
    restarted. Its answer is not taken; it is brought up, given its points
    back and asked again."""
    t = detector_service
    t.svc.setCaliConfig(t.sn, A)
    t.svc.setCaliConfig(t.sn, B)
    t.sim.replug(ready_line=READY)
    t.sim.received.clear()
    r = t.svc.getPowerValue(t.sn, 28)
    assert result(r) == (RetCode.OK, "", -15.0)
    assert t.sim.received == [line(5, 28), line(0), line(6, A), line(6, B), line(5, 28)]
    assert t.model.restarts == 1 and t.model.calibration == {**A, **B}
    # Brought back once: the next reading goes straight out.
    t.sim.received.clear()
    assert t.svc.getPowerValue(t.sn, 28).RetCode is RetCode.OK
    assert t.sim.received == [line(5, 28)]


def test_detector_replugged_during_another_command_is_brought_back_before_the_next_reading(detector_service):
    t = detector_service
    t.svc.setCaliConfig(t.sn, A)
    t.sim.replug(ready_line=READY)
    t.sim.received.clear()
    assert t.svc.setCaliConfig(t.sn, B).RetCode is RetCode.OK
    r = t.svc.getPowerValue(t.sn, 28)
    assert result(r) == (RetCode.OK, "", -15.0)
    assert t.sim.received == [line(6, B), line(0), line(6, A), line(6, B), line(5, 28)]


def test_link_that_does_not_come_back_sends_nothing(detector_service):
    t = detector_service
    t.sim.unplug()
    t.svc.getVoltageValue(t.sn, 28)
    t.log.clear()
    r = t.svc.getVoltageValue(t.sn, 28)
    assert result(r) == (RetCode.ERROR_COMM_INIT, REINIT_FAILED, None)
    assert state(t.svc, t.sn) is State.ST_INIT_OK
    assert "ComPort connected to" not in " ".join(comm_messages(t.log))


def test_a_calibration_the_detector_refuses_after_recovery_stops_the_reading(detector_service):
    t = detector_service
    C = {"60GHz": {"lowPower": -20, "lowVolt": 10, "highPower": 10, "highVolt": 800}}
    for config in (A, B, C):
        t.svc.setCaliConfig(t.sn, config)
    lose_link(t)
    model = t.sim.on_cmd
    sent = []

    def second_calibration_refused(cmd):
        if cmd["CmdId"] == 6:
            sent.append(cmd)
            if len(sent) == 2:
                return {"RetCode": RetCode.ERROR.value, "RetMsg": "bad point", "RetData": [1]}
        return model(cmd)

    t.sim.on_cmd = second_calibration_refused
    r = t.svc.getPowerValue(t.sn, 28)
    assert result(r) == (RetCode.ERROR_PD_CALI, "Please calibrate PD", None)
    assert t.sim.received == [line(0), line(6, A), line(6, B)]


def test_a_detector_that_does_not_come_up_after_recovery_is_not_calibrated_or_read(detector_service):
    t = detector_service
    t.svc.setCaliConfig(t.sn, A)
    lose_link(t)
    t.model.replies[0] = {"RetCode": RetCode.ERROR.value, "RetMsg": "no init", "RetData": [3]}
    r = t.svc.getPowerValue(t.sn, 28)
    assert result(r) == (RetCode.ERROR, "no init", 3)
    assert t.sim.received == [line(0)]
    assert state(t.svc, t.sn) is State.ST_DEV_INIT


def test_a_link_never_opened_is_recovered_before_the_first_reading(detectors, caplog):
    model = DetectorModel()
    sim = detectors(on_cmd=model)
    sim.restart_on_open(READY)
    d = PD("PD-12345678", sim.path, TYPE, _ComPortConn(sim.path))
    assert d.connection.getConnAvailable() is None
    r = d.getVoltageValue(28)
    assert result(r) == (RetCode.OK, "", 250.0)
    assert sim.received == [line(0), line(4, 28)]
    assert model.restarts == 1
    d.connection.closeConnection()


def test_two_readers_of_a_lost_link_recover_it_once(detector_service):
    t = detector_service
    t.svc.setCaliConfig(t.sn, A)
    lose_link(t)
    model = t.sim.on_cmd

    def slow_init(cmd):
        # Long enough for the second reader to arrive mid-recovery.
        if cmd["CmdId"] == 0:
            time.sleep(0.3)
        return model(cmd)

    t.sim.on_cmd = slow_init
    results = []
    threads = [threading.Thread(target=lambda: results.append(t.svc.getPowerValue(t.sn, 28))) for _ in range(2)]
    for th in threads:
        th.start()
        time.sleep(0.05)
    for th in threads:
        th.join()
    # Neither reading went out before the detector had its calibration back.
    assert [result(r) for r in results] == [(RetCode.OK, "", -15.0)] * 2
    assert t.sim.received == [line(0), line(6, A), line(5, 28), line(5, 28)]


class DownConn(RecordingConn):
    """A link that says it is down, counting the times it was asked."""

    asked = 0

    def getConnAvailable(self):
        self.asked += 1
        return False


def test_web_mode_reads_without_checking_the_link():
    conn = DownConn([RetType(RetCode.OK, None, 0.5)])
    d = PD("PD-W", "", TYPE, conn)
    d.is_web_mode = True
    r = d.getVoltageValue(28)
    assert result(r) == (RetCode.OK, None, 500.0)
    assert conn.asked == 0
    assert conn.lines == ['{"CmdId": 4, "Data": [28]}\r\n']


# ---- reboot ------------------------------------------------------------------------------


def test_reboot_restarts_reinitialises_and_recalibrates(detector_service):
    t = detector_service
    t.svc.setCaliConfig(t.sn, B)
    t.sim.received.clear()
    t.sim.restart_on_open(READY)
    r = t.svc._reboot(t.sn)
    assert result(r) == (RetCode.OK, None, None)
    assert t.model.restarts == 1 and t.model.calibration == B
    assert t.sim.received == [line(0), line(6, B)]
    assert state(t.svc, t.sn) is State.ST_INIT_OK
    messages = comm_messages(t.log, first_line=False)
    assert messages.index("closeComPortConn") < messages.index("Got reboot ready msg: " + READY.decode())


@pytest.mark.parametrize("fault", ["port gone", "calibration refused"])
def test_reboot_that_does_not_bring_the_detector_back_fails(detector_service, fault):
    t = detector_service
    t.svc.setCaliConfig(t.sn, A)
    t.sim.restart_on_open(READY)
    if fault == "port gone":
        t.sim.unplug()
        expected_state = State.ST_COMM
    else:
        t.model.refuse[6] = 1
        expected_state = State.ST_INIT_OK
    r = t.svc._reboot(t.sn)
    assert result(r) == (RetCode.ERROR, "Reboot failed", None)
    assert state(t.svc, t.sn) is expected_state


# ---- replies that are no answer ----------------------------------------------------------


@pytest.mark.parametrize(
    "answers, msg",
    [
        ([b"\x00garbage \x7f\n"] * 3, "Not json format"),
        ([b"\xff\xfe\xfd\n"], "ComPort unknown exception for: " + line(4, 28).decode()),
        # Half a line: what came before the read time-out is all there is.
        ([b'{"RetCode": 0, "RetDa'], "ComPort unknown exception for: " + line(4, 28).decode()),
        ([SILENT] * 3, "Empty data from ComPort!"),
    ],
)
def test_a_detector_that_gives_no_answer_gives_an_error_and_then_recovers(detector_service, answers, msg):
    t = detector_service
    t.svc.getDeviceConnection(t.sn).RetData.setConnTimeout(0.2)
    t.sim.script = list(answers)
    r = t.svc.getVoltageValue(t.sn, 28)
    assert result(r) == (RetCode.ERROR_SEND_CMD, msg, None)
    # The next reading is its own: nothing of the failed one is left over.
    t.model.volts = 0.5
    r = t.svc.getVoltageValue(t.sn, 28)
    assert result(r) == (RetCode.OK, "", 500.0)


def test_an_answer_behind_noise_is_not_taken_for_the_next_command(detector_service):
    """The detector prints a line of its own before its answer: the retry
    drops that answer (it belongs to the first write) and reads its own, so
    the next reading is not handed the previous one's value."""
    t = detector_service
    t.sim.script = [b'boot: sensor warm\n{"RetCode": 0, "RetData": [0.1]}\n']
    r = t.svc.getVoltageValue(t.sn, 28)
    assert result(r) == (RetCode.OK, "", 250.0)
    t.model.volts = 0.5
    r = t.svc.getVoltageValue(t.sn, 29)
    assert result(r) == (RetCode.OK, "", 500.0)
    assert t.sim.received == [line(4, 28), line(4, 28), line(4, 29)]
    warnings = comm_messages(t.log, logging.WARNING)
    assert warnings == ["Discarded 33 stale byte(s) waiting before the command: b'{\"RetCode\": 0, \"RetData\": [0.1]}\\n'"]
