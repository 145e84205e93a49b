"""Interpreter-specific code lives in bindings/interp/ alone, behind its one
header (interp.hpp), and ORVANTA_PLAIN_PATHS at import turns mechanisms
there off: "1" every one, a comma-separated list of names those alone.

The fence is read from the sources: no file outside bindings/interp/ may
include an internal CPython or nanobind header, call a private
(underscore-prefixed) CPython function, ask for the interpreter's own
build, reach into an object's layout (a list's item array, a reference
count set by hand, a type's own dict or method order, an instance's dict
found by its offset) or walk frames by
hand (the patterns below are written so that a plain text search for
them does not find this file)."""

import ctypes
import json
import os
import pathlib
import re
import subprocess
import sys
import textwrap

import pytest

import orvanta
from sim.core_fakes import package_libraries

ROOT = pathlib.Path(__file__).resolve().parent.parent
FENCED = pathlib.PurePosixPath("bindings/interp")
# Where the package's compiled code and its build rules are.
SOURCE_DIRS = ("bindings", "src", "cmake", "fuzz", "tests/native")
SOURCE_SUFFIXES = {".c", ".cc", ".cpp", ".h", ".hpp", ".inc", ".list", ".cmake", ".txt", ".in"}
BUILD_FILES = ("CMakeLists.txt",)

FORBIDDEN = {
    "the interpreter's own build": re.compile(r"\bPy_BUILD_COR[E]\b"),
    "an internal CPython header": re.compile(r"#\s*include\s*[<\"](?:internal/|pycore_)"),
    "an internal nanobind header": re.compile(r"#\s*include\s*[<\"](?:nb_[a-z_]+\.h|tsl/|src/)|nb_internal[s]\b"),
    "nanobind's source folder": re.compile(r"\$\{NB_DIR\}/sr[c]"),
    "nanobind's private library calls": re.compile(r"\bNB_CAL[L]\s*\(|\bnbd?::(?:detail::)?internal[s]\b"),
    "a private CPython name": re.compile(r"(?<![A-Za-z0-9_])_Py[A-Za-z0-9_]*"),
    "an unstable CPython call": re.compile(r"\bPyUnstable_\w+|\bPyCode_NewWithPosOnlyArg[s]\b"),
    "a type's version tag": re.compile(r"\btp_version_ta[g]\b|\bPy_TPFLAGS_VALID_VERSION_TA[G]\b"),
    "a list's item array": re.compile(r"\bob_ite[m]\b"),
    "a reference count set by hand": re.compile(r"\bPy_SET_REFCN[T]\b"),
    "a type's own dict or order": re.compile(r"\btp_dic[t]\b|\btp_mr[o]\b"),
    "an instance's dict found by offset": re.compile(r"\btp_dictoffse[t]\b"),
    "the running frame": re.compile(r"\bPyEval_GetFram[e]\b|\bPyFrame_GetBac[k]\b"),
    "a hand-written frame walk": re.compile(r"\btb_nex[t]\b|\btb_fram[e]\b|\bf_bac[k]\b"),
}


def sources(root):
    for name in BUILD_FILES:
        if (root / name).is_file():
            yield root / name
    for d in SOURCE_DIRS:
        for path in sorted((root / d).rglob("*")):
            if path.is_file() and path.suffix in SOURCE_SUFFIXES and "build" not in path.relative_to(root).parts:
                yield path


def lines_outside_the_fence(root):
    """(file, line number, line) of every source line outside the fence."""
    for path in sources(root):
        rel = pathlib.PurePosixPath(path.relative_to(root).as_posix())
        if rel.is_relative_to(FENCED):
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            yield str(rel), number, line


def crossings(root):
    """(file, line number, what) for each forbidden thing outside the fence."""
    return [(rel, number, what) for rel, number, line in lines_outside_the_fence(root)
            for what, pattern in FORBIDDEN.items() if pattern.search(line)]


def test_nothing_outside_the_fence_reads_the_interpreters_internals():
    assert crossings(ROOT) == []


# One line of each kind the fence keeps out, each as someone might add it.
CROSSING = {
    "the interpreter's own build": "#define Py_BUILD_" + "CORE 1",
    "an internal CPython header": '#include "internal/pycore_' + 'runtime.h"',
    "an internal nanobind header": '#include "nb_' + 'internals.h"',
    "nanobind's source folder": 'set_source_files_properties(x.cpp PROPERTIES INCLUDE_DIRECTORIES "${NB_DIR}/' + 'src")',
    "nanobind's private library calls": "if (NB_" + "CALL(nb_type_lookup)(NB_CTX, &typeid(d))) {}",
    "a private CPython name": "PyObject* v = _PyType_" + "Lookup(type, name);",
    "an unstable CPython call": "PyCode_NewWithPosOnly" + "Args(0, 0, 0, 0, 0, 0, a, b, c, d, e, f, g, h, i, 1, j, k);",
    "a type's version tag": "return type->tp_version_" + "tag;",
    "a list's item array": "PyObject** items = reinterpret_cast<PyListObject*>(row)->ob_" + "item;",
    "a reference count set by hand": "Py_SET_" + "REFCNT(one, Py_REFCNT(one) + n);",
    "a type's own dict or order": "for (Py_ssize_t pos = 0; PyDict_Next(t->tp_" + "dict, &pos, &key, &value);)",
    "an instance's dict found by offset": "auto** dict = (PyObject**)((char*)self + Py_TYPE(self)->tp_dict" + "offset);",
    "the running frame": "PyFrameObject* frame = PyEval_Get" + "Frame();",
    "a hand-written frame walk": 'for (nb::object tb = first; !tb.is_none(); tb = tb.attr("tb_' + 'next")) {}',
}


@pytest.mark.parametrize("what", list(CROSSING))
@pytest.mark.parametrize("where", ["bindings/common/added.cpp", "src/orvanta/base/added.hpp", "bindings/interp/added.cpp"])
def test_a_crossing_added_is_found_outside_the_fence_only(tmp_path, what, where):
    assert set(CROSSING) == set(FORBIDDEN)
    (tmp_path / where).parent.mkdir(parents=True)
    (tmp_path / where).write_text(f"// added\n{CROSSING[what]}\n")
    expected = [] if where.startswith(str(FENCED)) else [(where, 2, what)]
    assert crossings(tmp_path) == expected


# ---- private names of the standard library, as the compiled code asks Python for them ----------------

# A private name written as text in the compiled code (an attribute asked
# for by name). It is the standard library's when one of the standard
# modules the bindings import (or a class defined there) has it; the
# package's own private names (its test hooks, its handler's attribute) are
# nobody else's and pass.
PRIVATE_TEXT = re.compile(r'"(_[A-Za-z][A-Za-z0-9_]*[A-Za-z0-9])"')
IMPORTED = re.compile(r'import_\("([A-Za-z0-9_.]+)"\)')
# Read where logging's own Logger._log reads it, so the records of a
# hand-over find their caller as logging's do; the logging HOWTO's
# optimisation table documents setting it to None.
DOCUMENTED_KNOBS = {"_srcfile"}


def standard_private_names(root):
    import importlib

    modules = {"logging", "builtins"}
    for path in sources(root):
        modules |= set(IMPORTED.findall(path.read_text(encoding="utf-8", errors="replace")))
    names = set()
    for name in sorted(modules):
        if name.split(".")[0] not in sys.stdlib_module_names:
            continue
        module = importlib.import_module(name)
        for o in [module] + [v for v in vars(module).values()
                             if isinstance(v, type) and getattr(v, "__module__", "") == module.__name__]:
            names |= {n for n in dir(o) if n.startswith("_") and not n.startswith("__")}
    return names - DOCUMENTED_KNOBS


def private_name_crossings(root):
    names = standard_private_names(root)
    return [(rel, number, n) for rel, number, line in lines_outside_the_fence(root)
            for n in PRIVATE_TEXT.findall(line) if n in names]


def test_nothing_outside_the_fence_asks_for_a_private_name_of_the_standard_library():
    assert private_name_crossings(ROOT) == []


@pytest.mark.parametrize("line, found", [
    ('manager.attr("_clear_' + 'cache") = wrapper;', "_clear_" + "cache"),
    ('nb::object lock = logging.attr("_' + 'lock");', "_" + "lock"),
    ('auto t = nb::module_::import_("threading").attr("_' + 'shutdown");', "_" + "shutdown"),
    ('nb::setattr(h, "_orvanta_file", cap);', None),
    ('m.def("_hand_over", &handOver);', None),
], ids=["the manager's cache clearing", "logging's lock", "threading's shutdown", "our attribute", "our test hook"])
@pytest.mark.parametrize("where", ["bindings/common/added.cpp", "bindings/interp/added.cpp"])
def test_a_private_standard_name_added_is_found_outside_the_fence_only(tmp_path, line, found, where):
    (tmp_path / where).parent.mkdir(parents=True)
    (tmp_path / where).write_text(f'// added\nauto m = nb::module_::import_("logging");\n{line}\n')
    expected = [(where, 3, found)] if found and not where.startswith(str(FENCED)) else []
    assert private_name_crossings(tmp_path) == expected


def test_the_fence_holds_what_needs_the_interpreter():
    # The scan reads the fenced files too: what they hold is what it would
    # refuse anywhere else.
    found = set()
    for path in (ROOT / FENCED).iterdir():
        text = path.read_text()
        found |= {what for what, pattern in FORBIDDEN.items() if pattern.search(text)}
    assert {"the interpreter's own build", "an internal CPython header", "a private CPython name"} <= found


# ---- the switch ------------------------------------------------------------------------------

BINDINGS = package_libraries() / "liborvanta_bindings.so"
TESTS = pathlib.Path(__file__).resolve().parent
CPYTHON = sys.implementation.name == "cpython"
# What interp.hpp states: the versions each mechanism is built in on.
BUILT_IN = {
    "gil_watch": CPYTHON and sys.version_info[:2] == (3, 11),
    "direct_log_writer": CPYTHON and (3, 11) <= sys.version_info[:2] <= (3, 13),
    "level_watch": CPYTHON and (3, 11) <= sys.version_info[:2] <= (3, 13),
}

REPORT = """
import ctypes, json, logging, os, sys
from orvanta.VYXUtils import _interp_mechanisms, _Utils
from orvanta.VYXLogging import VYXLogging, _direct_lines, _hand_over
from orvanta.VYXCommService import _TCPConn

# Read once, at import: a change made later does nothing.
os.environ["ORVANTA_PLAIN_PATHS"] = sys.argv[3]
import orvanta.OrvantaService

root = sys.argv[1]
for d in ("files", "logs"):
    os.makedirs(os.path.join(root, d), exist_ok=True)
_Utils._initRoot(root, os.path.join(root, "files"), os.path.join(root, "logs"))
VYXLogging().applyLogger()
_hand_over([["Dev.SN1", 20, "one line", 1765700000_000_000_000, None, None]])
with open(os.path.join(root, "logs", "orvanta.log")) as f:
    written = f.read()
# A core logger asking its levels looks its Python logger up, which is when
# the level watch wraps logging's cache method.
_TCPConn("127.0.0.1", 9).setConnTimeout(1)
watched = getattr(logging.Logger.manager._clear_cache, "__name__", "") == "_orvanta_clear_cache"
print(json.dumps(dict(mechanisms=_interp_mechanisms(), direct=_direct_lines(), written=written, watched=watched,
                      lock=ctypes.PyDLL(sys.argv[2]).orvanta_interpreter_lock_held())))
"""


def report(tmp_path, switch, later):
    env = {k: v for k, v in os.environ.items() if k != "ORVANTA_PLAIN_PATHS"}
    if switch is not None:
        env["ORVANTA_PLAIN_PATHS"] = switch
    env["TZ"] = "UTC"
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(TESTS), env.get("PYTHONPATH")]))
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(REPORT), str(tmp_path), str(BINDINGS), later],
                          env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1])


def plain(switch):
    """The mechanisms a value of the switch turns off."""
    if switch == "1":
        return set(BUILT_IN)
    return {word.strip() for word in (switch or "").split(",")} & set(BUILT_IN)


@pytest.mark.parametrize("switch, later", [
    ("1", "0"),
    (None, "1"),
    ("0", "1"),
    ("yes", "1"),
    ("gil_watch", "1"),
    ("direct_log_writer", "1"),
    ("level_watch", "1"),
    (" level_watch , gil_watch", "1"),
    ("direct_log_writer,nothing", "1"),
], ids=["on", "unset, set after import", "0", "not 1", "gil_watch", "direct_log_writer", "level_watch",
        "two names", "a name and another word"])
def test_the_switch_read_at_import_turns_the_mechanisms_it_names_off(tmp_path, switch, later):
    got = report(tmp_path, switch, later)
    off = plain(switch)
    want = {name: built and name not in off for name, built in BUILT_IN.items()}
    assert got["mechanisms"] == want
    # Each mechanism as it behaves: the lock's state is read only by the
    # watch (in this process, holding the lock, it reads as held), a
    # hand-over's line is written by the core or by Python's logging, the
    # same line either way, and logging's level-cache method is wrapped only
    # by the level watch.
    assert got["lock"] == (1 if want["gil_watch"] else -1)
    assert got["direct"] == (1 if want["direct_log_writer"] else 0)
    assert got["watched"] == want["level_watch"]
    assert got["written"] == "2025-12-14 08:13:20,000 - Dev.SN1 [INFO] one line\n"


def test_this_process_runs_the_mechanisms_its_environment_asks_for():
    from orvanta.VYXUtils import _interp_mechanisms

    off = plain(os.environ.get("ORVANTA_PLAIN_PATHS"))
    assert _interp_mechanisms() == {name: built and name not in off for name, built in BUILT_IN.items()}
    held = ctypes.PyDLL(str(BINDINGS)).orvanta_interpreter_lock_held()
    assert held == (1 if BUILT_IN["gil_watch"] and "gil_watch" not in off else -1)
