"""Records of VYXPublic, the names every module takes from it, and the
fixed text forms of its members."""

import pickle
import subprocess
import sys

import pytest

import orvanta.VYXPublic as pub

# Every name a module of the system takes from VYXPublic.
IMPORTED = """RetCode DevInterface ScanFilter RFMode CellRFMode BeamType POLARIZATION POLARIZATION_TYPE
POLAR_SYNTHESIS UD_REF UD_PLO UDState UDFreq UD_LO_CONFIG UD_SN_TYPE VeskState VESK_SYS IPMode
DUT_SYSTEM_STATE FBSMode AzElAngle ThetaPhiAngle BFICConfig BFICICConfig RIS_Dir RIS_ModuleConfig""".split()


@pytest.mark.parametrize("name", IMPORTED)
def test_every_name_imports(name):
    obj = getattr(pub, name)
    assert obj.__module__ == "orvanta.VYXPublic" and obj.__name__ == name
    # Saved objects find their type again by module and name.
    assert pickle.loads(pickle.dumps(obj)) is obj


def test_polarization_text_forms():
    assert (str(pub.POLARIZATION.HORIZON), str(pub.POLARIZATION.VERTICAL)) == ("horizon", "vertical")
    assert "%s" % pub.POLARIZATION.HORIZON == "horizon" and f"{pub.POLARIZATION.VERTICAL}" == "vertical"
    assert pub.POLARIZATION.HORIZON.name == "HORIZON" and pub.POLARIZATION["VERTICAL"].value == 2
    # Other members and other enumerations keep their usual form.
    assert str(pub.POLARIZATION.DUAL) == str(pub.POLARIZATION.DUAL.value)
    assert str(pub.RFMode.TX) != "tx"
    assert [m.name for m in pub.POLARIZATION] == ["HORIZON", "VERTICAL", "DUAL"]
    assert pub.POLARIZATION.HORIZON in pub.POLARIZATION.DUAL
    assert pub.POLARIZATION.HORIZON not in pub.POLARIZATION(0)


@pytest.mark.parametrize(
    "record, fields",
    [(pub.AzElAngle, ("azimuth", "elevation")), (pub.ThetaPhiAngle, ("theta", "phi"))],
)
def test_angle_records(record, fields):
    a = record(10, -5.5)
    assert a == record(**dict(zip(fields, (10, -5.5))))
    assert tuple(getattr(a, f) for f in fields) == (10, -5.5)
    first, second = a  # readers unpack the two values in field order
    assert (first, second) == (10, -5.5)
    assert pickle.loads(pickle.dumps(a)) == a
    with pytest.raises(TypeError):
        record(1)


def test_angle_records_are_distinct_types():
    assert not isinstance(pub.AzElAngle(1, 2), pub.ThetaPhiAngle)
    assert not isinstance(pub.ThetaPhiAngle(1, 2), pub.AzElAngle)


def test_bfic_records():
    ic = pub.BFICICConfig(**{"enable": [1, 0], "com_gain_db": 1.5, "ele_gain_db": [0, 1], "phase_deg": [0, 90]})
    assert (ic.enable, ic.com_gain_db, ic.ele_gain_db, ic.phase_deg) == ([1, 0], 1.5, [0, 1], [0, 90])
    cfg = pub.BFICConfig(tx={"pol_1": {"1": ic}})
    assert cfg.rx == {} and cfg.tx["pol_1"]["1"] is ic
    # Missing directions do not share one map.
    a, b = pub.BFICConfig(), pub.BFICConfig()
    a.rx["pol_2"] = {}
    assert b.rx == {}
    assert pickle.loads(pickle.dumps(cfg)) == cfg
    # What a data class gives: printed and compared field by field, unhashable.
    assert repr(pub.BFICConfig(tx={"pol_1": {}})) == "BFICConfig(tx={'pol_1': {}}, rx={})"
    assert pub.BFICConfig({}, {"pol_1": {}}) == pub.BFICConfig(rx={"pol_1": {}}) != pub.BFICConfig()
    assert pub.BFICConfig() != ({}, {})
    with pytest.raises(TypeError):
        hash(cfg)


@pytest.mark.parametrize(
    "build",
    [
        lambda: pub.BFICICConfig(enable=[1], com_gain_db=0, ele_gain_db=[0]),
        lambda: pub.BFICICConfig(enable=[1], com_gain_db=0, ele_gain_db=[0], phase_deg=[0], extra=1),
        lambda: pub.BFICConfig(TX={}),
        lambda: pub.BFICConfig(tx={}, pol_1={}),
        lambda: pub.BFICConfig({}, {}, {}),
        lambda: pub.BFICConfig({}, tx={}),
    ],
)
def test_bfic_records_refuse_unknown_or_missing_fields(build):
    with pytest.raises(TypeError):
        build()


def test_ris_maps():
    d = pub.RIS_Dir(angle=(30, 0), distance=2.0)
    assert d == {"angle": (30, 0), "distance": 2.0} and type(d) is dict
    m = pub.RIS_ModuleConfig(module=[[1, 2]], central_freq_mhz=28000)
    assert m.get("module_rotate") is None and m["module"] == [[1, 2]]
    assert (pub.RIS_Dir.__required_keys__, pub.RIS_ModuleConfig.__required_keys__) == ({"angle", "distance"}, set())
    # A plain dict cannot tell which typed map it is meant as.
    with pytest.raises(TypeError):
        isinstance(d, pub.RIS_Dir)


def test_transformed_converter_statuses_read_back():
    # The converter's status transform maps a flagged 17 to -1.
    assert pub.VESK_SYS(0) is pub.VESK_SYS.NORMAL
    assert pub.VESK_SYS(-1).name == "ERROR"
    assert pub.UD_PLO(-1) is pub.UD_PLO.UNLOCK


def test_importing_the_package_leaves_heavy_modules_for_later():
    # Against a bare interpreter of the same environment, whose start-up may import things of its own.
    probe = "import sys; {}; print(' '.join(sorted(sys.modules)))"
    modules = ["orvanta.OrvantaService", "orvanta.VYXCommService", "orvanta.vyxdev.device", "orvanta.VYXLogging"]

    def loaded(code):
        out = subprocess.run([sys.executable, "-c", probe.format(code)], capture_output=True, text=True, check=True)
        return set(out.stdout.split())

    added = loaded("; ".join(f"import {m}" for m in modules)) - loaded("pass")
    assert {"orvanta.OrvantaService", "orvanta.VYXPublic"} <= added
    assert added & {"dataclasses", "inspect", "logging", "typing"} == set()
