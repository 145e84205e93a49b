"""Opening and closing the USB connection behind the USB-to-SPI bridge: the
probe on opening, what a failed open or reopen leaves, closing, destruction,
and the timeout it takes and ignores.

Each case runs in a fresh interpreter against the fake bridge library (the
`bridge_child` fixture of sim/usb_bridge_fixtures.py).
"""

import pytest

from sim.usb_bridge_fixtures import MODULE


@pytest.mark.parametrize(
    "sn, bridge",
    [
        ("FT1234-0620", "FT1234"),
        ("FT1234", "FT1234"),
        ("FT-06201234-0620", "FT1234"),
    ],
)
def test_open_probes_once(bridge_child, sn, bridge):
    r = bridge_child(
        f"""
        c = _USBConn({sn!r})
        out["serial"] = c._usb_serial
        out["before"] = c.getConnAvailable()
        mark("init")
        out["init"] = c.initConnection()
        out["after"] = c.getConnAvailable()
        """,
        devices=f"Vesk-0620|{bridge}|1",
    )
    assert r.out["serial"] == bridge
    assert (r.out["before"], r.out["init"], r.out["after"]) == (None, True, True)
    log, calls = r.section("init")
    # Mode single, clock / 4, idle low, leading edge, slave select 0; one
    # two-byte probe whose answer is only logged.
    assert calls == [f"open {bridge}", "init 1 2 0 0 1", "xfer 002F F0F0 1"]
    assert log == ["initUSBConnection", "[SEQ_ORIGINAL  ](02): 0xF0 0xF0 ", "initUSBConnection for USB/SPI OK"]


@pytest.mark.parametrize(
    "fail, devices, calls",
    [
        ("", "Other|FT9|1", ["open FT1234"]),
        ("open", MODULE, ["open FT1234"]),
        ("init", MODULE, ["open FT1234", "init 1 2 0 0 1", "uninit", "close"]),
        ("transfer", MODULE, ["open FT1234", "init 1 2 0 0 1", "xfer 002F failed 1", "uninit", "close"]),
    ],
)
def test_failed_open_changes_nothing(bridge_child, fail, devices, calls):
    r = bridge_child(
        """
        c = _USBConn("FT1234-0620")
        mark("first")
        out["first"] = [c.initConnection(), c.getConnAvailable()]
        """,
        devices=devices,
        fail=fail,
    )
    assert r.out["first"] == [False, None]
    log, trace = r.section("first")
    assert trace == calls  # a handle opened on the way is released
    assert log[0] == "initUSBConnection"
    assert log[-1].startswith("USB exception while connecting to FT1234\n")


def test_failed_reopen_keeps_the_ready_device(bridge_child):
    r = bridge_child(
        """
        c = _USBConn("FT1234-0620")
        c.initConnection()
        os.environ["FAKE_BRIDGE_FAIL"] = "init"
        mark("reopen")
        out["reopen"] = [c.initConnection(), c.getConnAvailable()]
        del os.environ["FAKE_BRIDGE_FAIL"]
        mark("send")
        out["send"] = ret(c.sendCmd(b"\\x34\\x12\\x00\\x00", user_delay=0))
        """
    )
    assert r.out["reopen"] == [False, True]
    assert r.section("reopen")[1] == ["open FT1234", "init 1 2 0 0 1", "uninit", "close"]
    assert r.out["send"] == ["OK", None, [1, 2]]
    assert len(r.section("send")[1]) == 2


def test_reopen_replaces_the_device(bridge_child):
    r = bridge_child(
        """
        c = _USBConn("FT1234-0620")
        c.initConnection()
        mark("reopen")
        out["reopen"] = c.initConnection()
        """
    )
    assert r.out["reopen"] is True
    # The new device is set up before the old one is let go.
    assert r.section("reopen")[1] == ["open FT1234", "init 1 2 0 0 1", "xfer 002F F0F0 1", "uninit", "close"]


def test_close_lifecycle(bridge_child):
    r = bridge_child(
        """
        c = _USBConn("FT1234-0620")
        mark("new")
        out["new"] = [c.closeConnection(), c.getConnAvailable()]
        mark("open")
        c.initConnection()
        mark("close")
        out["close"] = [c.closeConnection(), c.getConnAvailable()]
        mark("again")
        out["again"] = [c.closeConnection(), c.getConnAvailable()]
        mark("send")
        out["send"] = ret(c.sendCmd(b"\\x34\\x02\\x00\\x00", user_delay=0))
        mark("reuse")
        out["reuse"] = [c.initConnection(), ret(c.sendCmd(b"\\x34\\x12\\x00\\x00", user_delay=0))]
        """
    )
    assert r.out["new"] == [True, None]
    assert r.section("new") == (["USB connection not init, skip closing"], [])
    assert [m for (n, lv, m) in r.log if m == "USB connection not init, skip closing"] == [
        "USB connection not init, skip closing"
    ]
    assert [lv for (n, lv, m) in r.log if m == "USB connection not init, skip closing"] == ["DEBUG"]
    assert r.out["close"] == [True, False] and r.section("close") == (["closeUSBConn"], ["uninit", "close"])
    assert r.out["again"] == [True, False] and r.section("again") == (["closeUSBConn"], [])
    # A closed connection still dumps the frame, then finds no device.
    code, msg, _ = r.out["send"]
    assert (code, msg) == ("ERROR_SEND_CMD", "USB/SPI cmd exception: b'4\\x02\\x00\\x00'")
    log, calls = r.section("send")
    assert calls == []
    assert log[:2] == ["[SEQ_ORIGINAL  ](04): 0x34 0x02 0x00 0x00 ", "[SEQ_WRITE_SEND](04): 0x0234 [00 00]"]
    assert log[2].startswith(msg + "\n") and len(log) == 3
    assert r.out["reuse"] == [True, ["OK", None, [1, 2]]]


def test_close_failure_is_reported(bridge_child):
    r = bridge_child(
        """
        c = _USBConn("FT1234-0620")
        c.initConnection()
        os.environ["FAKE_BRIDGE_FAIL"] = "close"
        mark("close")
        out["close"] = [c.closeConnection(), c.getConnAvailable()]
        """
    )
    assert r.out["close"] == [False, False]
    log, calls = r.section("close")
    assert calls == ["uninit", "close"]
    assert log[0] == "closeUSBConn" and log[1].startswith("exception\n")


@pytest.mark.parametrize("opened", [False, True])
def test_destruction_releases_only_a_ready_device(bridge_child, opened):
    r = bridge_child(
        f"""
        c = _USBConn("FT1234-0620")
        if {opened}:
            c.initConnection()
        mark("del")
        del c
        gc.collect()
        """
    )
    log, calls = r.section("del")
    assert log == []
    assert calls == (["uninit", "close"] if opened else [])


def test_timeout_is_accepted_and_ignored(bridge_child):
    r = bridge_child(
        """
        c = _USBConn("FT1234-0620")
        c.initConnection()
        mark("t")
        out["t"] = [c.setConnTimeout(5), c.setConnTimeout(), c.getConnAvailable()]
        """
    )
    assert r.out["t"] == [None, None, True] and r.section("t") == ([], [])
