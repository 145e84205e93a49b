"""The Lumo's fixtures (loaded by tests/conftest.py as a plugin)."""

import pytest

from sim.closing import closed_after


@pytest.fixture
def lumo_sims():
    """Makes simulated Lumo beamformers (LumoSim(**kw)), closed after the test."""
    from sim.lumo import LumoSim

    yield from closed_after(lambda **kw: LumoSim(**kw))


@pytest.fixture
def lumo_rig(workdir, lumo_sims):
    """Brings simulated Lumo beamformers up through a service on the direct
    route: rig(model=None, cali=None, custom=False, sn="SN1", **sim_kw) serves
    DEV_LUMO with the test model `model` of sim.lumo (the base class when
    none), writes `cali` (calibration CSV text) as the serial's table at
    28 GHz, brings the device up and returns SimpleNamespace(svc, sim, sn)
    with the simulator's record of lines cleared, and `device`, the test
    model's object the service built (None for the base class)."""
    from types import SimpleNamespace

    import orvanta.vyxdev.device as dev
    from orvanta.OrvantaService import OrvantaService
    from orvanta.VYXPublic import RetCode
    from sim import lumo as lumo_models

    lumo = dev.VYXDevType.DEV_LUMO.value
    svc = OrvantaService(working_root=str(workdir))
    made = []

    def rig(model=None, cali=None, custom=False, sn="SN1", **sim_kw):
        if model:
            dev._registerDevClass(lumo, "sim.lumo", model)
        else:
            dev._unregisterDevClass(lumo)
        if cali is not None:
            files = workdir / "files"
            files.mkdir(exist_ok=True)
            (files / f"{sn}_28GHz.csv").write_text(cali)
        sim = lumo_sims(**sim_kw)
        ret = svc.initDev(sn, sim.host, lumo, custom)
        assert ret.RetCode is RetCode.OK, ret.RetMsg
        made.append(sn)
        sim.received.clear()
        return SimpleNamespace(svc=svc, sim=sim, sn=sn, device=lumo_models.made[sn] if model else None)

    yield rig
    for sn in made:
        svc.DeInitDev(sn)
        lumo_models.made.pop(sn, None)
    dev._unregisterDevClass(lumo)


@pytest.fixture
def steered_lumo(workdir, lumo_rig):
    """steered_lumo(model, boards, **sim_kw): the test model `model` of that
    many boards on the steering tables (lumo_beam_tables), kit K1 selected and
    RF mode TX, with the simulator's record cleared; the rig of lumo_rig with
    `files`, the folder of its tables."""
    import lumo_beam_tables as tables
    from orvanta.VYXPublic import RetCode, RFMode

    def make(model, boards, **sim_kw):
        files = workdir / "files"
        files.mkdir(exist_ok=True)
        (files / "AAKIT_K1.csv").write_text(tables.kit(boards))
        r = lumo_rig(model, cali=tables.calibration(boards), **sim_kw)
        assert r.svc.selectAAKit(r.sn, "K1").RetCode is RetCode.OK
        assert r.svc.setRFMode(r.sn, RFMode.TX).RetCode is RetCode.OK
        r.sim.received.clear()
        r.files = files
        return r

    return make
