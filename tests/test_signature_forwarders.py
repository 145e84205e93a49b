"""Operations given a readable parameter list are plain Python functions that
hand their arguments on to the bound operation. Each is the function the
compiler makes of "def <name><parameters>:\\n    return <bound>(<arguments>)"
at its line: the same code object (instructions, names, constants, the
locations of every instruction), defaults, keyword defaults and
annotations, whether the binding compiled that source or made the function
without the compiler.
"""

import importlib
import inspect
import pkgutil
import types

import pytest

import orvanta

BOUND_PREFIX = "_orvanta_bound_"


def forwarders():
    found = {}
    for info in pkgutil.walk_packages(orvanta.__path__, "orvanta."):
        if info.name.rpartition(".")[2].startswith("lib"):
            continue  # the shared libraries beside the modules
        module = importlib.import_module(info.name)
        spaces = [vars(module)] + [vars(v) for v in vars(module).values() if isinstance(v, type)]
        for space in spaces:
            for value in space.values():
                code = getattr(value, "__code__", None)
                if (isinstance(value, types.FunctionType) and code.co_filename == "<string>"
                        and len(code.co_names) == 1 and code.co_names[0].startswith(BOUND_PREFIX)):
                    found[f"{value.__module__}.{value.__qualname__}"] = value
    return found


FORWARDERS = forwarders()


def annotation_text(value):
    return "None" if value is None else value.__name__


def source_of(function):
    """The definition the function was made as, at its line."""
    signature = inspect.signature(function)
    parts, arguments, keyword_only = [], [], False
    for p in signature.parameters.values():
        if p.kind is p.KEYWORD_ONLY and not keyword_only:
            parts.append("*")
            keyword_only = True
        text = p.name
        if p.annotation is not p.empty:
            text += ": " + annotation_text(p.annotation)
        if p.default is not p.empty:
            text += (" = " if p.annotation is not p.empty else "=") + repr(p.default)
        parts.append(text)
        arguments.append(f"{p.name}={p.name}" if keyword_only else p.name)
    params = "(" + ", ".join(parts) + ")"
    if signature.return_annotation is not signature.empty:
        params += " -> " + annotation_text(signature.return_annotation)
    code = function.__code__
    return ("\n" * (code.co_firstlineno - 1) + f"def {code.co_name}{params}:\n"
            f"    return {code.co_names[0]}({', '.join(arguments)})\n")


def test_the_bindings_forwarders_are_found():
    assert {"orvanta.vyxdev.DevLumo.Lumo.getDR", "orvanta.vyxdev.DevLumo.Lumo.setAAKitInfo",
            "orvanta.vyxdev.VYXTableManager.UDDeltaFreqTableManager.__init__",
            "orvanta.vyxdev.VYXTableManager.fake_check"} <= set(FORWARDERS)


@pytest.mark.parametrize("name", sorted(FORWARDERS))
def test_forwarder_is_the_compilers_function(name):
    function = FORWARDERS[name]
    source = source_of(function)
    namespace = dict(function.__globals__)
    exec(compile(source, "<string>", "exec"), namespace)
    reference = namespace[function.__code__.co_name]
    mine, theirs = function.__code__, reference.__code__
    assert list(mine.co_positions()) == list(theirs.co_positions())
    assert mine == theirs
    for field in ("co_filename", "co_qualname", "co_stacksize", "co_varnames", "co_consts", "co_flags"):
        assert getattr(mine, field) == getattr(theirs, field), field
    assert function.__defaults__ == reference.__defaults__
    assert function.__kwdefaults__ == reference.__kwdefaults__
    assert function.__annotations__ == reference.__annotations__
