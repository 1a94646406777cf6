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
PROFILES = ("dos", "os2")
MOST_JOBS = 1024


class Option(typing.NamedTuple):
    """One option: its long name, its letter ("" for none), the name of its
    value ("" for a switch), and its help text."""

    name: str
    letter: str
    value: str
    help: str


# taloris-catalog's options, in the order of its --help.
CATALOG_OPTIONS = (
    Option("format", "f", "FORMAT", "jsonl (one JSON object a line; the default), csv,\n"
                                    "text (the listing's blocks), or sqlite (a\n"
                                    "database, written to the --output file)"),
    Option("output", "o", "FILE", "the file of --format=sqlite, replaced when the\n"
                                  "catalogue is complete"),
    Option("jobs", "j", "N", "list on N threads (default: one per core);\n"
                             "the output is the same for every N"),
    Option("profile", "", "PROFILE", "dos (the default) or os2: the listing's name\n"
                                     "column and cuts in text output"),
    Option("no-recurse", "", "", "take only the files directly in a folder"),
    Option("all", "a", "", "also a record for every file that is no archive"),
    Option("images", "", "", "walk disc and disk images like folders (the default)"),
    Option("no-images", "", "", "take images as files"),
    Option("nested", "", "WHICH", "members tried as archives themselves: none, names\n"
                                  "(named like an archive; the default) or all"),
    Option("max-depth", "", "N", "follow images and archives inside each other N\n"
                                 "levels deep (default 8)"),
    Option("max-member-size", "", "SIZE", "decompress members of at most SIZE bytes to\n"
                                          "look into them, and hold at most SIZE bytes of\n"
                                          "standard input (K, M, G suffixes; default 256M)"),
    Option("max-file-records", "", "N", "end the catalogue of one file, with everything\n"
                                        "inside it, after N records (default: 65536 plus\n"
                                        "one for every 16 bytes of the file)"),
    Option("max-file-bytes", "", "SIZE", "end it once the files and members opened\n"
                                         "inside it add up to SIZE bytes (default: 1G plus\n"
                                         "64 times the file's size)"),
    Option("max-memory", "", "SIZE", "hold at most SIZE bytes of unpacked members and\n"
                                     "standard input in memory, all jobs together, the\n"
                                     "rest in temporary files (default 256M)"),
    Option("deep-sfx", "", "", "search a whole .EXE for an archive behind it"),
    Option("test", "t", "", "decode every entry's data and check it against\n"
                            "its stored CRC and size (field data; damage gives\n"
                            "exit status 1)"),
    Option("hash", "", "[=LIST]", "content hashes of every entry's data and of every\n"
                                  "file read: sha256 (the default), md5, sha1, or a\n"
                                  "comma-separated list of them"),
    Option("update", "", "", "add the PATHs to the --output database: only the\n"
                             "files that changed are catalogued again, the\n"
                             "records of files gone are removed"),
    Option("as", "", "NAME", "record the one PATH under NAME instead of its path\n"
                             "(discs mounted one after another at one place)"),
    Option("names", "", "ENCODING", "the encoding of names stored in archives: cp437\n"
                                    "(the default), auto, or a code page iconv knows"),
    Option("quiet", "q", "", "no progress line on a terminal"),
    Option("help", "", "", "display this help and exit"),
    Option("version", "", "", "output version information and exit"),
)

_SIZE_SHIFTS = {"": 0, "K": 10, "M": 20, "G": 30}
# taloris.catalog's keywords of the run's budgets.
_BUDGETS = ("max_file_records", "max_file_bytes", "max_memory")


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


def _option_line(option: Option) -> typing.List[str]:
    head = f"  -{option.letter}, " if option.letter else "      "
    value = option.value if option.value.startswith("[") else f"={option.value}" if option.value else ""
    head += f"--{option.name}" + value
    first, *rest = option.help.split("\n")
    lines = [f"{head:<24}{first}" if len(head) < 24 else f"{head}  {first}"]
    lines += [" " * 24 + line for line in rest]
    return lines


def usage(prog: str, description: str, options: typing.Sequence[Option]) -> str:
    lines = [f"Usage: {prog} [OPTION]... PATH...", *description.split("\n"), ""]
    for option in options:
        lines += _option_line(option)
    lines += ["",
              "Exit status: 0 when every file was read and every archive was complete,",
              "1 when a file could not be read, an archive was cut short or (--test) an",
              "entry's data is damaged, 2 for a",
              "usage error, a PATH that does not exist, or a failed write.",
              "",
              "Full documentation: man taloris-catalog",
              ""]
    return "\n".join(lines)


def version_text(prog: str) -> str:
    return (f"{prog} (Velquist) {taloris.__version__}\n"
            "Copyright (c) 2026, The Velquist developers.\n"
            "License BSD-2-Clause: <https://opensource.org/licenses/BSD-2-Clause>.\n"
            "This is free software: you are free to change and redistribute it.\n")


DESCRIPTION = ("Catalogue the archives among the files and folders PATH (folders are\n"
               "walked recursively): their facts and entries, one archive after another.\n"
               "A PATH of - reads an archive from standard input.")


def _number(text: str) -> typing.Optional[int]:
    """Decimal digits, as std::from_chars takes them."""
    return int(text) if text.isascii() and text.isdigit() else None


def _size(text: str) -> typing.Optional[int]:
    """A number of bytes with an optional K, M or G suffix (powers of 1024)."""
    digits = text.rstrip("KMG")
    suffix = text[len(digits):]
    number = _number(digits)
    if number is None or suffix not in _SIZE_SHIFTS:
        return None
    size = number << _SIZE_SHIFTS[suffix]
    return size if size < 1 << 64 else None


def _value(name: str, value: str, options: typing.Dict[str, typing.Any]) -> None:
    """One option with its value, checked as taloris-catalog checks it."""
    if name == "jobs":
        jobs = _number(value)
        if jobs is None or not 1 <= jobs <= MOST_JOBS:
            raise UsageError(f"invalid number of jobs '{value}'")
        options["jobs"] = jobs
    elif name == "profile":
        if value not in PROFILES:
            raise UsageError(f"invalid profile '{value}'")
        options["profile"] = value
    elif name == "nested":
        if value not in taloris.NESTED:
            raise UsageError(f"invalid --nested choice '{value}'")
        options["nested"] = value
    elif name == "max-depth":
        depth = _number(value)
        if depth is None or depth > taloris.MOST_DEPTH:
            raise UsageError(f"invalid depth '{value}'")
        options["max_depth"] = depth
    elif name in _SIZES:
        size = _size(value)
        if size is None:
            raise UsageError(f"invalid {_SIZES[name][1]} '{value}'")
        options[_SIZES[name][0]] = size
    elif name == "names":
        if not value:
            raise UsageError(f"invalid encoding '{value}'")
        options["names"] = value
    elif name == "hash":
        hashes = (value or "sha256").split(",")
        if not all(h in taloris.HASHES for h in hashes):
            raise UsageError(f"invalid hash '{value}'")
        options["hash"] = hashes


# The options that take a size: the keyword of each, and what a usage error
# calls its value.
_SIZES = {
    "max-member-size": ("max_member_size", "size"),
    "max-file-records": ("max_file_records", "number of records"),
    "max-file-bytes": ("max_file_bytes", "size"),
    "max-memory": ("max_memory", "size"),
}

_SWITCHES = {
    "no-recurse": ("recurse", False),
    "all": ("include_all", True),
    "images": ("images", True),
    "no-images": ("images", False),
    "deep-sfx": ("deep_sfx", True),
    "test": ("test", True),
    "update": ("update", True),
}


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
    options = list(CATALOG_OPTIONS[:-2]) + list(extra) + list(CATALOG_OPTIONS[-2:])
    letters = "".join(o.letter + (":" if o.value else "") for o in options if o.letter)
    names = [o.name + ("=" if o.value else "") for o in options]
    # An optional value ("--hash" or "--hash=md5"), which getopt does not
    # know: the option alone takes an empty value.
    optional = {"--" + o.name for o in options if o.value.startswith("[")}
    argv = [a + "=" if a in optional else a for a in _options_part(argv)] + _paths_part(argv)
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
    catalog: typing.Dict[str, typing.Any] = {}
    format = "jsonl"
    output = ""
    quiet = False
    given_extra: typing.Dict[str, str] = {}
    for flag, value in pairs:
        name = by_flag[flag].name
        if name == "help":
            raise Done(usage(prog, description, options))
        if name == "version":
            raise Done(version_text(prog))
        if name in own:
            given_extra[name] = value
        elif name == "format":
            if value not in FORMATS:
                raise UsageError(f"invalid format '{value}'")
            format = value
        elif name == "output":
            if not value:
                raise UsageError(f"invalid output file '{value}'")
            output = value
        elif name == "quiet":
            quiet = True
        elif name == "as":
            if not value:
                raise UsageError(f"invalid tree name '{value}'")
            catalog["tree_name"] = value
        elif name in _SWITCHES:
            key, setting = _SWITCHES[name]
            catalog[key] = setting
        else:
            _value(name, value, catalog)
    if needs_file(format) != bool(output):
        file_formats = " or ".join(f"--format={name}" for name in FORMATS if needs_file(name))
        raise UsageError(f"--format={format} needs --output=FILE" if needs_file(format)
                         else f"--output is for {file_formats}")
    if not paths:
        raise UsageError("missing PATH")
    if ("update" in catalog or "tree_name" in catalog) and format != "sqlite":
        raise UsageError("--update and --as are for --format=sqlite")
    if "tree_name" in catalog and len(paths) != 1:
        raise UsageError("--as names one PATH")
    return Settings(paths=paths, format=format, output=output, quiet=quiet, options=catalog,
                    extra=given_extra)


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
