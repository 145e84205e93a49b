"""A Lumo in web mode: its lines go to the host's callback and its
calibration table comes from the table database. The host stands in front
of a simulated beamformer (sim.web_host.InstrumentHost), so the lines it is
handed land in the simulator as LAN lines do; the database on loopback
serves the tables of lumo_beam_tables, which the LAN tests read from files.
That lets a web device be held against a LAN one doing the same work.

Covered here: the frequency change read from the database, the gain and
phase engine when the database fails, and a beam-table synchronisation that
stops early, which must leave no line queued for the next command."""

import io
import logging
from types import SimpleNamespace

import pytest

import lumo_beam_tables as tables
import orvanta.vyxdev.DevLumo as L
import orvanta.vyxdev.device as dev
from orvanta.OrvantaService import OrvantaService
from orvanta.VYXPublic import BeamType, RetCode, RFMode
from orvanta.VYXUtils import RetType
from orvanta.VYXUtils import _RspType as RspType
from orvanta.vyxdev.VYXTableManager import CalibrationTableManager
from sim import lumo as lumo_models
from sim.table_db import DROP, HTTP_ERROR, NOT_JSON
from sim.web_host import InstrumentHost
from test_lumo_beam_steering import channel_beam, rig  # noqa: F401  (rig: the same work on the LAN)

SN = "SN1"
LUMO = dev.VYXDevType.DEV_LUMO.value
MODELS = {"one": ("PreloadLumo", 1), "chain": ("ChainLumo", 4)}
TX = L._ICMode.TX
STEERED = {"db": -7.0, "theta": 30, "phi": 90}
NO_TABLE = {"code": 3, "message": "no such table"}


def cali_tree(boards, freq=28):
    """The nested calibration table of lumo_beam_tables at `freq` GHz; at
    any frequency but 28 its own DR (TX [-9, -4]) and compensation (7,3,2,12)."""
    text = tables.calibration(boards, SN)
    if freq != 28:
        text = text.replace("FCENTER,28.0", f"FCENTER,{float(freq)}").replace("DR,-12,-6,-10,-5", "DR,-12,-6,-9,-4")
        text = text.replace(",8,3,2,11", ",7,3,2,12")
    store = CalibrationTableManager(SN, freq, lambda: (boards, 1, 4))
    assert store.parse(freq, io.StringIO(text)).RetCode is RetCode.OK
    return store._CaliTable


def asking(name):
    """Whether a database request asks for a path whose last name is `name`."""
    return lambda body: any(path.split(".")[-1] == name for path in body.get("query", ()))


def dev_records(caplog, level):
    return [r for r in caplog.records if r.name == f"Dev.{SN}" and r.levelno == level]


@pytest.fixture
def web_rig(workdir, lumo_sims, table_db, caplog):
    """web_rig(layout="one", freqs=(28,), edit=...): the test model of
    `layout` brought up through a web-mode service, its tables (each passed
    through `edit` first) served by the database at each of `freqs`; kit K1 (spacing 5 x 5, no offsets) set up in memory and
    selected, RF mode TX. Every record (simulator, host, database, log) is
    cleared before the test's own calls."""
    services = []

    def make(layout="one", freqs=(28,), edit=lambda tree: tree):
        model, boards = MODELS[layout]
        table_db.serve_calibration({f: edit(cali_tree(boards, f)) for f in freqs})
        dev._registerDevClass(LUMO, "sim.lumo", model)
        sim = lumo_sims()
        host = InstrumentHost(sim)
        svc = OrvantaService(host, "client", working_root=str(workdir))
        services.append(svc)
        ret = svc.initDev(SN, "127.0.0.1", LUMO)
        assert ret.RetCode is RetCode.OK, ret.RetMsg
        device = lumo_models.made[SN]
        zeros = [0] * 4 * boards
        assert svc.setAAKitInfo(SN, "K1", [5.0, 5.0], [-45.0, 45.0], [-30.0, 30.0], zeros, zeros).RetCode is RetCode.OK
        assert svc.selectAAKit(SN, "K1").RetCode is RetCode.OK
        assert svc.setRFMode(SN, RFMode.TX).RetCode is RetCode.OK
        sim.received.clear()
        host.calls.clear()
        table_db.requests.clear()
        caplog.clear()
        conn = svc.getDeviceConnection(SN).RetData
        return SimpleNamespace(svc=svc, sim=sim, host=host, db=table_db, device=device, conn=conn, files=workdir / "files")

    yield make
    for svc in services:
        svc.DeInitDev(SN)
    lumo_models.made.pop(SN, None)
    dev._unregisterDevClass(LUMO)


# ---- operating frequency ---------------------------------------------------------------------


@pytest.mark.parametrize("listed, freq", [((27, 28), 27), ((27, 28), 27.0), ((27.0, 28.0), 27)])
def test_a_frequency_change_reads_the_new_tables_from_the_database(web_rig, caplog, listed, freq):
    r = web_rig(freqs=listed)
    caplog.set_level(logging.INFO, logger=f"Dev.{SN}")
    ret = r.svc.setOperatingFreq(SN, freq)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    got = r.svc.getOperatingFreq(SN).RetData
    assert (got, type(got)) == (freq, type(freq))
    # The list is asked at the frequency in force; every table read after it
    # at the new one, the number as the caller gave it.
    assert r.db.commands()[0] == ("calibration", "getFreqList")
    assert r.db.requests[0].body["frequency"] == 28
    asked = [(q.body["frequency"], type(q.body["frequency"])) for q in r.db.requests[1:]]
    assert asked and set(asked) == {(freq, type(freq))}
    # The beam table's reload asked for the ranges; the store it made is a web one.
    assert any(asking("COMSTEPDR")(q.body) for q in r.db.requests)
    assert r.device._beam_mgt is not None
    assert not (r.files / "BeamTable").exists()
    # The new table's compensation reached the device through the host.
    assert r.sim.lines() == ["QUERY_TC_SWITCH", "TC_MODULE_CTRL_ 1,0,7,3,2,12"]
    assert r.svc.getDR(SN).RetData["TX"] == [-9.0, -4.0]
    assert [x.getMessage() for x in dev_records(caplog, logging.INFO)][-1] == "[SN1] Set Freq: 27.000000 OK"


@pytest.mark.parametrize(
    "listed, freq, shown",
    [((27, 28), 28.05, "[27, 28]"), ((27.5, 28.0), 27, "[27.5, 28.0]"), ((), 28, "[]")],
)
def test_a_frequency_the_database_does_not_list_is_refused(web_rig, caplog, listed, freq, shown):
    r = web_rig()
    r.db.serve_calibration({f: cali_tree(1, f) for f in listed})
    ret = r.svc.setOperatingFreq(SN, freq)
    message = f"Freq: {freq} is invalid, available frequency range is {shown}"
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_FREQ_RANGE, message)
    assert [x.getMessage() for x in dev_records(caplog, logging.ERROR)] == ["[SN1] " + message]
    assert r.svc.getOperatingFreq(SN).RetData == 28
    assert r.db.commands() == [("calibration", "getFreqList")]
    assert r.host.calls == []


@pytest.mark.parametrize(
    "command, fault, when, skip, code, message, logged",
    [
        ("getFreqList", HTTP_ERROR, None, 0, RetCode.ERROR_DB_SERVER, "DB server connection error", None),
        ("getFreqList", NO_TABLE, None, 0, RetCode.ERROR_DB_FEEDBACK, "no such table", None),
        ("getData", NO_TABLE, asking("TC"), 0, RetCode.ERROR_DB_FEEDBACK, "no such table", "Table exception"),
        ("getData", DROP, asking("TC"), 0, RetCode.ERROR_DB_SERVER, "DB server connection error", "Table exception"),
        # The gain ranges' query answers its failure itself.
        ("getData", HTTP_ERROR, asking("DR"), 0, RetCode.ERROR_DB_SERVER, "DB server connection error", None),
        # The second DR request is the beam table's reload.
        ("getData", NOT_JSON, asking("DR"), 1, RetCode.ERROR_DB_SERVER, "DB server connection error", None),
    ],
    ids=["list down", "list refused", "compensation refused", "compensation dropped", "DR down", "beam ranges down"],
)
def test_a_database_failure_keeps_the_previous_frequency(web_rig, caplog, command, fault, when, skip, code, message,
                                                          logged):
    r = web_rig(freqs=(27, 28))
    r.db.fail("calibration", command, fault, when=when, skip=skip, times=1)
    ret = r.svc.setOperatingFreq(SN, 27)
    assert (ret.RetCode, ret.RetMsg) == (code, message)
    errors = dev_records(caplog, logging.ERROR)
    if logged is None:
        # The list's and the ranges' failures are the calibration store's to report.
        assert errors == []
        store_errors = [x.getMessage() for x in caplog.records if x.name == "CaliTbl" and x.levelno == logging.ERROR]
        assert store_errors == [f"Exception: [RetType] {code.name}, {message}"]
    else:
        assert [x.getMessage() for x in errors] == ["[SN1] " + logged] and errors[0].exc_info
    assert r.svc.getOperatingFreq(SN).RetData == 28
    # The calibration store asks for the previous frequency's table again.
    r.db.requests.clear()
    assert r.svc.getDR(SN).RetData["TX"] == [-10.0, -5.0]
    assert [q.body["frequency"] for q in r.db.requests] == [28]


@pytest.mark.parametrize("mode", [None, RFMode.RX])
def test_gain_ranges_the_database_cannot_give_are_answered_with_its_result(web_rig, caplog, mode):
    r = web_rig()
    r.db.fail("calibration", "getData", NOT_JSON, when=asking("DR" if mode is None else "RX"), times=1)
    ret = r.svc.getDR(SN) if mode is None else r.svc.getDR(SN, mode)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR_DB_SERVER, "DB server connection error", None)
    store_errors = [x.getMessage() for x in caplog.records if x.name == "CaliTbl" and x.levelno == logging.ERROR]
    assert store_errors == ["Exception: [RetType] ERROR_DB_SERVER, DB server connection error"]
    ret = r.svc.getDR(SN, RFMode.TX)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, [-10.0, -5.0])


# ---- the gain and phase engine ---------------------------------------------------------------


@pytest.mark.parametrize("layout", ["one", "chain"])
def test_the_engine_hands_the_host_the_line_a_lan_device_gets(rig, web_rig, layout):
    lan = rig(layout)
    web = web_rig(layout)
    for r in (lan, web):
        ret = r.svc.setBeamAngle(SN, STEERED["db"], STEERED["theta"], STEERED["phi"])
        assert ret.RetCode is RetCode.OK, ret.RetMsg
    assert web.sim.lines() == lan.sim.lines()
    assert len(web.sim.lines()) == 1 and web.sim.module_ctrl == lan.sim.module_ctrl
    assert web.host.calls == [(SN, lan.sim.lines()[0] + "\r\n", RspType.RSP_INT)]
    assert any("DATA_CHIP_1" in str(q.body) for q in web.db.requests)


def with_dearer_com_step(tree):
    """Every board's TX step data with a COM step 2 over COM step 1's range
    whose entries hold the same differences plus 5 dB and steps that are no
    integers (a table the database may hold): a candidate of every IC that
    is never chosen."""
    for board, levels in tree.items():
        if board.startswith("BOARD_"):
            tx = levels["TX"]
            tx["COMSTEPDR"]["COM_2"] = list(tx["COMSTEPDR"]["COM_1"])
            com1 = tx["DATA_CHIP_1"]["COM_1"]
            tx["DATA_CHIP_1"]["COM_2"] = {k: [g + 0.5, float(p), d + 5.0, pd] for k, (g, p, d, pd) in com1.items()}
    return tree


@pytest.mark.parametrize("layout", ["one", "chain"])
def test_steps_are_read_from_the_chosen_com_step_only(rig, web_rig, layout):
    lan = rig(layout)
    web = web_rig(layout, edit=with_dearer_com_step)
    for r in (lan, web):
        ret = r.svc.setBeamAngle(SN, STEERED["db"], STEERED["theta"], STEERED["phi"])
        assert ret.RetCode is RetCode.OK, ret.RetMsg
    assert web.sim.lines() == lan.sim.lines()
    assert any("COM_2" in str(q.body) for q in web.db.requests)


@pytest.mark.parametrize("layout", ["one", "chain"])
@pytest.mark.parametrize("db", [-7, -7.0])
def test_the_step_look_up_shows_each_gain_as_it_was_given(web_rig, caplog, layout, db):
    r = web_rig(layout)
    caplog.set_level(logging.DEBUG, logger="CaliTbl")
    ret = r.svc.setBeamAngle(SN, db, STEERED["theta"], STEERED["phi"])
    assert ret.RetCode is RetCode.OK, ret.RetMsg
    keys = [x.getMessage() for x in caplog.records if x.name == "CaliTbl" and "[ComData] key:" in x.getMessage()]
    assert len(keys) == MODELS[layout][1]
    assert all(f" gain/phase: {[db] * 4}/" in m for m in keys), keys


def mentioning(name):
    """Whether a database request, or any request of a batch, names `name`."""
    return lambda body: name in str(body)


@pytest.mark.parametrize("layout", ["one", "chain"])
@pytest.mark.parametrize(
    "fault, when, code, message, logged, store_logged",
    [
        # The store lets these through to the engine.
        (HTTP_ERROR, mentioning("COMSTEPDR"), RetCode.ERROR_DB_SERVER, "DB server connection error",
         "Table exception", None),
        (NO_TABLE, mentioning("COMSTEPDR"), RetCode.ERROR_DB_FEEDBACK, "no such table", "Table exception", None),
        # The store answers these itself; the engine then has no data to convert.
        (HTTP_ERROR, mentioning("OFFSET_CHIP_1"), RetCode.ERROR_BF_BEAM, "Unknown exception at DevCtrl", "exception",
         "Exception: [RetType] ERROR_DB_SERVER, DB server connection error"),
        (NOT_JSON, mentioning("DATA_CHIP_1"), RetCode.ERROR_BF_BEAM, "Unknown exception at DevCtrl", "exception",
         "Exception to fetch ComData"),
    ],
    ids=["ranges down", "ranges refused", "offsets down", "step data unreadable"],
)
def test_a_database_failure_stops_the_engine_before_any_line(web_rig, caplog, layout, fault, when, code, message,
                                                              logged, store_logged):
    r = web_rig(layout)
    ics = MODELS[layout][1]
    caplog.set_level(logging.DEBUG, logger="CaliTbl")
    # A gain the tables have steps for (bring-up presets the range's top).
    ui = r.device._ui_config
    ui["TX"]["GAIN"] = [[[-6.0] * 4] * ics]
    r.device._ui_config = ui
    before = (r.device._ui_config, r.device._dev_config)
    # One board asks request by request, four boards partly in batches.
    for command in ("getData", "getMultiData"):
        r.db.fail("calibration", command, fault, when=when, times=1)
    ret = r.svc._setDeviceControl(SN, TX)
    assert (ret.RetCode, ret.RetMsg) == (code, message)
    errors = dev_records(caplog, logging.ERROR)
    assert [x.getMessage() for x in errors] == ["[SN1] " + logged] and errors[0].exc_info
    store_errors = [x.getMessage() for x in caplog.records if x.name == "CaliTbl" and x.levelno >= logging.ERROR]
    assert store_errors == ([store_logged] if store_logged else [])
    assert r.host.calls == []
    assert (r.device._ui_config, r.device._dev_config) == before
    # Nothing half-read was kept, no query was left to shift a later batch's
    # answers: with the database back the same call sends every IC's steps
    # (-6 dB is gain step 12 of COM step 1, phase 0 is phase step 0).
    ret = r.svc._setDeviceControl(SN, TX)
    assert ret.RetCode is RetCode.OK, ret.RetMsg
    assert [line.split(" ")[0] for line in r.sim.lines()] == ["MODULE_CTRL_"]
    assert r.sim.module_ctrl == {(1, 0): ([0] * 8 + [12] * 4 + [1]) * ics}


# ---- beam table synchronisation --------------------------------------------------------------


def deliver(r, tx=(), rx=()):
    """Makes the web device's beam table store and hands it a table holding
    the beams {id: beam} given, as a host does through a batch read."""
    assert r.svc._loadBeamPatternTable(SN).RetCode is RetCode.OK
    table = {"VERSION": "v2.0.0", "SN": SN, "DEV_TYPE": LUMO, "FREQ": 28, "AAKIT_NAME": "K1",
             "TX": {str(i): b for i, b in dict(tx).items()}, "RX": {str(i): b for i, b in dict(rx).items()}}
    ret = r.device._beam_mgt._getBatchBeamPattern(callback=lambda **kw: RetType(data=table))
    assert ret.RetCode is RetCode.OK, ret.RetMsg
    r.sim.received.clear()
    r.host.calls.clear()


def steered_beam():
    return {"beam_description": "", "beam_type": BeamType.BEAM.value, "beam_config": dict(STEERED)}


def test_a_web_sync_hands_over_the_lan_lines_in_one_batch_per_mode(rig, web_rig):
    lan, web = rig("chain"), web_rig("chain")
    assert lan.svc._loadBeamPatternTable(SN).RetCode is RetCode.OK
    deliver(web)
    per_channel = {"board_2": {"common_db": -10.0, "channel_3": {"sw": 1, "db": 2.0, "deg": 45}}}
    for r in (lan, web):
        assert r.svc.setBeamPattern(SN, RFMode.TX, 5, BeamType.BEAM, dict(STEERED), save=False).RetCode is RetCode.OK
        assert r.svc.setBeamPattern(SN, RFMode.TX, 6, BeamType.CHANNEL, per_channel, save=False).RetCode is RetCode.OK
        r.sim.received.clear()
        ret = r.svc._loadBeamPatternTable(SN, syncToDev=True)
        assert (ret.RetCode, ret.RetMsg) == (RetCode.OK, None)
    assert len(lan.sim.lines()) == 130
    assert web.sim.lines() == lan.sim.lines()
    assert web.sim.slots == lan.sim.slots
    # Each mode's lines go at its last group, which sends its phase line again.
    assert [len(cmd) for _, cmd, _ in web.host.calls] == [65, 65]
    assert web.conn._batch_cmd_list == []


def refused_batch(r):
    deliver(r)
    r.host.replies = [RetType(RetCode.OK, None, 3)]


def failed_hand_over(r):
    deliver(r)
    r.host.replies = [ConnectionError("host gone")]


def step_data_down(r):
    deliver(r, tx={5: steered_beam()})
    r.db.fail("calibration", "getData", HTTP_ERROR, when=lambda body: "_-70_" in str(body["query"]))


@pytest.mark.parametrize(
    "prepare, code, stop, handed, stored",
    [
        (lambda r: deliver(r, tx={5: channel_beam(sw=2)}), RetCode.ERROR_BF_BEAM_FILE, 5, 0, set()),
        (lambda r: deliver(r, rx={61: channel_beam(deg="north")}), RetCode.ERROR_BF_BEAM_FILE, 61, 1, {1}),
        (step_data_down, RetCode.ERROR_BF_BEAM, 5, 0, set()),
        (refused_batch, RetCode.ERROR_BF_BEAM, 63, 1, set()),
        (failed_hand_over, RetCode.ERROR_BF_BEAM, 63, 1, set()),
    ],
    ids=["bad switch in TX", "bad phase in RX", "step data down", "host refuses", "host fails"],
)
def test_a_sync_that_stops_early_leaves_no_line_queued(web_rig, caplog, prepare, code, stop, handed, stored):
    r = web_rig()
    prepare(r)
    ret = r.svc._loadBeamPatternTable(SN, syncToDev=True)
    assert ret.RetCode is code
    assert [x.getMessage() for x in dev_records(caplog, logging.ERROR)][-1] == (
        f"[SN1] Sync beam table failed at beamId:{stop}, discard non-saving file")
    assert len(r.host.calls) == handed
    assert {key[1] for key in r.sim.slots} == stored
    assert r.conn._batch_cmd_list == []
    # The next command reaches the host alone.
    assert r.svc.setRFMode(SN, RFMode.RX).RetCode is RetCode.OK
    assert r.host.calls[handed:] == [(SN, "TDD 2\r\n", RspType.RSP_INT)]


def test_a_sync_that_raises_part_way_leaves_no_line_queued(web_rig):
    r = web_rig()
    deliver(r, tx={i: channel_beam() for i in range(1, 5)})
    # A new calibration load empties the store's range cache; the reload of
    # the beam table's ranges then meets a database that fails once: the
    # beam store keeps no common-gain ranges, so the default of beam 5,
    # which is not in the table, cannot be made after groups 1 and 3 were
    # queued.
    r.device._load_beam_table = False
    assert r.svc.setOperatingFreq(SN, 28).RetCode is RetCode.OK
    r.db.fail("calibration", "getData", HTTP_ERROR, when=asking("COMDR"), times=1)
    r.host.calls.clear()
    ret = r.svc._loadBeamPatternTable(SN, syncToDev=True)
    assert ret.RetCode is RetCode.ERROR and ret.RetMsg.startswith("Exception from calling: ")
    assert r.host.calls == []
    assert r.conn._batch_cmd_list == []
    assert r.svc.setRFMode(SN, RFMode.RX).RetCode is RetCode.OK
    assert r.host.calls == [(SN, "TDD 2\r\n", RspType.RSP_INT)]
