"""The command-line rule the simulators parse with (and the device base builds by)."""

import pytest

from sim.command_line import CommandLine, format_command_line, parse_command_line

KNOWN = ["FAST_BEAM_MODE_", "ExternalSPI:EN_", "SET_FREQ", "CH:", "IDN?"]


@pytest.mark.parametrize(
    "command, args, line, texts",
    [
        ("IDN?", None, "IDN?\r\n", ()),
        ("SET_FREQ", 28.0, "SET_FREQ 28.0\r\n", ("28.0",)),
        ("SET_FREQ", [1, 2, -3.5], "SET_FREQ 1,2,-3.5\r\n", ("1", "2", "-3.5")),
        ("FAST_BEAM_MODE_", True, "FAST_BEAM_MODE_1\r\n", ("1",)),
        ("ExternalSPI:EN_", False, "ExternalSPI:EN_0\r\n", ("0",)),
        ("CH:", 4, "CH:4\r\n", ("4",)),
        ("GAIN ", (1, True), "GAIN 1,1\r\n", ("1", "1")),
        ("EMPTY", "", "EMPTY \r\n", ()),
    ],
)
def test_lines_round_trip(command, args, line, texts):
    assert format_command_line(command, args) == line
    parsed = parse_command_line(line, KNOWN + [command])
    assert (parsed.command, parsed.args) == (command, texts)


@pytest.mark.parametrize(
    "line, parsed",
    [
        ("IDN?\r\n", CommandLine("IDN?", (), "IDN?")),
        ("FAST_BEAM_MODE_0\n", CommandLine("FAST_BEAM_MODE_", ("0",), "FAST_BEAM_MODE_0")),
        # A known command that is only a prefix of a longer word is not it.
        ("SET_FREQUENCY 3", CommandLine("SET_FREQUENCY", ("3",), "SET_FREQUENCY 3")),
        ("UNKNOWN a,b", CommandLine("UNKNOWN", ("a", "b"), "UNKNOWN a,b")),
        ("", CommandLine("", (), "")),
    ],
)
def test_parsing_with_a_command_table(line, parsed):
    assert parse_command_line(line, KNOWN) == parsed
