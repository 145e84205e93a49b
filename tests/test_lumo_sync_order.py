"""A whole beam-table sync works every group's lines out before it sends the
first (the records set aside meanwhile): its log records and its lines must come
out exactly as one group after another makes them, a refused line answered
where it is sent.

The reference is the same table synced one group at a time
(_syncBeamPatternTable, which plans that one group and sends it), on the
same device with the same fault, up to the group that fails; the whole sync
adds its one record for the failure. Rigs: the LAN simulator through a
service and a recording connection, each at INFO and at DEBUG (the engine's
debug lines, and the connection's own records between the groups' records).
"""

import logging
import os
import threading
from types import SimpleNamespace

import pytest

import lumo_beam_tables as tables
import orvanta.vyxdev.device as dev
from orvanta.VYXPublic import RetCode, RFMode
from orvanta.VYXUtils import RetType
from sim.recording_conn import RecordingConn

STORE_TDBS, STORE_FBS = "BEAM_PATTERN_STORE_TDBS_ ", "BEAM_PATTERN_STORE_FBS_ "
WIRE_MODE = {RFMode.TX: 1, RFMode.RX: 2}
GROUPS = [(mode, beam) for mode in (RFMode.TX, RFMode.RX) for beam in range(1, 65, 2)]


def steer_some(store):
    """Beams 1-12 of TX steered each its own way, so that the groups differ."""
    table = store._getBatchBeamPattern().RetData
    for beam in range(1, 13):
        table["TX"][str(beam)] = {"beam_description": "", "beam_type": 0,
                                  "beam_config": {"db": -6.0, "theta": (beam * 7) % 41 - 20, "phi": beam * 37 % 360}}
    # SAVE | REPLACE_ALL, no VALIDATE
    assert store._setBatchBeamPattern(table, 12, None).RetCode is RetCode.OK


def spoil_beam(store, mode, beam):
    """`beam` of `mode` given a switch value no line can carry (unchecked, as a batch without validation)."""
    table = store._getBatchBeamPattern().RetData
    channel = {"sw": 2, "db": 2.0, "deg": 0}
    table[mode.name][str(beam)] = {"beam_description": "", "beam_type": 1, "channel_config": {
        "board_1": {"common_db": -8.0, **{f"channel_{k}": dict(channel) for k in range(1, 5)}}}}
    assert store._setBatchBeamPattern(table, 12, None).RetCode is RetCode.OK


def line_key(line):
    """(prefix, wire mode, chain, slot) of a beam-store line."""
    prefix, args = line.split(" ", 1)
    mode, chain, slot = (int(a) for a in args.split(",")[:3])
    return prefix + " ", mode, chain, slot


@pytest.fixture
def lan(workdir, lumo_rig):
    """A model of the steering tables on the LAN simulator, through a
    service, kit K1 selected and RF mode TX, its beam table loaded."""

    def make(model):
        files = workdir / "files"
        files.mkdir(exist_ok=True)
        boards = 1 if model == "PreloadLumo" else 4
        (files / "AAKIT_K1.csv").write_text(tables.kit(boards))
        r = lumo_rig("ChainLumo" if model == "two chains" else model, cali=tables.calibration(boards))
        for step in (lambda: r.svc.selectAAKit(r.sn, "K1"), lambda: r.svc.setRFMode(r.sn, RFMode.TX),
                     lambda: r.svc._loadBeamPatternTable(r.sn)):
            assert step().RetCode is RetCode.OK
        if model == "two chains":
            # The four boards on two chains of two, with the trees to match.
            d = r.device
            d._chain_ic_map, d._ic_order = [2, 2], [1, 0]
            for name in ("_ui_config", "_dev_config"):
                trees = getattr(d, name)
                for tree in trees.values():
                    for field, chains in tree.items():
                        ics = chains[0]
                        tree[field] = [ics[:2], ics[2:]]
                setattr(d, name, trees)
        r.store = r.device._beam_mgt
        r.logger = f"Dev.{r.sn}"
        r.sync = lambda: r.svc._loadBeamPatternTable(r.sn, syncToDev=True)
        r.group = lambda mode, beam: r.svc._syncBeamPatternTable(r.sn, mode, beam, 2)
        r.lines = lambda: r.sim.lines()
        seen = []  # the refused key's lines since the record was cleared

        def clear():
            r.sim.received.clear()
            seen.clear()

        r.clear = clear

        def refuse(key, nth=1):
            for prefix in (STORE_TDBS, STORE_FBS):
                record = r.sim.table[prefix]

                def handle(line, record=record, prefix=prefix):
                    if (prefix, *(int(a) for a in line.args[:3])) == key:
                        seen.append(key)
                        if len(seen) == nth:
                            return b"\x03"
                    return record(line)

                r.sim.add_handlers({prefix: handle})

        r.refuse = refuse
        return r

    return make


@pytest.fixture
def recording(workdir):
    """A Sarn 28A of the steering tables on a recording connection, made
    directly (no service); a refused line is its reply scripted as status 3."""
    from orvanta.VYXUtils import _Utils
    from orvanta.vyxdev.DevSarn import Sarn28A

    def make(model):
        files = workdir / "files"
        files.mkdir(exist_ok=True)
        _Utils._initRoot(str(workdir), str(files), str(workdir / "logs"))
        t = dev.VYXDevType.DEV_SARN_28A.value
        (files / "REC_28GHz.csv").write_text(tables.calibration(4, sn="REC"))
        (files / "AAKIT_K1.csv").write_text(tables.kit(4, dev_type=t))
        conn = RecordingConn([RetType(data="v1.2.10")])
        d = Sarn28A("REC", "127.0.0.1", t, conn)
        for step in (d._instanceInit, lambda: d._loadCalibrationTable(True), lambda: d._loadAAKitTable(True),
                     lambda: d.selectAAKit("K1"), d._loadBeamPatternTable):
            assert step().RetCode is RetCode.OK
        refused = []

        def clear():
            conn.sent.clear()
            conn.replies = [RetType(data=0) for _ in keys]
            for key, nth in refused:
                conn.replies[[n for n, k in enumerate(keys) if k == key][nth - 1]] = RetType(data=3)

        r = SimpleNamespace(store=d._beam_mgt, logger="Dev.REC", sync=lambda: d._loadBeamPatternTable(syncToDev=True),
                            group=lambda mode, beam: d._syncBeamPatternTable(mode, beam, 2), lines=lambda: conn.lines,
                            clear=clear, refuse=lambda key, nth=1: refused.append((key, nth)), device=d)
        # Every line a sync sends, in order, to script the replies by.
        conn.sent.clear()
        assert r.sync().RetCode is RetCode.OK
        keys = [line_key(line) for line in conn.lines]
        return r

    return make


RIGS = {"simulator": "lan", "recording": "recording"}


def records_of(caplog, logger):
    return [(r.name, r.levelno, r.getMessage()) for r in caplog.records if r.name in (logger, "Comm")]


def serial(r, caplog):
    """Records and lines of the groups synced one at a time up to the first
    that fails; that group's beam id (None when none fails)."""
    r.clear()
    caplog.clear()
    for mode, beam in GROUPS:
        if r.group(mode, beam).RetCode is not RetCode.OK:
            return records_of(caplog, r.logger), r.lines(), beam
    return records_of(caplog, r.logger), r.lines(), None


def whole(r, caplog):
    r.clear()
    caplog.clear()
    ret = r.sync()
    return ret, records_of(caplog, r.logger), r.lines()


CASES = {
    # (model, fault): the first line of a group refused; the last line of a
    # group; the last TX group's unflagged line again; the second chain's
    # line of a group (the first chain's lines already sent); a beam a later
    # group cannot convert; none.
    "first line refused": ("ChainLumo", ("refuse", (STORE_TDBS, 1, 0, 2))),
    "last line refused": ("ChainLumo", ("refuse", (STORE_FBS, 1, 0, 2))),
    "mode's last line refused": ("PreloadLumo", ("refuse", (STORE_FBS, 1, 0, 31), 2)),
    "second chain refused": ("two chains", ("refuse", (STORE_TDBS, 1, 1, 3))),
    "beam fails to convert": ("ChainLumo", ("spoil", (RFMode.TX, 9))),
    "every group taken": ("ChainLumo", None),
}


@pytest.mark.parametrize("level", [logging.INFO, logging.DEBUG], ids=["info", "debug"])
@pytest.mark.parametrize(
    # The recording rig is a Sarn 28A: one chain of four boards.
    "rig_name, case", [(rig, case) for rig in RIGS for case in CASES if rig == "simulator" or CASES[case][0] == "ChainLumo"])
def test_a_sync_logs_and_sends_as_groups_one_after_another(request, caplog, rig_name, case, level):
    model, fault = CASES[case]
    r = request.getfixturevalue(RIGS[rig_name])(model)
    steer_some(r.store)
    if fault and fault[0] == "refuse":
        r.refuse(*fault[1:])
    elif fault:
        spoil_beam(r.store, *fault[1])
    for name in (r.logger, "Comm"):
        caplog.set_level(level, logger=name)

    ret, records, lines = whole(r, caplog)
    expected, expected_lines, failed_at = serial(r, caplog)

    assert lines == expected_lines
    if fault is None:
        assert failed_at is None and ret.RetCode is RetCode.OK
        # The save after the last group may log on: the groups' records come first.
        start = records.index(expected[0])
        assert records[start:start + len(expected)] == expected
        return
    assert failed_at is not None and ret.RetCode is not RetCode.OK
    # Whatever the sync logged before its first group (the table's ranges) is
    # not the groups': the records from there on are the serial ones and the
    # sync's own failure record.
    start = records.index(expected[0])
    sn = r.logger.split(".", 1)[1]
    assert records[start:] == expected + [
        (r.logger, logging.ERROR, f"[{sn}] Sync beam table failed at beamId:{failed_at}, discard non-saving file")]
    assert ret.RetCode is (RetCode.ERROR_BF_BEAM if fault[0] == "refuse" else RetCode.ERROR_BF_BEAM_FILE)


def test_a_sync_keeps_the_device_to_itself_and_starts_no_thread(lan):
    r = lan("ChainLumo")
    steer_some(r.store)
    r.clear()
    threads = lambda: len(os.listdir("/proc/self/task"))  # noqa: E731
    during, other = [], []
    record = r.sim.table[STORE_FBS]

    def handle(line):
        if not other:
            during.append(threads())
        if (int(line.args[0]), int(line.args[2])) == (WIRE_MODE[RFMode.TX], 4) and not other:
            # Another caller of the device, while the sync is amid its groups.
            other.append(threading.Thread(target=lambda: other.append(r.svc.getFastParallelMode(r.sn))))
            other[0].start()
        return record(line)

    r.sim.add_handlers({STORE_FBS: handle})
    before = threads()
    sync = threading.Thread(target=lambda: other.append(r.sync()))
    sync.start()
    sync.join(30)
    other[0].join(30)
    # The sync's own thread is the one more; the other caller waited for the
    # whole sync before its lines went out.
    assert during and set(during) == {before + 1}
    assert [ret.RetCode for ret in other[1:]] == [RetCode.OK] * 2
    store = [line.startswith("BEAM_PATTERN_STORE_") for line in r.lines()]
    assert store[:130] == [True] * 130 and store[130:] and not any(store[130:])
