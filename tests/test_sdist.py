"""What the source distribution carries: the sources, never what a run left
in the tree (a fuzzer's run logs name temporary folders of the machine that
ran it)."""

import pathlib
import shutil
import subprocess
import tarfile

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent

# Where runs leave logs: libFuzzer's -jobs and -fork runs write fuzz-<n>.log
# in the folder they start in, the fuzz Makefile one log per target.
RUN_LOGS = ["fuzz/fuzz-0.log", "fuzz/build/json.log", "fuzz-3.log", "tests/fuzz-1.log", "src/orvanta/base/run.log"]
SOURCES = ["fuzz/json.cpp", "fuzz/corpus/json/seed", "src/orvanta/base/json.cpp", "tests/test_json.py"]


def test_run_logs_stay_out_of_the_sdist(tmp_path, monkeypatch):
    """The project's own packaging settings (pyproject.toml and .gitignore)
    build the sdist of a small tree with run logs planted where runs leave
    them."""
    backend = pytest.importorskip("scikit_build_core.build", reason="needs the build backend, scikit-build-core")
    project = tmp_path / "project"
    project.mkdir()
    for name in ("pyproject.toml", ".gitignore", "README.md"):
        shutil.copy(ROOT / name, project / name)
    for rel in RUN_LOGS + SOURCES:
        (project / rel).parent.mkdir(parents=True, exist_ok=True)
        (project / rel).write_text("INFO: Seed: 1\n      305 files found in /tmp/wt20/found\n")
    out = tmp_path / "dist"
    out.mkdir()
    monkeypatch.chdir(project)
    name = backend.build_sdist(str(out))
    with tarfile.open(out / name) as sdist:
        shipped = {member.split("/", 1)[1] for member in sdist.getnames() if "/" in member}
    assert sorted(p for p in shipped if p.endswith(".log")) == []
    assert set(SOURCES) <= shipped


def test_no_run_log_is_committed():
    if shutil.which("git") is None or not (ROOT / ".git").exists():
        pytest.skip("not a git checkout")
    tracked = subprocess.run(["git", "-C", str(ROOT), "ls-files", "*.log"], capture_output=True, text=True, check=True)
    assert tracked.stdout.split() == []
