"""The USB connection's frame exchange over the USB-to-SPI bridge: write and
read transfers, the repeated read request, firmware return codes, frame
dumps in the log, pauses, two threads on one connection, and the sequence
and return-code enumerations.

Each case runs in a fresh interpreter against the fake bridge library (the
`bridge_child` fixture of sim/usb_bridge_fixtures.py).
"""

import pytest


QUERY = "b'\\x34\\x12\\x00\\x00\\x00\\x00'"  # command id 0x1234: bit 12 set, four answer bytes
SETTER = "b'\\x34\\x02\\x0a\\x0b\\x0c\\x0d'"  # command id 0x0234: the payload is written
GOOD_READ = "002F0000000000000000 F0F03412000001020304 1"


@pytest.mark.parametrize(
    "frame, env, result, transfers",
    [
        (QUERY, {}, ["OK", None, [1, 2, 3, 4]], ["3412 F0F0 1", GOOD_READ]),
        (SETTER, {"payload": "AABBCCDD"}, ["OK", None, [0xAA, 0xBB, 0xCC, 0xDD]],
         ["34020A0B0C0D F0F000000000 1", "002F0000000000000000 F0F034020000AABBCCDD 1"]),
        # The answer is as long as the caller's frame, whatever the module holds.
        ("b'\\x00\\x10'", {}, ["OK", None, []], ["0010 F0F0 1", "002F00000000 F0F000100000 1"]),
        ("bytearray(b'\\x34\\x12\\x00\\x00')", {"payload": "7F"}, ["OK", None, [0x7F, 0]],
         ["3412 F0F0 1", "002F000000000000 F0F0341200007F00 1"]),
        # 0x0050 has no read step.
        ("b'\\x50\\x00\\x01'", {}, ["OK", None, None], ["500001 F0F000 1"]),
        ("b''", {}, ["OK", None, None], []),
        # Two wrong headers, then a good answer: the read request alone is repeated.
        (QUERY, {"read_faults": "header,header"}, ["OK", None, [1, 2, 3, 4]],
         ["3412 F0F0 1", "002F0000000000000000 FFFF3412000001020304 1",
          "002F0000000000000000 FFFF3412000001020304 1", GOOD_READ]),
        (QUERY, {"read_faults": "cmd_id,cmd_id,cmd_id"},
         ["ERROR_SEND_CMD", "cmd_id(0x1335) of READ ACK is NOT equal to previous WRITE SEND(0x1234)", None],
         ["3412 F0F0 1"] + ["002F0000000000000000 F0F03513000001020304 1"] * 3),
        # The last attempt's failure is the one reported.
        (QUERY, {"read_faults": "cmd_id,cmd_id,header"},
         ["ERROR_SEND_CMD", "Wrong ACK, please check USB connection and your device is powered on.", None],
         ["3412 F0F0 1", None, None, None]),
        (QUERY, {"ret_code": "1"}, ["ERROR", "FW return error: 1:_SPIRet.SPI_RET_ERROR_PAYLOAD", None],
         ["3412 F0F0 1", "002F0000000000000000 F0F03412010001020304 1"]),
        (QUERY, {"ret_code": "2"}, ["ERROR", "FW return error: 2:_SPIRet.SPI_RET_ERROR_OPERATION", None],
         ["3412 F0F0 1", "002F0000000000000000 F0F03412020001020304 1"]),
        (QUERY, {"ret_code": "3"}, ["ERROR", "FW return error: 3:_SPIRet.SPI_RET_ERROR", None],
         ["3412 F0F0 1", None]),
        # A code the module should never send fails the exchange at once.
        (QUERY, {"ret_code": "7"},
         ["ERROR_SEND_CMD", "USB/SPI cmd exception: b'\\x00/\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00'", None],
         ["3412 F0F0 1", None]),
        # A bad write acknowledgement uses up one attempt; the command is not written again.
        (QUERY, {"write_faults": "header"}, ["OK", None, [1, 2, 3, 4]], ["3412 FFFF 1", GOOD_READ]),
        (QUERY, {"write_faults": "header", "read_faults": "header,header"},
         ["ERROR_SEND_CMD", "Wrong ACK, please check USB connection and your device is powered on.", None],
         ["3412 FFFF 1", None, None]),
        (QUERY, {"fail": "transfer"}, ["ERROR_SEND_CMD", "USB/SPI cmd exception: b'4\\x12'", None],
         ["3412 failed 1"]),
        # Frames too short to carry a command id, and frames that are not bytes.
        ("b'\\x34'", {}, ["ERROR_SEND_CMD", "USB/SPI cmd exception: b'4'", None], []),
        ("'4\\x12'", {}, ["ERROR_SEND_CMD", "USB/SPI cmd exception: b''", None], []),
    ],
)
def test_frame_exchange(bridge_child, frame, env, result, transfers):
    settings = {f"FAKE_BRIDGE_{k.upper()}": v for k, v in env.items()}
    r = bridge_child(
        f"""
        c = _USBConn("FT1234-0620")
        c.initConnection()
        os.environ.update({settings!r})
        mark("send")
        out["send"] = ret(c.sendCmd({frame}, user_delay=0))
        """
    )
    assert r.out["send"] == result
    calls = r.section("send")[1]
    assert len(calls) == len(transfers)
    for got, want in zip(calls, transfers):
        if want is not None:
            assert got == "xfer " + want


def test_two_threads_on_one_connection_each_get_their_own_answers(bridge_child):
    # The module answers a read request for the last command written; with
    # both threads' transactions interleaved, a read would meet the other
    # thread's command id and fail.
    r = bridge_child(
        """
        c = _USBConn("FT1234-0620")
        c.initConnection()
        barrier = threading.Barrier(2)
        def worker(frame, delay):
            barrier.wait()
            out[frame.hex()] = [ret(c.sendCmd(frame, user_delay=delay)) for _ in range(15)]
        threads = [threading.Thread(target=worker, args=a)
                   for a in ((b"\\x34\\x12\\x00\\x00", 0.003), (b"\\x35\\x12\\x00\\x00", 0.0005))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        """,
        payload="0102",
    )
    assert r.out == {"34120000": [["OK", None, [1, 2]]] * 15, "35120000": [["OK", None, [1, 2]]] * 15}
    assert not [m for m in r.comm("ERROR")]


def test_frame_dumps(bridge_child):
    r = bridge_child(
        f"""
        c = _USBConn("FT1234-0620")
        c.initConnection()
        mark("send")
        c.sendCmd({QUERY}, user_delay=0)
        mark("fault")
        os.environ["FAKE_BRIDGE_RET_CODE"] = "2"
        c.sendCmd(b"\\x34\\x02\\x0a\\x0b", user_delay=0)
        mark("empty")
        c.sendCmd(b"", user_delay=0)
        """,
        payload="01020304",
    )
    assert r.section("send")[0] == [
        "[SEQ_ORIGINAL  ](06): 0x34 0x12 0x00 0x00 0x00 0x00 ",
        "[SEQ_WRITE_SEND](02): 0x1234 []",
        "[SEQ_WRITE_ACK ](02): 0xF0F0 []",
        "[SEQ_READ_SEND ](10): 0x2F00 [00 00 00 00 00 00 00 00]",
        "[SEQ_READ_ACK  ](10): 0xF0F0 0x1234 0x00 0x00 [01 02 03 04]",
    ]
    assert r.section("fault")[0] == [
        "[SEQ_ORIGINAL  ](04): 0x34 0x02 0x0A 0x0B ",
        "[SEQ_WRITE_SEND](04): 0x0234 [0A 0B]",
        "[SEQ_WRITE_ACK ](04): 0xF0F0 [00 00]",
        "[SEQ_READ_SEND ](08): 0x2F00 [00 00 00 00 00 00]",
        "[SEQ_READ_ACK  ](08): 0xF0F0 0x0234 0x02 0x00 [01 02]",
        "FW return error: 2:_SPIRet.SPI_RET_ERROR_OPERATION",
    ]
    assert r.section("empty") == ([], [])


def test_each_failed_read_is_logged(bridge_child):
    r = bridge_child(
        f"""
        c = _USBConn("FT1234-0620")
        c.initConnection()
        os.environ["FAKE_BRIDGE_READ_FAULTS"] = "header,cmd_id,cmd_id"
        mark("send")
        c.sendCmd({QUERY}, user_delay=0)
        """
    )
    errors = [m for (n, lv, m) in r.log if lv == "ERROR"]
    assert errors == [
        "Wrong ACK, please check USB connection and your device is powered on.",
        "cmd_id(0x1335) of READ ACK is NOT equal to previous WRITE SEND(0x1234)",
        "cmd_id(0x1335) of READ ACK is NOT equal to previous WRITE SEND(0x1234)",
    ]
    assert len([m for m in r.section("send")[0] if m.startswith("[SEQ_READ_ACK")]) == 3


def test_reply_kind_does_not_change_the_exchange(bridge_child):
    r = bridge_child(
        f"""
        c = _USBConn("FT1234-0620")
        c.initConnection()
        for kind in ("RSP_NONE", "RSP_STRING", "RSP_INT", "RSP_BOOL", "RSP_LIST"):
            mark(kind)
            out[kind] = ret(c.sendCmd({QUERY}, getattr(_RspType, kind), 0))
        """
    )
    kinds = ["RSP_NONE", "RSP_STRING", "RSP_INT", "RSP_BOOL", "RSP_LIST"]
    assert all(r.out[k] == ["OK", None, [1, 2, 3, 4]] for k in kinds)
    assert all(r.section(k) == r.section("RSP_NONE") for k in kinds)


def test_not_ready_sends_nothing(bridge_child):
    r = bridge_child(
        f"""
        c = _USBConn("FT1234-0620")
        mark("send")
        out["send"] = ret(c.sendCmd({QUERY}))
        """
    )
    msg = "USB connection not ready, please check USB status"
    assert r.out["send"] == ["ERROR_COMM_NOT_INIT", msg, None]
    assert r.section("send") == ([msg], [])


@pytest.mark.parametrize("delay", ["-0.5", "float('nan')", "float('inf')", "1e300"])
def test_bad_pause_fails_before_any_transfer(bridge_child, delay):
    r = bridge_child(
        f"""
        c = _USBConn("FT1234-0620")
        c.initConnection()
        mark("send")
        out["send"] = ret(c.sendCmd({QUERY}, user_delay={delay}))
        """
    )
    assert r.out["send"] == ["ERROR_SEND_CMD", "USB/SPI cmd exception: b'4\\x12'", None]
    assert r.section("send")[1] == []


def test_pauses_release_the_interpreter(bridge_child):
    """While one thread waits out its pauses, another keeps running Python."""
    r = bridge_child(
        f"""
        c = _USBConn("FT1234-0620")
        c.initConnection()
        entered = threading.Event()
        result = {{}}
        def send():
            entered.set()
            result["r"] = ret(c.sendCmd({QUERY}, user_delay=1.0))
        t = threading.Thread(target=send)
        t.start()
        entered.wait()
        time.sleep(0.1)
        out["alive_meanwhile"] = t.is_alive()
        t.join()
        out["send"] = result["r"]
        """
    )
    assert r.out["alive_meanwhile"] is True
    assert r.out["send"] == ["OK", None, [1, 2, 3, 4]]


def test_enumerations(bridge_child):
    r = bridge_child(
        """
        out["seq"] = [[m.name, m.value] for m in _SPITracSeq]
        out["ret"] = [[m.name, m.value, str(m)] for m in _SPIRet]
        """
    )
    assert r.out["seq"] == [["SEQ_ORIGINAL", 0], ["SEQ_WRITE_SEND", 1], ["SEQ_WRITE_ACK", 2],
                            ["SEQ_READ_SEND", 3], ["SEQ_READ_ACK", 4]]
    assert r.out["ret"] == [["SPI_RET_OK", 0, "_SPIRet.SPI_RET_OK"],
                            ["SPI_RET_ERROR_PAYLOAD", 1, "_SPIRet.SPI_RET_ERROR_PAYLOAD"],
                            ["SPI_RET_ERROR_OPERATION", 2, "_SPIRet.SPI_RET_ERROR_OPERATION"],
                            ["SPI_RET_ERROR", 3, "_SPIRet.SPI_RET_ERROR"]]
