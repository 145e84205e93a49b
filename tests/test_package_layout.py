"""The package as installed: every module a walk of the package finds
imports, and its shared libraries are found through paths relative to the
files themselves."""

import importlib
import pathlib
import pkgutil
import re
import shutil
import subprocess
import sys

import pytest

import orvanta
from sim.core_fakes import package_libraries

PACKAGE = pathlib.Path(orvanta.__file__).resolve().parent


def test_every_module_a_walk_finds_imports():
    names = [info.name for info in pkgutil.walk_packages(orvanta.__path__, "orvanta.")]
    for name in names:
        importlib.import_module(name)
    assert {"orvanta.OrvantaService", "orvanta.VYXFpga", "orvanta.ptngen", "orvanta.vyxdev.DevOstra",
            "orvanta.vyxdev.modules.beam_shapes"} <= set(names)
    assert not [n for n in names if "liborvanta" in n]
    assert sorted(p.name for p in package_libraries().glob("*.so")) == ["liborvanta_bindings.so", "liborvanta_core.so"]


def test_importing_the_package_loads_none_of_its_compiled_modules():
    # Scripts import it first and cheaply: the exit function it registers
    # reaches the compiled modules only once one of them was loaded.
    done = subprocess.run([sys.executable, "-c", "import sys, orvanta; print(*sorted(sys.modules))"],
                          capture_output=True, text=True, check=True)
    assert [m for m in done.stdout.split() if m.startswith("orvanta")] == ["orvanta", "orvanta._version"]


def elf_files():
    return sorted(p for p in PACKAGE.rglob("*.so") if p.read_bytes()[:4] == b"\x7fELF")


def search_paths(path):
    dynamic = subprocess.run(["readelf", "-dW", str(path)], capture_output=True, text=True, check=True).stdout
    return [entry for found in re.findall(r"\((?:RUNPATH|RPATH)\)\s+Library \w+: \[(.*)\]", dynamic)
            for entry in found.split(":")]


def test_libraries_are_found_relative_to_each_file():
    if shutil.which("readelf") is None:
        pytest.fail("readelf (binutils) is needed to read the search paths")
    files = elf_files()
    assert len(files) > 20
    for path in files:
        paths = search_paths(path)
        assert paths, f"{path.relative_to(PACKAGE)} has no search path"
        for entry in paths:
            assert entry.startswith("$ORIGIN"), f"{path.relative_to(PACKAGE)}: {entry}"
            where = pathlib.Path(entry.replace("$ORIGIN", str(path.parent))).resolve()
            assert where == package_libraries(), f"{path.relative_to(PACKAGE)}: {entry}"


def test_the_core_binds_its_calls_into_itself_at_link_time():
    # Every import loads the core with RTLD_NOW: a call of the core into one of
    # its own functions that went through a symbol would be a look-up at load.
    core = package_libraries() / "liborvanta_core.so"
    symbols = subprocess.run(["readelf", "--dyn-syms", "-W", str(core)], capture_output=True, text=True,
                             check=True).stdout
    own_functions = {parts[7].split("@")[0] for parts in map(str.split, symbols.splitlines())
                     if len(parts) >= 8 and parts[3] == "FUNC" and parts[6] != "UND"}
    relocations = subprocess.run(["readelf", "-rW", str(core)], capture_output=True, text=True, check=True).stdout
    through_symbols = [parts[4].split("@")[0] for parts in map(str.split, relocations.splitlines())
                       if len(parts) >= 5 and parts[2] in ("R_X86_64_JUMP_SLOT", "R_AARCH64_JUMP_SLOT")]
    assert own_functions and through_symbols
    assert [name for name in through_symbols if name in own_functions] == []
