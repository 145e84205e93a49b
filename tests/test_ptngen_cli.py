"""The pattern generator's developer command line (orvanta-ptngen): its
summary and timing lines, the configuration it computes, the fallback to the
plain path, and the CSV conversion."""

import pathlib
import re
import subprocess
import sys
import tomllib
import types

import pytest

from orvanta import ptngen

ROOT = pathlib.Path(__file__).resolve().parent.parent
TIMING = re.compile(r"^程式執行時間： (\d+\.\d+(e-\d+)?) 秒$")


@pytest.fixture
def calls(monkeypatch):
    """Records the configuration and flags each entry point is called with."""
    seen = []
    for name in ("calc_numpy", "calc_math"):
        real = getattr(ptngen, name)

        def entry(cfg, *args, _name=name, _real=real, **kwargs):
            seen.append((_name, cfg, args, kwargs))
            return _real(cfg, *args, **kwargs)

        monkeypatch.setattr(ptngen, name, entry)
    return seen


@pytest.fixture
def plotting(monkeypatch):
    """Lets the plotting library load (an empty stand-in)."""
    monkeypatch.setitem(sys.modules, "matplotlib", types.ModuleType("matplotlib"))
    monkeypatch.setitem(sys.modules, "matplotlib.pyplot", types.ModuleType("matplotlib.pyplot"))


def run(capsys, *argv):
    assert ptngen.main(list(argv)) == 0
    return capsys.readouterr().out.splitlines()


def test_defaults(capsys, calls, plotting):
    lines = run(capsys)
    assert lines[0] == "(0, 0) -> (0, 0) with 1x1 modules"
    assert len(lines) == 2 and TIMING.match(lines[1])
    [(name, cfg, args, kwargs)] = calls
    assert (name, args, kwargs) == ("calc_numpy", (), {"save": True, "plot": True})
    assert cfg == {
        "freq_hz": 28e9,
        "element_spacing": [5.4, 5.4],
        "edge_gap_size": [49.8, 49.8, 49.73, 49.87],
        "module_mn": (1, 1),
        "antenna_size": [32, 32],
        "incident": {"angle": (0, 0), "distance": 1},
        "reflection": {"angle": (0, 0), "distance": 1},
    }
    assert list(cfg) == ["freq_hz", "element_spacing", "edge_gap_size", "module_mn", "antenna_size", "incident",
                         "reflection"]


@pytest.mark.parametrize("freq, antenna, spacing", [("3.5", 10, 42.0), ("4.7", 32, 5.4), ("39", 32, 5.4),
                                                    ("28", 32, 5.4), ("3.50", 10, 42.0)])
def test_presets(capsys, calls, plotting, freq, antenna, spacing):
    run(capsys, "--freq", freq)
    cfg = calls[0][1]
    assert cfg["antenna_size"] == [antenna, antenna] and cfg["element_spacing"] == [spacing, spacing]
    assert cfg["freq_hz"] == float(freq) * 1e9


def test_options(capsys, calls, plotting):
    lines = run(capsys, "--inc", "30", "0", "--ref", "0", "45", "--module_mn", "2", "3", "--feed", "0.5", "2",
                "--edge_gap_size", "1", "2", "3", "4")
    assert lines[0] == "(30, 0) -> (0, 45) with 2x3 modules"
    cfg = calls[0][1]
    assert cfg["incident"] == {"angle": (30, 0), "distance": 0.5}
    assert cfg["reflection"] == {"angle": (0, 45), "distance": 2.0}
    assert cfg["module_mn"] == (2, 3) and cfg["edge_gap_size"] == [1.0, 2.0, 3.0, 4.0]


@pytest.mark.parametrize("hide", [["numpy"], ["matplotlib.pyplot"], ["numpy", "matplotlib.pyplot"]])
def test_a_missing_library_falls_back_to_the_plain_path(capsys, calls, plotting, monkeypatch, hide):
    for name in hide:
        monkeypatch.setitem(sys.modules, name, None)
    lines = run(capsys, "--module_mn", "2", "1")
    assert lines[0] == "(0, 0) -> (0, 0) with 2x1 modules"
    assert lines[1] == "Not install numpy -> use ori python package"
    assert TIMING.match(lines[2]) and len(lines) == 3
    assert calls[-1][0] == "calc_math" and calls[-1][2:] == ((), {})


def test_other_errors_end_the_run_without_timing(capsys, plotting, monkeypatch):
    def broken(cfg, *a, **k):
        raise KeyError("freq_hz")

    monkeypatch.setattr(ptngen, "calc_numpy", broken)
    with pytest.raises(KeyError):
        ptngen.main([])
    assert capsys.readouterr().out.splitlines() == ["(0, 0) -> (0, 0) with 1x1 modules"]


@pytest.mark.parametrize("argv", [["--freq"], ["--freq", "x"], ["--inc", "1"], ["--inc", "1.5", "0"],
                                  ["--nope"], ["a", "b", "c"]])
def test_usage_errors(capsys, argv):
    with pytest.raises(SystemExit) as e:
        ptngen.main(argv)
    assert e.value.code == 2
    out = capsys.readouterr()
    assert out.out == "" and "usage:" in out.err


# ---- CSV conversion --------------------------------------------------------------------


@pytest.mark.parametrize("text, expected", [
    ("1,0,1\n0,1,1\n", "[[1, 0, 1], [0, 1, 1]]"),
    ("1,0,1\r\n0,1,1", "[[1, 0, 1], [0, 1, 1]]"),
    ("1\r0\r", "[[1], [0]]"),
    ("", "[]"),
    ("1,2\n\n3\n", "[[1, 2], [], [3]]"),
    (' 7 ,+007,-0,"12",1_000\n', "[[7, 7, 0, 12, 1000]]"),
    ("-5,123456789012345678901234567890\n", "[[-5, 123456789012345678901234567890]]"),
    ('"1\n",2\n', "[[1, 2]]"),
    ('"1""', "unchanged"),
    ("1.0\n", "unchanged"),
    ("1,a\n", "unchanged"),
    ("1,,2\n", "unchanged"),
    ("1,\n", "unchanged"),
    ("1_\n", "unchanged"),
    ("0x10\n", "unchanged"),
    ("9" * 4301 + "\n", "unchanged"),
    ("1" * 140000, "unchanged"),
])
def test_convert_csv(tmp_path, text, expected):
    src, dst = tmp_path / "in.csv", tmp_path / "out.txt"
    src.write_bytes(text.encode())
    dst.write_text("previous")
    if expected == "unchanged":
        with pytest.raises(ValueError):
            ptngen.convert_csv(str(src), str(dst))
        assert dst.read_text() == "previous"
    else:
        assert ptngen.convert_csv(input_path=str(src), output_path=str(dst)) is None
        assert dst.read_text() == expected


def test_convert_csv_matches_the_host_reading_of_the_file(tmp_path):
    import csv
    import random

    rnd = random.Random(7)
    rows = [[rnd.randint(-10 ** 12, 10 ** 12) for _ in range(rnd.randint(0, 6))] for _ in range(200)]
    src = tmp_path / "in.csv"
    with open(src, "w", newline="") as f:
        csv.writer(f).writerows(rows)
    ptngen.convert_csv(str(src), str(tmp_path / "out.txt"))
    with open(src) as f:
        expected = [[int(v) for v in r] for r in csv.reader(f)]
    assert (tmp_path / "out.txt").read_text() == str(expected)


def test_convert_csv_file_errors(tmp_path):
    with pytest.raises(FileNotFoundError):
        ptngen.convert_csv(str(tmp_path / "missing.csv"), str(tmp_path / "out.txt"))
    assert not (tmp_path / "out.txt").exists()
    (tmp_path / "in.csv").write_text("1\n")
    with pytest.raises(OSError):
        ptngen.convert_csv(str(tmp_path / "in.csv"), str(tmp_path / "no" / "such" / "out.txt"))
    (tmp_path / "bad.csv").write_bytes(b"1,\xff\n")
    with pytest.raises(ValueError):
        ptngen.convert_csv(str(tmp_path / "bad.csv"), str(tmp_path / "out.txt"))
    assert not (tmp_path / "out.txt").exists()


def test_convert_from_the_command_line(capsys, tmp_path, calls):
    (tmp_path / "in.csv").write_text("1,0,1\n0,1,1\n")
    out = tmp_path / "out.txt"
    lines = run(capsys, "--convert", str(tmp_path / "in.csv"), str(out), "--module_mn", "2", "2")
    assert lines == [f"CSV conversion completed. Output saved to {out}"]
    assert out.read_text() == "[[1, 0, 1], [0, 1, 1]]"
    assert calls == []


@pytest.mark.parametrize("paths", [[], ["in.csv"], ["", "out.txt"], ["in.csv", ""]])
def test_convert_needs_both_paths(capsys, tmp_path, monkeypatch, paths):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "in.csv").write_text("1\n")
    with pytest.raises(SystemExit) as e:
        ptngen.main(["--convert", *paths])
    assert e.value.code == 2
    assert "--convert requires both input_csv and output_csv" in capsys.readouterr().err
    assert not (tmp_path / "out.txt").exists()


def test_paths_without_convert_are_ignored(capsys, tmp_path, calls, plotting):
    lines = run(capsys, str(tmp_path / "in.csv"), str(tmp_path / "out.txt"))
    assert lines[0] == "(0, 0) -> (0, 0) with 1x1 modules" and len(calls) == 1
    assert not (tmp_path / "out.txt").exists()


# ---- the program ---------------------------------------------------------------------------


def test_console_script_is_declared():
    meta = tomllib.loads((ROOT / "pyproject.toml").read_text())
    assert meta["project"]["scripts"]["orvanta-ptngen"] == "orvanta.ptngen:main"
    assert "numpy" in meta["project"]["optional-dependencies"]["test"]


def child(code, **env_over):
    import os

    env = dict(os.environ, **env_over)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, env=env, timeout=60)


def test_runs_as_a_program_with_utf8_output(tmp_path):
    # What the console script does, in a fresh interpreter without numpy.
    code = ("import sys; sys.modules['numpy'] = None; from orvanta.ptngen import main; "
            "sys.argv = ['orvanta-ptngen', '--inc', '10', '0']; sys.exit(main())")
    run_ = child(code, PYTHONIOENCODING="utf-8")
    assert run_.returncode == 0, run_.stderr
    lines = run_.stdout.decode("utf-8").splitlines()
    assert lines[:2] == ["(10, 0) -> (0, 0) with 1x1 modules", "Not install numpy -> use ori python package"]
    assert TIMING.match(lines[2])


def test_importing_loads_none_of_the_tools_facilities():
    run_ = child("import sys, orvanta.ptngen; print(sorted(m for m in ('argparse', 'csv', 'numpy') "
                 "if m in sys.modules))")
    assert run_.returncode == 0, run_.stderr
    assert run_.stdout.decode().strip() == "[]"


def test_help_lists_the_configuration_keys_the_computation_reads(capsys, calls, plotting):
    # Every key the computation cannot do without, with its unit, in --help
    # and in calc's docstring; module_mn's order spelled out. The
    # configuration is the one the command line makes.
    run(capsys, "--module_mn", "2", "1")
    cfg = calls[0][1]
    read = []
    for key in cfg:
        with pytest.raises(KeyError) as e:
            ptngen.calc_math({k: v for k, v in cfg.items() if k != key})
        read.append(e.value.args[0])
    assert sorted(read) == sorted(cfg)
    with pytest.raises(SystemExit):
        ptngen.main(["--help"])
    shown = capsys.readouterr().out
    for text in (shown, ptngen.calc.__doc__):
        listed = re.findall(r'^  "(\w+)"', text, re.M)
        assert sorted(listed) == sorted(read), text
        assert "m modules per row (along x) first, then n rows of modules" in text
        for unit in ("in Hz", "in degrees", "in metres", "in millimetres"):
            assert unit in text
