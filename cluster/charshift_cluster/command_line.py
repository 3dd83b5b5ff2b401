# SPDX-License-Identifier: MIT
"""The command line: charshift-cluster [--scheduler ADDRESS] [--files-from
FILE] SOURCE DEST [-- CHARSHIFT-OPTIONS...]."""

USAGE = "usage: charshift-cluster [--scheduler ADDRESS] [--files-from FILE] SOURCE DEST [-- CHARSHIFT-OPTIONS...]\n"

HELP = USAGE + """
Converts every regular file under the folder SOURCE with charshift, on a Dask
cluster, to the same relative path under the folder DEST. The options after
-- are passed to each charshift unchanged.

Options:
  --scheduler ADDRESS   the scheduler of a running Dask cluster (tcp://host:port);
                        without it, a cluster of this machine's CPUs
  --files-from FILE     convert only the files listed in FILE (- for standard
                        input), NUL-separated paths relative to SOURCE
  -h, --help            print this message

A rerun skips the outputs that are complete for the same source and options.
Exit status: 0 every file converted or up to date, 1 a file failed, 2 usage
error, 3 the run could not start or was cut short, 130 interrupted.
"""

# The charshift options that print something else than a conversion, or
# name the output: an option of charshift-cluster's own decides where each
# output goes.
NOT_CONVERSION_OPTIONS = {
    "-h", "-?", "--help", "-V", "--version", "-l", "--list", "--list-code", "--default-code",
    "-L", "--list-transliterators", "-o", "--output"}
# charshift's options that take a value, the next argument.
VALUE_OPTIONS = {
    "-x", "--to-callback", "--from-callback", "--callback", "-b", "--block-size", "-f", "--from-code",
    "-t", "--to-code", "--list-code", "-o", "--output"}


class UsageError(Exception):
    pass


class Settings:
    """What the command line asks for. help is True for --help alone."""

    def __init__(self):
        self.help = False
        self.scheduler = None
        self.files_from = None
        self.source = None
        self.dest = None
        self.options = []


def check_charshift_options(options):
    """Raises UsageError for an option that is not a conversion's or an
    operand (a file: each run is given its own)."""
    expect_value = False
    for argument in options:
        if expect_value:
            expect_value = False
            continue
        if argument in NOT_CONVERSION_OPTIONS:
            raise UsageError("the charshift option %s has no place in a conversion of files to files" % argument)
        if not argument.startswith("-") or argument == "-":
            raise UsageError("charshift options must name no file: %s" % argument)
        expect_value = argument in VALUE_OPTIONS


def parse(arguments):
    """The settings of arguments (without the program name); raises
    UsageError."""
    settings = Settings()
    if "--" in arguments:
        split = arguments.index("--")
        arguments, settings.options = arguments[:split], arguments[split + 1:]
    operands = []
    i = 0
    while i < len(arguments):
        argument = arguments[i]
        name, has_value, value = argument.partition("=")
        if argument in ("-h", "--help"):
            settings.help = True
        elif name in ("--scheduler", "--files-from"):
            if not has_value:
                if i + 1 >= len(arguments):
                    raise UsageError("option %s needs a value" % name)
                i += 1
                value = arguments[i]
            if name == "--scheduler":
                settings.scheduler = value
            else:
                settings.files_from = value
        elif argument.startswith("-") and argument != "-":
            raise UsageError("unknown option %s" % argument)
        else:
            operands.append(argument)
        i += 1
    if settings.help:
        return settings
    if len(operands) != 2:
        raise UsageError("expected SOURCE and DEST, got %d operand%s" %
                         (len(operands), "" if len(operands) == 1 else "s"))
    settings.source, settings.dest = operands
    check_charshift_options(settings.options)
    return settings
