"""The fast-beam records of beam_shapes: field checks with their messages,
the three ways a record comes to be, all-or-nothing updates, the maps both
ways, equality and the abstract base."""

import math
import pickle

import pytest

import orvanta.vyxdev.constants as c
from orvanta.VYXPublic import AzElAngle, ThetaPhiAngle
from orvanta.vyxdev.modules.beam_shapes import BasePattern, BeamMode, OstraFBSPattern, OstraTDBSPattern

FMIN, FMAX = c.OSTRA_RF_FREQ_MIN_KHZ, c.OSTRA_RF_FREQ_MAX_KHZ
TMAX, PMAX, AZ, EL = c.OSTRA_THETA_MAX_DEG, c.PHI_MAX_DEG, c.OSTRA_AZ_MAX_DEG, c.OSTRA_EL_MAX_DEG
CLO, CHI = c.OSTRA_COM_GAIN_MIN_MAX_DB
ELO, EHI = c.OSTRA_ELE_GAIN_MIN_MAX_DB


def fbs(**over):
    fields = dict(config_id=1, mode=BeamMode.THETA_PHI, freq=27000000.0, theta_phi_deg=ThetaPhiAngle(10, 20))
    fields.update(over)
    return OstraFBSPattern(**fields)


def fields_of(r):
    names = ("config_id", "mode", "freq", "theta_phi_deg", "az_el_deg") if isinstance(r, OstraFBSPattern) else (
        "config_id", "com_gain_db", "enable", "ele_gain_db")
    return tuple(getattr(r, n) for n in names)


def test_beam_mode_members_are_the_angle_field_names():
    assert [(m.name, m.value) for m in BeamMode] == [("THETA_PHI", "theta_phi_deg"), ("AZ_EL", "az_el_deg")]
    assert BeamMode.__doc__ == "FBS mode"


# ---- the phase beam's field check ------------------------------------------------------

@pytest.mark.parametrize(
    "field, value, message",
    [
        ("freq", FMIN, None),
        ("freq", FMAX, None),
        ("freq", FMIN - 0.001, f"Frequency must be {FMIN}-{FMAX} kHz, got {FMIN - 0.001!r}"),
        ("freq", FMAX + 0.001, f"Frequency must be {FMIN}-{FMAX} kHz, got {FMAX + 0.001!r}"),
        ("freq", math.nan, f"Frequency must be {FMIN}-{FMAX} kHz, got nan"),
        ("theta_phi_deg", ThetaPhiAngle(0, PMAX), None),
        ("theta_phi_deg", ThetaPhiAngle(TMAX, 0), None),
        ("theta_phi_deg", ThetaPhiAngle(-1, 0), f"Theta must be 0 to {TMAX}, got -1"),
        # Theta is reported before phi.
        ("theta_phi_deg", ThetaPhiAngle(TMAX + 1, PMAX + 1), f"Theta must be 0 to {TMAX}, got {TMAX + 1}"),
        ("theta_phi_deg", ThetaPhiAngle(0, PMAX + 0.5), f"Phi must be 0 to {PMAX}, got {PMAX + 0.5}"),
        ("theta_phi_deg", None, None),
        ("az_el_deg", AzElAngle(-AZ, EL), None),
        ("az_el_deg", AzElAngle(-AZ - 1, 0), f"Azimuth must be -{AZ} to {AZ}, got {-AZ - 1}"),
        ("az_el_deg", AzElAngle(0, -EL - 0.5), f"Elevation must be -{EL} to {EL}, got {-EL - 0.5}"),
    ],
)
def test_fbs_field_check(field, value, message):
    r = fbs()
    before = getattr(r, field)
    if message is None:
        setattr(r, field, value)
        assert getattr(r, field) == value
        # Construction checks the same way.
        assert getattr(fbs(**{field: value}), field) == value
        return
    with pytest.raises(ValueError) as e:
        setattr(r, field, value)
    assert str(e.value) == message
    assert getattr(r, field) == before
    with pytest.raises(ValueError, match="^" + message.split(",")[0]):
        fbs(**{field: value})


@pytest.mark.parametrize(
    "field, value, error",
    [
        ("freq", None, TypeError),
        ("freq", "27000000", TypeError),
        ("theta_phi_deg", 5, TypeError),
        ("theta_phi_deg", (1, 2, 3), ValueError),
        ("az_el_deg", (1,), ValueError),
        ("az_el_deg", ("a", 1), TypeError),
    ],
)
def test_fbs_values_that_cannot_be_compared(field, value, error):
    r = fbs()
    with pytest.raises(error):
        setattr(r, field, value)


def test_fbs_values_are_kept_in_the_kind_given():
    r = OstraFBSPattern("seven", "not a mode", 27000000, [10, 20])
    assert r.config_id == "seven" and r.mode == "not a mode"
    assert type(r.freq) is int and r.theta_phi_deg == [10, 20]
    # A mode that is no member writes neither angle pair.
    assert r.serialize() == {"config_id": "seven", "freq": 27000000}
    r.mode = "theta_phi_deg"
    assert list(r.serialize()) == ["config_id", "freq"]


def test_fbs_create():
    r = OstraFBSPattern.create(7)
    assert fields_of(r) == (7, BeamMode.THETA_PHI, 28000000.0, ThetaPhiAngle(0, 0), None)
    assert type(r.theta_phi_deg) is ThetaPhiAngle and type(r.freq) is float
    assert list(r.serialize().items()) == [("config_id", 7), ("freq", 28000000.0), ("theta", 0), ("phi", 0)]
    assert OstraFBSPattern.create(7.9).config_id == 7
    with pytest.raises(TypeError):
        OstraFBSPattern.create("7")


# ---- the phase beam's update ----------------------------------------------------------

def test_fbs_update_keeps_mode_without_angle_and_serialize_then_refuses():
    r = fbs()
    assert r.update_element(26500000) is None
    assert fields_of(r) == (1, BeamMode.THETA_PHI, 26500000.0, None, None) and type(r.freq) is float
    with pytest.raises(TypeError):
        r.serialize()


@pytest.mark.parametrize(
    "kwargs, mode, theta_phi, az_el",
    [
        ({"theta_phi_deg": ThetaPhiAngle(5, 6), "az_el_deg": AzElAngle(1, 2)}, BeamMode.THETA_PHI, ThetaPhiAngle(5, 6), None),
        ({"az_el_deg": AzElAngle(-1, 2)}, BeamMode.AZ_EL, None, AzElAngle(-1, 2)),
    ],
)
def test_fbs_update_sets_the_mode_of_the_angle_given(kwargs, mode, theta_phi, az_el):
    r = fbs()
    r.update_element(freq=26000000, **kwargs)
    assert fields_of(r)[1:] == (mode, 26000000.0, theta_phi, az_el)


# Records holding both angle pairs, or a mode that is no member, before the
# update: the angle field not given ends cleared whatever it held, and a mode
# is set only with an angle.
@pytest.mark.parametrize(
    "start",
    [
        dict(mode=BeamMode.AZ_EL, theta_phi_deg=ThetaPhiAngle(1, 2), az_el_deg=AzElAngle(3, 4)),
        dict(mode="az_el_deg", theta_phi_deg=ThetaPhiAngle(1, 2), az_el_deg=AzElAngle(3, 4)),
        dict(mode="theta_phi_deg", theta_phi_deg=None, az_el_deg=None),
    ],
)
@pytest.mark.parametrize(
    "kwargs, theta_phi, az_el, mode",
    [
        ({"theta_phi_deg": ThetaPhiAngle(5, 6)}, ThetaPhiAngle(5, 6), None, BeamMode.THETA_PHI),
        ({"az_el_deg": AzElAngle(-7, 8)}, None, AzElAngle(-7, 8), BeamMode.AZ_EL),
        ({}, None, None, "kept"),
    ],
)
def test_fbs_update_from_any_start(start, kwargs, theta_phi, az_el, mode):
    r = fbs(**start)
    r.update_element(26000000, **kwargs)
    expected_mode = start["mode"] if mode == "kept" else mode
    assert fields_of(r)[1:] == (expected_mode, 26000000.0, theta_phi, az_el)
    assert type(r.mode) is type(expected_mode)


@pytest.mark.parametrize(
    "args, kwargs, error, text",
    [
        ((), {"freq": 27e6, "theta_phi_deg": ThetaPhiAngle(TMAX + 1, 0)}, ValueError, f"Theta must be 0 to {TMAX}, got {TMAX + 1}"),
        ((), {"freq": 27e6, "az_el_deg": AzElAngle(0, EL + 1)}, ValueError, f"Elevation must be -{EL} to {EL}, got {EL + 1}"),
        ((), {"freq": 1.0}, ValueError, "Frequency must be "),
        ((), {"freq": None}, TypeError, None),
        ((), {"freq": "27000000"}, TypeError, None),
        ((), {"freq": 27e6, "colour": 1}, TypeError, "update_element"),
        ((), {}, TypeError, "update_element"),
        ((27e6, None, None, None), {}, TypeError, "update_element"),
        ((27e6,), {"freq": 27e6}, TypeError, "update_element"),
    ],
)
def test_fbs_refused_update_changes_nothing(args, kwargs, error, text):
    r = fbs()
    before = fields_of(r)
    with pytest.raises(error) as e:
        r.update_element(*args, **kwargs)
    if text:
        assert text in str(e.value)
    assert fields_of(r) == before
    # The beam stays whole: its map still reads.
    assert r.serialize() == {"config_id": 1, "freq": 27000000.0, "theta": 10, "phi": 20}


# ---- the phase beam's maps ------------------------------------------------------------

@pytest.mark.parametrize(
    "data, fields",
    [
        ({"config_id": 3, "freq": 27e6, "az_el_deg": AzElAngle(4, 5)},
         (3, BeamMode.AZ_EL, 27e6, ThetaPhiAngle(0, 0), AzElAngle(4, 5))),
        ({"config_id": 3, "freq": 27e6, "theta_phi_deg": None}, (3, BeamMode.THETA_PHI, 27e6, None, None)),
        ({"config_id": "x", "freq": 27e6, "theta_phi_deg": ThetaPhiAngle(1, 2), "mode": "az_el_deg"},
         ("x", BeamMode.THETA_PHI, 27e6, ThetaPhiAngle(1, 2), None)),
        # A map that serialize() wrote reads back as its beam.
        ({"config_id": 3, "freq": 27e6, "theta": 7, "phi": 8}, (3, BeamMode.THETA_PHI, 27e6, ThetaPhiAngle(7, 8), None)),
        ({"config_id": 3, "freq": 27e6, "az": -7, "el": 8}, (3, BeamMode.AZ_EL, 27e6, None, AzElAngle(-7, 8))),
        # The angle records win over the flattened numbers.
        ({"config_id": 3, "freq": 27e6, "theta_phi_deg": ThetaPhiAngle(1, 1), "theta": 7, "phi": 8},
         (3, BeamMode.THETA_PHI, 27e6, ThetaPhiAngle(1, 1), None)),
    ],
)
def test_fbs_from_dict(data, fields):
    assert fields_of(OstraFBSPattern.from_dict(data)) == fields


@pytest.mark.parametrize(
    "data, error",
    [({"freq": 27e6}, KeyError), ([("config_id", 1)], TypeError), ({"config_id": 1}, ValueError),
     ({"config_id": 1, "freq": 27e6, "theta": 90, "phi": 0}, ValueError)],
)
def test_fbs_from_dict_refusals(data, error):
    with pytest.raises(error) as e:
        OstraFBSPattern.from_dict(data)
    if error is KeyError:
        assert e.value.args == ("config_id",)


@pytest.mark.parametrize(
    "make",
    [lambda: OstraFBSPattern.create(9),
     lambda: OstraFBSPattern(9, BeamMode.AZ_EL, 26e6, None, AzElAngle(-60, 30))],
)
def test_fbs_serialize_round_trip(make):
    r = make()
    back = OstraFBSPattern.from_dict(r.serialize())
    assert back == r and back.serialize() == r.serialize()


# ---- the gain beam --------------------------------------------------------------------

@pytest.mark.parametrize(
    "field, value, message",
    [
        ("com_gain_db", CLO, None),
        ("com_gain_db", CHI, None),
        ("com_gain_db", CLO - 0.001, f"Com gain must be {CLO}-{CHI}, got {CLO - 0.001!r}"),
        ("com_gain_db", CHI + 0.001, f"Com gain must be {CLO}-{CHI}, got {CHI + 0.001!r}"),
        ("ele_gain_db", ELO, None),
        ("ele_gain_db", EHI, None),
        ("ele_gain_db", EHI + 0.001, f"Element gain must be {ELO}-{EHI}, got {EHI + 0.001!r}"),
        ("ele_gain_db", math.nan, f"Element gain must be {ELO}-{EHI}, got nan"),
    ],
)
def test_tdbs_field_check(field, value, message):
    r = OstraTDBSPattern(1)
    if message is None:
        setattr(r, field, value)
        assert getattr(OstraTDBSPattern(1, **{field: value}), field) == value
        return
    with pytest.raises(ValueError) as e:
        setattr(r, field, value)
    assert str(e.value) == message and getattr(r, field) == 0
    with pytest.raises(ValueError):
        OstraTDBSPattern(1, **{field: value})


def test_tdbs_construction_reports_the_common_gain_first_and_stores_unconverted():
    with pytest.raises(ValueError, match="^Com gain must be "):
        OstraTDBSPattern(1, CHI + 1, True, EHI + 1)
    r = OstraTDBSPattern(1)
    assert fields_of(r) == (1, 0, True, 0) and type(r.com_gain_db) is int
    assert r.serialize() == {"config_id": 1, "enable": True, "ele_gain_db": 0, "com_gain_db": 0}
    assert OstraTDBSPattern(1, enable="yes").enable == "yes"
    with pytest.raises(TypeError):
        OstraTDBSPattern(1, com_gain_db=None)


@pytest.mark.parametrize(
    "make, fields",
    [
        (lambda: OstraTDBSPattern.create(3), (3, 0.0, False, 0)),
        (lambda: OstraTDBSPattern.create(3.9), (3, 0.0, False, 0)),
        (lambda: OstraTDBSPattern.from_dict({"config_id": 3}), (3, 0.0, True, 5)),
        (lambda: OstraTDBSPattern.from_dict({"config_id": "t", "enable": None}), ("t", 0.0, None, 5)),
    ],
)
def test_tdbs_three_ways_to_be_made(make, fields):
    r = make()
    assert fields_of(r) == fields and type(r.com_gain_db) is float


def test_tdbs_create_map_and_refusals():
    assert list(OstraTDBSPattern.create(3).serialize().items()) == [
        ("config_id", 3), ("enable", False), ("ele_gain_db", 0), ("com_gain_db", 0.0)]
    with pytest.raises(TypeError):
        OstraTDBSPattern.create("3")
    with pytest.raises(TypeError):
        OstraTDBSPattern.from_dict({"config_id": 3, "com_gain_db": None})
    with pytest.raises(KeyError):
        OstraTDBSPattern.from_dict({"enable": True})


@pytest.mark.parametrize(
    "kwargs, fields",
    [
        ({"com_gain_db": 2}, (7, 2.0, True, 1)),
        ({"ele_gain_db": 3.7}, (7, 1.0, True, 3)),
        ({"ele_gain_db": EHI + 0.5}, (7, 1.0, True, EHI)),
        ({"enable": False}, (7, 1.0, False, 1)),
        ({}, (7, 1.0, True, 1)),
        ({"enable": None, "com_gain_db": None, "ele_gain_db": None}, (7, 1.0, True, 1)),
    ],
)
def test_tdbs_update(kwargs, fields):
    r = OstraTDBSPattern(7, 1.0, True, 1)
    r.update_element(**kwargs)
    assert fields_of(r) == fields
    assert type(r.com_gain_db) is float and type(r.ele_gain_db) is int


@pytest.mark.parametrize(
    "args, kwargs, error, text",
    [
        ((), {"enable": 1}, TypeError, None),
        ((), {"com_gain_db": "2"}, TypeError, None),
        ((), {"ele_gain_db": "2"}, TypeError, None),
        ((), {"enable": False, "com_gain_db": CHI + 1}, ValueError, "Com gain must be "),
        ((), {"enable": False, "com_gain_db": 2, "ele_gain_db": EHI + 1}, ValueError, "Element gain must be "),
        ((), {"gain": 1}, TypeError, "update_element"),
        ((False, 1, 1, 1), {}, TypeError, "update_element"),
    ],
)
def test_tdbs_refused_update_changes_nothing(args, kwargs, error, text):
    r = OstraTDBSPattern(7, 1.0, True, 1)
    with pytest.raises(error) as e:
        r.update_element(*args, **kwargs)
    if text:
        assert str(e.value).startswith(text) or text in str(e.value)
    assert fields_of(r) == (7, 1.0, True, 1)


def test_tdbs_serialize_round_trip():
    for r in (OstraTDBSPattern.create(4), OstraTDBSPattern(4, 2, False, 3), OstraTDBSPattern(4, 2.5, None, 5)):
        assert OstraTDBSPattern.from_dict(r.serialize()) == r


# ---- both records ---------------------------------------------------------------------

@pytest.mark.parametrize(
    "a, b, equal",
    [
        (OstraTDBSPattern(1, 2, True, 3), OstraTDBSPattern(1, 2.0, True, 3), True),
        (OstraTDBSPattern(1, 2, True, 3), OstraTDBSPattern(1, 2, False, 3), False),
        (fbs(), fbs(), True),
        (fbs(), fbs(az_el_deg=AzElAngle(1, 1)), False),
        (fbs(), fbs(mode=BeamMode.AZ_EL), False),
        (OstraTDBSPattern(1), OstraFBSPattern.create(1), False),
    ],
)
def test_equality_field_by_field(a, b, equal):
    assert (a == b) is equal and (a != b) is not equal


def test_records_are_patterns_that_save_and_are_not_hashed():
    for r in (fbs(az_el_deg=AzElAngle(-3, 4)), OstraTDBSPattern(2, 1.5, False, 4)):
        assert isinstance(r, BasePattern) and r.validate() is True
        back = pickle.loads(pickle.dumps(r))
        assert back == r and back is not r
        with pytest.raises(TypeError):
            hash(r)
    assert repr(OstraTDBSPattern(2)) == "OstraTDBSPattern(config_id=2, com_gain_db=0, enable=True, ele_gain_db=0)"
    # validate() does not look at the values.
    odd = OstraFBSPattern.create(1)
    odd.mode = None
    assert odd.validate() is True


# ---- the abstract base ----------------------------------------------------------------

OPS = ("update_element", "serialize", "from_dict", "create")


IMPLEMENTATIONS = {
    "update_element": lambda self, **kw: None,
    "serialize": lambda self: {},
    "from_dict": classmethod(lambda cls, data: cls()),
    "create": classmethod(lambda cls, beam_id: cls()),
}
Complete = type("Complete", (BasePattern,), dict(IMPLEMENTATIONS))


@pytest.mark.parametrize("missing", OPS)
def test_a_kind_missing_one_operation_cannot_be_made(missing):
    partial = type("Partial", (BasePattern,), {k: v for k, v in IMPLEMENTATIONS.items() if k != missing})
    with pytest.raises(TypeError, match=missing):
        partial()
    # A subclass that adds the missing one can be made.
    assert isinstance(type("Whole", (partial,), {missing: IMPLEMENTATIONS[missing]})(), BasePattern)


def test_the_base_itself_cannot_be_made():
    with pytest.raises(TypeError, match="abstract"):
        BasePattern()
    assert Complete().validate() is True


def test_base_operations_raise_not_implemented_after_their_checks():
    with pytest.raises(TypeError):
        BasePattern.from_dict([1])
    with pytest.raises(NotImplementedError):
        BasePattern.from_dict({})
    with pytest.raises(TypeError):
        BasePattern.create("1")
    with pytest.raises(NotImplementedError):
        BasePattern.create(1.5)
    with pytest.raises(NotImplementedError):
        BasePattern.serialize(Complete())
    with pytest.raises(NotImplementedError):
        BasePattern.update_element(Complete(), freq=1)


def test_mro_places_the_core_record_before_the_base():
    for cls in (OstraFBSPattern, OstraTDBSPattern):
        mro = cls.__mro__
        assert mro.index(BasePattern) == len(mro) - 2 and mro[-1] is object
