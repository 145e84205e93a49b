"""A Lumo subclass written in C++, as an edition of the family is: the base's
steering and beam-table sync reach the subclass's IC-mode query and engine
entry, whichever way the engine would convert the group, and hand back the
failure the query answers.

The edition is tests/fakes/fake_lumo.cpp (type 98: one board of one IC, the
steering tables), compiled against the built core and loaded into the
process once per session. The service builds and brings it up; the base's
operations are run on it from C++ through a Lumo reference, as the edition
has no Python class of its own.
"""

import ctypes
import logging

import pytest

import lumo_beam_tables as tables
from orvanta.OrvantaService import OrvantaService
from orvanta.VYXPublic import RetCode, RFMode
from orvanta.VYXUtils import RetType
from sim.core_fakes import COMPILES, load_core_fake

pytestmark = COMPILES  # a fixture here compiles C++ (sim.core_fakes)

EDITION_TYPE = 98


@pytest.fixture(scope="session")
def edition_lib(tmp_path_factory):
    return load_core_fake("fake_lumo.cpp", tmp_path_factory.mktemp("edition"))


@pytest.fixture
def edition(workdir, lumo_sims, edition_lib):
    """An edition brought up through the service with K1 selected and RF
    mode TX: run(op) gives (RetCode, message) of a base operation run on it,
    counts() its counters since the last read."""
    from types import SimpleNamespace

    files = workdir / "files"
    files.mkdir(exist_ok=True)
    (files / "AAKIT_K1.csv").write_text(tables.kit(1))
    (files / "SN1_28GHz.csv").write_text(tables.calibration(1))
    svc = OrvantaService(working_root=str(workdir))
    sim = lumo_sims()
    # The type is the edition's own, not one of the service's: found by a scan.
    svc.scanDevices(callback=lambda mode, i: RetType(data=[f"SN1,{sim.host},{EDITION_TYPE}"]))
    ret = svc.initDev("SN1")
    assert ret.RetCode is RetCode.OK, ret.RetMsg

    def run(op):
        msg = ctypes.create_string_buffer(256)
        code = edition_lib.fake_edition_run(op.encode(), msg, len(msg))
        assert code >= 0, "no edition is live"
        return RetCode(code), msg.value.decode() or None

    def counts():
        return {
            "mode queries": edition_lib.fake_edition_mode_queries(),
            "engine runs": edition_lib.fake_edition_engine_runs(),
            "flat offers": edition_lib.fake_edition_flat_offers(),
        }

    assert run("select kit") == (RetCode.OK, None)
    assert run("TX mode") == (RetCode.OK, None)
    sim.received.clear()
    counts()
    yield SimpleNamespace(svc=svc, sim=sim, run=run, counts=counts)
    edition_lib.fake_edition_refuse_mode(0)
    edition_lib.fake_edition_ask_device(0)
    svc.DeInitDev("SN1")


def test_steering_reaches_the_editions_query_and_engine(edition):
    assert edition.run("steer") == (RetCode.OK, None)
    got = edition.counts()
    assert got["mode queries"] >= 1
    assert (got["engine runs"], got["flat offers"]) == (1, 0)
    assert len(edition.sim.lines()) > 0


def test_a_beam_table_sync_runs_every_group_through_the_editions_engine(edition):
    assert edition.run("load and sync") == (RetCode.OK, None)
    got = edition.counts()
    # Both modes' 64 beams, two to a group; the unset beams could be taken
    # flat, and that choice is the entry's own.
    assert got["engine runs"] == 2 * 64 // 2
    assert got["flat offers"] == got["engine runs"]
    assert got["mode queries"] >= got["engine runs"]
    assert len(edition.sim.lines()) > 0


@pytest.mark.parametrize("op", ["steer", "sync one group"])
def test_a_refused_ic_mode_query_is_the_answer_and_nothing_is_sent(edition, edition_lib, op):
    assert edition.run("load") == (RetCode.OK, None)
    edition.sim.received.clear()
    edition.counts()
    edition_lib.fake_edition_refuse_mode(1)
    assert edition.run(op) == (RetCode.ERROR_BF_RFMODE, "slot has no RF mode")
    got = edition.counts()
    assert (got["mode queries"], got["engine runs"]) == (1, 0)
    assert edition.sim.lines() == []


def test_an_edition_that_asks_its_device_for_the_mode_syncs_group_after_group(edition, edition_lib, caplog):
    # Every group is planned before the first is sent: the edition's query
    # of each group goes out while the groups are planned, then the groups'
    # lines one group after another.
    assert edition.run("load") == (RetCode.OK, None)
    edition.sim.received.clear()
    edition.counts()
    edition_lib.fake_edition_ask_device(1)
    assert edition.run("load and sync") == (RetCode.OK, None)
    # Per mode, 32 groups of two lines; the last group's phase line again.
    group = ["BEAM_PATTERN_STORE_TDBS_", "BEAM_PATTERN_STORE_FBS_"]
    mode = group * 32 + ["BEAM_PATTERN_STORE_FBS_"]
    assert [line.split(" ")[0] for line in edition.sim.lines()] == ["QUERY_TDBS_SWITCH"] * 64 + mode * 2
    got = edition.counts()
    assert got["engine runs"] == 64
    assert not [r for r in caplog.records if r.levelno >= logging.WARNING]
