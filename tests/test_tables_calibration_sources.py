"""Where the calibration store's table comes from: the files of a device's
serial number in the files directory, matched by name, and the built-in
dual-polarisation table."""

import logging

import pytest

from orvanta.VYXPublic import CellRFMode, RetCode, RFMode
from orvanta.VYXUtils import _Utils
from orvanta.vyxdev.VYXTableManager import CalibrationTableManager, vorn_cali
from sim.calibration_files import GOOD, LAYOUT, cali_log, files, messages, write  # noqa: F401 (fixtures)


# ---- where tables are found ----------------------------------------------------------


@pytest.mark.parametrize(
    "names, found, freqs",
    [
        (["S1_28GHz.csv", "S1_27.5GHz.csv"], "S1_28GHz.csv", [27.5, 28.0]),
        ([], False, []),
        (["S1_27.5GHz.csv", "S1_29GHz.csv"], False, [27.5, 29.0]),
        # 28 and 28.0 both name 28 GHz; the last by name is taken
        (["S1_28.0GHz.csv", "S1_28GHz.csv"], "S1_28GHz.csv", [28.0, 28.0]),
        # another device whose serial number begins with this one
        (["S12_28GHz.csv", "S1X_28GHz.csv"], False, []),
        # names without a number where the frequency goes, and other extensions
        (["S1_abcGHz.csv", "S1_x_28GHz.csv", "S1_GHz.csv", "S1_28GHz.json", "S1_28GHz.csv.bak"], False, []),
    ],
)
def test_table_files_are_matched_by_name(files, names, found, freqs):
    for n in names:
        write(files, n, "END\n")
    store = CalibrationTableManager("S1", 28, LAYOUT)
    assert store._freq_list == freqs
    assert store.getFrequencyList().RetCode is RetCode.OK
    assert store.getFrequencyList().RetData == freqs
    assert store.checkCaliTableLocation().RetData is bool(freqs)
    got = store._searchCaliFile()
    assert got == (str(files / found) if found else False)
    assert store.defaultDir == str(files)


@pytest.mark.parametrize("sn", ["../S1", "S*", "S?", "S[1]", "a/b", "S1/..", ""])
def test_serials_that_could_leave_or_match_are_refused(files, cali_log, sn):
    # Files a pattern made from these serials would reach.
    write(files, "S1_28GHz.csv", GOOD)
    write(files, "S*_28GHz.csv", GOOD)
    store = CalibrationTableManager(sn, 28, LAYOUT)
    assert store._freq_list == []
    assert store.checkCaliTableLocation().RetData is False
    r = store.parse(28)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_CALI_PATH, "Can not find file for Cali table")
    assert any("cannot name a calibration file" in m for m in messages(cali_log, logging.ERROR))


def test_frequency_list_refreshes_only_when_forced(files):
    write(files, "S1_28GHz.csv", GOOD)
    store = CalibrationTableManager("S1", 28, LAYOUT)
    write(files, "S1_29GHz.csv", GOOD)
    assert store.getFrequencyList().RetData == [28.0]
    assert store.getFrequencyList(force_refresh=True).RetData == [28.0, 29.0]


def test_store_keeps_the_files_directory_it_was_built_with(files, tmp_path):
    write(files, "S1_28GHz.csv", GOOD)
    store = CalibrationTableManager("S1", 28, LAYOUT)
    other = tmp_path / "other"
    other.mkdir()
    _Utils._initRoot(str(tmp_path), str(other), str(tmp_path / "logs"))
    assert store.parse(28).RetCode is RetCode.OK
    assert store.defaultDir == str(files)


def test_layout_must_be_three_values(files):
    with pytest.raises(ValueError, match="not enough values to unpack"):
        CalibrationTableManager("S1", 28, lambda: (1, 1))
    with pytest.raises(ValueError, match="too many values to unpack"):
        CalibrationTableManager("S1", 28, lambda: (1, 1, 4, 1))
    store = CalibrationTableManager("S1", 28, lambda: [2, 3, 4], fetchCsvFromFile=False)
    assert (store._num_board, store._num_ic_per_board, store._num_channel_per_ic) == (2, 3, 4)


def test_version_before_any_table(files):
    r = CalibrationTableManager("S1", 28, LAYOUT).queryCaliTableVer()
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_CALI_INCOMPLTE, "Can not found any calibration table")


# ---- the built-in table ---------------------------------------------------------------------------

FREQS = [26.5, 27.0, 27.5, 28.0, 28.5, 29.0, 29.5]


@pytest.mark.parametrize("web", [False, True])
def test_built_in_table(files, cali_log, web):
    write(files, "X_28GHz.csv", GOOD)
    store = CalibrationTableManager("X", 30, LAYOUT, support_polar=True, is_web_mode=web)
    other = CalibrationTableManager("Y", 26.5, LAYOUT, support_polar=True)
    assert store.getFrequencyList().RetData == FREQS
    assert store.getFrequencyList(force_refresh=True).RetData == FREQS
    assert store.queryCaliTableVer().RetData == "3.0.0"
    assert store._CaliTable == other._CaliTable == vorn_cali
    assert (vorn_cali["SN"], vorn_cali["FCENTER"]) == ("K6803W114-28", 28)
    assert store.getDR().RetData == {"TX": {"HORIZON": [-9.5, 5.0], "VERTICAL": [-8.0, 7.0]},
                                     "RX": {"HORIZON": [-5.0, 10.0], "VERTICAL": [-6.0, 9.0]}}
    for mode in (CellRFMode.RX, 1, RFMode.RX):
        assert store.getDR(mode).RetData == {"HORIZON": [-5.0, 10.0], "VERTICAL": [-6.0, 9.0]}
    r = store.getDR(CellRFMode.STANDBY)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, "DR not support for STANDBY mode", None)
    assert "DR not support for STANDBY mode" in messages(cali_log, logging.WARNING)
    assert store.getCOMDR().RetData == [[{"HORIZON": [-9.5, -2.0], "VERTICAL": [-8.0, -0.5]}],
                                        [{"HORIZON": [-5.0, 2.5], "VERTICAL": [-6.0, 1.5]}]]
    assert store.getELEDR().RetData == [[{"HORIZON": 7.0, "VERTICAL": 7.5}], [{"HORIZON": 4.0, "VERTICAL": 5.5}]]
    built = [m for m in messages(cali_log, logging.INFO) if m.startswith("All DR: ")]
    assert len(built) == 1 and "COMSTEPDR" not in built[0]
    assert vorn_cali["BOARD_1"]["TC"] == {"TEMPADC": 37, "HORIZON": [8, 3, 2, 11], "VERTICAL": [8, 3, 2, 11]}
