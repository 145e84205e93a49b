"""One grammar for scan entries: the service's parser and LAN discovery read
the same entries into the same records. Discovery is stricter (three or four
fields, an unsigned decimal type, an IPv4 address, no blanks inside fields),
but what both accept they read alike; a fourth field other than "DFU" leaves
the flag unset and the entry kept."""

import pytest

from orvanta.OrvantaService import OrvantaService
from orvanta.VYXPublic import DevInterface, RetCode
from sim.discovery import DiscoveryResponder
from sim.emptying import emptied_while_read

# (entry, record the service keeps or None when it skips the entry, kept by discovery)
ENTRIES = [
    ("E1,10.77.0.11,5", ("10.77.0.11", 5, False), True),
    ("E2,10.77.0.12,7,DFU", ("10.77.0.12", 7, True), True),
    ("E3,10.77.0.13,7,dfu", ("10.77.0.13", 7, False), True),
    ("E4,10.77.0.14,7,", ("10.77.0.14", 7, False), True),
    ("E5,10.77.0.15,7,XYZ", ("10.77.0.15", 7, False), True),
    (" E6 , 10.77.0.16 ,9\r\n", ("10.77.0.16", 9, False), True),
    ("E7,10.77.0.17, 5 ,DFU ", ("10.77.0.17", 5, True), True),
    ("E8,10.77.0.18", ("10.77.0.18", 0, False), False),
    ("E9,10.77.0.19,5,DFU,1", ("10.77.0.19", 0, False), False),
    ("E10,10.77.0.20,-5", ("10.77.0.20", -5, False), False),
    ("E11,10.77.0.21,+5", ("10.77.0.21", 5, False), False),
    ("E 12,10.77.0.22,5", ("10.77.0.22", 5, False), False),
    ("E13,host-name,5", ("host-name", 5, False), False),
    ("E14,10.77.0.24,five", None, False),
    (",10.77.0.25,5", None, False),
    ("E16,10.77.0.26,99999999999999999999", None, False),
]


def sn_of(entry):
    return entry.split(",")[0].strip()


def test_the_service_reads_every_entry_by_the_one_grammar(workdir):
    entries = [e for e, _, _ in ENTRIES]
    table = OrvantaService()._parseScanedResult(entries)
    assert table == {sn_of(e): rec for e, rec, _ in ENTRIES if rec is not None}
    # The list now holds the normal forms of the entries kept.
    assert entries[:3] == ["E1,10.77.0.11,5", "E2,10.77.0.12,7,DFU", "E3,10.77.0.13,7"]
    assert "E4,10.77.0.14,7" in entries and "E8,10.77.0.18,0" in entries


def test_a_list_emptied_by_reading_an_entry_is_read_as_given(workdir):
    entries = emptied_while_read("E1,10.77.0.11,5", "E2,10.77.0.12,7,DFU")
    table = OrvantaService()._parseScanedResult(entries)
    assert table == {"E1": ("10.77.0.11", 5, False), "E2": ("10.77.0.12", 7, True)}
    assert entries == ["E1,10.77.0.11,5", "E2,10.77.0.12,7,DFU"]


@pytest.mark.netns
def test_discovery_keeps_what_the_grammar_keeps_with_the_same_records(workdir):
    replies = [e.encode() + b"\0" * 4 for e, _, _ in ENTRIES]
    svc = OrvantaService()
    with DiscoveryResponder(replies):
        ret = svc.scanDevices(DevInterface.LAN)
    assert ret.RetCode is RetCode.OK
    by_discovery = svc.getScanInfo().RetData
    assert by_discovery == {sn_of(e): rec for e, rec, kept in ENTRIES if kept}
    by_service = OrvantaService()._parseScanedResult([e for e, _, _ in ENTRIES])
    for sn, rec in by_discovery.items():
        assert by_service[sn] == rec
