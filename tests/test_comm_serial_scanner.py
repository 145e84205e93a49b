"""_ComPortScanner: probing serial ports for power detectors."""

import logging
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

from orvanta.VYXCommService import _ComPortScanner
from orvanta.VYXPublic import RetCode
from sim.logs import comm_messages
from sim.serial_detector import SILENT

CH340 = "USB VID:PID=1A86:7523 LOCATION=1-1"
UNO = "USB VID:PID=2341:0043 SER=1 LOCATION=1-2"
DATA = pathlib.Path(__file__).parent / "data"


@pytest.fixture
def sims(detectors):
    return detectors


def scanner(ports):
    s = _ComPortScanner()
    s._set_port_lister(ports)
    return s


def test_fresh_scanner():
    s = _ComPortScanner()
    assert s._recv_queue == []
    assert s._logger is logging.getLogger("Comm")


@pytest.mark.parametrize("hwid", [CH340, UNO])
def test_finds_detector_on_first_try(sims, comm_log, hwid):
    sim = sims(idn="PD-12345678,1.2,21")
    s = scanner([(sim.path, "USB Serial", hwid)])
    r = s.scan()
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, None, ["PD-12345678," + sim.path + ",21"])
    assert s._recv_queue == r.RetData
    assert sim.received == [b"IDN?\n"]
    lines = comm_messages(comm_log, first_line=False)
    assert lines[0] == "Scan ComPort"
    assert f"{sim.path}: USB Serial [{hwid}]" in lines
    assert "1)Found PD: PD-12345678 with HW ver: v1.2" in lines
    assert lines[-1] == "Close ComPort"


@pytest.mark.parametrize(
    "ports",
    [
        [],
        [("{}", "n/a", "n/a")],
        [("{}", "FT232R", "USB VID:PID=0403:6001 LOCATION=1-3")],
        # The ids are matched as written.
        [("{}", "CH340", "USB VID:PID=1a86:7523")],
    ],
)
def test_ports_without_the_ids_are_not_opened(sims, comm_log, ports):
    sim = sims()
    s = scanner([(p[0].format(sim.path),) + p[1:] for p in ports])
    r = s.scan()
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, None, [])
    assert sim.received == []
    assert "Close ComPort" not in comm_messages(comm_log, first_line=False)


@pytest.mark.parametrize(
    "answers, warnings, found",
    [
        ([SILENT, SILENT], ["retry:1", "retry:2"], "3)Found PD: PD-12345678 with HW ver: v1.2"),
        ([SILENT, SILENT, SILENT], ["retry:1", "retry:2", "retry:3"], None),
        ([b"PD-12345678,1.2\n"] * 3, ["Abnormal device: PD-12345678,1.2, retry again"] * 3, None),
        ([b"PD-12345678,1.2,21,DFU\n"], ["Abnormal device: PD-12345678,1.2,21,DFU, retry again"], "2)Found PD: PD-12345678 with HW ver: v1.2"),
        ([b'{"RetCode": 0, "RetMsg": "x", "RetData": 1}\n'], ['Abnormal device: {"RetCode": 0, "RetMsg": "x", "RetData": 1}, retry again'], "2)Found PD: PD-12345678 with HW ver: v1.2"),
        ([b"PD-1234567,1.2,21\n"], ["Invalid SN: PD-1234567, retry again"], "2)Found PD: PD-12345678 with HW ver: v1.2"),
        ([b"PD-123456789,1.2,21\n"], ["Invalid SN: PD-123456789, retry again"], "2)Found PD: PD-12345678 with HW ver: v1.2"),
        ([b"XX-12345678,1.2,21\n"] * 3, ["Invalid SN: XX-12345678, retry again"] * 3, None),
        ([b"\xff\xfePD\n"], [], "2)Found PD: PD-12345678 with HW ver: v1.2"),
    ],
)
def test_tries_and_validity(sims, comm_log, answers, warnings, found):
    sim = sims()
    sim.script = list(answers)
    r = scanner([(sim.path, "d", CH340)]).scan()
    assert r.RetCode is RetCode.OK
    assert r.RetData == (["PD-12345678," + sim.path + ",21"] if found else [])
    assert sim.received == [b"IDN?\n"] * (len(answers) + 1 if found else 3)
    records = [rec for rec in comm_log.records if rec.name == "Comm"]
    assert [rec.getMessage() for rec in records if rec.levelno == logging.WARNING] == warnings
    if isinstance(answers[0], bytes) and answers[0].startswith(b"\xff"):
        assert any(rec.levelno == logging.ERROR and rec.getMessage().startswith("Exception while decode()") for rec in records)
    assert (found in comm_messages(comm_log, first_line=False)) if found else not any("Found PD" in m for m in comm_messages(comm_log, first_line=False))
    assert comm_messages(comm_log, first_line=False)[-1] == "Close ComPort"


@pytest.mark.parametrize(
    "answer, entry",
    [
        (b"  PD-12345678,1.2,21  \r\n", "PD-12345678,{},21"),
        (b"PD-12345678, 1.2, 21\n", "PD-12345678,{}, 21"),
    ],
)
def test_blanks_around_the_line_go_blanks_inside_stay(sims, answer, entry):
    sim = sims()
    sim.script = [answer]
    r = scanner([(sim.path, "d", CH340)]).scan()
    assert r.RetData == [entry.format(sim.path)]


def test_ports_in_name_order_and_a_failure_keeps_what_was_found(sims, tmp_path, comm_log):
    a = sims("ttyA", idn="PD-AAAAAAAA,1.0,21")
    c = sims("ttyC", idn="PD-CCCCCCCC,2.0,21")
    missing = str(tmp_path / "ttyB")
    s = scanner([(c.path, "c", UNO), (missing, "b", CH340), (a.path, "a", CH340)])
    r = s.scan()
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_COMPORT, "ComPort exception")
    assert r.RetData == ["PD-AAAAAAAA," + a.path + ",21", "PD-CCCCCCCC," + c.path + ",21"]
    assert s._recv_queue == r.RetData
    lines = comm_messages(comm_log, first_line=False)
    assert lines.index(f"{a.path}: a [{CH340}]") < lines.index(f"{missing}: b [{CH340}]") < lines.index(f"{c.path}: c [{UNO}]")
    assert lines.count("Close ComPort") == 3


def test_stale_byte_before_the_query_is_discarded(sims):
    sim = sims()
    sim.send(b"\x00")
    r = scanner([(sim.path, "d", CH340)]).scan()
    assert r.RetData == ["PD-12345678," + sim.path + ",21"]
    assert sim.received == [b"IDN?\n"]


def test_next_scan_starts_empty(sims):
    sim = sims()
    s = scanner([(sim.path, "d", CH340)])
    assert len(s.scan().RetData) == 1
    s._set_port_lister([])
    r = s.scan()
    assert (r.RetData, s._recv_queue) == ([], [])


PERMISSION_SCRIPT = textwrap.dedent(
    """
    import json, logging, os, sys
    logging.basicConfig(level=logging.ERROR, stream=sys.stderr)
    # Imported first: the installed package may lie where the other user cannot read.
    from orvanta.VYXCommService import _ComPortScanner
    os.setgid(65534); os.setuid(65534)
    s = _ComPortScanner()
    s._set_port_lister([(sys.argv[1], "locked", "USB VID:PID=1A86:7523"), (sys.argv[2], "ok", "USB VID:PID=2341:0043")])
    r = s.scan()
    print(json.dumps([r.RetCode.name, r.RetMsg, r.RetData]))
    """
)


@pytest.mark.skipif(os.geteuid() != 0, reason="needs to drop from root to another user")
def test_permission_denied_port(sims):
    # Root opens anything, so the scan runs as another user against a
    # terminal that only root may open, then a detector it may open.
    # The terminals are named directly: the test's own folder is closed to
    # other users.
    locked = sims("ttyA")
    free = sims("ttyB")
    os.chmod(locked.slave_name, 0o600)
    os.chmod(free.slave_name, 0o666)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run(
        [sys.executable, "-c", PERMISSION_SCRIPT, locked.slave_name, free.slave_name],
        capture_output=True, text=True, env=env, cwd="/", timeout=30,
    )
    assert out.returncode == 0, out.stderr
    code, msg, data = __import__("json").loads(out.stdout)
    assert code == "ERROR_COMPORT"
    assert msg.startswith("PermissionError: ") and locked.slave_name in msg
    assert msg.endswith(", please check whether occupied by other application, or trying to re-plug the device.")
    assert data == ["PD-12345678," + free.slave_name + ",21"]
    assert locked.received == []
    assert "PermissionError: " in out.stderr


def test_recorded_sysfs_tree():
    ports = sorted(_ComPortScanner._list_ports(str(DATA / "sysfs-usb-serial")))
    assert ports == [
        ("/dev/ttyACM0", "Arduino Uno", "USB VID:PID=2341:0043 SER=95530343834351A0B1C1 LOCATION=1-2"),
        ("/dev/ttyUSB0", "USB Serial", "USB VID:PID=1A86:7523 LOCATION=1-1"),
        ("/dev/ttyUSB1", "n/a", "USB VID:PID=0403:6001 LOCATION=1-3"),
    ]


def test_real_lister_runs_here():
    ports = _ComPortScanner._list_ports()
    assert all(isinstance(p, tuple) and len(p) == 3 and all(isinstance(f, str) for f in p) for p in ports)
    assert all(p[0].startswith("/dev/") for p in ports)
    assert _ComPortScanner._list_ports("/nonexistent-root") == []


def test_real_scan_runs_here():
    # It may find nothing; whatever it finds is a three-field entry.
    s = _ComPortScanner()
    r = s.scan()
    assert r.RetCode in (RetCode.OK, RetCode.ERROR_COMPORT)
    assert isinstance(r.RetData, list) and r.RetData == s._recv_queue
    assert all(len(e.split(",")) == 3 for e in r.RetData)


@pytest.mark.parametrize("type_field", ["x21", "2 1", ""])
def test_type_that_is_no_number_is_an_abnormal_answer(sims, comm_log, type_field):
    answer = "PD-12345678,1.2," + type_field
    sim = sims()
    sim.script = [answer.encode() + b"\n"] * 3
    r = scanner([(sim.path, "d", CH340)]).scan()
    assert r.RetData == []
    warnings = [rec.getMessage() for rec in comm_log.records if rec.name == "Comm" and rec.levelno == logging.WARNING]
    assert warnings == [f"Abnormal device: {answer}, retry again"] * 3
