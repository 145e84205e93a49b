"""USB discovery of converter modules behind the USB-to-SPI bridge: the
entries a scan lists, what a failed scan keeps, and a scan clearing the last.

Each case runs in a fresh interpreter against the fake bridge library (the
`bridge_child` fixture of sim/usb_bridge_fixtures.py).
"""

import pytest

from sim.usb_bridge_fixtures import MODULE


@pytest.mark.parametrize(
    "devices, entries, accepted",
    [
        ("", [], []),
        (MODULE + ";Other bridge|FT9999|17", ["FT1234-0620,4660,23"], ["FT1234-0620", "Unknown"]),
        # Surrounding blanks do not matter, case does.
        (" Vesk-0620 | FT77 |5;vesk-0620|FT88|6", ["FT77-0620,5,23"], ["FT77-0620", "Unknown"]),
        (MODULE + ";Vesk-0620|FT5678|0", ["FT1234-0620,4660,23", "FT5678-0620,0,23"], ["FT1234-0620", "FT5678-0620"]),
    ],
)
def test_scan_lists_converter_modules(bridge_child, devices, entries, accepted):
    r = bridge_child(
        """
        s = _USBScanner()
        out["fresh"] = s._recv_queue
        r = s.scan()
        out["scan"] = ret(r)
        out["queue"] = s._recv_queue
        """,
        devices=devices,
    )
    assert r.out["fresh"] == []
    assert r.out["scan"] == ["OK", None, entries]
    assert r.out["queue"] == entries
    info = r.comm("INFO")
    assert info[:2] == ["Scan USB", f"Scanned {len(accepted)} USB devices"]
    assert [m.rsplit(" -> ", 1)[1] for m in info[2:]] == accepted
    assert all(m.startswith("Device Info: {'flags': ") for m in info[2:])
    assert [m for m in r.comm("DEBUG") if m.startswith("Importing: ")]


@pytest.mark.parametrize(
    "fail, entries",
    [
        ("enumerate", []),
        # Entries found before the failing device stay in the scanner's list.
        ("detail:1", ["FT1-0620,1,23"]),
    ],
)
def test_scan_failure_keeps_entries_found_before(bridge_child, fail, entries):
    r = bridge_child(
        """
        s = _USBScanner()
        out["scan"] = ret(s.scan())
        out["queue"] = s._recv_queue
        """,
        devices="Vesk-0620|FT1|1;Vesk-0620|FT2|2;Vesk-0620|FT3|3",
        fail=fail,
    )
    assert r.out["scan"] == ["ERROR_USB", "USB scan exception", entries]
    assert r.out["queue"] == entries
    assert r.comm("ERROR")[0].startswith("USB scan exception\n")


def test_scan_clears_previous_entries(bridge_child):
    r = bridge_child(
        """
        s = _USBScanner()
        s.scan()
        os.environ["FAKE_BRIDGE_DEVICES"] = ""
        out["second"] = ret(s.scan())
        out["queue"] = s._recv_queue
        """
    )
    assert r.out["second"] == ["OK", None, []] and r.out["queue"] == []
