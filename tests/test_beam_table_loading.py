"""Loading a beam table: a missing file made from the default table, a file
of the current layout read and written back, files of the older layouts
converted with the original kept as a backup, failures that leave the file
untouched and the store without a table, and loads handed to a callback."""

import json
import logging
import shutil

import pytest

from beam_tables import COMDR_2, DATA, DR, ELEDR_2, make_store, read_json, records, table_path
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import RetType
from orvanta.vyxdev.VYXTableManager import BeamPatternTableManager

P = "_BeamPatternTableManager__"
NAME = "Beam_Configuration_SN01_28GHz.json"
TWO_BOARDS = dict(layout=(2, 1, 4), ranges=(DR, COMDR_2, ELEDR_2))


def place(files, source, name=NAME):
    (files / "BeamTable").mkdir(exist_ok=True)
    target = table_path(files, name)
    if isinstance(source, str):
        target.write_text(source, encoding="utf-8")
    else:
        shutil.copyfile(source, target)
    return target


def test_missing_file_makes_the_folder_and_the_default_table(kit_dir, caplog):
    caplog.set_level(logging.INFO, logger="BeamTbl")
    store = make_store()
    ret = store._load(28, "K1")
    path = table_path(kit_dir, "Beam_Configuration_SN01_28GHz_K1.json")
    assert (ret.RetCode, ret.RetMsg) == (RetCode.OK, None)
    assert ret.RetData == store._BeamTable == read_json(path)
    assert records(caplog, logging.INFO) == [
        (logging.INFO, "Loading Beam Table by: 28.0GHz, AAKIT_NAME: 'K1'"),
        (logging.INFO, f"Generate Beam Table: {path}")]


def test_current_file_is_read_and_written_back(kit_dir, caplog):
    caplog.set_level(logging.INFO, logger="BeamTbl")
    golden = (DATA / "edited_SN01_27.5GHz.json").read_text(encoding="utf-8")
    # The same table, written by hand with other spacing: the load writes the file's own layout.
    path = place(kit_dir, json.dumps(json.loads(golden)), "Beam_Configuration_SN01_27.5GHz.json")
    store = make_store()
    ret = store._load(27.5, "")
    assert ret.RetCode == RetCode.OK and ret.RetData == json.loads(golden)
    assert path.read_text(encoding="utf-8") == golden
    assert records(caplog, logging.INFO)[1:] == [(logging.INFO, "Beam Table version: v2.0.0"),
                                                 (logging.INFO, f"Loaded Beam Table from: {path}")]
    assert sorted(p.name for p in path.parent.iterdir()) == [path.name]


def test_other_version_text_and_foreign_fields_are_kept(kit_dir, caplog):
    caplog.set_level(logging.INFO, logger="BeamTbl")
    table = {"VERSION": "v1.9.0", "SN": "OTHER", "DEV_TYPE": 99, "FREQ": 39, "AAKIT_NAME": "X", "TX": {}}
    path = place(kit_dir, json.dumps(table))
    ret = make_store()._load(28, "")
    assert ret.RetCode == RetCode.OK and ret.RetData == table
    assert read_json(path) == table
    assert (logging.INFO, "Upgrade Beam Table version to 2.0.0") in records(caplog)


def test_v110_file_is_converted_with_a_backup(kit_dir, caplog):
    caplog.set_level(logging.INFO, logger="BeamTbl")
    original = (DATA / "v110_SN01_28GHz.json").read_bytes()
    path = place(kit_dir, DATA / "v110_SN01_28GHz.json")
    store = make_store(**TWO_BOARDS)
    ret = store._load(28, "")
    assert ret.RetCode == RetCode.OK
    assert path.read_bytes() == (DATA / "v110_SN01_28GHz.expected.json").read_bytes()
    assert (path.parent / (NAME + ".bak")).read_bytes() == original
    msgs = [m for _, m in records(caplog, logging.INFO)]
    assert msgs[1:] == ["Beam Table version: v1.1.0", f"Loaded Beam Table from: {path}",
                        "Upgrade Beam Table version to 2.0.0",
                        f"Kept the beam table file of the older layout as {path}.bak"]
    # Converted once: the next load takes the file as it is and keeps no second backup.
    assert make_store(**TWO_BOARDS)._load(28, "").RetData == ret.RetData
    assert sorted(p.name for p in path.parent.iterdir()) == [NAME, NAME + ".bak"]


def test_a_second_old_file_gets_a_backup_of_its_own(kit_dir):
    path = place(kit_dir, DATA / "v110_SN01_28GHz.json")
    (path.parent / (NAME + ".bak")).write_text("an earlier backup")
    assert make_store(**TWO_BOARDS)._load(28, "").RetCode == RetCode.OK
    assert (path.parent / (NAME + ".bak")).read_text() == "an earlier backup"
    assert (path.parent / (NAME + ".bak2")).read_bytes() == (DATA / "v110_SN01_28GHz.json").read_bytes()


def test_table_before_v110_with_a_kit_keeps_its_angle_beams(kit_dir):
    path = place(kit_dir, DATA / "v100_SN01_28GHz.json", "Beam_Configuration_SN01_28GHz_K1.json")
    assert make_store(**TWO_BOARDS)._load(28, "K1").RetCode == RetCode.OK
    assert path.read_bytes() == (DATA / "v100_SN01_28GHz_K1.expected.json").read_bytes()


def test_table_before_v110_without_a_kit_loses_its_beams_but_not_the_file(kit_dir):
    path = place(kit_dir, DATA / "v100_SN01_28GHz.json")
    ret = make_store(**TWO_BOARDS)._load(28, "")
    assert ret.RetCode == RetCode.OK and (ret.RetData["TX"], ret.RetData["RX"]) == ({}, {})
    assert "version" not in ret.RetData and "TX_beam_list" not in ret.RetData
    assert (path.parent / (NAME + ".bak")).read_bytes() == (DATA / "v100_SN01_28GHz.json").read_bytes()


def old_table(items, beam_id=3):
    return {"version": "v1.1.0", "TX_beam_list": [{"beamId": beam_id, "beam_type": 1, "channel_config": items}],
            "RX_beam_list": []}


def item(ch):
    return {"channel": ch, "sw": 0, "db": 1, "deg": 0}


@pytest.mark.parametrize("content, code, msg", [
    (json.dumps(old_table([item(k) for k in range(1, 5)])), RetCode.ERROR_BF_BEAM_FILE,
     "TX BeamID:3: count of channel_config(4) not match with channel count(8)"),
    # A real beam number is shown as "%d" shows it, whole past 64 bits too.
    (json.dumps(old_table([item(k) for k in range(1, 5)], 6.666666666666667e35)), RetCode.ERROR_BF_BEAM_FILE,
     "TX BeamID:%d: count of channel_config(4) not match with channel count(8)" % 6.666666666666667e35),
    (json.dumps(old_table([item(k) for k in range(1, 5)], -2.5)), RetCode.ERROR_BF_BEAM_FILE,
     "TX BeamID:-2: count of channel_config(4) not match with channel count(8)"),
    (json.dumps(old_table([item(k) for k in (1, 2, 3, 4, 4, 6, 7, 8)])), RetCode.ERROR_BF_BEAM_FILE,
     "Can not find channel seq: 5"),
    (json.dumps(old_table([{**item(k), "db": "loud"} for k in range(1, 9)])), RetCode.ERROR_BF_BEAM,
     "BeamTable loading exception"),
    (json.dumps({"version": "v1.1.0", "TX_beam_list": []}), RetCode.ERROR_BF_BEAM, "BeamTable loading exception"),
    (json.dumps({"SN": "SN01"}), RetCode.ERROR_BF_BEAM, "BeamTable loading exception"),
    (json.dumps({"version": 1.1, "TX_beam_list": [], "RX_beam_list": []}), RetCode.ERROR_BF_BEAM,
     "BeamTable loading exception"),
    ("{not json", RetCode.ERROR_BF_BEAM, "BeamTable loading exception"),
    ("[1, 2]", RetCode.ERROR_BF_BEAM, "BeamTable loading exception"),
    ("\ufeff{}", RetCode.ERROR_BF_BEAM, "BeamTable loading exception"),
    ("[" * 5000, RetCode.ERROR_BF_BEAM, "BeamTable loading exception"),
])
def test_failed_load_leaves_the_file_and_no_table(kit_dir, content, code, msg):
    path = place(kit_dir, content)
    store = make_store(**TWO_BOARDS)
    store._load(28, "")  # an earlier table of the store
    path.write_text(content, encoding="utf-8")
    ret = store._load(28, "")
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (code, msg, None)
    assert path.read_text(encoding="utf-8") == content
    assert store._BeamTable is None
    assert sorted(p.name for p in path.parent.iterdir()) == [NAME]
    assert store.getBeamPattern(0, 1).RetMsg == "BeamTable is not ready"


def test_old_table_needs_the_ranges(kit_dir):
    place(kit_dir, DATA / "v110_SN01_28GHz.json")
    store = BeamPatternTableManager("SN01", 7, 64, (2, 1, 4), None)
    assert store._load(28, "").RetMsg == "BeamTable loading exception"


def test_file_beyond_the_size_bound_is_refused(kit_dir):
    path = place(kit_dir, '{"VERSION": "v2.0.0", "pad": "' + "x" * (16 << 20) + '"}')
    size = path.stat().st_size
    assert make_store()._load(28, "").RetMsg == "BeamTable loading exception"
    assert path.stat().st_size == size


def test_load_through_a_callback(kit_dir):
    calls = []

    def callback(**kw):
        calls.append(kw)
        return RetType(RetCode.ERROR_DB_SERVER, "host down")

    store = make_store()
    ret = store._load(27.5, "K1", callback)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_DB_SERVER, "host down")
    assert calls == [dict(func_name="_load", freq=27.5, aakit="K1", devtype=7, num_beam=64, rf_layout=(4, 1, 4),
                          check_funcs=None)]
    assert list(calls[0]) == ["func_name", "freq", "aakit", "devtype", "num_beam", "rf_layout", "check_funcs"]
    assert getattr(store, P + "path").endswith("Beam_Configuration_SN01_27.5GHz_K1.json")
    assert store._BeamTable is None
    assert list(kit_dir.iterdir()) == []


def test_callback_failure_passes_to_the_caller(kit_dir):
    def callback(**kw):
        raise RuntimeError("host broke")

    with pytest.raises(RuntimeError, match="host broke"):
        make_store()._load(28, "", callback)


def test_web_mode_without_callback_cannot_load(kit_dir):
    store = make_store(web=True)
    ret = store._load(28, "")
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM, "BeamTable loading exception")
    assert list(kit_dir.iterdir()) == []


def test_loads_of_two_kits_keep_both_files(kit_dir):
    store = make_store()
    store._load(27.5, "K1")
    store._load(27.5, "")
    assert sorted(p.name for p in (kit_dir / "BeamTable").iterdir()) == [
        "Beam_Configuration_SN01_27.5GHz.json", "Beam_Configuration_SN01_27.5GHz_K1.json"]
    assert getattr(store, P + "freq") == 27.5 and getattr(store, P + "aakit") == ""
