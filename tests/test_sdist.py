"""What the source distribution carries: the sources, never what a run, a
build or an environment left in the tree (a fuzzer's run logs name temporary
folders of the machine that ran it; build trees and environments are
another machine's binaries)."""

import pathlib
import shutil
import subprocess
import tarfile

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent

# Where runs leave logs: libFuzzer's -jobs and -fork runs write fuzz-<n>.log
# in the folder they start in, the fuzz Makefile one log per target.
RUN_LOGS = ["fuzz/fuzz-0.log", "fuzz/build/json.log", "fuzz-3.log", "tests/fuzz-1.log", "src/orvanta/base/run.log"]
# What builds and environments leave: the checkout's environments (one per
# interpreter, each with its build tree), build trees, wheels, and the
# folders a service makes where a script starts it.
BUILD_LEFTOVERS = [".venv/bin/python", ".venv/build/CMakeCache.txt", ".venv-3.12/build/orvanta_core.o",
                   "build/dev/pkg/orvanta/__init__.py", "dist/orvanta-0.1.0-cp311-cp311-linux_x86_64.whl",
                   "tests/fakes/build/libfake.so", "files/SN1_28GHz.csv", "orvanta_log/orvanta.log"]
SOURCES = ["fuzz/json.cpp", "fuzz/corpus/json/seed", "src/orvanta/base/json.cpp", "tests/test_json.py"]


def shipped(tmp_path, monkeypatch, planted):
    """The files of the sdist that the project's own packaging settings
    (pyproject.toml and .gitignore) build of a small tree holding SOURCES
    and `planted`."""
    backend = pytest.importorskip("scikit_build_core.build", reason="needs the build backend, scikit-build-core")
    project = tmp_path / "project"
    project.mkdir()
    for name in ("pyproject.toml", ".gitignore", "README.md"):
        shutil.copy(ROOT / name, project / name)
    for rel in planted + SOURCES:
        (project / rel).parent.mkdir(parents=True, exist_ok=True)
        (project / rel).write_text("INFO: Seed: 1\n      305 files found in /tmp/wt20/found\n")
    out = tmp_path / "dist"
    out.mkdir()
    monkeypatch.chdir(project)
    name = backend.build_sdist(str(out))
    with tarfile.open(out / name) as sdist:
        return {member.split("/", 1)[1] for member in sdist.getnames() if "/" in member}


def test_run_logs_stay_out_of_the_sdist(tmp_path, monkeypatch):
    files = shipped(tmp_path, monkeypatch, RUN_LOGS)
    assert sorted(p for p in files if p.endswith(".log")) == []
    assert set(SOURCES) <= files


def test_builds_and_environments_stay_out_of_the_sdist(tmp_path, monkeypatch):
    files = shipped(tmp_path, monkeypatch, BUILD_LEFTOVERS)
    assert sorted(files & set(BUILD_LEFTOVERS)) == []
    assert set(SOURCES) <= files


def test_no_run_log_is_committed():
    if shutil.which("git") is None or not (ROOT / ".git").exists():
        pytest.skip("not a git checkout")
    tracked = subprocess.run(["git", "-C", str(ROOT), "ls-files", "*.log"], capture_output=True, text=True, check=True)
    assert tracked.stdout.split() == []
