"""Device types and the class that serves each: the type numbers, the module
and class looked up for every type, and unknown types.
"""

import sys
import types

import pytest

import orvanta.vyxdev.device as dev
from sim.probe_device import conn  # noqa: F401 (fixture)


CLASSES = {
    "DEV_VESK_USB": ("orvanta.vyxdev.DevVesk", "Vesk"),
    "DEV_UD_00E": ("orvanta.vyxdev.DevHollin", "Hollin"),
    "DEV_UD_00F": ("orvanta.vyxdev.DevHollin", "Hollin"),
    "DEV_JORN": ("orvanta.vyxdev.DevJorn", "Jorn"),
    "DEV_CONVERTER": ("orvanta.vyxdev.DevUpDown", "UDConverter"),
    "DEV_PD_COMPORT": ("orvanta.vyxdev.DevPowerDetector", "PD"),
    "DEV_PELLIN": ("orvanta.vyxdev.DevPellin", "Pellin"),
    "DEV_PELLIN_26A": ("orvanta.vyxdev.DevPellin", "Pellin26A"),
    "DEV_PELLIN_28A": ("orvanta.vyxdev.DevPellin", "Pellin28A"),
    "DEV_PELLIN_39A": ("orvanta.vyxdev.DevPellin", "Pellin39A"),
    "DEV_MIREL": ("orvanta.vyxdev.DevMirel", "Mirel"),
    "DEV_MIREL_26A": ("orvanta.vyxdev.DevMirel", "Mirel26A"),
    "DEV_MIREL_28A": ("orvanta.vyxdev.DevMirel", "Mirel28A"),
    "DEV_MIREL_28A_KQ": ("orvanta.vyxdev.DevMirel", "Mirel28A"),
    "DEV_MIREL_39A": ("orvanta.vyxdev.DevMirel", "Mirel39A"),
    "DEV_SARN": ("orvanta.vyxdev.DevSarn", "Sarn"),
    "DEV_SARN_26A": ("orvanta.vyxdev.DevSarn", "Sarn26A"),
    "DEV_SARN_28A": ("orvanta.vyxdev.DevSarn", "Sarn28A"),
    "DEV_SARN_28A_KQ": ("orvanta.vyxdev.DevSarn", "Sarn28A"),
    "DEV_SARN_39A": ("orvanta.vyxdev.DevSarn", "Sarn39A"),
    "DEV_VORNET": ("orvanta.vyxdev.DevVornet", "Vornet"),
    "DEV_VORNET_PLON": ("orvanta.vyxdev.DevVornet", "VornetPlon"),
    "DEV_VORNET_TREVIK": ("orvanta.vyxdev.DevVornet", "VornetTrevik"),
    "DEV_VORNET_QEMRA": ("orvanta.vyxdev.DevVornet", "VornetQemra"),
    "DEV_OSTRA": ("orvanta.vyxdev.DevOstra", "Ostra"),
    "DEV_RIS_CONTROLLER": ("orvanta.vyxdev.risdevice", "RISController"),
    "DEV_RIS_RDTOOL": ("orvanta.vyxdev.risdevice", "RISRdtool"),
    "DEV_LUMO": ("orvanta.vyxdev.DevLumo", "Lumo"),
}


def test_device_types():
    T = dev.VYXDevType
    assert T.DEV_VESK_USB.value == 23 and T(23) is T.DEV_VESK_USB
    values = [m.value for m in T]
    assert len(set(values)) == len(values) and 0 not in values and -1 not in values
    assert all(m for m in T)  # every member tests true
    assert {m.name for m in T} == set(CLASSES)
    hollin = {n for n in CLASSES if CLASSES[n][1] == "Hollin"}
    assert {m.name for m in T if m.name.startswith("DEV_UD_")} == hollin
    for bad in (0, -1, 999):
        with pytest.raises(ValueError):
            T(bad)


@pytest.mark.parametrize("name", sorted(CLASSES))
def test_class_of_every_type(conn, name, monkeypatch):
    number = dev.VYXDevType[name].value
    d = dev.Device("SN5", "", number, conn)
    assert d._getCurrentDevClassInfo() == CLASSES[name]
    # The module is imported by name when asked for.
    module = types.ModuleType(CLASSES[name][0])
    monkeypatch.setitem(sys.modules, CLASSES[name][0], module)
    assert dev.getDevClassInfo(number) == (module, CLASSES[name][1])
    assert dev.getDevClassInfo(dev.VYXDevType[name]) == (module, CLASSES[name][1])


def test_unknown_type_gives_a_pair(conn):
    assert dev.getDevClassInfo(999) == (None, None)
    assert dev.getDevClassInfo(-1) == (None, None)
    assert dev.Device("SN6", "", 999, conn)._getCurrentDevClassInfo() == (None, None)
    with pytest.raises(TypeError):
        dev.getDevClassInfo("23")
