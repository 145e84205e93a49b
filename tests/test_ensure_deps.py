"""scripts/ensure-deps.sh refuses an interpreter it cannot use before it
installs anything, and says which fault it is: one that cannot be run at all
(a misspelt name, pyenv's shim of an inactive version) is told apart from one
that runs but cannot make virtual environments."""

import os
import pathlib
import subprocess

import pytest

SCRIPT = pathlib.Path(__file__).resolve().parent.parent / "scripts" / "ensure-deps.sh"

# Stand-ins: what pyenv's shim does for a version that is not active, and an
# interpreter that runs but has no ensurepip.
SHIM = '#!/bin/sh\necho "pyenv: python3.12: command not found" >&2\nexit 127\n'
NO_ENSUREPIP = '#!/bin/sh\n[ "$2" = pass ] && exit 0\necho "No module named ensurepip" >&2\nexit 1\n'


@pytest.mark.parametrize("python, stand_in, said", [
    ("python3.21-misspelt", None, "the interpreter python3.21-misspelt cannot be run: no such command or file"),
    ("{tmp}/missing/python3.12", None, "cannot be run: no such command or file"),
    ("{tmp}/python3.12", SHIM, "cannot be run (it said: pyenv: python3.12: command not found)"),
    ("{tmp}/python3.12", NO_ENSUREPIP, "cannot make virtual environments (no ensurepip)"),
], ids=["misspelt name", "missing path", "inactive pyenv version", "no ensurepip"])
def test_an_interpreter_it_cannot_use_is_named_for_its_fault(tmp_path, python, stand_in, said):
    python = python.format(tmp=tmp_path)
    if stand_in is not None:
        pathlib.Path(python).write_text(stand_in)
        pathlib.Path(python).chmod(0o755)
    done = subprocess.run([SCRIPT], env={**os.environ, "PYTHON": python}, capture_output=True, text=True, timeout=30)
    assert done.returncode == 2, done.stderr
    assert said in done.stderr
    if "cannot be run" in said:
        # A form that works is shown, with the version the name asked for.
        assert "PYTHON=/usr/bin/python3." in done.stderr
        assert "no ensurepip" not in done.stderr
