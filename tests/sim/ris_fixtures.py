"""The RIS controller's fixtures (loaded by tests/conftest.py as a plugin)."""

import pytest

from sim.closing import closed_after


@pytest.fixture
def ris_sims():
    """Makes simulated RIS controllers (sim.ris.RisSim(**kw)), closed after the test."""
    from sim.ris import RisSim

    yield from closed_after(lambda **kw: RisSim(**kw))


@pytest.fixture
def ris_rig(workdir, ris_sims):
    """Brings a simulated controller up through a service:
    rig(sn="RIS1", **sim_kw) returns SimpleNamespace(svc, sim, sn, ret) with
    `ret` the result of initDev."""
    from types import SimpleNamespace

    import orvanta.vyxdev.device as dev
    from orvanta.OrvantaService import OrvantaService

    svc = OrvantaService(working_root=str(workdir))
    made = []

    def rig(sn="RIS1", **sim_kw):
        sim = ris_sims(**sim_kw)
        ret = svc.initDev(sn, sim.host, dev.VYXDevType.DEV_RIS_CONTROLLER.value)
        made.append(sn)
        return SimpleNamespace(svc=svc, sim=sim, sn=sn, ret=ret)

    yield rig
    for sn in made:
        svc.DeInitDev(sn)


def sent_by(rig, call):
    """The result of call(service, sn) on a rig of ris_rig (or one made the
    same way) and the lines it put on the wire."""
    before = len(rig.sim.lines())
    ret = call(rig.svc, rig.sn)
    return ret, rig.sim.lines()[before:]
