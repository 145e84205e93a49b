"""Simulators made by a fixture and closed when the test ends."""


def closed_after(factory):
    """Yields a maker of simulators that are all closed when the test ends;
    a fixture yields from it."""
    made = []

    def make(*args, **kw):
        sim = factory(*args, **kw)
        made.append(sim)
        return sim

    yield make
    for sim in made:
        sim.close()
