"""Process-wide helpers: working root, function tags, deep size."""

import os
import pathlib
import sys

import pytest

from orvanta.VYXUtils import _Utils


@pytest.fixture
def saved_root():
    before = (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir())
    yield before
    _Utils._initRoot(*before)


def test_init_root_stores_absolute_paths(workdir, saved_root):
    _Utils._initRoot("top", "top/files", pathlib.Path("top") / "orvanta_log")
    assert _Utils._get_root() == os.path.join(str(workdir), "top")
    assert _Utils._get_files_dir() == os.path.join(str(workdir), "top/files")
    assert _Utils._get_log_dir() == os.path.join(str(workdir), "top/orvanta_log")
    assert (_Utils.root, _Utils.files_dir, _Utils.log_dir) == (
        _Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir())
    # Absolute paths are kept as given, nothing normalised or created.
    _Utils._initRoot("/x/../y", "/x/files", "/x/log")
    assert _Utils._get_root() == "/x/../y"
    assert not os.path.exists("/x/files")


@pytest.mark.parametrize(
    "args, name",
    [
        ((None, "f", "l"), "path"),
        (("", "f", "l"), "path"),
        (("p", "", "l"), "files_dir"),
        (("p", None, "l"), "files_dir"),
        (("p", "f", ""), "log_dir"),
        (("", "", ""), "path"),
    ],
)
def test_init_root_refuses_missing_arguments_and_keeps_the_old(args, name, saved_root):
    with pytest.raises(ValueError, match=f"Parameter '{name}' is required and cannot be None or empty"):
        _Utils._initRoot(*args)
    assert (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir()) == saved_root


def test_function_tag():
    def some_operation():
        return _Utils._getFuncName()

    try:
        assert _Utils.fromLib is True
        _Utils._setFuncName("")
        assert some_operation() == "some_operation"
        _Utils._setFuncName("RF layout")
        assert some_operation() == "RF layout" and _Utils.funcName == "RF layout"
    finally:
        _Utils._setFuncName("")


def test_deep_size():
    value = {"key": [1, 2]}
    expected = (sys.getsizeof(value) + sys.getsizeof("key") + sys.getsizeof(value["key"])
                + sys.getsizeof(1) + sys.getsizeof(2))
    assert _Utils._get_deep_size(value) == expected
    assert _Utils._get_deep_size(5) == sys.getsizeof(5)
    loop = []
    loop.append(loop)
    assert _Utils._get_deep_size(loop) == 2 * sys.getsizeof(loop)
