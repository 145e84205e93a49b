"""The converters' fixtures (loaded by tests/conftest.py as a plugin)."""

import pytest

from sim.closing import closed_after


@pytest.fixture
def converter_sims():
    """Makes simulated converters (sim.converter.ConverterSim(**kw), or a
    model's simulator given as cls=) closed after the test."""
    from sim.converter import ConverterSim

    yield from closed_after(lambda cls=ConverterSim, **kw: cls(**kw))
