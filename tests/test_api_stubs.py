"""The public surface of every module (classes, operations, keyword names,
defaults, enumeration members) as the typing stubs of the build describe it,
held against the accepted copy in stubs/. A difference means the surface
changed: if that was meant, accept it with scripts/update-stubs.sh."""

import difflib
import importlib
import pathlib
import re

import pytest

ACCEPTED = pathlib.Path(__file__).resolve().parent.parent / "stubs"
STUBS = sorted(ACCEPTED.rglob("*.pyi"))


def surface(text):
    """A stub's lines, spelled alike by every interpreter: `collections` holds
    every name of its C half `_collections`, and where the stub generator finds
    one (a named tuple's field getter) depends on the version
    (`_collections._tuplegetter` up to 3.11, `collections._tuplegetter` since)."""
    lines, imports = [], set()
    for line in re.sub(r"\b_collections\b", "collections", text).splitlines():
        if line.startswith("import "):
            if line in imports:
                continue  # both modules imported before: one import after
            imports.add(line)
        lines.append(line)
    return lines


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
    want, got = surface(accepted.read_text()), surface(built.read_text())
    diff = "\n".join(difflib.unified_diff(want, got, "accepted", "built", lineterm=""))
    assert not diff, f"{dotted} changed its public surface:\n{diff}"
