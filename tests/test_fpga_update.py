"""Programming an FPGA image with read-back verification, and the update
procedure around it, against the simulated FPGA port: the command sequence,
erase by device type, progress lines and callbacks, every exit."""

import logging
import os
import re

import pytest

from orvanta.VYXFpga import FpgaTool
from orvanta.VYXPublic import RetCode
from sim.fpga import TEST_KEY, ScriptedConn, qbin
from sim.tcp_instrument import DROP, REFUSE, SILENCE, connect
from sim.threads import Ticker

STOPPED = re.compile(r"FPGA block at offset 32 not acknowledged after (\d+) sends; programming stopped")
LINE = re.compile(r"\rProgress: (\d+\.\d\d)% \((\d+)/(\d+) bytes\), block time: \d+\.\d{4} sec")


@pytest.fixture
def sim(fpga_sims):
    return fpga_sims()


@pytest.fixture
def tool(sim):
    t = FpgaTool(address=sim.host, port=sim.port, key=TEST_KEY)
    yield t
    t.disconnect()


@pytest.fixture
def calls(tool):
    seen = []
    tool.set_progress_callback(lambda *a: seen.append(a))
    return seen


def image(n):
    return bytes((i * 7 + 3) % 256 for i in range(n))


def write(tmp_path, data, name="fpga.bin"):
    path = tmp_path / name
    path.write_bytes(data)
    return str(path)


def fpga_lines(caplog, level=None):
    return [r.getMessage() for r in caplog.records if r.name == "FPGA" and (level is None or r.levelno == level)]


def progress(out):
    """The (percent, done, total) of every progress line written, by phase."""
    phases = out.split("\n")
    return [[(float(p), int(d), int(t)) for p, d, t in LINE.findall(phase)] for phase in phases[:-1]]


def sequence(blocks, pages, erase="12", tail=("FPGA_DONE", "FPGA_REFRESH")):
    head = [f"FPGA_ERASE {erase}"] if erase else []
    return (head + ["FPGA_RST_PAGE_PTR CFG"] + ["FPGA_PROGRAM"] * blocks + ["FPGA_RST_PAGE_PTR CFG"]
            + ["FPGA_READ"] * pages + list(tail))


# ---- programming -------------------------------------------------------------------


def test_an_update_programs_verifies_and_reads_the_version(tool, sim, calls, tmp_path, capfd, caplog):
    caplog.set_level(logging.INFO, logger="FPGA")
    data = image(100)
    ret = tool.processFpgaUpdate(write(tmp_path, data))
    assert ret.RetCode is RetCode.OK and ret.RetMsg is None
    assert ret.RetData == {"success": True, "error_message": "", "fw_version": "0.2.3.4"}
    assert sim.commands() == sequence(7, 7, tail=("FPGA_DONE", "FPGA_REFRESH", "GET_FPGA_VER"))
    assert sim.image() == data and sim.erases == ["12"]
    # A short last block goes with its own length, never padded.
    assert sim.blocks() == [data[i:i + 16] for i in range(0, 100, 16)]
    write_phase, verify_phase = progress(capfd.readouterr().out)
    assert [d for _, d, _ in write_phase] == [16, 32, 48, 64, 80, 96, 100]
    # The last page is counted as far as the image goes.
    assert verify_phase[-1] == (100.0, 100, 100) and all(t == 100 for _, _, t in write_phase + verify_phase)
    assert calls[-1] == ("verify", 100, 100)
    info = fpga_lines(caplog, logging.INFO)
    assert info[:2] == ["Verify Data", "Verify Success"]
    assert info[2].startswith("FPGA program file finished. Total time: ") and info[2].endswith(" sec")
    assert info[3:] == ["Updated FPGA version: 0.2.3.4", "FPGA update process completed successfully."]


@pytest.mark.parametrize("exact", [False, True])
def test_a_partial_last_page_verifies_whichever_way_it_comes_back(tool, sim, tmp_path, exact):
    sim.exact_last_page = exact
    assert tool._fpgaProgramFile(write(tmp_path, image(37)), device_type=32) is True


@pytest.mark.parametrize("kw, erase", [({"device_type": 28}, "14"), ({"device_type": 32}, "12"),
                                       ({"device_type": 30}, None), ({}, "14"), ({"device_type": 32.5}, "12")])
def test_erase_by_device_type(tool, sim, tmp_path, kw, erase):
    assert tool._fpgaProgramFile(write(tmp_path, image(32)), **kw) is True
    assert sim.commands() == sequence(2, 2, erase=erase)


def test_a_32_byte_image_reports_each_block(tool, sim, calls, tmp_path, caplog):
    caplog.set_level(logging.DEBUG, logger="FPGA")
    assert tool._fpgaProgramFile(write(tmp_path, image(32))) is True
    assert calls == [("write", 0, 0), ("write", 16, 32), ("write", 32, 32),
                     ("verify", 0, 32), ("verify", 16, 32), ("verify", 32, 32)]
    hashes = [line for line in fpga_lines(caplog, logging.DEBUG) if line[1:8] == " hash: "]
    assert hashes[0] == hashes[1].replace("r hash", "w hash") and len(hashes[0]) == 8 + 64


@pytest.mark.parametrize("size", [
    7,      # one short block; the page read reports 228.57 %
    48,     # thirds: 33.33 and 66.67
    1000,   # one decimal place of its own: 1.60
    12800,  # steps of 0.125 %: the halves round as Python rounds them
])
def test_each_progress_line_prints_its_numbers_as_python_does(tool, sim, calls, tmp_path, capfd, size):
    assert tool._fpgaProgramFile(write(tmp_path, image(size)), device_type=32) is True
    phases = capfd.readouterr().out.split("\n")
    events = [c for c in calls if c[1]]
    for stage, phase in zip(("write", "verify"), phases):
        lines = phase.split("\r")[1:]
        reported = [(d, t) for s, d, t in events if s == stage]
        assert len(lines) == len(reported)
        for line, (done, total) in zip(lines, reported):
            head = f"Progress: {done / total * 100:.2f}% ({done}/{total} bytes), block time: "
            assert line.startswith(head) and re.fullmatch(r"-?\d+\.\d{4} sec", line[len(head):]), line


def test_an_empty_image_sends_no_block(tool, sim, calls, tmp_path, capfd):
    path = write(tmp_path, qbin(b""), "empty.qbin")
    assert tool._fpgaProgramFile(path, device_type=32) is True
    assert sim.commands() == sequence(0, 0)
    assert calls == [("write", 0, 0), ("verify", 0, 0)]
    assert capfd.readouterr().out == "\n\n"


def test_a_header_carrying_image_sends_its_image_only(tool, sim, calls, tmp_path, capfd):
    data = image(40)
    signed = qbin(data, image_start=200) + b"trailing bytes no tag covers"
    ret = tool.processFpgaUpdate(write(tmp_path, signed, "fpga.QBIN"))
    assert ret.RetCode is RetCode.OK
    assert sim.image() == data and b"".join(sim.blocks()) == data
    write_phase, _ = progress(capfd.readouterr().out)
    assert [t for _, _, t in write_phase] == [40, 40, 40] and calls[3] == ("write", 40, 40)


def replace_whole(path, data):
    fresh = path + ".new"
    with open(fresh, "wb") as f:
        f.write(data)
    os.replace(fresh, path)


def rewrite_in_place(path, data):
    with open(path, "r+b") as f:
        f.write(data)
        f.truncate()


@pytest.mark.parametrize("swap", [replace_whole, rewrite_in_place])
@pytest.mark.parametrize("signed", [False, True], ids=["unsigned", "signed"])
def test_the_bytes_authenticated_are_the_bytes_programmed(tool, sim, tmp_path, swap, signed):
    # The file changes once the erase has been answered, before any block:
    # what goes to the instrument is still the image that passed the checks.
    good, other = image(48), bytes(reversed(image(48)))
    path = write(tmp_path, qbin(good), "fpga.qbin")
    swapped = []

    def callback(stage, done, total):
        if not swapped:
            swap(path, qbin(other, key=TEST_KEY if signed else None))
            swapped.append(sim.commands()[:])

    tool.set_progress_callback(callback)
    ret = tool.processFpgaUpdate(path)
    assert swapped == [["FPGA_ERASE 12", "FPGA_RST_PAGE_PTR CFG"]]
    assert ret.RetCode is RetCode.OK
    assert sim.image() == good and b"".join(sim.blocks()) == good


def test_any_other_suffix_is_programmed_as_a_plain_image(tool, sim, tmp_path):
    data = qbin(image(20))  # a header, sent as image bytes all the same
    assert tool._fpgaProgramFile(write(tmp_path, data, "fpga.img"), device_type=32) is True
    assert sim.image() == data


def test_a_block_refused_twice_is_sent_three_times_and_reported_once(tool, sim, calls, tmp_path, capfd):
    sim.reject = {1: 2}
    assert tool._fpgaProgramFile(write(tmp_path, image(48)), device_type=32) is True
    assert sim.program_sends == {0: 1, 1: 3, 2: 1}
    assert [c for c in calls if c[0] == "write"] == [("write", 0, 0), ("write", 16, 48), ("write", 32, 48),
                                                     ("write", 48, 48)]
    assert len(progress(capfd.readouterr().out)[0]) == 3


@pytest.mark.parametrize("how", ["refuse", REFUSE, SILENCE])
def test_a_block_never_acknowledged_ends_the_update_within_its_bound(sim, tmp_path, caplog, how):
    tool = FpgaTool(connect(sim, timeout=0.1), key=TEST_KEY)
    sim.never_ack = {2: how}
    ret = tool.processFpgaUpdate(write(tmp_path, image(64)))
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR, "FPGA update process failed.", None)
    stopped = [m for m in map(STOPPED.fullmatch, fpga_lines(caplog)) if m]
    assert len(stopped) == 1
    sends = int(stopped[0].group(1))
    # The connection repeats a command that met silence on its own.
    assert 1 < sends <= 8 and sim.program_sends[2] == sends * (3 if how == SILENCE else 1)
    # A half-written memory is neither finished nor loaded.
    assert "FPGA_DONE" not in sim.commands() and "FPGA_REFRESH" not in sim.commands()
    # The connection is still usable.
    sim.never_ack = {}
    assert tool._fpgaGetId() == "FPGA-0001"


def test_a_read_back_mismatch_is_a_failure(tool, sim, tmp_path, caplog):
    sim.corrupt_pages = {3}
    ret = tool.processFpgaUpdate(write(tmp_path, image(80)))
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, "FPGA update process failed.")
    assert sim.commands() == sequence(5, 5)
    assert fpga_lines(caplog, logging.ERROR) == ["Verify Failed", "FPGA update process failed."]


def test_a_page_that_never_comes_back_stops_the_read_back(tmp_path, caplog):
    conn = ScriptedConn(texts=["ok", "ok"] + ["0"] * 4, raw=[b"#216" + image(16) + b"\r\n", b""])
    tool = FpgaTool(conn)
    assert tool._fpgaProgramFile(write(tmp_path, image(64)), device_type=30) is False
    assert conn.sent[-4:] == [b"FPGA_READ\r\n", b"FPGA_READ\r\n", b"FPGA_DONE\r\n", b"FPGA_REFRESH\r\n"]
    assert fpga_lines(caplog, logging.ERROR) == ["FPGA read-back stopped: no data for the page at offset 16",
                                                 "Verify Failed"]


# A time-out of 0.1 + 0.2 s makes a deadline of 1.2000000000000002 s, which
# the message gives as a person reads it.
@pytest.mark.parametrize("timeout", [0.3, 0.1 + 0.2])
def test_a_page_that_keeps_dripping_is_given_up_at_its_deadline(sim, tmp_path, caplog, timeout):
    # Each byte comes well inside the receive time-out, so only the page's
    # own deadline (four time-outs: 1.2 s) ends the read, long before the
    # page would be whole (22 bytes 0.08 s apart).
    tool = FpgaTool(connect(sim, timeout=timeout), key=TEST_KEY)
    sim.drip_pages = {1: 0.08}
    ret = tool.processFpgaUpdate(write(tmp_path, image(64)))
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR, "FPGA update process failed.", None)
    assert fpga_lines(caplog, logging.ERROR)[:3] == [
        "FPGA reply still incomplete after 1.2 s: receiving stopped",
        "FPGA read-back stopped: no data for the page at offset 16",
        "Verify Failed",
    ]
    # The rest of the page is not taken for the answers that follow: the
    # connection was closed and its next exchange opened a new one.
    assert sim.commands() == sequence(4, 2) and sim.connections == 2
    assert tool._fpgaGetId() == "FPGA-0001"


def test_a_raising_callback_ends_the_call_and_the_tool_stays_usable(tool, sim, tmp_path):
    def callback(stage, done, total):
        if done == 32:
            raise RuntimeError("stop here")

    tool.set_progress_callback(callback)
    path = write(tmp_path, image(64))
    with pytest.raises(RuntimeError, match="stop here"):
        tool.processFpgaUpdate(path)
    assert sim.commands() == ["FPGA_ERASE 12", "FPGA_RST_PAGE_PTR CFG", "FPGA_PROGRAM", "FPGA_PROGRAM"]
    tool.set_progress_callback(None)
    assert tool.processFpgaUpdate(path).RetCode is RetCode.OK


@pytest.mark.parametrize("callback", [None, 0, ""])
def test_without_a_callback_the_progress_lines_are_written_all_the_same(tool, sim, tmp_path, capfd, callback):
    tool.set_progress_callback(callback)
    assert tool._fpgaProgramFile(write(tmp_path, image(20)), device_type=32) is True
    assert progress(capfd.readouterr().out) == [[(80.0, 16, 20), (100.0, 20, 20)],
                                                 [(80.0, 16, 20), (100.0, 20, 20)]]


def test_the_callback_is_read_at_each_event(tool, sim, tmp_path):
    seen = []

    def first(*a):
        seen.append(("first",) + a)
        tool.progress_callback = lambda *b: seen.append(("second",) + b)

    tool.set_progress_callback(first)
    tool._fpgaProgramFile(write(tmp_path, image(16)), device_type=32)
    assert seen == [("first", "write", 0, 0), ("second", "write", 16, 16), ("second", "verify", 0, 16),
                    ("second", "verify", 16, 16)]


# ---- the update procedure's exits --------------------------------------------------------


@pytest.mark.parametrize(
    "name, content, device_type, message, reason",
    [
        (None, None, 32, "FPGA image path is not provided.", None),
        ("", None, 32, "FPGA image path is not provided.", None),
        ("missing.bin", None, 32, "FPGA update file check failed.", "FPGA image path not found: "),
        ("fpga.qbin", qbin(image(32), key="27182818"), 32, "FPGA image header check failed.",
         "FPGA qbin header hash mismatch"),
        ("fpga.qbin", qbin(image(32))[:-1], 32, "FPGA image header check failed.", "FPGA qbin image hash mismatch"),
        ("fpga.qbin", qbin(image(32), {"DEV_TYPE": 28}), 32, "FPGA image header check failed.",
         "FPGA qbin image device type mismatch: the image is for 28, the update for 32"),
    ],
)
def test_refusals_send_nothing(tool, sim, tmp_path, caplog, name, content, device_type, message, reason):
    path = name if not name else str(tmp_path / name)
    if content is not None:
        (tmp_path / name).write_bytes(content)
    ret = tool.processFpgaUpdate(path, device_type) if path is not None else tool.processFpgaUpdate()
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR, message, None)
    errors = fpga_lines(caplog, logging.ERROR)
    assert errors[-1] == message
    if reason:
        assert errors[0].startswith(reason)
    assert sim.commands() == []


@pytest.mark.parametrize(
    "device_type, fe_info, command, version",
    [
        (28, '{"fe": {"fpga_ver": "1.2.3"}, "be": {"fpga_ver": "9"}}', "GET_FE_INFO", "1.2.3"),
        (28, '{"fe": {"fpga_ver": 7}}', "GET_FE_INFO", 7),
        (28, "{}", "GET_FE_INFO", ""),
        (28, '{"fe": {"other": 1}}', "GET_FE_INFO", ""),
        (28, "not json", "GET_FE_INFO", ""),
        (28, "[1, 2]", "GET_FE_INFO", ""),
        (28, '{"fe": 5}', "GET_FE_INFO", ""),
        (30, None, None, ""),
    ],
)
def test_the_version_read_back_by_device_type(tool, sim, tmp_path, caplog, device_type, fe_info, command, version):
    caplog.set_level(logging.INFO, logger="FPGA")
    sim.fe_info = fe_info
    ret = tool.processFpgaUpdate(write(tmp_path, image(16)), device_type=device_type)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, {"success": True, "error_message": "", "fw_version": version})
    assert sim.commands()[-1] == (command or "FPGA_REFRESH")
    assert f"Updated FPGA version: {version}" in fpga_lines(caplog, logging.INFO)
    # An unreadable answer costs the version, not the outcome.
    warned = [w for w in fpga_lines(caplog, logging.WARNING) if "GET_FE_INFO" in w]
    assert bool(warned) == (fe_info in ("not json", "[1, 2]", '{"fe": 5}'))


@pytest.mark.parametrize("call, name", [
    (lambda t: t.processFpgaUpdate(5), "image_path"),
    (lambda t: t.processFpgaUpdate("x.bin", "32"), "device_type"),
    (lambda t: t._fpgaProgramFile(None), "image_path"),
    (lambda t: t._fpgaProgramFile("x.bin", device_type=None), "device_type"),
])
def test_argument_types_are_checked_before_anything(tool, sim, call, name):
    with pytest.raises(TypeError, match=name):
        call(tool)
    assert sim.commands() == []


def test_a_connection_dropped_while_programming_is_reopened(tool, sim, tmp_path):
    data = image(64)
    path = write(tmp_path, data)
    sim.inject(None, None, DROP)  # erase, rewind, then the first block
    assert tool._fpgaProgramFile(path, device_type=32) is True
    assert sim.connections == 2 and sim.image() == data


def test_a_second_update_on_the_same_tool_needs_no_reconnection(tool, sim, tmp_path):
    path = write(tmp_path, image(33))
    assert tool.processFpgaUpdate(path).RetCode is RetCode.OK
    assert tool.processFpgaUpdate(path).RetCode is RetCode.OK
    assert sim.connections == 1


# ---- the interpreter runs meanwhile ----------------------------------------------------

# name -> call on a tool over the slow simulator (path: a 32-byte plain image)
OPERATIONS = {
    "_sendCmd": lambda t, p: t._sendCmd("GET_SN"),
    "_getRecv": lambda t, p: (t._sendCmd(b"FPGA_DONE\r\nGET_SN", isdecode=False), t._getRecv()),
    "_fpgaCtrlInit": lambda t, p: t._fpgaCtrlInit(),
    "_fpgaGetId": lambda t, p: t._fpgaGetId(),
    "_fpgaGetVersion": lambda t, p: t._fpgaGetVersion(),
    "_fpgaCfgMode": lambda t, p: t._fpgaCfgMode("TRANS"),
    "_fpgaErase": lambda t, p: t._fpgaErase("12"),
    "_fpgaRstPagePtr": lambda t, p: t._fpgaRstPagePtr("CFG"),
    "_fpgaProgram": lambda t, p: t._fpgaProgram(b"x" * 16),
    "_fpgaRead": lambda t, p: t._fpgaRead(),
    "_fpgaDone": lambda t, p: t._fpgaDone(),
    "_fpgaRefresh": lambda t, p: t._fpgaRefresh(),
    "_fpgaGetInfo": lambda t, p: t._fpgaGetInfo(),
    "_fpgaGetControlFwVer": lambda t, p: t._fpgaGetControlFwVer(),
    "_fpgaGetSerialNumber": lambda t, p: t._fpgaGetSerialNumber(),
    "_fpgaProgramFile": lambda t, p: t._fpgaProgramFile(p, 32),
    "_checkControlFwVersion": lambda t, p: t._checkControlFwVersion(),
    "initFpga": lambda t, p: t.initFpga(32),
    "processFpgaUpdate": lambda t, p: t.processFpgaUpdate(p),
    "disconnect": lambda t, p: t.disconnect(),
}
# Bound operations that never wait on the instrument.
LOCAL = {"_checkUpdateFile", "_checkFileHeader", "set_progress_callback"}


def test_every_operation_has_a_row():
    bound = {n for n, a in vars(FpgaTool).items() if callable(a) and not (n.startswith("__") and n.endswith("__"))}
    assert bound - LOCAL == set(OPERATIONS)


@pytest.mark.parametrize("name", sorted(OPERATIONS))
def test_operations_let_other_threads_run(sim, tmp_path, name):
    tool = FpgaTool(address=sim.host, port=sim.port)
    # The callback takes the interpreter only for itself.
    tool.set_progress_callback(lambda *a: None)
    path = write(tmp_path, image(32))
    sim.delay = 0.05
    ticker = Ticker()
    try:
        before = ticker.ticks
        OPERATIONS[name](tool, path)
        during = ticker.ticks - before
    finally:
        ticker.stop()
    if name == "disconnect":
        sim.wait_for_disconnects(1)
        return
    assert sim.commands() and during >= 3
