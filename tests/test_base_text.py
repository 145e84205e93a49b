"""The core's text helpers behave as Python's str does: strip() removes the
same blanks (0x1C-0x1F, U+0085 and the Unicode spaces included), and bytes
that do not decode as UTF-8 are reported with Python's own message."""

import random

import pytest

from orvanta.VYXUtils import _text_strip, _text_utf8_error

BLANKS = [chr(c) for c in range(0x110000) if chr(c).isspace()]


@pytest.mark.parametrize(
    "text",
    [
        "", "   ", "plain", "  both sides \r\n", "\x1c\x1d\x1e\x1fsep\x1f", "\x85\xa0nbsp\u3000",
        "\u2028line\u2029", "inner  blanks stay", "\x00null\x00", "é☃😀", " \u200bzero-width is no blank ",
        "\x0b\x0cvt-ff\x0b",
    ],
)
def test_strip_removes_what_python_removes(text):
    assert _text_strip(text.encode()) == text.strip().encode()


def test_strip_knows_every_blank_of_python():
    for c in BLANKS:
        assert _text_strip(f"{c}x{c}".encode()) == b"x", hex(ord(c))
    assert _text_strip(b"\x1bx\x1b") == b"\x1bx\x1b"  # ESC is a control, no blank


def test_strip_keeps_bytes_that_do_not_decode():
    assert _text_strip(b" \xff x \xc2") == b"\xff x \xc2"


def _python_error(data):
    try:
        data.decode("utf-8")
    except UnicodeDecodeError as e:
        return str(e)
    return None


@pytest.mark.parametrize(
    "data",
    [
        b"", b"ok", "é☃😀".encode(), b"\xff", b"\x80abc", b"\xc0\x80", b"\xc3\x28", b"\xc3",
        b"\xe0\x80\x80", b"\xe0\xa0", b"\xe2\x82\x28", b"\xed\xa0\x80", b"\xf0\x90\x80", b"\xf0\x80\x80\x80",
        b"\xf4\x90\x80\x80", b"\xf5\x80", b"ab\xf0\x9f\x98", b"\xc3\x28\xa0\xa1garbage",
    ],
)
def test_utf8_error_is_pythons(data):
    assert _text_utf8_error(data) == _python_error(data)


def test_utf8_error_on_random_bytes():
    rng = random.Random(7)
    alphabet = [0x00, 0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0x9F, 0xA0, 0x8F, 0x90]
    for _ in range(3000):
        data = bytes(rng.choice(alphabet) for _ in range(rng.randrange(1, 7)))
        assert _text_utf8_error(data) == _python_error(data), data
