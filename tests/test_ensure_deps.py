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


# ---- the package manager's lock, held by another process -----------------------------
# The packages all read as missing (a stand-in dpkg-query), apt-get and sudo are
# stand-ins that record their calls, and the lock is a file of the test's own,
# held by a child process as dpkg holds its lock (a POSIX record lock).

FAKES = {
    "dpkg-query": "#!/bin/sh\nexit 1\n",
    "apt-get": '#!/bin/sh\necho "$*" >>"$APT_LOG"\n[ -z "$APT_SAYS" ] && exit 0\necho "$APT_SAYS" >&2\nexit 100\n',
    "sudo": '#!/bin/sh\nexec "$@"\n',
}
HOLD = "import fcntl, sys, time; f = open(sys.argv[1], 'w'); fcntl.lockf(f, fcntl.LOCK_EX); print('held', flush=True); " \
       "time.sleep(float(sys.argv[2]))"


@pytest.fixture
def packaging(tmp_path):
    """run(wait, apt_says="") runs the script against the stand-ins with the
    test's lock file; `lock` is that file, `apt_calls()` what apt-get got."""
    import sys
    from types import SimpleNamespace

    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for name, text in FAKES.items():
        (bin_dir / name).write_text(text)
        (bin_dir / name).chmod(0o755)
    lock = tmp_path / "lock-frontend"
    lock.write_text("")
    log = tmp_path / "apt.log"

    def env(wait, apt_says):
        return {**os.environ, "PATH": f"{bin_dir}:{os.environ['PATH']}", "PYTHON": sys.executable,
                "ENSURE_DEPS_LOCKS": f"{tmp_path}/absent-lock {lock}", "ENSURE_DEPS_LOCK_WAIT": str(wait),
                "APT_LOG": str(log), "APT_SAYS": apt_says}

    def run(wait, apt_says=""):
        return subprocess.run([SCRIPT], env=env(wait, apt_says), capture_output=True, text=True, timeout=30)

    def start(wait):
        return subprocess.Popen([SCRIPT], env=env(wait, ""), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)

    def hold():
        """A process holding the lock until it is killed."""
        holder = subprocess.Popen([sys.executable, "-c", HOLD, str(lock), "60"], stdout=subprocess.PIPE, text=True)
        assert holder.stdout.readline() == "held\n"
        holder.stdout.close()
        return holder

    def apt_calls():
        return log.read_text().splitlines() if log.exists() else []

    return SimpleNamespace(run=run, start=start, hold=hold, lock=lock, apt_calls=apt_calls)


def test_a_lock_held_past_the_wait_is_named_and_nothing_is_installed(packaging):
    holder = packaging.hold()
    try:
        done = packaging.run(wait=1)
    finally:
        holder.kill()
        holder.wait()
    assert done.returncode == 3, done.stderr
    assert "its lock is still held after 1 s by" in done.stderr
    assert f"process {holder.pid} (" in done.stderr and f"holds {packaging.lock}" in done.stderr
    assert "fcntl.lockf" in done.stderr  # the holder's command line
    assert packaging.apt_calls() == []


def test_a_lock_given_back_in_time_is_waited_for(packaging):
    holder = packaging.hold()
    script = packaging.start(wait=20)
    try:
        # Given back once the script says it waits for it.
        assert script.stdout.readline() == "ensure-deps: waiting up to 20 s for the package manager's lock, held by\n"
        assert script.stdout.readline().startswith(f"  process {holder.pid} (")
        assert packaging.apt_calls() == []
    finally:
        holder.kill()
        holder.wait()
    out, err = script.communicate(timeout=30)
    assert script.returncode == 0, err
    calls = packaging.apt_calls()
    assert [c.split()[2] for c in calls] == ["update", "install"]
    # apt-get waits for dpkg's locks itself for what is left of the time.
    assert all(c.startswith("-o DPkg::Lock::Timeout=") and 0 < int(c.split()[1].split("=")[1]) <= 20 for c in calls)


def test_a_lock_apt_get_could_not_get_is_said_plainly(packaging):
    said = "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (unattended-upgr)"
    done = packaging.run(wait=5, apt_says=said)
    assert done.returncode == 3
    assert f"the package manager's lock is held by another process; apt-get said: {said}" in done.stderr
    assert "then run this again" in done.stderr
    assert [c.split()[2] for c in packaging.apt_calls()] == ["update"]


def test_another_apt_get_failure_keeps_its_own_status(packaging):
    done = packaging.run(wait=5, apt_says="E: Some index files failed to download.")
    assert done.returncode == 100
    assert "lock" not in done.stderr
