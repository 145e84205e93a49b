"""_ComPortConn against a power detector simulated on a pseudo-terminal."""

import json
import termios
import threading
import time

import pytest

from orvanta.VYXCommService import DevConnection, _ComPortConn
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import _RspType
from sim.alarm import Stopped, alarm_after
from sim.logs import comm_messages
from sim.serial_detector import CLOSE, SILENT, SerialDetectorSim

CMD = '{"CmdId": 1, "Data": [0]}\r\n'


@pytest.fixture
def sim(detectors):
    return detectors()


@pytest.fixture
def conn(sim):
    c = _ComPortConn(sim.path)
    assert c.initConnection() is True
    # Short reads keep the silent cases quick; the default is checked apart.
    c.setConnTimeout(0.2)
    yield c
    c.closeConnection()


def test_is_a_connection_with_its_fields(sim):
    c = _ComPortConn(sim.path)
    assert isinstance(c, DevConnection)
    assert (c._DEVPORT, c._BAUDRATE, c.getConnAvailable()) == (sim.path, 115200, None)


@pytest.mark.parametrize("port", ["missing", None])
def test_never_opened_refuses_to_send(sim, comm_log, port):
    c = _ComPortConn(None if port is None else sim.path + "-" + port)
    assert c.initConnection() is False
    assert any(m.startswith("ComPort exception while connecting to " + str(c._DEVPORT)) for m in comm_messages(comm_log, first_line=False))
    # A failed first opening leaves the flag unset, so nothing is written.
    assert c.getConnAvailable() is None
    r = c.sendCmd(CMD, _RspType.RSP_INT)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_COMM_NOT_INIT, "ComPort connection not ready, please check ComPort status")
    assert sim.received == []


def test_opens_raw_8n1_at_115200(tmp_path):
    sim = SerialDetectorSim(tmp_path, raw=False)
    try:
        c = _ComPortConn(sim.path)
        # The terminal has no modem lines: DTR cannot be set, which is no failure.
        assert c.initConnection() is True
        iflag, oflag, cflag, lflag, ispeed, ospeed, cc = sim.line_settings()
        assert (ispeed, ospeed) == (termios.B115200, termios.B115200)
        assert cflag & (termios.CSIZE | termios.PARENB | termios.CSTOPB | termios.CRTSCTS) == termios.CS8
        assert cflag & (termios.CLOCAL | termios.CREAD) == termios.CLOCAL | termios.CREAD
        assert lflag & (termios.ECHO | termios.ICANON | termios.ISIG | termios.IEXTEN) == 0
        assert iflag & (termios.ICRNL | termios.INLCR | termios.IGNCR | termios.IXON | termios.IXOFF | termios.ISTRIP) == 0
        assert oflag & termios.OPOST == 0
        c.closeConnection()
    finally:
        sim.close()


def test_line_goes_out_raw_and_reply_comes_back_without_echo(sim, conn):
    # A cooked terminal would echo the command and turn "\n" into "\r\n".
    cmd = '{"CmdId": 7, "Data": ["a\\nb"]}\r\n'
    r = conn.sendCmd(cmd, _RspType.RSP_STRING)
    assert (r.RetCode, r.RetData) == (RetCode.OK, "a\nb")
    assert sim.received == [cmd.encode()]


@pytest.mark.parametrize(
    "reply, code, msg, data",
    [
        ({"RetCode": 0, "RetData": [5]}, RetCode.OK, None, 5),
        ({"RetCode": 0, "RetData": [[1, 2]]}, RetCode.OK, None, [1, 2]),
        ({"RetCode": 0, "RetData": [1, 2]}, RetCode.OK, None, [1, 2]),
        ({"RetCode": 0, "RetData": "a"}, RetCode.OK, None, "a"),
        ({"RetCode": 0, "RetData": {"k": 1}}, RetCode.OK, None, {"k": 1}),
        ({"RetCode": 0, "RetMsg": "m", "RetData": []}, RetCode.OK, "m", []),
        # The detector's own error keeps its code, with or without data.
        ({"RetCode": "ERROR", "RetMsg": "bad"}, RetCode.ERROR, "bad", None),
        ({"RetCode": "ERROR", "RetData": None}, RetCode.ERROR, None, None),
        ({"RetCode": "ERROR", "RetData": 3}, RetCode.ERROR, None, 3),
    ],
)
def test_json_reply_decodes_into_result(sim, conn, reply, code, msg, data):
    if isinstance(reply["RetCode"], str):
        reply["RetCode"] = RetCode[reply["RetCode"]].value
    sim.on_cmd = lambda cmd: reply
    r = conn.sendCmd(CMD, _RspType.RSP_LIST)
    assert (r.RetCode, r.RetMsg, r.RetData) == (code, msg, data)
    assert sim.received == [CMD.encode()]


@pytest.mark.parametrize(
    "answers, writes, msg",
    [
        # Never OK without a reply that was read.
        ([b"hello\n"] * 3, 3, "Not json format"),
        ([SILENT] * 3, 3, "Empty data from ComPort!"),
        ([b"\r\n"] * 3, 3, "Empty data from ComPort!"),
        # The empty reply is what an attempt recorded; it wins over the later non-JSON.
        ([SILENT, b"noise\n", b"noise\n"], 3, "Empty data from ComPort!"),
        # Replies that are broken, not lost, end the call at once.
        ([b"{not json\n"], 1, "ComPort unknown exception for: " + CMD),
        ([b'{"RetMsg": "no code"}\n'], 1, "ComPort unknown exception for: " + CMD),
        ([b'{"RetCode": 999}\n'], 1, "ComPort unknown exception for: " + CMD),
        ([b"\xff\xfe{}\n"], 1, "ComPort unknown exception for: " + CMD),
    ],
)
def test_unreadable_replies_give_an_error(sim, conn, comm_log, answers, writes, msg):
    sim.script = list(answers)
    r = conn.sendCmd(CMD, _RspType.RSP_INT)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.ERROR_SEND_CMD, msg, None)
    assert sim.received == [CMD.encode()] * writes
    assert msg.strip() in comm_messages(comm_log, first_line=False) or any(m.startswith(msg.strip()) for m in comm_messages(comm_log, first_line=False))


def test_too_deep_json_reply_is_an_error(sim, conn):
    conn.setConnTimeout(10)  # the reply is long
    depth = 100_000
    sim.script = [b'{"RetCode": 0, "RetData": ' + b"[" * depth + b"]" * depth + b"}\n"]
    r = conn.sendCmd(CMD, _RspType.RSP_INT, 0)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.ERROR_SEND_CMD, "ComPort unknown exception for: " + CMD, None)
    assert sim.received == [CMD.encode()]


@pytest.mark.parametrize("delay", [-0.5, float("nan"), float("inf"), 1e300])
def test_bad_delay_is_refused_before_writing(sim, conn, delay):
    r = conn.sendCmd(CMD, _RspType.RSP_INT, delay)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.ERROR_SEND_CMD, "ComPort unknown exception for: " + CMD, None)
    assert sim.received == []


def test_reply_after_an_error_does_not_keep_the_old_message(sim, conn, comm_log):
    sim.script = [SILENT, b'{"RetCode": 0, "RetData": [1]}\n']
    r = conn.sendCmd(CMD, _RspType.RSP_INT, 0.001)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, None, 1)
    assert "Empty data from ComPort!" in comm_messages(comm_log, first_line=False)


def test_rsp_none_reads_nothing_and_the_next_query_gets_its_own_answer(sim, conn, comm_log):
    sim.script = [b'{"RetCode": 0, "RetData": [1]}\n']
    r = conn.sendCmd(CMD)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, None, None)
    sim.wait_answered()
    # The write read nothing: its answer still waits, and the next query
    # drops it before writing.
    assert not [m for m in comm_messages(comm_log, first_line=False) if "stale" in m]
    sim.on_cmd = lambda cmd: {"RetCode": 0, "RetData": [2]}
    assert conn.sendCmd(CMD, _RspType.RSP_INT).RetData == 2
    assert [m for m in comm_messages(comm_log, first_line=False) if "stale" in m]


def test_non_text_command_is_refused_before_writing(sim, conn):
    r = conn.sendCmd(b"IDN?\n", _RspType.RSP_INT)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_SEND_CMD, "ComPort unknown exception for: ")
    assert sim.received == []


def test_write_error_closes_reopens_and_resends(sim, conn, comm_log):
    # The adapter is unplugged and comes back under the same name: the
    # write on the old terminal fails, the next attempt opens the new one.
    sim.replug(ready_line=b"PD ready\n")
    r = conn.sendCmd(CMD, _RspType.RSP_INT)
    assert (r.RetCode, r.RetData) == (RetCode.OK, 0)
    assert sim.received == [CMD.encode()]
    lines = comm_messages(comm_log, first_line=False)
    i = next(i for i, m in enumerate(lines) if m.startswith("ComPort exception("))
    assert lines[i + 1 :][:2] == ["closeComPortConn", "ComPort disconnected, reconnecting"]
    assert "Re-plugin then read: PD ready\n" in lines
    assert conn.getConnAvailable() is True


def test_write_error_with_failed_reopens_returns_the_port_error(sim, conn, comm_log):
    sim.unplug()
    r = conn.sendCmd(CMD, _RspType.RSP_INT)
    assert r.RetCode is RetCode.ERROR_SEND_CMD
    assert r.RetMsg.startswith("ComPort exception(") and r.RetMsg.endswith(") for: " + CMD)
    assert comm_messages(comm_log, first_line=False).count("ComPort disconnected, reconnecting") == 2
    assert conn.getConnAvailable() is False


def test_device_closing_mid_reply_is_a_port_error(sim, conn):
    sim.script = [CLOSE]
    r = conn.sendCmd(CMD, _RspType.RSP_INT)
    assert r.RetCode is RetCode.ERROR_SEND_CMD
    assert r.RetMsg.startswith("ComPort exception(")


def test_send_after_close_reopens_first(sim, conn, comm_log):
    assert conn.closeConnection() is True
    assert conn.getConnAvailable() is False
    sim.send(b"hello\n")
    r = conn.sendCmd(CMD, _RspType.RSP_INT)
    assert (r.RetCode, r.RetData) == (RetCode.OK, 0)
    lines = comm_messages(comm_log, first_line=False)
    assert lines.index("ComPort disconnected, reconnecting") < lines.index("Re-plugin then read: hello\n")
    assert "ComPort connected to " + sim.path in lines
    assert sim.received == [CMD.encode()]


def test_reboot_waits_for_the_ready_line(sim, comm_log):
    c = _ComPortConn(sim.path)
    sim.send(b"BOOT OK\n")
    assert c.initConnection(reboot=True) is True
    lines = comm_messages(comm_log, first_line=False)
    assert "Got reboot ready msg: BOOT OK\n" in lines
    assert lines[-1] == "ComPort connected to " + sim.path + " with rebooting"
    assert "Timedout, retry for reboot ready msg" not in lines
    c.closeConnection()


def test_reboot_of_a_silent_instrument_still_opens(sim, conn, comm_log):
    # Opening an open link keeps its handle and time-out.
    assert conn.initConnection(reboot=True) is True
    lines = comm_messages(comm_log, first_line=False)
    assert lines.count("Timedout, retry for reboot ready msg") == 5
    assert lines[-1] == "ComPort connected to " + sim.path + " with rebooting"
    assert conn.getConnAvailable() is True


@pytest.mark.parametrize("value, expected", [(None, 1.0), (0, 1.0), (0.3, 0.3), (5, 5.0)])
def test_timeout_setting(conn, value, expected):
    conn.setConnTimeout(value)
    assert conn._port_timeout == expected


def test_timeout_is_not_kept_across_reopen(conn):
    conn.setConnTimeout(5)
    conn.closeConnection()
    assert conn.initConnection() is True
    assert conn._port_timeout == 1.0


def test_timeout_before_opening_is_ignored(sim):
    c = _ComPortConn(sim.path)
    c.setConnTimeout(5)
    assert c._port_timeout is None
    assert c.initConnection() is True
    assert c._port_timeout == 1.0
    c.closeConnection()


def test_close_rules(sim, comm_log):
    c = _ComPortConn(sim.path)
    assert c.closeConnection() is True
    assert comm_messages(comm_log, first_line=False) == ["ComPort connection not init, skip closing"]
    comm_log.clear()
    c.initConnection()
    assert (c.closeConnection(), c.closeConnection()) == (True, True)
    assert comm_messages(comm_log, first_line=False).count("closeComPortConn") == 2
    assert c.getConnAvailable() is False


def test_reopen_failing_every_time_is_an_error(sim, conn, comm_log):
    conn.closeConnection()
    sim.unplug()
    r = conn.sendCmd(CMD, _RspType.RSP_INT)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.ERROR_SEND_CMD, "ComPort reconnection failed for: " + CMD, None)
    assert comm_messages(comm_log, first_line=False).count("ComPort disconnected, reconnecting") == 3


def test_rsp_none_is_ok_after_an_earlier_attempt_failed(sim, conn):
    sim.replug(ready_line=b"up\n")
    r = conn.sendCmd(CMD)
    assert (r.RetCode, r.RetMsg) == (RetCode.OK, None)
    assert sim.wait_received(1) == [CMD.encode()]


def test_two_threads_on_one_port_each_get_their_own_replies(sim, conn):
    # Different delays before reading: without one exchange at a time, the
    # quicker thread would read the line answering the other one's command.
    rounds = 15
    barrier = threading.Barrier(2)
    got = {}

    def worker(name, delay):
        barrier.wait()
        got[name] = [
            conn.sendCmd(json.dumps({"CmdId": 1, "Data": f"{name}-{i}"}) + "\r\n", _RspType.RSP_INT, delay).RetData
            for i in range(rounds)
        ]

    threads = [threading.Thread(target=worker, args=a) for a in (("slow", 0.004), ("quick", 0.0))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert got == {name: [f"{name}-{i}" for i in range(rounds)] for name in ("slow", "quick")}


def test_a_late_answer_to_a_stopped_query_is_not_taken_after_a_command_without_reply(sim, conn):
    """A query a signal handler stops leaves its answer to come late; a
    command that expects no reply in between does not make that answer the
    next query's."""
    sim.script = [SILENT]
    with pytest.raises(Stopped), alarm_after(0.05):
        conn.sendCmd(CMD, _RspType.RSP_INT)
    sim.send(b'{"RetCode": 0, "RetData": [111]}\n')
    sim.script = [SILENT]  # the command without reply gets none
    assert conn.sendCmd('{"CmdId": 2, "Data": [0]}\r\n').RetCode == RetCode.OK
    sim.wait_received(2)
    r = conn.sendCmd('{"CmdId": 3, "Data": [3]}\r\n', _RspType.RSP_INT)
    assert (r.RetCode, r.RetData) == (RetCode.OK, 3)



# ---- an answer more than the line owes is another command's once at most ---------------

# What the detector does with its answer to the first query (Data [0]);
# every other query gets its own data back at once. The time-out is 1 s.
def late(line):
    time.sleep(1.2)
    return line


EXTRA_ANSWERS = {
    "answers after its time-out": (late, _RspType.RSP_INT),
    "answers twice": (lambda line: line + line, _RspType.RSP_INT),
    "sends a { line that is no JSON first": (lambda line: b"{ready\n" + line, _RspType.RSP_INT),
    "answers a write that expects no reply": (lambda line: line, _RspType.RSP_NONE),
}


def first_answer(how):
    """An on_cmd that answers every command with its own data, the first
    one with Data [0] as `how` makes it."""
    pending = [how]

    def on_cmd(cmd):
        line = json.dumps({"RetCode": 0, "RetData": cmd["Data"]}).encode() + b"\n"
        if cmd["Data"] == [0] and pending:
            return pending.pop()(line)
        return line

    return on_cmd


def ask(conn, n):
    r = conn.sendCmd(json.dumps({"CmdId": 4, "Data": [n]}) + "\r\n", _RspType.RSP_INT)
    return r.RetCode, r.RetData


@pytest.mark.parametrize("case", list(EXTRA_ANSWERS))
def test_after_an_extra_answer_at_most_the_next_query_is_not_its_own(sim, conn, comm_log, case):
    how, kind = EXTRA_ANSWERS[case]
    conn.setConnTimeout(1)
    sim.on_cmd = first_answer(how)
    conn.sendCmd(json.dumps({"CmdId": 4, "Data": [0]}) + "\r\n", kind)
    sim.wait_answered()
    not_own = [n for n in range(1, 7) if ask(conn, n) != (RetCode.OK, n)]
    assert not_own in ([], [1])
    # Dropped before a command as the LAN connection drops what waits.
    assert [m for m in comm_messages(comm_log, first_line=False) if "stale" in m]
