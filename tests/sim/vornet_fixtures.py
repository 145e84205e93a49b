"""The Vornet's fixtures (loaded by tests/conftest.py as a plugin)."""

import pytest

from sim.closing import closed_after


@pytest.fixture
def vornet_sims():
    """Makes simulated Vornet cells (VornetSim(**kw)), closed after the test."""
    from sim.vornet import VornetSim

    yield from closed_after(lambda **kw: VornetSim(**kw))


@pytest.fixture
def vornet_rig(workdir, vornet_sims):
    """Brings a simulated cell up through a service on the direct route:
    rig(dev_type="DEV_VORNET_PLON", custom=False, sn="SN1", **sim_kw) returns
    SimpleNamespace(svc, sim, sn, ret) with `ret` the result of initDev and
    the simulator's record of lines as it stands (construction and bring-up)."""
    from types import SimpleNamespace

    import orvanta.vyxdev.device as dev
    from orvanta.OrvantaService import OrvantaService

    svc = OrvantaService(working_root=str(workdir))
    made = []

    def rig(dev_type="DEV_VORNET_PLON", custom=False, sn="SN1", **sim_kw):
        sim = vornet_sims(**sim_kw)
        ret = svc.initDev(sn, sim.host, getattr(dev.VYXDevType, dev_type).value, custom)
        made.append(sn)
        return SimpleNamespace(svc=svc, sim=sim, sn=sn, ret=ret)

    yield rig
    for sn in made:
        svc.DeInitDev(sn)


@pytest.fixture
def vornet_cell(vornet_sims):
    """A VornetPlon brought up on a simulator (kit Vorn2x2 selected, RF mode
    TX): (device, simulator) with the simulator's record of lines cleared."""
    from orvanta.VYXPublic import RetCode
    from sim.vornet import make_vornet

    sim = vornet_sims()
    d = make_vornet(sim)
    assert d._instanceInit(False).RetCode is RetCode.OK
    sim.received.clear()
    return d, sim


@pytest.fixture
def edition_rig(workdir):
    """Brings an edition with firmware steering up through a service on the
    direct route: rig("VornetQemra" | "VornetTrevik", sn="SN1", **sim_kw)
    returns SimpleNamespace(svc, sim, sn, ret, lines) with `ret` the result
    of initDev and `lines` the simulator's record of lines as it stood then
    (construction and bring-up); the record is cleared after."""
    from types import SimpleNamespace

    import orvanta.vyxdev.device as dev
    from orvanta.OrvantaService import OrvantaService
    from sim.vornet_editions import QemraSim, TrevikSim

    svc = OrvantaService(working_root=str(workdir))
    made = []
    kinds = {"VornetQemra": (QemraSim, dev.VYXDevType.DEV_VORNET_QEMRA),
             "VornetTrevik": (TrevikSim, dev.VYXDevType.DEV_VORNET_TREVIK)}

    def rig(cls_name="VornetQemra", sn="SN1", **sim_kw):
        sim_cls, dev_type = kinds[cls_name]
        sim = sim_cls(**sim_kw)
        made.append((sn, sim))
        ret = svc.initDev(sn, sim.host, dev_type.value, False)
        lines = sim.lines()
        sim.received.clear()
        return SimpleNamespace(svc=svc, sim=sim, sn=sn, ret=ret, lines=lines)

    yield rig
    for sn, sim in made:
        svc.DeInitDev(sn)
        sim.close()


@pytest.fixture
def edition():
    """make(cls, **sim_kw): a VornetQemra or VornetTrevik built on its own
    simulator, (device, simulator) with the record of lines cleared; the
    simulators are closed after the test."""
    from sim.vornet_editions import QemraSim, TrevikSim, make_edition

    sims = []

    def make(cls, **sim_kw):
        sim = (QemraSim if cls.__name__ == "VornetQemra" else TrevikSim)(**sim_kw)
        sims.append(sim)
        d = make_edition(sim, cls)
        sim.received.clear()
        return d, sim

    yield make
    for sim in sims:
        sim.close()
