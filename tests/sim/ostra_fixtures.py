"""Fixtures of the Ostra family: its simulators, and devices that combine
Device with the beam switch controller against them."""

import pytest

from sim.closing import closed_after


@pytest.fixture
def ostra_sims():
    """Makes simulated Ostras (OstraSim(**kw)), closed after the test."""
    from sim.ostra import OstraSim

    yield from closed_after(lambda **kw: OstraSim(**kw))


@pytest.fixture
def ostra_rig(workdir, ostra_sims):
    """Brings a simulated Ostra up through a service: rig(web=False,
    sn="OS1", **sim_kw) returns SimpleNamespace(svc, sim, sn, ret, host,
    device) with `ret` the result of initDev; a web-mode service reaches the
    simulator through a web host (`host`). `device()` makes a second Ostra
    object of the same simulator directly (on its own connection), for what
    only the object shows (its attributes). The simulator's record holds
    what came after construction only when a test clears it."""
    from types import SimpleNamespace

    import orvanta.vyxdev.device as dev
    from orvanta.OrvantaService import OrvantaService
    from sim.web_host import InstrumentHost

    made = []

    def rig(web=False, sn="OS1", **sim_kw):
        sim = ostra_sims(**sim_kw)
        host = InstrumentHost(sim) if web else None
        svc = OrvantaService(host, "client", working_root=str(workdir)) if web else OrvantaService(
            working_root=str(workdir))
        ret = svc.initDev(sn, sim.host, dev.VYXDevType.DEV_OSTRA.value)
        made.append((svc, sn))
        def device():
            from orvanta.vyxdev.DevOstra import Ostra
            from sim.tcp_instrument import connect

            return Ostra(sn + "-direct", sim.host, dev.VYXDevType.DEV_OSTRA.value, connect(sim, timeout=2))

        return SimpleNamespace(svc=svc, sim=sim, sn=sn, ret=ret, host=host, device=device)

    yield rig
    for svc, sn in made:
        svc.DeInitDev(sn)


@pytest.fixture
def ostra_beam_rig(ostra_rig):
    """ostra_rig for the beam side: firmware 1.0.0.3 (the codes-first beam
    line) unless given, the store checked line by line, and the record of
    lines cleared after construction."""

    def rig(**kw):
        kw.setdefault("fw_version", "1.0.0.3")
        kw.setdefault("checked_store", True)
        made = ostra_rig(**kw)
        made.sim.received.clear()
        return made

    return rig
