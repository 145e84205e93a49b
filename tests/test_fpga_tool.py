"""FpgaTool: construction, the command channel, the control commands, the
FPGA bring-up and the control-firmware check, against the simulated FPGA
port and against a connection object of the script's own."""

import gc
import logging
import subprocess
import sys
import weakref

import pytest

from orvanta.VYXFpga import FpgaTool
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import _RspType as RspType
from sim.fpga import ScriptedConn
from sim.tcp_instrument import connect, next_loopback_address


@pytest.fixture
def sim(fpga_sims):
    return fpga_sims()


def fpga_records(caplog, level=None):
    return [r.getMessage() for r in caplog.records if r.name == "FPGA" and (level is None or r.levelno == level)]


# ---- construction ---------------------------------------------------------------


def test_a_given_connection_wins_over_an_address(sim):
    conn = ScriptedConn()
    tool = FpgaTool(conn, address=sim.host, port=sim.port)
    assert tool._conn is conn and tool._owns_conn is False and tool.progress_callback is None
    assert sim.connections == 0


def test_an_address_opens_a_connection_of_its_own(sim):
    tool = FpgaTool(address=sim.host, port=float(sim.port) + 0.75)  # a real number is truncated
    assert tool._owns_conn is True and type(tool._conn).__name__ == "_TCPConn"
    assert tool._fpgaGetId() == "FPGA-0001"
    assert sim.commands() == ["FPGA_GET_ID"]


@pytest.mark.parametrize(
    "kw, error, text",
    [
        ({}, ValueError, "Either connection or address must be provided"),
        ({"address": 5}, TypeError, "address"),
        ({"address": "127.0.0.1", "port": "5025"}, TypeError, "port"),
        ({"address": "127.0.0.1", "key": 31415926}, TypeError, "key"),
        ({"connection": ScriptedConn(), "key": "1234567"}, ValueError, "8 decimal digits"),
        ({"connection": ScriptedConn(), "key": "abcdefgh"}, ValueError, "8 decimal digits"),
    ],
)
def test_construction_refusals(kw, error, text):
    with pytest.raises(error, match=text) as e:
        FpgaTool(**kw)
    # A refused key is never shown.
    assert "abcdefgh" not in str(e.value) and "1234567" not in str(e.value)


@pytest.mark.parametrize("address, port, shown", [(None, None, "{a}:5025"), ("", 5025, ":5025")])
def test_an_address_that_does_not_answer(address, port, shown):
    address = next_loopback_address() if address is None else address
    kw = {} if port is None else {"port": port}
    with pytest.raises(ConnectionError) as e:
        FpgaTool(address=address, **kw)
    assert str(e.value) == "Cannot connect to " + shown.format(a=address)


# ---- the command channel ------------------------------------------------------------


def test_text_and_bytes_commands_put_the_same_line_on_the_wire(sim):
    tool = FpgaTool(address=sim.host, port=sim.port)
    assert tool._sendCmd("GET_SN") == tool._sendCmd(b"GET_SN") == "SN-FPGA"
    assert sim.received_bytes == [b"GET_SN", b"GET_SN"]


@pytest.mark.parametrize("reply", ["", None])
def test_a_text_exchange_without_an_answer_gives_empty_text(reply):
    conn = ScriptedConn(texts=[reply])
    assert FpgaTool(conn)._sendCmd("GET_SN") == ""
    assert conn.sent == [b"GET_SN\r\n"]


def test_a_silent_instrument_gives_empty_text_and_the_connection_stays_usable(sim):
    tool = FpgaTool(connect(sim, timeout=0.2))
    sim.silent = True
    assert tool._fpgaGetId() == ""
    sim.silent = False
    assert tool._fpgaGetId() == "FPGA-0001"


@pytest.mark.parametrize(
    "receives, page",
    [
        ([b"#216" + bytes(range(16)) + b"\r\n"], bytes(range(16))),
        ([b"#216\r\n\r\n0123456789ab\r\n"], b"\r\n\r\n0123456789ab"),
        # A block split by the network is received whole.
        ([b"#216\x00\x01", b"\x02" * 14 + b"\r\n"], b"\x00\x01" + b"\x02" * 14),
        # Not a block: the bytes between the first four and the last two.
        ([b"ABCD0123456789abcdefZZ"], b"0123456789abcdef"),
        ([b"ABCDEF"], b""),
        ([b""], b""),
        # A block cut short by a time-out falls back to the same cut.
        ([b"#216abcdefgh", b""], b"abcdef"),
        # So is a block whose header comes in pieces.
        ([b"#", b"2", b"16" + b"\x07" * 16 + b"\r\n"], b"\x07" * 16),
    ],
)
def test_raw_receives_give_the_page(receives, page):
    conn = ScriptedConn(raw=receives)
    assert FpgaTool(conn)._fpgaRead() == page
    assert conn.sent == [b"FPGA_READ\r\n"]
    # Every receive asks for no more than what is left of the reply's 1024 bytes.
    assert conn.sizes[0] == 1024
    assert all(n <= 1024 - sum(map(len, receives[:i])) for i, n in enumerate(conn.sizes))


def test_a_page_split_on_the_wire_reads_back_whole(sim):
    tool = FpgaTool(address=sim.host, port=sim.port)
    tool._fpgaRstPagePtr("CFG")
    assert tool._fpgaProgram(bytes(range(16)))
    sim.split_pages = {0}
    tool._fpgaRstPagePtr("CFG")
    assert tool._fpgaRead() == bytes(range(16))


# The time-out of the exchanges around a reply given up: the margin of the
# suite's other timed exchanges, so that a loaded machine does not end them.
MARGIN = 2
# The time-out a reply is given up at, set for that reply alone.
SHORT = 0.2


def given_up(tool, read):
    """read() with the connection's time-out SHORT, MARGIN again after."""
    tool._conn.setConnTimeout(SHORT)
    try:
        return read()
    finally:
        tool._conn.setConnTimeout(MARGIN)


def a_raw_receive_timed_out(tool, sim):
    tool._fpgaRstPagePtr("CFG")
    assert given_up(tool, lambda: tool._getRecv(isdecode=False)) == b""


def a_page_read_given_up_at_its_deadline(tool, sim):
    # Each byte comes inside the receive time-out, the page not before its
    # deadline (four time-outs, 0.8 s): the read gives it up.
    sim.drip_pages = {0: 0.06}
    tool._fpgaRstPagePtr("CFG")
    assert given_up(tool, tool._fpgaRead) == b""


# How the reply before the raw read ended, and the page the read then gets
# (a page given up still moved the instrument's page pointer on).
ENDED_REPLIES = {
    "raw receive timed out": (a_raw_receive_timed_out, bytes(range(16))),
    "page read given up": (a_page_read_given_up_at_its_deadline, bytes(range(16, 32))),
}


@pytest.mark.parametrize("ended", list(ENDED_REPLIES))
@pytest.mark.parametrize("own", [True, False], ids=["own connection", "handed-in connection"])
def test_a_raw_read_after_a_reply_given_up_reads_the_page(sim, own, ended):
    # A reply given up closes the link for the line, as an exchange's time-out
    # does; the raw read that follows opens it again and reads its page.
    if own:
        tool = FpgaTool(address=sim.host, port=sim.port)
        tool._conn.setConnTimeout(MARGIN)
    else:
        tool = FpgaTool(connect(sim, timeout=MARGIN))
    tool._fpgaRstPagePtr("CFG")
    assert tool._fpgaProgram(bytes(range(32)))
    end, page = ENDED_REPLIES[ended]
    end(tool, sim)
    assert tool._fpgaRead() == page
    assert sim.commands()[-1] == "FPGA_READ" and sim.connections == 2


@pytest.mark.parametrize("isdecode, logged", [(True, []), (False, ["Received data: b'0123456789abcdef'"])])
def test_log_print_logs_raw_receives_only(isdecode, logged, caplog):
    caplog.set_level(logging.DEBUG, logger="FPGA")
    conn = ScriptedConn(texts=["ok"], raw=[b"#2160123456789abcdef\r\n"])
    FpgaTool(conn)._sendCmd("X", log_print=True, isdecode=isdecode)
    assert fpga_records(caplog) == logged


def test_a_decoded_receive_of_invalid_text_raises():
    tool = FpgaTool(ScriptedConn(raw=[b"\xff\xfe"]))
    with pytest.raises(UnicodeError):
        tool._getRecv()


# ---- the control commands ---------------------------------------------------------------

COMMANDS = [
    (lambda t: t._fpgaCtrlInit(), b"FPGA_CTRL_INIT"),
    (lambda t: t._fpgaGetId(), b"FPGA_GET_ID"),
    (lambda t: t._fpgaGetVersion(), b"GET_FPGA_VER"),
    (lambda t: t._fpgaCfgMode("TRANS"), b"FPGA_CFG_MODE TRANS"),
    (lambda t: t._fpgaCfgMode(b"TRANS"), b"FPGA_CFG_MODE TRANS"),
    (lambda t: t._fpgaErase(12), b"FPGA_ERASE 12"),
    (lambda t: t._fpgaErase("12"), b"FPGA_ERASE 12"),
    (lambda t: t._fpgaErase(b"12"), b"FPGA_ERASE 12"),
    (lambda t: t._fpgaRstPagePtr(b"CFG"), b"FPGA_RST_PAGE_PTR CFG"),
    (lambda t: t._fpgaDone(), b"FPGA_DONE"),
    (lambda t: t._fpgaRefresh(), b"FPGA_REFRESH"),
    (lambda t: t._fpgaGetInfo(), b"GET_FE_INFO"),
    (lambda t: t._fpgaGetControlFwVer(), b"GET_FW_VER"),
    (lambda t: t._fpgaGetSerialNumber(), b"GET_SN"),
]


@pytest.mark.parametrize("call, line", COMMANDS)
def test_each_command_sends_its_line_and_returns_the_reply(call, line):
    conn = ScriptedConn(texts=["answer \r\n"])
    assert call(FpgaTool(conn)) == "answer \r\n"  # the connection's text, unexamined
    assert conn.sent == [line + b"\r\n"]


@pytest.mark.parametrize(
    "block, wire",
    [
        (b"0123456789\r\n\n\r45", b"FPGA_PROGRAM #2160123456789\r\n\n\r45\r\n"),
        (b"A" * 12, b"FPGA_PROGRAM #212" + b"A" * 12 + b"\r\n"),
        (b"A" * 10, b"FPGA_PROGRAM #210" + b"A" * 10 + b"\r\n"),
        (b"abcd", b"FPGA_PROGRAM #14abcd\r\n"),
        (bytearray(b"\x00\xff"), b"FPGA_PROGRAM #12\x00\xff\r\n"),
    ],
)
def test_program_blocks_are_definite_length_blocks(block, wire):
    conn = ScriptedConn(texts=["0"])
    assert FpgaTool(conn)._fpgaProgram(block) is True
    assert conn.sent == [wire]
    if len(block) == 16:
        assert len(wire) == 35


@pytest.mark.parametrize("reply, acknowledged", [("0", True), (" 0 ", True), ("0\r\n", True), ("00", False),
                                                 ("1", False), ("", False)])
def test_only_a_zero_acknowledges_a_block(reply, acknowledged):
    assert FpgaTool(ScriptedConn(texts=[reply]))._fpgaProgram(b"x" * 16) is acknowledged


def test_a_block_that_is_not_bytes_is_refused_before_sending():
    conn = ScriptedConn()
    with pytest.raises(TypeError, match="data_block"):
        FpgaTool(conn)._fpgaProgram("0123456789abcdef")
    assert conn.sent == []


def test_blocks_with_line_ends_inside_reach_the_instrument_whole(sim):
    tool = FpgaTool(address=sim.host, port=sim.port)
    block = b"\r\n" * 8
    tool._fpgaRstPagePtr("CFG")
    assert tool._fpgaProgram(block) is True
    assert sim.blocks() == [block] and sim.image() == block


# ---- disconnect and the callback attribute --------------------------------------------------


def test_disconnect_leaves_a_handed_in_connection_alone(sim, caplog):
    caplog.set_level(logging.INFO, logger="FPGA")
    conn = connect(sim)
    tool = FpgaTool(conn)
    tool.disconnect()
    assert fpga_records(caplog) == []
    assert conn.sendCmd(b"GET_SN\r\n", RspType.RSP_LIST).RetData == "SN-FPGA"


def test_disconnect_closes_an_own_connection(sim, caplog):
    caplog.set_level(logging.INFO, logger="FPGA")
    tool = FpgaTool(address=sim.host, port=sim.port)
    tool.disconnect()
    sim.wait_for_disconnects(1)
    assert fpga_records(caplog, logging.INFO) == ["Disconnected from FPGA device."]
    assert tool._conn.getConnAvailable() is False


def test_set_progress_callback_stores_the_callable():
    tool = FpgaTool(ScriptedConn())
    tool.set_progress_callback(print)
    assert tool.progress_callback is print
    tool.set_progress_callback(None)
    assert tool.progress_callback is None


@pytest.mark.parametrize("how", ["set_progress_callback", "progress_callback", "attribute"])
def test_a_tool_and_a_callback_that_refer_to_each_other_are_collected(how):
    class Callback:
        def __call__(self, stage, done, total):
            pass

    freed = []
    conn = ScriptedConn()
    tool = FpgaTool(conn)
    callback = Callback()
    callback.tool = tool
    weakref.finalize(callback, freed.append, how)
    if how == "set_progress_callback":
        tool.set_progress_callback(callback)
    elif how == "progress_callback":
        tool.progress_callback = callback
    else:
        # Held in the instance's own attributes, not as the callback.
        tool.saved = callback
    del tool, callback, conn
    gc.collect()
    assert freed == [how]


# ---- bring-up ------------------------------------------------------------------------------

INIT_MAP = {"success": True, "error_message": "", "device_count": 0, "device_info": None, "fpga_id": "FPGA-0001",
            "fw_version": "", "fpga_version": ""}


@pytest.mark.parametrize(
    "device_type, version, disable, code, msg, fpga_version",
    [
        (32, "0.2.3.4", False, RetCode.OK, "FPGA initialized successfully", "0.2.3.4"),
        (32.0, "1.0", False, RetCode.OK, "FPGA initialized successfully", "1.0"),
        (32, "0.2.3.3", False, RetCode.WARNING,
         "FPGA version 0.2.3.3 is lower than minimum required version 0.2.3.4.", None),
        (32, "0.2.3.3", True, RetCode.OK, "FPGA initialized successfully", "0.2.3.3"),
    ],
)
def test_init_fpga(sim, device_type, version, disable, code, msg, fpga_version):
    sim.version = version
    ret = FpgaTool(address=sim.host, port=sim.port).initFpga(device_type, disable_fw_check=disable)
    assert (ret.RetCode, ret.RetMsg) == (code, msg)
    assert sim.commands() == ["FPGA_CTRL_INIT", "FPGA_CFG_MODE TRANS", "FPGA_GET_ID", "GET_FPGA_VER"]
    if fpga_version is None:
        assert ret.RetData is None
    else:
        assert ret.RetData == dict(INIT_MAP, fpga_version=fpga_version)
        assert list(ret.RetData) == list(INIT_MAP)


def test_init_fpga_with_an_empty_version_reply():
    conn = ScriptedConn(texts=["ok", "ok", "ID-7", ""])
    ret = FpgaTool(conn).initFpga(32)
    assert ret.RetCode is RetCode.OK
    assert ret.RetData == dict(INIT_MAP, fpga_id="ID-7")


@pytest.mark.parametrize("device_type", [28, 30, 28.9])
def test_init_fpga_turns_other_device_types_away_unsent(device_type, caplog):
    conn = ScriptedConn()
    ret = FpgaTool(conn).initFpga(device_type)
    text = "Device type 28 is not supported for firmware version check.".replace("28", str(int(device_type)))
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.WARNING, text, None)
    assert conn.sent == [] and fpga_records(caplog, logging.WARNING) == [text]


def test_init_fpga_refuses_a_device_type_that_is_no_number():
    with pytest.raises(TypeError, match="device_type"):
        FpgaTool(ScriptedConn()).initFpga("32")


def test_an_exception_during_init_is_an_error_result():
    conn = ScriptedConn(texts=["ok", "ok", OSError("link lost")])
    ret = FpgaTool(conn).initFpga(32)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR, "FPGA initialization failed: link lost", None)
    assert conn.sent == [b"FPGA_CTRL_INIT\r\n", b"FPGA_CFG_MODE TRANS\r\n", b"FPGA_GET_ID\r\n"]


@pytest.mark.parametrize("reply, ok, shown", [("0.1.0.6", True, None), ("0.2", True, None),
                                              ("0.1.0.5", False, "v0.1.0.5"), ("", False, "v")])
def test_control_firmware_check(reply, ok, shown, caplog):
    conn = ScriptedConn(texts=[reply])
    assert FpgaTool(conn)._checkControlFwVersion() is ok
    assert conn.sent == [b"GET_FW_VER\r\n"]
    warned = [] if ok else [f"RIS control FW version {shown} is lower than minimum required version 0.1.0.6"]
    assert fpga_records(caplog, logging.WARNING) == warned


# ---- the module ------------------------------------------------------------------------------


@pytest.mark.parametrize("configured", [False, True])
def test_loading_the_module_configures_logging_only_when_nothing_is(configured):
    setup = "import logging; logging.basicConfig(format='mine %(message)s'); " if configured else ""
    code = setup + "import orvanta.VYXFpga as F; F.logger.info('hello'); F.logger.warning('world')"
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    if configured:
        assert (run.stdout, run.stderr) == ("", "mine world\n")
    else:
        assert run.stderr == ""
        lines = run.stdout.splitlines()
        assert [line.split(" - ", 1)[1] for line in lines] == ["FPGA [INFO] hello", "FPGA [WARNING] world"]


def test_module_constants():
    import orvanta.VYXFpga as F

    assert (F._RECV_SIZE, F._FPGA_FW_VER_MIN, F._FPGA_VER_MIN_DEV32, F._DEVICE_WHITELIST) == (
        1024, "0.1.0.6", "0.2.3.4", [32])
    assert F.logger is logging.getLogger("FPGA")
