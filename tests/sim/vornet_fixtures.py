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
