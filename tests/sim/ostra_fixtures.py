"""Fixtures of the Ostra family: its simulators, and devices that combine
Device with the beam switch controller against them."""

import pytest

from sim.closing import closed_after


@pytest.fixture
def ostra_sims():
    """Makes simulated Ostras (OstraSim(**kw)), closed after the test."""
    from sim.ostra import OstraSim

    yield from closed_after(lambda **kw: OstraSim(**kw))
