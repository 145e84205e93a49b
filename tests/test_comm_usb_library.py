"""The USB-to-SPI bridge library missing or broken: without it only the USB
parts fail; a library that is there but cannot be used is not reported as
missing.

Each case runs in a fresh interpreter against the fake bridge library (the
`bridge_child` fixture of sim/usb_bridge_fixtures.py).
"""

import pytest

MISSING_HEAD = "[Import_Exception] USB scan failed due to FT4222 module not found!\r\n"
MISSING_TAIL = "for USB scanning then re-plugin again,or DO NOT scan USB interface."


def test_without_library_only_usb_fails(bridge_child):
    r = bridge_child(
        """
        import importlib, pkgutil, orvanta
        out["modules"] = sorted(m.name for m in pkgutil.iter_modules(orvanta.__path__))
        for name in out["modules"]:
            importlib.import_module("orvanta." + name)
        from orvanta.VYXUtils import RetType, VER
        out["other"] = [str(RetType()), VER("v1.10.0") > VER("1.9.9")]
        class Loop(DevConnection):
            def initConnection(self): return True
            def getConnAvailable(self): return True
            def setConnTimeout(self, timeout=None): pass
            def sendCmd(self, cmd, rspType=None, user_delay=0.01): return RetType()
            def closeConnection(self): return True
        out["subclass"] = Loop().initConnection()

        s = _USBScanner()
        out["scan"] = ret(s.scan())
        mark("construct")
        c = _USBConn("FT1234-0620")
        mark("init")
        out["init"] = c.initConnection()
        out["ready"] = c.getConnAvailable()
        out["send"] = ret(c.sendCmd(b"\\x34\\x12\\x00\\x00"))
        """,
        lib=None,
    )
    assert "VYXCommService" in r.out["modules"]
    assert r.out["other"] == ["[RetType] OK", True] and r.out["subclass"] is True
    code, msg, data = r.out["scan"]
    assert (code, data) == ("ERROR_METHOD_NOT_FOUND", [])
    assert msg.startswith(MISSING_HEAD + "Please") and msg.endswith(MISSING_TAIL) and "\n" not in msg[len(MISSING_HEAD):]
    assert r.comm("ERROR")[0].startswith(msg + "\n")  # with the failure's description
    construct, _ = r.section("construct")
    assert len(construct) == 1 and construct[0].startswith(msg + "\n")
    init, _ = r.section("init")
    assert init[:2] == ["initUSBConnection", msg]
    assert r.out["init"] is False and r.out["ready"] is None
    assert r.out["send"][:2] == ["ERROR_COMM_NOT_INIT", "USB connection not ready, please check USB status"]


@pytest.mark.parametrize("lib", ["empty", "nodep"])
def test_present_but_unusable_library(bridge_child, lib):
    """A library that is there but cannot be used is not reported as missing."""
    r = bridge_child(
        """
        out["scan"] = ret(_USBScanner().scan())
        try:
            _USBConn("FT1234-0620")
            out["conn"] = "built"
        except Exception as e:
            out["conn"] = type(e).__name__
        """,
        lib=lib,
    )
    assert r.out["scan"] == ["ERROR_USB", "USB scan exception", []]
    assert r.out["conn"] == "RuntimeError"
