"""Vetting FPGA image files before anything is sent: the file checks, and the
header check of header-carrying images (layout, device-type digits, keyed
tags, the image key's sources)."""

import json
import logging
import os
import pickle
import shutil
import struct
import tempfile

import pytest

from orvanta.VYXFpga import FpgaTool
from sim.fpga import TEST_KEY, ScriptedConn, qbin


def fpga_lines(caplog, level=None):
    return [r.getMessage() for r in caplog.records if r.name == "FPGA" and (level is None or r.levelno == level)]


@pytest.fixture
def tool():
    return FpgaTool(ScriptedConn(), key=TEST_KEY)


@pytest.fixture
def log(caplog):
    caplog.set_level(logging.DEBUG, logger="FPGA")
    return caplog


# ---- the file checks --------------------------------------------------------------


@pytest.mark.parametrize(
    "name, make, line",
    [
        ("missing.bin", None, "FPGA image path not found: {p}"),
        ("notes.txt", None, "FPGA image path not found: {p}"),
        ("images", "dir", "FPGA image file type error: {p}"),
        ("images.bin", "dir", "FPGA image not found: {p}"),
        ("x.bin.gz", b"1", "FPGA image file type error: {p}"),
        (".bin", b"1", "FPGA image file type error: {p}"),
        ("noext", b"1", "FPGA image file type error: {p}"),
        ("x.", b"1", "FPGA image file type error: {p}"),
        ("x.bin", b"", "FPGA image is empty: {p}"),
        ("X.BIN", b"1", None),
        ("x.Bin", b"\x00", None),
        ("image.tar.bin", b"12", None),
        ("x.QBIN", b"anything at all", None),
    ],
)
def test_file_checks(tool, log, tmp_path, name, make, line):
    path = tmp_path / name
    if make == "dir":
        path.mkdir()
    elif make is not None:
        path.write_bytes(make)
    assert tool._checkUpdateFile(str(path)) is (line is None)
    assert fpga_lines(log) == ([] if line is None else [line.format(p=path)])


def test_a_link_to_an_image_passes_the_file_checks(tool, tmp_path):
    (tmp_path / "real.bin").write_bytes(b"abc")
    (tmp_path / "link.bin").symlink_to(tmp_path / "real.bin")
    assert tool._checkUpdateFile(str(tmp_path / "link.bin")) is True


def test_a_path_with_a_nul_is_refused_as_open_refuses_it(tool, log, tmp_path):
    (tmp_path / "a.bin").write_bytes(b"1")
    path = str(tmp_path / "a.bin") + "\0x"
    with pytest.raises(ValueError, match="^embedded null byte$"):
        tool._checkUpdateFile(path)
    assert fpga_lines(log) == []


@pytest.mark.parametrize("check", ["_checkUpdateFile", "_checkFileHeader"])
@pytest.mark.parametrize("path", [None, b"x.bin", pytest.param("path", id="Path")])
def test_paths_must_be_text(tool, tmp_path, check, path):
    if path == "path":
        path = tmp_path / "x.bin"
    with pytest.raises(TypeError, match="image_path"):
        getattr(tool, check)(path)


@pytest.mark.timeout(60)
def test_an_image_the_user_may_not_read(tmp_path):
    """Checked as an unprivileged user in a child process, since root reads anything."""
    folder = tempfile.mkdtemp()
    try:
        os.chmod(folder, 0o755)
        path = os.path.join(folder, "x.bin")
        with open(path, "wb") as f:
            f.write(b"image")
        os.chmod(path, 0)
        read, write = os.pipe()
        tool = FpgaTool(ScriptedConn())
        records = []
        handler = logging.Handler()
        handler.emit = lambda r: records.append(r.getMessage())
        logging.getLogger("FPGA").addHandler(handler)
        try:
            pid = os.fork()
            if pid == 0:
                try:
                    if os.getuid() == 0:
                        os.setuid(65534)
                    ok = tool._checkUpdateFile(path)
                    os.write(write, pickle.dumps((ok, records)))
                finally:
                    os._exit(0)
            os.close(write)
            with os.fdopen(read, "rb") as r:
                ok, lines = pickle.loads(r.read())
            os.waitpid(pid, 0)
        finally:
            logging.getLogger("FPGA").removeHandler(handler)
        assert ok is False
        assert lines == [f"FPGA image file not readable: {path}, [Errno 13] Permission denied: '{path}'"]
    finally:
        shutil.rmtree(folder)


# ---- the header check ---------------------------------------------------------------------

IMAGE = bytes(range(256)) * 3


def write(tmp_path, data, name="img.qbin"):
    path = tmp_path / name
    path.write_bytes(data)
    return str(path)


def test_an_authentic_image_passes(tool, log, tmp_path):
    path = write(tmp_path, qbin(IMAGE, {"DEV_TYPE": 32, "name": "rev B"}))
    assert tool._checkFileHeader(path) is True
    assert fpga_lines(log) == ["FPGA qbin header: {'DEV_TYPE': 32, 'name': 'rev B'}", "FPGA qbin hash verify success"]


@pytest.mark.parametrize("name", ["x.bin", "x.BIN"])
def test_plain_images_pass_unread_with_a_warning(tool, log, tmp_path, name):
    path = tmp_path / name
    os.mkfifo(path)  # reading it would block
    assert FpgaTool(ScriptedConn())._checkFileHeader(str(path)) is True
    assert fpga_lines(log) == [f"FPGA image header check: {path}, size=0",
                               f"FPGA image {path} is a plain image without authentication"]


def test_a_plain_image_that_vanished_is_refused(tool, log, tmp_path):
    path = str(tmp_path / "gone.bin")
    assert tool._checkFileHeader(path) is False
    assert fpga_lines(log) == [f"FPGA image file not readable: {path}, [Errno 2] No such file or directory: '{path}'"]


def flip(data, at):
    return data[:at] + bytes([data[at] ^ 0x40]) + data[at + 1:]


SIGNED = qbin(IMAGE, {"DEV_TYPE": 32, "rev": "B"})
REGION = len(json.dumps({"DEV_TYPE": 32, "rev": "B"})) + 8
ALTERED = {
    "image byte": (flip(SIGNED, len(SIGNED) - 1), "FPGA qbin image hash mismatch"),
    "truncated": (SIGNED[:-1], "FPGA qbin image hash mismatch"),
    "another key": (qbin(IMAGE, key="27182818"), "FPGA qbin header hash mismatch"),
    "header member": (SIGNED.replace(b'"B"', b'"C"'), "FPGA qbin header hash mismatch"),
    "header tag": (flip(SIGNED, 20), "FPGA qbin header hash mismatch"),
    "padding moved": (SIGNED[:80] + b"\0" + SIGNED[80:80 + REGION - 1] + SIGNED[80 + REGION:],
                      "FPGA qbin header hash mismatch"),
    "unsigned": (qbin(IMAGE, key=None), "FPGA qbin header hash mismatch"),
}


@pytest.mark.parametrize("data, line", ALTERED.values(), ids=ALTERED.keys())
def test_altered_images_are_refused(tool, log, tmp_path, data, line):
    assert tool._checkFileHeader(write(tmp_path, data)) is False
    # A header that does not authenticate leaves the image unhashed.
    assert fpga_lines(log, logging.ERROR) == [line]


@pytest.mark.parametrize("reserved", [0, 1, 0xFFFFFFFF])
def test_the_reserved_word_is_ignored(tool, tmp_path, reserved):
    assert tool._checkFileHeader(write(tmp_path, qbin(IMAGE, reserved=reserved))) is True


def test_an_image_placed_anywhere_and_cut_by_the_end_of_file(tool, tmp_path):
    # The stored tag covers exactly the bytes present.
    assert tool._checkFileHeader(write(tmp_path, qbin(IMAGE, image_start=300, image_length=len(IMAGE) + 100)))


@pytest.mark.parametrize(
    "header, digits",
    [
        ({"DEV_TYPE": 32}, "032"),
        ({"DEV_TYPE": "32"}, "032"),
        ({"dev_type": 32}, "032"),
        ({"DEV_TYPE": 32.9}, "032"),
        ({"DEV_TYPE": [32, 28]}, "028032"),
        ({"DEV_TYPE": [28, 32]}, "028032"),
        ({"DEV_TYPE": ["32", "100"]}, "100032"),
        ({"DEV_TYPE": 7}, "007"),
        ({"DEV_TYPE": 1234}, "1234"),
        ({"DEV_TYPE": -5}, "-05"),
        ({"DEV_TYPE": True}, "001"),
        ({"dev_type": 0}, "000"),
        ({"dev_type": []}, ""),
        ({"DEV_TYPE": 0, "dev_type": 28}, "028"),
        ({"DEV_TYPE": 32, "dev_type": 28}, "032"),
    ],
)
def test_device_type_digits_of_the_key(tool, tmp_path, header, digits):
    path = write(tmp_path, qbin(IMAGE, header, dev_type=[], key=TEST_KEY + digits))
    assert tool._checkFileHeader(path) is True


@pytest.mark.parametrize(
    "region, line",
    [
        (b'{"DEV_TYPE": 0}', "FPGA qbin header missing dev_type/DEV_TYPE"),
        (b'{"DEV_TYPE": []}', "FPGA qbin header missing dev_type/DEV_TYPE"),
        (b'{"name": "x"}', "FPGA qbin header missing dev_type/DEV_TYPE"),
        (b'{"dev_type": null}', "FPGA qbin header missing dev_type/DEV_TYPE"),
        (b'{"DEV_TYPE": [32, "28"]}', "FPGA qbin header parse error: "),
        (b'{"DEV_TYPE": [null]}', "FPGA qbin header parse error: "),
        (b'{"DEV_TYPE": {"a": 1}}', "FPGA qbin header parse error: "),
        (b'{"DEV_TYPE": "thirty"}', "FPGA qbin header parse error: "),
        (b'[32]', "FPGA qbin header parse error: "),
        (b'{"DEV_TYPE": 32', "FPGA qbin header parse error: "),
        (b'\xff{}', "FPGA qbin header parse error: "),
        (b"", "FPGA qbin header parse error: "),
    ],
)
def test_unusable_headers(tool, log, tmp_path, region, line):
    data = struct.pack(">IIII", len(region), 4, 80 + len(region), 0) + bytes(64) + region + b"abcd"
    assert tool._checkFileHeader(write(tmp_path, data)) is False
    lines = fpga_lines(log, logging.ERROR) + fpga_lines(log, logging.WARNING)
    assert len(lines) == 1 and lines[0].startswith(line)


@pytest.mark.parametrize("size", [0, 11])
def test_a_file_too_short_for_the_fixed_fields(tool, log, tmp_path, size):
    assert tool._checkFileHeader(write(tmp_path, SIGNED[:size])) is False
    assert fpga_lines(log, logging.ERROR)[0].startswith("FPGA qbin header parse error: ")


def test_a_header_carrying_file_larger_than_the_bound_is_refused(tool, log, tmp_path):
    path = tmp_path / "huge.qbin"
    with open(path, "wb") as f:
        f.write(SIGNED)
        f.truncate((256 << 20) + 1)  # sparse
    assert tool._checkFileHeader(str(path)) is False
    assert fpga_lines(log, logging.ERROR)[0].startswith(f"FPGA image file not readable: {path}, ")


@pytest.mark.parametrize("device_type, ok", [(None, True), (32, True), (28, False), (30, False)])
def test_the_image_must_name_the_device_type_it_is_programmed_into(tool, log, tmp_path, device_type, ok):
    path = write(tmp_path, qbin(IMAGE, {"DEV_TYPE": [32, 33]}))
    assert tool._checkFileHeader(path, device_type) is ok
    wrong = [] if ok else [f"FPGA qbin image device type mismatch: the image is for 32, 33, the update for {device_type}"]
    assert fpga_lines(log, logging.ERROR) == wrong


# ---- the image key ---------------------------------------------------------------------


@pytest.mark.parametrize(
    "ctor_key, env_key, ok, line",
    [
        (None, TEST_KEY, True, None),
        (TEST_KEY, "99999999", True, None),  # the constructor's key wins
        (None, None, False, "FPGA image key is not set: give FpgaTool a key or set ORVANTA_FPGA_KEY"),
        (None, "271828", False, "FPGA image key from ORVANTA_FPGA_KEY is not usable: "
                                "the FPGA image key must be 8 decimal digits"),
        (None, "27182818", False, "FPGA qbin header hash mismatch"),
    ],
)
def test_where_the_key_comes_from(monkeypatch, log, tmp_path, ctor_key, env_key, ok, line):
    if env_key is None:
        monkeypatch.delenv("ORVANTA_FPGA_KEY", raising=False)
    else:
        monkeypatch.setenv("ORVANTA_FPGA_KEY", env_key)
    tool = FpgaTool(ScriptedConn(), key=ctor_key)
    assert tool._checkFileHeader(write(tmp_path, SIGNED)) is ok
    assert fpga_lines(log, logging.ERROR) == ([] if line is None else [line])
    # The key is never written anywhere.
    shown = "\n".join(r.getMessage() for r in log.records) + repr(vars(tool))
    assert TEST_KEY not in shown and (env_key is None or env_key not in shown)
