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
    pytest.param("from orvanta.OrvantaService import OrvantaService\n"
                 "OrvantaService().hexPatternToIntMatrix('SN', 1, 'FF').RetData\n", "union-attr",
                 id="forwarded-matrix-is-no-RetType"),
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


# ---- the service's forwarded operations, typed as the devices type them -----

RET = "orvanta.VYXUtils.RetType"


def stub_classes():
    """Every class of the package's stubs by dotted name, with its module."""
    import ast

    import orvanta

    package = pathlib.Path(orvanta.__file__).parent
    classes = {}
    for stub in package.rglob("*.pyi"):
        module = ".".join(stub.relative_to(package.parent).with_suffix("").parts)
        for node in ast.parse(stub.read_text()).body:
            if isinstance(node, ast.ClassDef):
                classes[f"{module}.{node.name}"] = (node, module)
    return classes


def lineage(classes, name):
    import ast

    node, module = classes[name]
    found = [name]
    for base in node.bases:
        text = ast.unparse(base)
        full = text if text in classes else f"{module}.{text}"
        if full in classes:
            found += [c for c in lineage(classes, full) if c not in found]
    return found


def operations(node):
    """The public operations a class's stub declares: name -> (parameters after
    self, the answer), properties left out."""
    import ast

    found = {}
    for f in node.body:
        if not isinstance(f, ast.FunctionDef) or f.name.startswith("_"):
            continue
        decorators = [ast.unparse(d) for d in f.decorator_list]
        if any("property" in d or ".setter" in d for d in decorators):
            continue
        args = f.args
        params = args.posonlyargs + args.args
        if "staticmethod" not in decorators:
            params = params[1:]
        shown = ast.unparse(ast.arguments(posonlyargs=[], args=params, vararg=args.vararg,
                                          kwonlyargs=args.kwonlyargs, kw_defaults=args.kw_defaults,
                                          kwarg=args.kwarg, defaults=args.defaults[-len(params):] if params else []))
        found[f.name] = (shown, ast.unparse(f.returns) if f.returns else None)
    return found


def union(*types):
    parts = []
    for t in types:
        parts += [p for p in (s.strip() for s in t.split("|")) if p not in parts]
    return " | ".join(parts)


def test_forwarded_operations_are_typed_as_the_device_types_them():
    # Through the service an operation answers what the device operation
    # answers, or a RetType when the call does not reach it: for every device
    # operation answering something else the service's stub declares it with
    # the serial number first, the device's parameters and that answer.
    classes = stub_classes()
    devices = [c for c in classes if "orvanta.vyxdev.device.Device" in lineage(classes, c)]
    assert len(devices) > 10, devices
    answers = {}
    for device in devices:
        for owner in lineage(classes, device):
            for name, (params, answer) in operations(classes[owner][0]).items():
                if answer != RET:
                    answers.setdefault(name, set()).add((params, union(answer, RET), owner))
    assert {"hexPatternToIntMatrix", "get_disabled_methods", "is_method_disabled"} <= set(answers)

    service = operations(classes["orvanta.OrvantaService.OrvantaService"][0])
    from orvanta.OrvantaService import OrvantaService

    typed = {name: entry for name, entry in service.items() if not hasattr(OrvantaService, name)}
    assert sorted(typed) == sorted(answers), "typed forwarders and the devices' non-RetType operations differ"
    for name, found in sorted(answers.items()):
        assert len({(p, a) for p, a, _ in found}) == 1, f"{name} is typed differently on {found}"
        params, answer, _ = found.pop()
        assert typed[name] == (", ".join(filter(None, ["sn: str", params])), answer), name


def test_a_forwarded_operation_reveals_the_device_answer(tmp_path):
    script = tmp_path / "reveal.py"
    script.write_text(
        "from orvanta.OrvantaService import OrvantaService\n"
        "service = OrvantaService()\n"
        "reveal_type(service.hexPatternToIntMatrix('SN', 1, 'FF'))\n"
        "reveal_type(service.is_method_disabled('SN', 'getDR'))\n"
        "reveal_type(service.queryFWVer('SN'))\n"
    )
    done = run_mypy([script], tmp_path)
    revealed = re.findall(r'Revealed type is "(.*)"', done.stdout)
    simple = [re.sub(r"\bbuiltins\.", "", t) for t in revealed]
    assert simple in (
        ["list[list[int]] | orvanta.VYXUtils.RetType", "bool | orvanta.VYXUtils.RetType", "orvanta.VYXUtils.RetType"],
        ["Union[list[list[int]], orvanta.VYXUtils.RetType]", "Union[bool, orvanta.VYXUtils.RetType]",
         "orvanta.VYXUtils.RetType"],
    ), done.stdout
