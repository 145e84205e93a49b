"""How a simulated instrument splits a received line into command and
argument: the same rule the Device base writes lines by.

A line is the command text, then, when there is an argument, one blank
unless the command text already ends in a blank, "_" or ":", then the
argument; text lines end in the device's line ending. Arguments with several
values are comma-joined without blanks.
"""

_NO_BLANK_AFTER = (" ", "_", ":")


def split_line(line, commands, ending="\r\n"):
    """(command, argument or None) of a received text line.

    `commands` holds the command texts the instrument knows; the longest one
    the line starts with wins. Raises ValueError for a line without the
    ending, an unknown command, or a missing separator blank.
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
    if not command.endswith(_NO_BLANK_AFTER):
        if not rest.startswith(" "):
            raise ValueError(f"no blank between command and argument: {body!r}")
        rest = rest[1:]
    return command, rest


def values(argument):
    """The comma-joined values of an argument, as texts."""
    return [] if argument is None else argument.split(",")
