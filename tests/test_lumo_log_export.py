"""Lumo device log export: the raw dump over the LAN stream, appended to a
time-stamped file between a header and a footer."""

import logging
import re
import time

import pytest

import orvanta.vyxdev.device as dev
from orvanta.OrvantaService import OrvantaService
from orvanta.VYXCommService import _webConn
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import RetType
from orvanta.vyxdev.DevLumo import Lumo
from sim.alarm import Stopped, alarm_after
from sim.logs import comm_messages
from sim.lumo import make_lumo
from sim.tcp_instrument import LATE, connect
from sim.web_host import WebHost

HEADER = "export started.\n---------------------------\r\n"
FOOTER = "\n---------------------------\nexport completed.\n"
NAME = re.compile(r"DevLog_SN1_\d{8}-\d{6}\.log")


def exported(folder):
    files = sorted(folder.iterdir())
    assert all(NAME.fullmatch(f.name) for f in files), files
    return "".join(f.read_bytes().decode("ascii") for f in files)


# A log of 1,800 bytes: two receives' worth.
LOG = b"".join(b"log entry %05d ok\r\n" % i for i in range(90))
# The connection's time-out in these exports, in seconds.
TIMEOUT = 2


# `waits`: how long the export must wait at least. A device that takes its
# time to start its dump has its first byte waited for as any answer is, up
# to the connection's time-out; the 0.1 s of silence that ends a dump ends
# only one that has started. The upper bound is the generous one of a wait
# that does end.
@pytest.mark.parametrize(
    "dump, delay, kept, waits, warnings",
    [
        (b"boot ok\r\nline 2\n", 0, "boot ok\r\nline 2\n", 0, []),
        ([b"first block\r\n", b"second \xe9\xff block\r\n"], 0, "first block\r\nsecond  block\r\n", 0, []),
        (LOG, 0.05, LOG.decode(), 0.05, []),
        (LOG, 0.3, LOG.decode(), 0.3, []),
        (LOG, 1.0, LOG.decode(), 1.0, []),
        (b"", 0, "", TIMEOUT, ["[SN1] Device sent no log within 2 s"]),
    ],
    ids=["one block", "blocks", "after 0.05 s", "after 0.3 s", "after 1 s", "silent device"],
)
def test_export_writes_the_ascii_of_the_dump_between_header_and_footer(lumo_sims, tmp_path, caplog, dump, delay, kept,
                                                                        waits, warnings):
    sim = lumo_sims()
    sim.dump = dump
    sim.dump_delay = delay
    d = make_lumo(sim, timeout=TIMEOUT)
    folder = tmp_path / "logs"  # missing: made, its parent exists
    start = time.monotonic()
    ret = d.exportDevLog(str(folder))
    took = time.monotonic() - start
    assert (ret.RetCode, ret.RetMsg) == (RetCode.OK, None)
    assert exported(folder) == HEADER + kept + FOOTER
    assert sim.received_bytes[1:] == [b"DUMP_LOG 127\r"]
    assert comm_messages(caplog, logging.WARNING, logger="Dev.SN1") == warnings
    assert waits <= took < waits + 10


def test_the_connection_keeps_its_time_out(lumo_sims, tmp_path):
    sim = lumo_sims()
    sim.dump = b"log\r\n"
    d = make_lumo(sim, timeout=2)
    assert d.exportDevLog(str(tmp_path)).RetCode is RetCode.OK
    # An answer 0.5 s late still arrives: the dump's 0.1 s is gone.
    sim.inject((LATE, 0.5))
    assert d.queryFWVer().RetCode is RetCode.OK


def test_a_device_that_closes_after_its_dump_ends_the_export(lumo_sims, tmp_path):
    sim = lumo_sims()
    sim.dump = b"last words\r\n"
    sim.close_after_dump = True
    d = make_lumo(sim)
    assert d.exportDevLog(str(tmp_path)).RetCode is RetCode.OK
    assert exported(tmp_path) == HEADER + "last words\r\n" + FOOTER


# The deadline is written as a person reads it: 127 x 1.1 ms is
# 0.13970000000000002 s as a float, shown to the millisecond.
@pytest.mark.parametrize("timeout, shown", [(0.005, "0.635"), (0.0011, "0.14")])
def test_a_device_that_never_falls_silent_is_given_up_at_the_deadline(lumo_sims, tmp_path, caplog, timeout, shown):
    # A byte every 10 ms keeps the dump going well inside its 0.1 s silence;
    # the deadline of one connection time-out per page (127 x 5 ms) ends the
    # export long before the 200 bytes are out.
    sim = lumo_sims()
    sim.dump = b"x" * 200
    sim.dump_drip = 0.01
    conn = connect(sim, timeout=2)
    d = Lumo("SN1", sim.host, dev.VYXDevType.DEV_LUMO.value, conn)
    conn.setConnTimeout(timeout)
    ret = d.exportDevLog(str(tmp_path))
    assert not sim.dump_sent.is_set()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_EXPORT_LOG, "exception")
    assert list(tmp_path.iterdir()) == []
    record = [r for r in caplog.records if r.name == "Dev.SN1"][-1]
    assert record.getMessage() == "[SN1] exception"
    assert record.exc_info[0] is TimeoutError
    assert re.fullmatch(rf"the device log did not end within {re.escape(shown)} s \(\d+ bytes received\); the export is abandoned",
                        str(record.exc_info[1]))
    # The connection was closed with the dump still coming; the next command
    # opens a new one, with the caller's time-out back.
    assert conn._TCPConn__TIMEOUT == timeout
    conn.setConnTimeout(2)
    assert d.queryFWVer().RetCode is RetCode.OK
    assert sim.connections == 2 and sim.lines()[-1] == "GET_FW_VER"


# The device's identity, as the queries after an export must answer it.
IDENTITY = [("queryFWVer", "GET_FW_VER", "v1.2.11"), ("queryHWVer", "GET_HW_VER", "HW-1.0"),
            ("queryMAC", "GET_MAC", "00:11:22:33:44:55")]


def identity_answers(d):
    return [(name, ret.RetCode, ret.RetData) for name, ret in ((name, getattr(d, name)()) for name, _, _ in IDENTITY)]


RIGHT = [(name, RetCode.OK, answer) for name, _, answer in IDENTITY]


def test_a_dump_that_starts_late_is_no_later_command_s_answer(lumo_sims, tmp_path):
    # The dump starts 1 s after its command, long after the export gave up
    # waiting for it at the connection's time-out of 0.5 s. Each export is
    # that of a silent device (or, on a machine too slow to end it first, of
    # its own dump whole), and no later answer, an export's or a query's,
    # holds any of another command's dump.
    rounds = 12
    sim = lumo_sims(fw_version="v1.2.11")
    sim.dump_delay = 1.0
    d = make_lumo(sim, timeout=0.5)
    written = ""
    wrong = []
    for i in range(rounds):
        dump = [b"boot ok\r\n", f"entry {i}\r\n".encode()]
        sim.dump = dump
        ret = d.exportDevLog(str(tmp_path))
        text = exported(tmp_path)
        entry = text[len(written):] if text.startswith(written) else text
        written = text
        if (ret.RetCode, ret.RetMsg) != (RetCode.OK, None) or entry not in (
                HEADER + FOOTER, HEADER + b"".join(dump).decode() + FOOTER):
            wrong.append((i, "export", ret.RetCode, entry))
        wrong += [(i, *got) for got, right in zip(identity_answers(d), RIGHT) if got != right]
    # Every dump has come by now, to connections long closed.
    sim.wait_for_late_dumps(rounds)
    wrong += [("after", *got) for got, right in zip(identity_answers(d), RIGHT) if got != right]
    assert wrong == []
    queries = [line for _, line, _ in IDENTITY]
    assert sim.lines() == ["GET_FW_VER"] + (["DUMP_LOG 127"] + queries) * rounds + queries


def test_a_dump_past_the_size_bound_is_no_later_command_s_answer(lumo_sims, tmp_path, caplog):
    # A device that does not stop: the export keeps what came up to its
    # bound (64 MiB) and ends there, with more of the dump still coming.
    bound = 64 << 20
    sim = lumo_sims(fw_version="v1.2.11")
    sim.dump = [b"x" * (bound + 1024)] + [b"more\r\n"] * 25
    d = make_lumo(sim)
    assert d.exportDevLog(str(tmp_path)).RetCode is RetCode.OK
    assert identity_answers(d) == RIGHT
    [file] = tmp_path.iterdir()
    kept = file.read_bytes()
    assert kept == HEADER.encode() + b"x" * (len(kept) - len(HEADER) - len(FOOTER)) + FOOTER.encode()
    assert len(kept) - len(HEADER) - len(FOOTER) > bound
    assert any(r.getMessage().startswith("[SN1] Device log export stopped after ") for r in caplog.records)


def test_two_exports_append(lumo_sims, tmp_path):
    sim = lumo_sims()
    sim.dump = b"x"
    d = make_lumo(sim)
    assert d.exportDevLog(str(tmp_path)).RetCode is RetCode.OK
    assert d.exportDevLog(str(tmp_path)).RetCode is RetCode.OK
    # One file when both fell in the same second, two otherwise: the exports
    # follow each other either way.
    assert exported(tmp_path) == (HEADER + "x" + FOOTER) * 2


@pytest.mark.parametrize("drip, delay", [(0.01, 0), (None, 1.0)], ids=["dripping", "not started"])
def test_a_stop_during_the_dump_writes_no_export(lumo_sims, tmp_path, drip, delay):
    # A signal handler raises 0.3 s into a dump that takes 2 s, or while the
    # export still waits for a dump that starts 1 s after its command: the
    # export ends with its exception and leaves no entry marked completed;
    # the connection then answers its next command as its own.
    sim = lumo_sims()
    d = make_lumo(sim)
    (tmp_path / "earlier.log").write_text("kept")
    sim.dump = b"x" * 200
    sim.dump_drip = drip
    sim.dump_delay = delay
    with pytest.raises(Stopped), alarm_after(0.3):
        d.exportDevLog(str(tmp_path))
    assert [f.name for f in tmp_path.iterdir()] == ["earlier.log"]
    assert (tmp_path / "earlier.log").read_text() == "kept"
    ret = d.queryFWVer()
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, "v1.2.10")


def test_a_folder_that_cannot_be_made_is_an_export_error(lumo_sims, tmp_path, caplog):
    sim = lumo_sims()
    d = make_lumo(sim)
    ret = d.exportDevLog(str(tmp_path / "no" / "such"))
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_EXPORT_LOG, "exception")
    assert not (tmp_path / "no").exists()
    assert sim.lines() == ["GET_FW_VER"]
    record = [r for r in caplog.records if r.name == "Dev.SN1"][-1]
    assert record.getMessage() == "[SN1] exception" and record.exc_info


def test_a_web_connection_is_refused_before_it_is_touched(tmp_path):
    host = WebHost()
    host.replies = [RetType(RetCode.OK, None, "v1.2.10")]
    d = Lumo("SN1", "127.0.0.1", dev.VYXDevType.DEV_LUMO.value, _webConn("SN1", host, "client"))
    calls = len(host.calls)
    ret = d.exportDevLog(str(tmp_path))
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_EXPORT_LOG, "exception")
    assert host.calls[calls:] == []  # no "conn_param:" reached the host
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("sn", ["../SN1", "a/b", ".."])
def test_a_serial_number_that_cannot_name_a_file_is_refused(lumo_sims, tmp_path, sn):
    sim = lumo_sims()
    d = make_lumo(sim, sn=sn)
    assert d.exportDevLog(str(tmp_path / "logs")).RetCode is RetCode.ERROR_EXPORT_LOG
    assert not (tmp_path / "logs").exists() and list(tmp_path.iterdir()) == []
    assert sim.lines() == ["GET_FW_VER"]


def test_export_through_the_service(lumo_sims, workdir):
    sim = lumo_sims()
    sim.dump = b"via service\r\n"
    svc = OrvantaService(working_root=str(workdir))
    assert svc.initDev("SN1", sim.host, dev.VYXDevType.DEV_LUMO.value).RetCode is RetCode.OK
    assert svc.exportDevLog("SN1", export_folder=str(workdir / "out")).RetCode is RetCode.OK
    assert exported(workdir / "out") == HEADER + "via service\r\n" + FOOTER
    svc.DeInitDev("SN1")
