"""The command-line rule shared by the device base's tests and the simulators.

A line is the command text; then, when an argument is given, one blank unless
the text already ends with a blank, "_" or ":"; then the argument (arguments
comma-joined without spaces, booleans as 1 / 0); then the line ending.
"""

from typing import NamedTuple, Iterable, Sequence

LINE_END = "\r\n"
_GLUE = (" ", "_", ":")


def format_argument(value):
    """One argument as it goes on the wire."""
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, (list, tuple)):
        return ",".join(format_argument(v) for v in value)
    return str(value)


def format_command_line(command, args=None, ending=LINE_END):
    """The full line for `command` with optional argument(s)."""
    line = command
    if args is not None:
        arg = format_argument(args)
        if not command.endswith(_GLUE):
            line += " "
        line += arg
    return line + ending


class CommandLine(NamedTuple):
    command: str
    args: tuple  # argument texts, in order
    raw: str  # the line as received, line ending removed


def parse_command_line(line, commands: Iterable[str] = ()):
    """Split a received line into its command and arguments.

    `commands` are the command texts the instrument knows; the longest one the
    line starts with wins, so "FAST_BEAM_MODE_1" splits into "FAST_BEAM_MODE_"
    and "1". A line that starts with none of them splits at its first blank.
    """
    raw = line.rstrip("\r\n")
    for command in sorted(commands, key=len, reverse=True):
        if not raw.startswith(command):
            continue
        rest = raw[len(command):]
        if command.endswith(_GLUE):
            return CommandLine(command, _split_args(rest), raw)
        if rest == "":
            return CommandLine(command, (), raw)
        if rest.startswith(" "):
            return CommandLine(command, _split_args(rest[1:]), raw)
    head, blank, rest = raw.partition(" ")
    return CommandLine(head, _split_args(rest) if blank else (), raw)


def _split_args(text) -> Sequence[str]:
    return tuple(text.split(",")) if text != "" else ()


def split_line(line, commands, ending=LINE_END):
    """(command, argument or None) of a received text line, strictly.

    Like parse_command_line, but for tests that check the device's own lines:
    raises ValueError for a line without the ending, an unknown command, or a
    missing separator blank.
    """
    if not line.endswith(ending):
        raise ValueError(f"line without its ending: {line!r}")
    body = line[: len(line) - len(ending)]
    matches = [c for c in commands if body.startswith(c)]
    if not matches:
        raise ValueError(f"unknown command: {body!r}")
    command = max(matches, key=len)
    rest = body[len(command):]
    if not rest:
        return command, None
    if not command.endswith(_GLUE):
        if not rest.startswith(" "):
            raise ValueError(f"no blank between command and argument: {body!r}")
        rest = rest[1:]
    return command, rest


def values(argument):
    """The comma-joined values of an argument, as texts."""
    return [] if argument is None else argument.split(",")
