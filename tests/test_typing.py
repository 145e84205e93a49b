"""What a user's type checker makes of orvanta: `mypy --strict` over the
README's first Python example and every script in examples/, against the
typing stubs of the package under test (the one this interpreter imports),
found as an installed package's stubs are. The examples borrow the test
suite's simulators, which carry no types; they are taken as untyped modules."""

import os
import pathlib
import re
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
TESTS = ROOT / "tests"
EXAMPLES = sorted((ROOT / "examples").glob("*.py"))

pytest.importorskip("mypy", reason="mypy is in the test extras")


def readme_snippet():
    match = re.search(r"```python\n(.*?)```", (ROOT / "README.md").read_text(), re.S)
    assert match, "README.md has no python block"
    return match.group(1)


def suite_modules():
    # Top-level names the examples may import from tests/: its modules and
    # the folders of modules (packages or not).
    return sorted({p.stem for p in TESTS.glob("*.py")}
                  | {p.name for p in TESTS.iterdir() if p.is_dir() and any(p.glob("*.py"))})


def run_mypy(files, workdir):
    import orvanta

    config = workdir / "mypy.ini"
    config.write_text(
        "[mypy]\nstrict = True\n"
        f"[mypy-{','.join(name + ',' + name + '.*' for name in suite_modules())}]\n"
        "ignore_missing_imports = True\nfollow_imports = skip\n"
    )
    env = dict(os.environ)
    # The package as the interpreter finds it (an install, or a build tree
    # on PYTHONPATH), read like an installed package: its own stubs.
    env["PYTHONPATH"] = os.pathsep.join([str(pathlib.Path(orvanta.__file__).parent.parent)]
                                        + [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p])
    env.pop("MYPYPATH", None)
    cmd = [sys.executable, "-m", "mypy", "--config-file", str(config), "--no-incremental",
           "--cache-dir", str(workdir / "cache"), "--python-executable", sys.executable, *map(str, files)]
    return subprocess.run(cmd, cwd=workdir, env=env, capture_output=True, text=True, timeout=600)


def test_readme_and_examples_check_strictly(tmp_path):
    snippet = tmp_path / "readme_snippet.py"
    snippet.write_text(readme_snippet())
    assert EXAMPLES, "examples/ holds no script"
    done = run_mypy([snippet, *EXAMPLES], tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    assert f"no issues found in {len(EXAMPLES) + 1} source files" in done.stdout


# Scripts a checker must refuse under the stubs, with the error it gives:
# a failed check shows up as a failure.
WRONG = [
    pytest.param("from orvanta.OrvantaService import OrvantaService\n"
                 "code: str = OrvantaService().queryFWVer('SN').RetCode\n", "assignment",
                 id="forwarded-result-is-RetType"),
    pytest.param("from orvanta.VYXPublic import AzElAngle\n"
                 "AzElAngle(1.0)\n", "call-arg", id="angle-record-fields"),
    pytest.param("from orvanta.vyxdev.DevLumo import Lumo\n"
                 "def tune(d: Lumo) -> None:\n"
                 "    d.setOperatingFreq('28')\n", "arg-type", id="typed-parameter"),
]


@pytest.mark.parametrize("source, error", WRONG)
def test_a_wrongly_typed_script_is_refused(tmp_path, source, error):
    script = tmp_path / "wrong.py"
    script.write_text(source)
    done = run_mypy([script], tmp_path)
    assert done.returncode == 1, done.stdout + done.stderr
    assert "wrong.py:" in done.stdout and f"[{error}]" in done.stdout, done.stdout


def test_published_store_operations_are_typed_as_the_store():
    # The Lumo's copies of its stores' operations take their types from
    # bindings/stub_patterns.txt: a store whose parameters change shows here.
    import orvanta.vyxdev.DevLumo as lumo

    stub = pathlib.Path(lumo.__file__).with_name("DevLumo.pyi").read_text()
    for _, store, names in lumo.proxy_methods:
        for name in names:
            signature, _, defaults = getattr(store, name).__nb_signature__[0]
            for i, default in enumerate(defaults or ()):
                signature = signature.replace(f"\\{i}", repr(default), 1)
            signature = signature.replace("collections.abc.Callable", "Callable")
            assert f"    {signature}:\n" in stub, name
