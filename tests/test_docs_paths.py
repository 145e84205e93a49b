"""Every file the pages of docs/ name is in the tree.

A name is a word of a code span (or a link's target) that reads as a path:
it holds a "/" or ends in a source file's suffix. It is found when it is a
file or folder's path from the top of the tree, or the end of one
(`common/args.hpp`, `lumo.py`); `<...>` and `*` stand for any text and must
match at least one file. A link's `#anchor` must be a heading of its page.
Names of what a build or a run makes (`build/dev/pkg`, `.venv`, the installed
package's `orvanta/.libs/`) are not files of the tree and are passed by.
"""

import fnmatch
import os
import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
PAGES = sorted((ROOT / "docs").glob("*.md"))

# Made by a build, an installation or a run, never kept in the tree.
MADE = ("build/", ".venv", "dist/", "orvanta/.libs/", "/")
# Folders the tree never holds sources in.
SKIPPED_FOLDERS = {".git", "build", "dist", "__pycache__", ".pytest_cache"}
SUFFIXES = (".cpp", ".hpp", ".h", ".c", ".py", ".pyi", ".md", ".txt", ".sh", ".toml", ".cmake", ".json")

CODE_SPAN = re.compile(r"`([^`\n]+)`")
LINK = re.compile(r"\]\(([^)\s]+)\)")
PATH_WORD = re.compile(r"[\w.<>*/-]+")


def tree_paths(root):
    """Every file and folder of the tree, as paths from its top ("a/b.py",
    "a/")."""
    found = []
    for folder, folders, files in os.walk(root):
        folders[:] = [f for f in folders if f not in SKIPPED_FOLDERS and not f.startswith(".venv")]
        rel = pathlib.Path(folder).relative_to(root).as_posix()
        prefix = "" if rel == "." else rel + "/"
        found += [prefix + f + "/" for f in folders]
        found += [prefix + f for f in files]
    return found


def path_words(text):
    """The words of the page's code spans that read as paths."""
    for span in CODE_SPAN.findall(text):
        for word in span.split():
            word = word.lstrip("(\"'").rstrip(".,;:)\"'")
            word = word.removeprefix("./")
            if not PATH_WORD.fullmatch(word) or word.startswith(MADE) or word in SUFFIXES:
                continue
            if "/" in word or word.endswith(SUFFIXES) or word in ("Makefile", "CMakeLists.txt"):
                yield word


def names_a_file(word, paths):
    """True when the word is a path of the tree, or the end of one."""
    pattern = re.sub(r"<[^>]*>", "*", word)
    for path in paths:
        if fnmatch.fnmatchcase(path, pattern) or fnmatch.fnmatchcase(path, "*/" + pattern):
            return True
        # A folder named without its closing "/".
        if path.endswith("/") and (
            fnmatch.fnmatchcase(path, pattern + "/") or fnmatch.fnmatchcase(path, "*/" + pattern + "/")
        ):
            return True
    return False


def heading_anchors(text):
    """The anchors of a page's headings, as the hosting sites make them."""
    anchors = set()
    for line in text.splitlines():
        if line.startswith("#"):
            title = line.lstrip("#").strip().lower()
            anchors.add(re.sub(r"[^\w\- ]", "", title).replace(" ", "-"))
    return anchors


def missing_names(page_text, page_dir, paths):
    """The names of a page that name nothing in the tree."""
    missing = [w for w in path_words(page_text) if not names_a_file(w, paths)]
    for target in LINK.findall(page_text):
        if "://" in target:
            continue
        file, _, anchor = target.partition("#")
        linked = (page_dir / file) if file else None
        if linked is not None and not linked.exists():
            missing.append(target)
            continue
        if anchor:
            text = linked.read_text() if linked is not None else page_text
            if anchor not in heading_anchors(text):
                missing.append(target)
    return missing


@pytest.fixture(scope="module")
def paths():
    return tree_paths(ROOT)


@pytest.mark.parametrize("page", PAGES, ids=lambda p: p.name)
def test_page_names_only_files_that_exist(page, paths):
    assert missing_names(page.read_text(), page.parent, paths) == []


TREE = ["src/", "src/orvanta/", "src/orvanta/lumo/", "src/orvanta/lumo/lumo.hpp", "docs/", "docs/a.md",
        "bindings/", "bindings/common/", "bindings/common/args.hpp", "tests/", "tests/sim/", "tests/sim/lumo.py"]


@pytest.mark.parametrize(
    "text, missing",
    [
        ("the class, `src/orvanta/lumo/lumo.hpp`", []),
        ("the kit, `common/args.hpp` and `lumo.py`", []),
        ("a file gone: `bindings/common/leaves.hpp`", ["bindings/common/leaves.hpp"]),
        ("a bare name gone: `retake.cpp`", ["retake.cpp"]),
        ("a folder: `src/orvanta/lumo/` and `tests/sim`", []),
        ("a folder gone: `src/orvanta/probe/`", ["src/orvanta/probe/"]),
        ("a pattern: `src/orvanta/<family>/lumo.hpp`, `tests/sim/*.py`", []),
        ("a pattern matching nothing: `tests/test_<area>.py`", ["tests/test_<area>.py"]),
        ("a command: `PYTHONPATH=$PWD/build/dev/pkg ./tests/sim/lumo.py`", []),
        ("a command naming a gone file: `python3 bench/gone.py`", ["bench/gone.py"]),
        ("made by the build: `build/dev/pkg`, `.venv/bin/python`", []),
        ("names that are no paths: `py::op`, `orvanta.vyxdev.DevLumo`, `a, b`", []),
        ("links: [a](a.md), [here](#links), [b](b.md)", ["b.md"]),
        ("an anchor gone: [a](a.md#nowhere)", ["a.md#nowhere"]),
    ],
)
def test_missing_names_are_found(tmp_path, text, missing):
    (tmp_path / "a.md").write_text("# A\n")
    assert missing_names("# Links\n" + text, tmp_path, TREE) == missing
