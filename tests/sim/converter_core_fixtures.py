"""Fixtures of the core converter's tests, imported by name into each test
module that uses them (not a plugin: `sim` and `svc` are names that other
areas' tests give fixtures of their own). Kept apart from sim/converter.py,
which the examples import with nothing but the package installed."""

import pytest

from orvanta.VYXPublic import RetCode

from sim.converter import bring_up, brought_up


@pytest.fixture
def sim(workdir, converter_sims):
    """A simulated converter of the core's command set."""
    return converter_sims()


@pytest.fixture
def svc(sim):
    """A service with `sim` initialised as "UDC-1" (the core converter type);
    sim.new_lines() start after its bring-up."""
    svc, ret = bring_up(sim)
    assert ret.RetCode is RetCode.OK, ret.RetMsg
    sim.new_lines()
    return svc


@pytest.fixture
def ud(sim):
    """A converter object brought up directly on `sim`, for its state."""
    return brought_up(sim)
