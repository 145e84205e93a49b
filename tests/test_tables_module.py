"""The table-store module: its enumerations, the names it takes from the
foundation modules, and what importing it does (nothing beyond binding)."""

import enum
import inspect
import os
import subprocess
import sys
import textwrap

import pytest

import orvanta.VYXPublic as pub
import orvanta.VYXUtils as utils
import orvanta.vyxdev.VYXTableManager as T


def test_importing_creates_no_file_and_logs_nothing(tmp_path):
    probe = textwrap.dedent(
        """
        import logging, os
        records = []
        class Keep(logging.Handler):
            def emit(self, record):
                records.append(record.getMessage())
        logging.getLogger().addHandler(Keep())
        logging.getLogger().setLevel(logging.DEBUG)
        before = set(logging.Logger.manager.loggerDict)
        import orvanta.vyxdev.VYXTableManager
        print(records, sorted(os.listdir(".")))
        """
    )
    out = subprocess.run([sys.executable, "-c", probe], cwd=tmp_path, capture_output=True, text=True,
                         env=dict(os.environ), check=True)
    assert out.stdout.strip() == "[] []"
    assert out.stderr == ""


def test_foreign_names_are_the_foundation_objects():
    assert T.RetType is utils.RetType and T._Utils is utils._Utils
    assert T.POL is pub.POLARIZATION
    for name in ("RFMode", "BeamType", "RetCode", "CellRFMode"):
        assert getattr(T, name) is getattr(pub, name)


def test_kinds():
    for plain in (T.AAKitField, T.BTField, T.BTBeamField):
        assert issubclass(plain, enum.Enum) and not issubclass(plain, (int, enum.Flag))
    for flags in (T.BTModeFilter, T.BTSetOption):
        # Sets of bits that are no integers: integers convert only by value.
        assert issubclass(flags, enum.Flag) and not issubclass(flags, int)


@pytest.mark.parametrize(
    "name, members",
    [
        ("AAKitField", "AAKIT_NAME DEV_TYPE TYPE SPACING STEERING_H STEERING_V OFFSET_TX OFFSET_RX"),
        ("BTField", "_version VERSION SN DEV_TYPE FREQ AAKIT_NAME TX RX"),
        ("BTBeamField", "beam_description beam_type beam_config db theta phi channel_config board_ common_db "
                        "channel_ sw deg"),
    ],
)
def test_field_names_in_declaration_order(name, members):
    e = getattr(T, name)
    names = members.split()
    assert [m.name for m in e] == names
    numbered = [m for m in e if m.name != "_version"]
    assert [m.value for m in numbered] == list(range(len(numbered)))


def test_beam_table_version_leads_the_fields():
    assert T.BTField._version.value == "2.0.0"
    assert T.BTField.VERSION.value == 0
    assert T.BTField(0) is T.BTField.VERSION
    assert T.BTField("2.0.0") is T.BTField._version


def test_set_option_alias_and_presets():
    S = T.BTSetOption
    assert S.UI_IMPORT is S.VALIDATE and S.UI_IMPORT.name == "VALIDATE" and S.UI_IMPORT.value == 1
    assert [S[n].value for n in ("VALIDATE", "GET", "SAVE", "REPLACE_ALL")] == [1, 2, 4, 8]
    assert S(3) is S.UI_EXPORT and S(5) is S.UI_SAVE_UPSERT and S(13) is S.UI_SAVE_REPLACE
    assert S.UI_SAVE_UPSERT.name == "UI_SAVE_UPSERT"


@pytest.mark.parametrize(
    "value, holds, lacks",
    [
        (3, {"VALIDATE", "GET"}, {"SAVE", "REPLACE_ALL"}),
        (5, {"VALIDATE", "SAVE"}, {"GET", "REPLACE_ALL"}),
        (13, {"VALIDATE", "SAVE", "REPLACE_ALL"}, {"GET"}),
        (0, set(), {"VALIDATE", "GET", "SAVE", "REPLACE_ALL"}),
        (15, {"VALIDATE", "GET", "SAVE", "REPLACE_ALL"}, set()),
    ],
)
def test_set_option_containment(value, holds, lacks):
    S = T.BTSetOption
    option = S(value)
    assert {n for n in holds if S[n] in option} == holds
    assert not {n for n in lacks if S[n] in option}
    assert S.VALIDATE | S.SAVE | S.REPLACE_ALL is S.UI_SAVE_REPLACE


@pytest.mark.parametrize(
    "value, holds",
    [(3, {"TX", "RX"}), (2, {"RX"}), (1, {"TX"}), (0, set())],
)
def test_mode_filter_from_integers(value, holds):
    F = T.BTModeFilter
    f = F(value)
    assert {n for n in ("TX", "RX") if F[n] in f} == holds
    assert bool(f) == bool(holds)
    assert F(3) is F.ALL and F.TX | F.RX is F.ALL


@pytest.mark.parametrize("flags, bad", [("BTModeFilter", 4), ("BTModeFilter", 7), ("BTSetOption", 16),
                                        ("BTSetOption", -1)])
def test_integers_beyond_the_bits_do_not_convert(flags, bad):
    with pytest.raises(ValueError):
        getattr(T, flags)(bad)


@pytest.mark.parametrize("member", [T.BTModeFilter.ALL, T.BTSetOption.UI_SAVE_REPLACE, T.BTSetOption.VALIDATE,
                                    T.AAKitField.OFFSET_RX, T.BTField.RX, T.BTBeamField.deg])
def test_members_survive_a_trip_through_the_core(member):
    assert T.RetType(data=[member]).RetData[0] is member


def test_version_member_survives_as_itself():
    assert T.RetType(data=T.BTField._version).RetData is T.BTField._version


def test_developer_stubs():
    assert T.fake_rf_layout() == (4, 1, 4)
    r = T.fake_check(0, 1, "b", [2])
    assert r.RetCode is pub.RetCode.OK and r.RetMsg is None and r.RetData == (1, "b", [2])
    r = T.fake_ic_check(0, 1, {"c": 3})
    assert r.RetCode is pub.RetCode.OK and r.RetData == {"c": 3}


@pytest.mark.parametrize(
    "op, text",
    [
        (T.UDDeltaFreqTableManager, "(sn: str) -> None"),
        (T.UDDeltaFreqTableManager.parse, "(self) -> orvanta.VYXUtils.RetType"),
        (T.UDDeltaFreqTableManager.getUDDeltaFreq, "(self) -> orvanta.VYXUtils.RetType"),
        (T.fake_rf_layout, "() -> tuple"),
        (T.fake_check, "(a, b, c, d) -> orvanta.VYXUtils.RetType"),
        (T.fake_ic_check, "(a, b, c) -> orvanta.VYXUtils.RetType"),
    ],
)
def test_signatures(op, text):
    assert str(inspect.signature(op)) == text


def test_operations_keep_their_names():
    op = T.UDDeltaFreqTableManager.parse
    assert (op.__name__, op.__qualname__, op.__module__) == ("parse", "UDDeltaFreqTableManager.parse",
                                                             "orvanta.vyxdev.VYXTableManager")
    assert str(inspect.signature(T.UDDeltaFreqTableManager("SN").getUDDeltaFreq)) == "() -> orvanta.VYXUtils.RetType"


def test_option_sets_are_no_numbers_in_json():
    # As the host's json.dumps answers for a Flag member; IntFlag members are numbers.
    with pytest.raises(TypeError, match="Object of type BTModeFilter is not JSON serializable"):
        T.RetType(data=T.BTModeFilter.ALL).toJson()
    assert T.RetType(data=pub.DevInterface.LAN).toJson() == '{"RetCode": 0, "RetData": 1}'
