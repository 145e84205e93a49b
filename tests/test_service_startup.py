"""OrvantaService start-up, version and working directories.

Every test runs in a fresh current directory. The failures of directory
creation are made with a regular file in the way (the suite may run as root,
so permission bits would not stop it).
"""

import logging
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import orvanta
from orvanta.OrvantaService import OrvantaService
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import RetType, _Utils
from sim.web_host import WebHost

BANNER = "========= ORVService v{} - {} ========="
COMM_BANNER = "========= VYXCommService v1.1.5 ========="
NO_PERMISSION = "Wrong permission to create {}! please check your permission -> init failed"


@pytest.fixture
def log(log):
    """The service's records, and the communication layer's from INFO on."""
    log.set_level(logging.INFO, logger="Comm")
    return log


def messages(caplog, *names):
    names = names or ("OrvantaService", "OrvantaServiceJson")
    return [r.getMessage() for r in caplog.records if r.name in names]


def dirs(root):
    root = str(root)
    return {"root_directory": root, "files_dir": root + "/files", "log_dir": root + "/orvanta_log"}


# ---- construction ----------------------------------------------------------------


def test_start_up_in_the_current_directory(workdir, log):
    svc = OrvantaService()
    assert (workdir / "files").is_dir() and (workdir / "orvanta_log").is_dir()
    start = [m for m in messages(log, "OrvantaService", "Comm") if "Calling func" not in m]
    assert start == [
        BANNER.format(orvanta.__version__, "local"),
        "Working Root directory: " + str(workdir),
        "Files        directory: " + str(workdir / "files"),
        "Log file     directory: " + str(workdir / "orvanta_log"),
        "Init successfully",
        COMM_BANNER,
    ]
    ver = svc.queryOrvantaVer()
    assert (ver.RetCode, ver.RetMsg, ver.RetData) == (RetCode.OK, None, orvanta.__version__)
    assert (svc.running, svc.version, svc.web_client_id) == (True, orvanta.__version__, None)
    assert svc.getRootDirectory().RetData == dirs(workdir)
    assert (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir()) == tuple(dirs(workdir).values())
    assert svc.getScanInfo().RetData == {}


@pytest.mark.parametrize(
    "given, expected",
    [
        ("", "."),
        ("data", "data"),
        ("deep/er/data", "deep/er/data"),
        ("a/../b", "a/../b"),  # not folded: links are not resolved either
        ("./data/", "data"),
        (pathlib.Path("p"), "p"),
    ],
)
def test_working_root(workdir, given, expected):
    svc = OrvantaService(working_root=given)
    root = workdir if expected == "." else pathlib.Path(str(workdir) + "/" + expected)
    assert svc.getRootDirectory().RetData == dirs(root)
    assert (root / "files").is_dir() and (root / "orvanta_log").is_dir()


def test_absolute_working_root_and_existing_directories(workdir, tmp_path_factory):
    other = tmp_path_factory.mktemp("elsewhere")
    (other / "files").mkdir()
    (other / "files" / "kept.csv").write_text("x")
    svc = OrvantaService(working_root=str(other))
    assert svc.getRootDirectory().RetData == dirs(other)
    assert (other / "files" / "kept.csv").read_text() == "x"
    assert not (workdir / "files").exists()


@pytest.mark.parametrize(
    "with_callback, client_id, mode, logger, user",
    [
        (False, None, "local", "OrvantaService", None),
        (True, "client-7", "web", "OrvantaServiceJson", "client-7"),
        (False, "client-7", "local", "OrvantaServiceJson", "client-7"),
        (True, None, "web", "OrvantaService", None),
        (True, "", "web", "OrvantaService", None),
    ],
)
def test_modes(workdir, log, with_callback, client_id, mode, logger, user):
    svc = OrvantaService(WebHost() if with_callback else None, client_id)
    banner = [r for r in log.records if r.getMessage() == BANNER.format(orvanta.__version__, mode)]
    assert [r.name for r in banner] == [logger]
    assert getattr(banner[0], "user", None) == user
    # The local communication service announces itself; the web one is silent.
    assert (COMM_BANNER in messages(log, "Comm")) == (mode == "local")
    assert svc.web_client_id == client_id


def test_tables_of_a_new_service_are_empty(workdir):
    first = OrvantaService()
    first.scanDevices(callback=lambda mode, interface: RetType(data=["A,127.0.0.7,24"]))
    assert list(first.getScanInfo().RetData) == ["A"]
    second = OrvantaService()
    assert second.getScanInfo().RetData == {}


@pytest.mark.parametrize("blocked", ["root", "files", "orvanta_log"])
def test_start_up_that_cannot_make_its_directories_raises(workdir, log, capsys, blocked):
    if blocked == "root":
        (workdir / "root").write_text("a file")
        root, failing = workdir / "root", workdir / "root" / "files"
    else:
        root = workdir / "root"
        root.mkdir()
        (root / blocked).write_text("a file")
        failing = root / blocked
    with pytest.raises(OSError, match="Wrong permission to create"):
        OrvantaService(working_root=str(root))
    assert capsys.readouterr().out == NO_PERMISSION.format(failing) + "\n"
    assert messages(log) == []  # no logger exists yet
    # The log directory is not tried once the files directory failed.
    assert (root / "orvanta_log").exists() == (blocked == "orvanta_log")
    assert _Utils._get_root() != str(root)


# ---- directories at run time --------------------------------------------------------


def test_set_root_directory_moves_and_registers(workdir, log):
    svc = OrvantaService()
    log.clear()
    r = svc.setRootDirectory("sub")
    new = dirs(workdir / "sub")
    assert (r.RetCode, r.RetData) == (RetCode.OK, new)
    assert svc.getRootDirectory().RetData == new
    assert (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir()) == tuple(new.values())
    assert (workdir / "sub" / "files").is_dir() and (workdir / "sub" / "orvanta_log").is_dir()
    old = dirs(workdir)
    assert messages(log) == [
        "Directories updated:",
        f"  Root directory: {old['root_directory']} -> {new['root_directory']}",
        f"  Files dir: {old['files_dir']} -> {new['files_dir']}",
        f"  Log dir: {old['log_dir']} -> {new['log_dir']}",
    ]
    # The same call again succeeds and reports equal values.
    log.clear()
    assert svc.setRootDirectory("sub").RetData == new
    assert messages(log)[1] == f"  Root directory: {new['root_directory']} -> {new['root_directory']}"


@pytest.mark.parametrize(
    "args, expected",
    [
        ((), lambda w: dirs(w)),
        (("x", "tables", "logs/deep"), lambda w: {"root_directory": f"{w}/x", "files_dir": f"{w}/x/tables", "log_dir": f"{w}/x/logs/deep"}),
        (("x", "/ABS"), None),  # an absolute name stands alone
    ],
)
def test_set_root_directory_names(workdir, tmp_path_factory, args, expected):
    svc = OrvantaService(working_root="start")
    if expected is None:
        absolute = str(tmp_path_factory.mktemp("abs") / "files")
        args = (args[0], absolute)
        expected = lambda w: {"root_directory": f"{w}/x", "files_dir": absolute, "log_dir": f"{w}/x/orvanta_log"}
    r = svc.setRootDirectory(*args)
    want = expected(workdir)
    assert (r.RetCode, r.RetData) == (RetCode.OK, want)
    assert all(os.path.isdir(p) for p in want.values())


@pytest.mark.parametrize("blocked", ["files", "logs"])
def test_set_root_directory_that_cannot_create(workdir, capsys, blocked):
    svc = OrvantaService()
    (workdir / "new").mkdir()
    (workdir / "new" / blocked).write_text("a file")
    capsys.readouterr()
    r = svc.setRootDirectory("new", "files", "logs")
    path = f"{workdir}/new/{blocked}"
    which = "files" if blocked == "files" else "log"
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR, f"Failed to create {which} directory: {path}")
    assert capsys.readouterr().out == NO_PERMISSION.format(path) + "\n"
    assert svc.getRootDirectory().RetData == dirs(workdir)
    assert _Utils._get_root() == str(workdir)


@pytest.mark.parametrize("args", [(5,), ("x", None), ("x", "files", 3.5)])
def test_set_root_directory_with_arguments_that_are_no_paths(workdir, args):
    svc = OrvantaService()
    r = svc.setRootDirectory(*args)
    assert r.RetCode is RetCode.ERROR
    assert r.RetMsg.startswith("Error setting working directories: ")
    assert svc.getRootDirectory().RetData == dirs(workdir)
    assert not (workdir / "x").exists()


def test_create_directory(workdir, capsys):
    svc = OrvantaService()
    assert svc._createDirectory("a/b/c") is True and (workdir / "a/b/c").is_dir()
    assert svc._createDirectory("a/b/c") is True
    (workdir / "plain").write_text("")
    assert svc._createDirectory("plain/sub") is False
    assert "Wrong permission to create " + str(workdir / "plain/sub") in capsys.readouterr().out


# ---- loading the module ----------------------------------------------------------------


def test_a_missing_module_raises_and_leaves_the_process_running(tmp_path):
    package = pathlib.Path(orvanta.__file__).parent
    copy = tmp_path / "orvanta"
    shutil.copytree(package, copy)
    for f in copy.glob("VYXLogging*"):
        f.unlink()
    code = (
        "try:\n"
        "    import orvanta.OrvantaService\n"
        "except ImportError as e:\n"
        "    while e is not None:\n"
        "        print('caught', type(e).__name__)\n"
        "        e = e.__cause__\n"
    )
    env = dict(os.environ, PYTHONPATH=str(tmp_path))
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=30)
    assert done.returncode == 0
    lines = done.stdout.splitlines()
    assert lines[0] == (
        "[OrvantaService] lib exist but some packages loading failed, please check pip install -r requirements.txt"
    )
    assert lines[1] == "caught ImportError" and lines[-1] == "caught ModuleNotFoundError"
    assert "ModuleNotFoundError" in done.stderr


def test_loaded_modules_are_freed_with_the_package():
    # A module the bindings hold for themselves outlives the collection that
    # frees modules at exit, and the package with it (it holds every
    # submodule), so every later collection walks it again.
    code = (
        "import gc, importlib, pkgutil, sys, weakref\n"
        "package = importlib.import_module('orvanta')\n"
        "for info in pkgutil.walk_packages(package.__path__, 'orvanta.'):\n"
        "    importlib.import_module(info.name)\n"
        "del package, info\n"
        "refs = {n: weakref.ref(m) for n, m in sys.modules.items() if n.split('.')[0] == 'orvanta'}\n"
        "for n in refs:\n"
        "    del sys.modules[n]\n"
        "gc.collect()\n"
        "print(len(refs), sorted(n for n, r in refs.items() if r() is not None))\n"
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    count, alive = done.stdout.split(" ", 1)
    assert int(count) > 20
    assert alive.strip() == "[]"


def test_module_exports():
    import orvanta.OrvantaService as mod

    assert mod.__all__ == ["OrvantaService"]
