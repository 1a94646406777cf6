# SPDX-License-Identifier: BSD-2-Clause
"""What the two commands share: options, the ordered writer, exit status.

``python3 -m taloris`` catalogues on threads of this process and
``python3 -m taloris.dask`` on a Dask cluster; both take taloris-catalog's
options (the Dask one a few of its own besides), write its records byte
for byte in its order, and exit as it does: 0 when every path was read
and every archive was complete, 1 when a file could not be read or an
archive was cut short, 2 for a usage error, a path that does not exist,
or a failed write of standard output.
"""

import getopt
import os
import sys
import typing

import taloris
from taloris import _taloris

EXIT_SUCCESS = 0
EXIT_TROUBLE = 1
EXIT_FAILURE = 2

_ENGINE_PREFIX = "taloris-catalog: "

# taloris-catalog's table of output formats: name, written to the --output
# file, what the output starts with.
FORMATS = {name: (needs_file, head) for name, needs_file, head in _taloris.output_formats()}


class Option(typing.NamedTuple):
    """One option: its long name, its letter ("" for none), the name of its
    value ("" for a switch, "[=...]" when optional), its help text, and,
    for taloris-catalog's, the kind of its value and the field it sets."""

    name: str
    letter: str
    value: str
    help: str
    kind: str = ""
    field: str = ""


# taloris-catalog's options, from its table, in the order of its --help.
CATALOG_OPTIONS = tuple(Option(*row) for row in _taloris.catalog_options())
# The fields that are the command line's own, with their values when not
# given; every other field is a keyword of taloris.catalog.
_COMMAND_FIELDS: typing.Dict[str, typing.Any] = {"format": "jsonl", "output": "", "quiet": False}
# taloris.catalog's keywords where they differ from the field's name.
_KEYWORDS = {"all": "include_all"}
# taloris.catalog's keywords of the run's budgets.
_BUDGETS = ("max_file_records", "max_file_bytes", "max_memory")
# An optional value left out ("--hash" alone); no argument can hold it.
_LEFT_OUT = "\0"


class Settings(typing.NamedTuple):
    paths: typing.List[str]
    format: str
    output: str
    quiet: bool
    # taloris.catalog's keywords
    options: typing.Dict[str, typing.Any]
    # the options of a command's own
    extra: typing.Dict[str, str]


class UsageError(Exception):
    """A command line that does not parse; the message is for standard error."""


class Done(Exception):
    """--help or --version: the text is printed and the command ends."""

    def __init__(self, text: str) -> None:
        super().__init__(text)
        self.text = text


def usage(prog: str, description: str, extra: typing.Sequence[Option] = ()) -> str:
    """taloris-catalog's --help under `prog`, with the `extra` options of a
    command's own."""
    return _taloris.catalog_usage(prog, description, [(o.name, o.letter, o.value, o.help) for o in extra])


def version_text(prog: str) -> str:
    return _taloris.catalog_version(prog)


DESCRIPTION = _taloris.catalog_description()


def _options_part(argv: typing.Sequence[str]) -> typing.List[str]:
    """The arguments before a "--"."""
    argv = list(argv)
    return argv[:argv.index("--")] if "--" in argv else argv


def _paths_part(argv: typing.Sequence[str]) -> typing.List[str]:
    """A "--" and what follows it."""
    argv = list(argv)
    return argv[argv.index("--"):] if "--" in argv else []


def parse(argv: typing.Sequence[str], prog: str, description: str = DESCRIPTION,
          extra: typing.Sequence[Option] = ()) -> Settings:
    """taloris-catalog's command line (and `extra` options of a command's
    own), read as getopt_long reads it: options and paths in any order,
    "--" ending the options, a long option by any unambiguous prefix."""
    options = list(CATALOG_OPTIONS) + list(extra)
    letters = "".join(o.letter + (":" if o.value else "") for o in options if o.letter)
    names = [o.name + ("=" if o.value else "") for o in options]
    # An optional value ("--hash" or "--hash=md5"), which getopt does not
    # know: the option alone takes a value that says it was left out.
    optional = {"--" + o.name for o in options if o.value.startswith("[")}
    argv = [a + "=" + _LEFT_OUT if a in optional else a for a in _options_part(argv)] + _paths_part(argv)
    try:
        pairs, paths = getopt.gnu_getopt(list(argv), letters, names)
    except getopt.GetoptError as error:
        raise UsageError(str(error)) from None
    by_flag = {}
    for option in options:
        by_flag["--" + option.name] = option
        if option.letter:
            by_flag["-" + option.letter] = option
    own = {o.name for o in extra}
    command: typing.Dict[str, typing.Any] = dict(_COMMAND_FIELDS)
    catalog: typing.Dict[str, typing.Any] = {}
    given_extra: typing.Dict[str, str] = {}
    for flag, value in pairs:
        option = by_flag[flag]
        if option.name in own:
            given_extra[option.name] = value
        elif option.kind == "action":
            raise Done(usage(prog, description, extra) if option.name == "help" else version_text(prog))
        else:
            checked = _checked(option, value)
            if option.field in command:
                command[option.field] = checked
            else:
                catalog[_KEYWORDS.get(option.field, option.field)] = checked
    problem = _taloris.catalog_command_problem(command["format"], bool(command["output"]),
                                               bool(catalog.get("update")), "tree_name" in catalog, len(paths))
    if problem is not None:
        raise UsageError(problem)
    return Settings(paths=paths, format=command["format"], output=command["output"], quiet=command["quiet"],
                    options=catalog, extra=given_extra)


def _checked(option: Option, value: str) -> typing.Any:
    """The value of one of taloris-catalog's options, checked by its table."""
    try:
        return _taloris.catalog_option_value(option.name, None if value == _LEFT_OUT else os.fsencode(value))
    except ValueError as error:
        raise UsageError(str(error)) from None


def needs_file(format: str) -> bool:
    """Whether the format is written into the --output file."""
    return FORMATS[format][0]


def head(format: str) -> bytes:
    """What the format's output starts with (CSV's header line)."""
    return FORMATS[format][1]


def run_options(settings: Settings, standard_input: bool) -> typing.Dict[str, typing.Any]:
    """The options of the run a command line asks for."""
    o = dict(settings.options)
    run = taloris._catalog_options(
        o.get("jobs"), o.get("profile", "dos"), o.get("include_all", False), o.get("recurse", True),
        o.get("images", True), o.get("nested", "names"), o.get("max_depth", 8),
        o.get("max_member_size", 256 << 20), o.get("deep_sfx", False), o.get("names", "cp437"),
        standard_input=standard_input, test=o.get("test", False), hash=o.get("hash"),
        **{key: o[key] for key in _BUDGETS if key in o})
    run.update(update=o.get("update", False), tree_name=o.get("tree_name"))
    return run


def status_of_summary(summary: typing.Optional[typing.Dict[str, typing.Any]]) -> int:
    """taloris-catalog's exit status for the counts of a run."""
    if not summary:
        return EXIT_SUCCESS
    if summary["missing_arguments"]:
        return EXIT_FAILURE
    if summary["failed"] or summary["truncated"] or summary.get("damaged"):
        return EXIT_TROUBLE
    return EXIT_SUCCESS


def tests_line(summary: typing.Dict[str, typing.Any]) -> str:
    """taloris-catalog's count of what --test found."""
    counts = [summary[k] for k in ("data_ok", "damaged", "encrypted", "not_decoded", "unreadable")]
    line = (f"{_ENGINE_PREFIX}tested {sum(counts)} entries: {counts[0]} ok, {counts[1]} damaged, "
            f"{counts[2]} encrypted, {counts[3]} not decoded")
    return line + (f", {counts[4]} unreadable" if counts[4] else "") + "\n"


def report_usage_error(prog: str, error: UsageError) -> int:
    print(f"{prog}: {error}", file=sys.stderr)
    print(f"Try '{prog} --help' for more information.", file=sys.stderr)
    return EXIT_FAILURE


def status_of(kind: str, value: typing.Any) -> int:
    """The exit status one result of taloris._results asks for."""
    if kind == "missing":
        return EXIT_FAILURE if value[2] == "not_found" else EXIT_TROUBLE
    return EXIT_TROUBLE if value.failed or value.truncated else EXIT_SUCCESS


def fold(results: typing.Iterable[typing.Tuple[str, typing.Any]]) -> typing.Tuple[bytes, str, int]:
    """Results of taloris._results as one piece: (output bytes, diagnostics
    text, exit status), what a Dask task sends back."""
    output = []
    diagnostics = []
    status = EXIT_SUCCESS
    for kind, value in results:
        if kind == "missing":
            output.append(value[0])
            diagnostics.append(value[1])
        else:
            output.append(value.output)
            diagnostics.append(value.diagnostics)
        status = max(status, status_of(kind, value))
    return b"".join(output), "".join(diagnostics), status


class Writer:
    """Writes the results of files in the order they are given, and keeps
    what the exit status needs."""

    def __init__(self, prog: str, out: typing.Optional[typing.BinaryIO] = None,
                 err: typing.Optional[typing.TextIO] = None) -> None:
        self.prog = prog
        self.out = out if out is not None else sys.stdout.buffer
        self.err = err if err is not None else sys.stderr
        self.status = EXIT_SUCCESS
        self.write_failed = False

    def diagnostics(self, text: str) -> None:
        """Lines for standard error, each under the name of the command."""
        for line in text.splitlines():
            if line.startswith(_ENGINE_PREFIX):
                line = line[len(_ENGINE_PREFIX):]
            print(f"{self.prog}: {line}", file=self.err)

    def result(self, kind: str, value: typing.Any) -> None:
        """One result of taloris._results."""
        if kind == "missing":
            self.part(value[0], value[1], status_of(kind, value))
        else:
            self.part(value.output, value.diagnostics, status_of(kind, value))

    def part(self, output: bytes, diagnostics: str, status: int) -> None:
        """Output, diagnostics and exit status of files in a row."""
        self._write(output)
        if diagnostics:
            self.diagnostics(diagnostics)
        self.status = max(self.status, status)

    def _write(self, data: bytes) -> None:
        if data:
            self.out.write(data)

    def finish(self) -> int:
        """Flushes the output; returns the exit status."""
        try:
            self.out.flush()
        except OSError as error:
            self.fail_write(error)
        return self.status

    def fail_write(self, error: OSError) -> None:
        print(f"{self.prog}: write error: {error.strerror or error}", file=self.err)
        self.status = EXIT_FAILURE
        self.write_failed = True
        # Nothing more reaches the reader; keep the interpreter's own flush
        # at exit from failing again.
        try:
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, self.out.fileno())
            os.close(devnull)
        except (OSError, AttributeError, ValueError):
            pass


def quiet_on_closed_pipe() -> None:
    """A reader that goes away (``| head``) ends the command at once and
    without a word, as it ends taloris-catalog: by the signal, as for any
    program of the system. Python ignores SIGPIPE otherwise."""
    import signal

    if hasattr(signal, "SIGPIPE"):
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
