"""The public surface of every module (classes, operations, keyword names,
defaults, enumeration members) as the typing stubs of the build describe it,
held against the accepted copy in stubs/. A difference means the surface
changed: if that was meant, accept it with scripts/update-stubs.sh."""

import difflib
import importlib
import pathlib

import pytest

ACCEPTED = pathlib.Path(__file__).resolve().parent.parent / "stubs"
STUBS = sorted(ACCEPTED.rglob("*.pyi"))


def test_every_module_has_an_accepted_surface():
    import orvanta

    package = pathlib.Path(orvanta.__file__).parent
    built = sorted(p.relative_to(package.parent) for p in package.rglob("*.pyi"))
    assert built == [p.relative_to(ACCEPTED) for p in STUBS]


@pytest.mark.parametrize("accepted", STUBS, ids=[str(p.relative_to(ACCEPTED)) for p in STUBS])
def test_surface_is_as_accepted(accepted):
    dotted = ".".join(accepted.relative_to(ACCEPTED).with_suffix("").parts)
    module = importlib.import_module(dotted)
    built = pathlib.Path(module.__file__).with_name(accepted.name)
    want, got = accepted.read_text().splitlines(), built.read_text().splitlines()
    diff = "\n".join(difflib.unified_diff(want, got, "accepted", "built", lineterm=""))
    assert not diff, f"{dotted} changed its public surface:\n{diff}"
