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
# for by name), the enum module's _sunder_ names included. It is the
# standard library's when one of the standard modules the bindings import
# (or a class defined there) has it; the package's own private names (its
# test hooks, its handler's attribute) are nobody else's and pass.
PRIVATE_TEXT = re.compile(r'"(_[A-Za-z][A-Za-z0-9_]*)"')
IMPORTED = re.compile(r'import_\("([A-Za-z0-9_.]+)"\)')
# Read where logging's own Logger._log reads it, so the records of a
# hand-over find their caller as logging's do; the logging HOWTO's
# optimisation table documents setting it to None. And the _sunder_ names
# the enum module documents as supported (the enum HOWTO's list).
DOCUMENTED_KNOBS = {"_srcfile", "_name_", "_value_", "_missing_", "_ignore_", "_order_", "_generate_next_value_",
                    "_add_alias_", "_add_value_alias_"}


def standard_private_names(root):
    import importlib

    # Every bound enumeration is an enum module class (nanobind makes them
    # with its functional API), whether the file imports the module or not.
    modules = {"logging", "builtins", "enum"}
    for path in sources(root):
        modules |= set(IMPORTED.findall(path.read_text(encoding="utf-8", errors="replace")))
    names = set()
    for name in sorted(modules):
        if name.split(".")[0] not in sys.stdlib_module_names:
            continue
        module = importlib.import_module(name)
        for o in [module] + [v for v in vars(module).values()
                             if isinstance(v, type) and getattr(v, "__module__", "") == module.__name__]:
            # An enumeration class leaves its own _sunder_ attributes out of
            # dir(): its own dict has them.
            own = set(vars(o)) if isinstance(o, type) else set()
            names |= {n for n in set(dir(o)) | own if n.startswith("_") and not n.startswith("__")}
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
    ('nb::borrow<nb::dict>(e.attr("_member_map_"))[name] = member;', "_member_map_"),
    ('e.attr("_boundary_") = nb::module_::import_("enum").attr("STRICT");', "_boundary_"),
    ('nb::setattr(e, "_value2member_map_", table);', "_value2member_map_"),
    ('e.attr("_missing_") = missing;', None),
], ids=["the manager's cache clearing", "logging's lock", "threading's shutdown", "our attribute", "our test hook",
        "an enumeration's member table", "a flag's boundary", "an enumeration's value table",
        "an enumeration's documented hook"])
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


# ---- what the exit parking relies on ---------------------------------------------------------

# CPython ends a thread that asks for the interpreter lock while it finalises
# by a forced unwind of its stack; the exit parking meets it in the one
# helper interp.hpp names, behind the fence (no other file catches it), and
# only the interpreters interp.hpp names were verified.
UNWIND_CATCH = re.compile(r"\bcatch\s*\(\s*(?:const\s+)?abi::__forced_unwin[d]\b")
UNWIND_RANGE = re.compile(r"#define ORVANTA_INTERP_FORCED_UNWIND_AT_EXIT ORVANTA_INTERP_CPYTHON\((0x[0-9A-Fa-f]+), "
                          r"(0x[0-9A-Fa-f]+)\)")
NAMED_FILE = re.compile(r"\(((?:common|interp)/[A-Za-z0-9_]+\.(?:hpp|cpp))\)")
HELPER = re.compile(r"\bparkingIfEnde[d]\s*\(")


def unwind_catches(root):
    """The files outside the fence that catch the forced unwind themselves,
    and those interp.hpp names as catching it."""
    catching = {rel for rel, _, line in lines_outside_the_fence(root) if UNWIND_CATCH.search(line)}
    text = (root / FENCED / "interp.hpp").read_text()
    statement = text[text.index("Relied on, with no plain path"):text.index("#pragma once")]
    return catching, {f"bindings/{name}" for name in NAMED_FILE.findall(statement)}


def test_the_forced_unwind_is_caught_in_one_helper_behind_the_fence():
    catching, named = unwind_catches(ROOT)
    assert catching == set()
    assert len(named) == 1
    (helper,) = named
    assert pathlib.PurePosixPath(helper).is_relative_to(FENCED) and (ROOT / helper).is_file()
    # The parking's three places take it from there.
    users = {rel for rel, _, line in lines_outside_the_fence(ROOT) if HELPER.search(line)}
    assert users >= {"bindings/common/calling_python.hpp", "bindings/common/exit_guard.hpp",
                     "bindings/common/exit_guard.cpp"}


@pytest.mark.parametrize("catch", ["} catch (abi::__forced_" "unwind&) {", "} catch (const abi::__forced_" "unwind&) {"])
def test_a_catch_of_the_forced_unwind_added_outside_the_fence_is_found(tmp_path, catch):
    (tmp_path / FENCED).mkdir(parents=True)
    (tmp_path / FENCED / "interp.hpp").write_text((ROOT / FENCED / "interp.hpp").read_text())
    for rel in {"bindings/common/added.cpp", "bindings/interp/added.cpp"}:
        (tmp_path / rel).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / rel).write_text(f"try {{\n    f();\n{catch}\n    parkForever();\n}}\n")
    catching, _ = unwind_catches(tmp_path)
    assert catching == {"bindings/common/added.cpp"}


def test_this_interpreter_is_one_the_exit_parking_was_verified_on():
    low, high = (int(v, 16) for v in UNWIND_RANGE.search((ROOT / FENCED / "interp.hpp").read_text()).groups())
    assert (low, high) == (0x030B0000, 0x030E0000)
    assert CPYTHON and low <= sys.hexversion < high, (
        f"{sys.implementation.name} {sys.version.split()[0]}: the exit parking relies on the interpreter ending a "
        "thread at exit by a forced unwind, verified on CPython 3.11 to 3.13 alone; verify it here (the daemon-thread "
        "exit tests, many runs) and widen ORVANTA_INTERP_FORCED_UNWIND_AT_EXIT in bindings/interp/interp.hpp")


# ---- nanobind's override internals -----------------------------------------------------------

# The hook macros of override.hpp copy the body of nanobind's override
# macros, which names nanobind's trampoline internals (the ticket, the name
# hash, the trampoline member). Each piece of ours that names them stands,
# word for word, in the macro of the nanobind the package is built with, so
# that an upgrade that changes them fails here rather than at a hook's call.
OVERRIDE_HPP = pathlib.PurePosixPath("bindings/common/override.hpp")
OVERRIDE_MACROS = {"ORVANTA_OVERRIDE_NAME": "NB_OVERRIDE_NAME", "ORVANTA_OVERRIDE_PURE_NAME": "NB_OVERRIDE_PURE_NAME"}
OVERRIDE_INTERNALS = re.compile(r"nanobind::detail::|\bnb_ticke[t]\b|\bnb_trampolin[e]\b|\bnb_has[h]\b|\bNBBas[e]\b")
OVERRIDE_PIECES = [
    "using nb_ret_type = decltype(NBBase::func(__VA_ARGS__));",
    "constexpr uint64_t nb_hash = nanobind::detail::str_hash(name);",
    "nanobind::detail::ticket nb_ticket(nb_trampoline, name, nb_hash, false);",
    "nanobind::detail::ticket nb_ticket(nb_trampoline, name, nb_hash, true);",
    "if (nb_ticket.key.is_valid()) {",
    # nanobind calls nb_trampoline.base().attr(nb_ticket.key)(...); ours
    # makes the same call through the guarded way into Python code.
    "nb_trampoline.base()",
    "nb_ticket.key",
    "return NBBase::func(__VA_ARGS__)",
]


def macro_body(text, name):
    """A macro's body, its blanks and line continuations made single blanks."""
    found = re.search(rf"#define {name}\([^)]*\)((?:[^\n]*\\\n)*[^\n]*)", text)
    assert found, name
    return " ".join(found.group(1).replace("\\\n", " ").split())


def override_drift(ours, theirs):
    """Per macro of ours: its pieces that name nanobind's internals and are
    not in nanobind's macro, and what names them outside any piece."""
    drift = {}
    for mine, nanobinds in OVERRIDE_MACROS.items():
        body, reference = macro_body(ours, mine), macro_body(theirs, nanobinds)
        used = [piece for piece in OVERRIDE_PIECES if piece in body]
        rest = body
        for piece in used:
            rest = rest.replace(piece, "")
        changed = [piece for piece in used if piece not in reference]
        if changed or OVERRIDE_INTERNALS.search(rest):
            drift[mine] = (changed, OVERRIDE_INTERNALS.findall(rest))
    return drift


def nanobind_trampoline():
    import nanobind

    return (pathlib.Path(nanobind.include_dir()) / "nanobind" / "trampoline.h").read_text()


def test_the_hook_macros_name_nanobinds_internals_as_the_nanobind_built_with_does():
    assert override_drift((ROOT / OVERRIDE_HPP).read_text(), nanobind_trampoline()) == {}


@pytest.mark.parametrize("change, drifted", [
    (("nb_hash, false);", "nb_hash, false, nullptr);"), "ORVANTA_OVERRIDE_NAME"),
    (("nanobind::detail::str_hash(name)", "nanobind::detail::str_hash2(name)"), "ORVANTA_OVERRIDE_NAME"),
    (("nb_trampoline.base().attr(nb_ticket.key)", "nb_trampoline.base().attr(nb_ticket.name)"),
     "ORVANTA_OVERRIDE_PURE_NAME"),
], ids=["the ticket's arguments", "the name hash", "the ticket's key"])
def test_a_change_of_nanobinds_override_macros_is_found(change, drifted):
    theirs = nanobind_trampoline()
    assert change[0] in theirs
    assert drifted in override_drift((ROOT / OVERRIDE_HPP).read_text(), theirs.replace(*change))


def test_a_new_use_of_nanobinds_override_internals_is_found():
    ours = (ROOT / OVERRIDE_HPP).read_text().replace("::orvanta::py::parkIfClosed();",
                                                        "::orvanta::py::parkIfClosed(nb_ticket.prev);", 1)
    assert override_drift(ours, nanobind_trampoline()) == {"ORVANTA_OVERRIDE_NAME": ([], ["nb_ticket"])}


def test_nanobinds_override_internals_are_named_in_the_hook_macros_alone():
    named = {rel for rel, _, line in lines_outside_the_fence(ROOT)
             if re.search(r"detail::ticke[t]\b|detail::str_has[h]\b|\bnb_trampolin[e]\b", line)}
    assert named == {str(OVERRIDE_HPP)}
