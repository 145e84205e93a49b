"""The package as installed: every module a walk of the package finds
imports, its shared libraries are found through paths relative to the files
themselves, and the source distribution carries nothing a build, an
environment or a run leaves in the checkout."""

import importlib
import pathlib
import pkgutil
import re
import shutil
import subprocess
import sys
import tarfile

import pytest

import orvanta
from sim.core_fakes import package_libraries

ROOT = pathlib.Path(__file__).resolve().parent.parent
PACKAGE = pathlib.Path(orvanta.__file__).resolve().parent


def test_every_module_a_walk_finds_imports():
    names = [info.name for info in pkgutil.walk_packages(orvanta.__path__, "orvanta.")]
    for name in names:
        importlib.import_module(name)
    assert {"orvanta.OrvantaService", "orvanta.VYXFpga", "orvanta.ptngen", "orvanta.vyxdev.DevOstra",
            "orvanta.vyxdev.modules.beam_shapes"} <= set(names)
    assert not [n for n in names if "liborvanta" in n]
    assert sorted(p.name for p in package_libraries().glob("*.so")) == ["liborvanta_bindings.so", "liborvanta_core.so"]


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


LEFT_BEHIND = ["build/x.o", ".venv/bin/python", ".venv-3.12/build/y.o", "dist/orvanta-0.1.0.whl",
               "fuzz/fuzz-0.log", "run.log", "files/SN1_28GHz.csv", "orvanta_log/orvanta.log",
               "tests/fakes/build/libfake.so"]


def test_the_source_distribution_leaves_out_builds_environments_and_logs(tmp_path):
    """The checkout's own packaging settings on a tree that holds what builds,
    environments and runs leave there."""
    tree = tmp_path / "tree"
    for name in ("pyproject.toml", "README.md", ".gitignore"):
        (tree / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(ROOT / name, tree / name)
    kept = ["src/orvanta/base/x.cpp", "fuzz/corpus/json/seed", "tests/test_x.py"]
    for name in kept + LEFT_BEHIND:
        (tree / name).parent.mkdir(parents=True, exist_ok=True)
        (tree / name).write_text("x")
    code = "import sys; from scikit_build_core.build import build_sdist; print(build_sdist(sys.argv[1]))"
    done = subprocess.run([sys.executable, "-c", code, str(tmp_path / "out")], cwd=tree, capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    with tarfile.open(tmp_path / "out" / done.stdout.split()[-1]) as sdist:
        members = {m.name.split("/", 1)[1] for m in sdist.getmembers() if m.isfile()}
    assert set(kept) <= members
    assert not members & set(LEFT_BEHIND)
