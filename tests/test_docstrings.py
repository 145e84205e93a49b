"""Every public module, class, function and method of the package says what
it does: help() on any of them reads as a reference. Walks every module of
the package and lists what has no description; a nanobind function's own
signature line counts for nothing."""

import importlib
import inspect
import pkgutil

import orvanta


def modules():
    found = [orvanta]
    for info in pkgutil.walk_packages(orvanta.__path__, "orvanta."):
        parts = info.name.split(".")
        # The core's shared libraries sit beside the modules; private modules
        # are no one's reference.
        if parts[-1].startswith("lib") or any(p.startswith("_") for p in parts):
            continue
        found.append(importlib.import_module(info.name))
    return found


def described(obj, name):
    signatures = getattr(obj, "__nb_signature__", None)
    if signatures is not None:
        return all(doc and doc.strip() for _, doc, _ in signatures)
    doc = getattr(obj, "__doc__", None)
    if not isinstance(doc, str):
        return False
    # A function made to carry a signature copies the bound one's docstring,
    # whose first line is that signature.
    return any(line.strip() and not line.strip().startswith(name + "(") for line in doc.splitlines())


def undocumented(module):
    missing = [] if described(module, "") else [module.__name__]
    for name, obj in vars(module).items():
        # Names a module takes from another are documented where they live.
        if name.startswith("_") or getattr(obj, "__module__", None) != module.__name__:
            continue
        if inspect.isclass(obj):
            if not described(obj, name):
                missing.append(f"{module.__name__}.{name}")
            for attr, member in vars(obj).items():
                if isinstance(member, (staticmethod, classmethod)):
                    member = member.__func__
                if attr.startswith("_") or isinstance(member, obj) or not callable(member):
                    continue  # enumeration members, data
                if not described(member, attr):
                    missing.append(f"{module.__name__}.{name}.{attr}")
        elif callable(obj) and not described(obj, name):
            missing.append(f"{module.__name__}.{name}")
    return missing


def test_every_public_name_has_a_docstring():
    missing = [entry for module in modules() for entry in undocumented(module)]
    assert not missing, "no docstring:\n" + "\n".join(missing)


def test_an_undocumented_operation_is_listed(monkeypatch):
    # The walk finds what it looks for: a public method without a description.
    import orvanta.VYXUtils as utils

    class Probe:
        """A class with one undocumented operation."""

        def operate(self):
            pass

    Probe.__module__ = utils.__name__
    monkeypatch.setattr(utils, "Probe", Probe, raising=False)
    assert undocumented(utils) == ["orvanta.VYXUtils.Probe.operate"]


def test_help_reads_as_a_reference():
    from orvanta.OrvantaService import OrvantaService
    from orvanta.vyxdev.DevLumo import Lumo

    # The class names the forwarding, the operations their units.
    assert "service.<operation>(sn, ...)" in inspect.getdoc(OrvantaService)
    assert "address" in inspect.getdoc(OrvantaService.initDev)
    steer = inspect.getdoc(Lumo.setBeamAngle)
    assert "degrees" in steer and "dB" in steer


def test_help_shows_each_signature_once():
    # A function that carries a readable signature (a Python forwarder, a raw
    # method's text signature) and whose docstring opens with the typed one
    # as well would show two signature lines one under the other.
    import pydoc
    import re

    twice = []
    for module in modules():
        lines = [line.lstrip(" |") for line in pydoc.plain(pydoc.render_doc(module)).splitlines()]
        for shown, below in zip(lines, lines[1:]):
            first, second = re.match(r"(\w+)\((.*)", shown), re.match(r"(\w+)\(", below)
            # nanobind's own functions show "name(...)" above their one typed line.
            if first and second and first[1] == second[1] and not first[2].startswith("..."):
                twice.append(f"{module.__name__}: {shown}")
    assert not twice, "signature shown twice:\n" + "\n".join(sorted(set(twice)))
