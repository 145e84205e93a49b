"""The calibration store's JSON: the table read written beside its file, left
alone by a failed read, and the raw JSON load."""

import json
import os
import shutil

import pytest

from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import _Utils
from orvanta.vyxdev.VYXTableManager import CalibrationTableManager
from sim.calibration_files import DATA, GOOD, LAYOUT, files, good, write  # noqa: F401 (fixtures)


def test_export_writes_the_table_read_beside_the_file(tmp_path):
    files = tmp_path / "csvdata"
    files.mkdir()
    _Utils._initRoot(str(tmp_path), str(files), str(tmp_path / "logs"))
    write(files, "S1_28GHz.csv", GOOD.replace("REALVER,2.3.1", "REALVER,µ→"))
    store = CalibrationTableManager("S1", 28, LAYOUT)
    assert store.parse(28, exportToJson=True).RetCode is RetCode.OK
    out = files / "S1_28GHz.json"
    assert not (tmp_path / "jsondata").exists()
    written = out.read_bytes().decode("utf-8")
    expected = json.loads(written)
    assert written == json.dumps(expected, indent=4, ensure_ascii=False)
    assert expected["REALVER"] == "µ→"
    assert expected == store._CaliTable


@pytest.mark.parametrize("text, msg", [
    (good(END="").replace("DATA,RX", "DATAX"), "cali file is broken"),
    (good(SN="SN,S2"), "cali file is broken"),
    (good(FCENTER="FCENTER,abc"), "parse exception"),
], ids=["no end", "refused header", "exception"])
def test_a_failed_parse_leaves_the_json_table_alone(files, text, msg):
    # The JSON table beside the file is the one parseRawJson loads: a partial
    # read must not replace it.
    shutil.copy(DATA / "S1_28GHz.json", files)
    kept = (files / "S1_28GHz.json").read_bytes()
    write(files, "S1_28GHz.csv", text)
    r = CalibrationTableManager("S1", 28, LAYOUT).parse(28, exportToJson=True)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_CALI_PARSE, msg)
    assert (files / "S1_28GHz.json").read_bytes() == kept
    os.remove(files / "S1_28GHz.json")
    CalibrationTableManager("S1", 28, LAYOUT).parse(28, exportToJson=True)
    assert sorted(os.listdir(files)) == ["S1_28GHz.csv"]


def test_raw_json_load(files, capfd):
    write(files, "S1_28GHz.csv", GOOD)
    store = CalibrationTableManager("S1", 28, LAYOUT)
    r = store.parseRawJson()
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_CALI_PARSE, "cali file error")
    assert store._freq_list == []
    shutil.copy(DATA / "S1_28GHz.json", files)
    write(files, "S1_27.5GHz.json", "{}")
    capfd.readouterr()
    assert store.parseRawJson().RetCode is RetCode.OK
    assert store._freq_list == [27.5, 28.0]
    assert store._CaliTable == json.loads((DATA / "S1_28GHz.json").read_text())
    assert "'VER': '2.1.0'" in capfd.readouterr().out
    write(files, "S1_28GHz.json", "{broken")
    with pytest.raises(ValueError):
        store.parseRawJson()
    assert store.queryCaliTableVer().RetData == "2.1.0"
