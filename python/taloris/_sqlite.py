# SPDX-License-Identifier: BSD-2-Clause
"""taloris.catalog_to_sqlite: the catalogue as an SQLite database, written by
taloris-catalog's own writer (the schema is in taloris-catalog(1))."""

import errno
import os
import shutil
import subprocess
import typing

_PREFIX = "taloris-catalog: "


def _catalog_program() -> str:
    """taloris-catalog: the one TALORIS_CATALOG names, else the one that pip
    put beside the module, else the one on PATH (a system's package)."""
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), "taloris-catalog")
    program = (os.environ.get("TALORIS_CATALOG") or (beside if os.access(beside, os.X_OK) else None)
               or shutil.which("taloris-catalog"))
    if not program:
        raise FileNotFoundError(errno.ENOENT, "taloris-catalog is not installed (or TALORIS_CATALOG not set)",
                                "taloris-catalog")
    return program


_Path = typing.Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


def _errno_of(reason: str) -> typing.Optional[int]:
    """The errno value whose text is `reason` (strerror's), if any."""
    return next((code for code in errno.errorcode if os.strerror(code) == reason), None)


def _option_arguments(options: typing.Dict[str, typing.Any]) -> typing.List[bytes]:
    """taloris-catalog's options for the checked options of a run
    (taloris._catalog_options)."""
    arguments = [b"--profile=" + options["profile"].encode(), b"--nested=" + options["nested"].encode(),
                 b"--max-depth=%d" % options["max_depth"], b"--max-member-size=%d" % options["max_member_size"],
                 b"--names=" + os.fsencode(options["names"])]
    if options["jobs"]:
        arguments.append(b"--jobs=%d" % options["jobs"])
    if options["hash"]:
        arguments.append(b"--hash=" + ",".join(options["hash"]).encode())
    switches = ((options["include_all"], b"--all"), (not options["recurse"], b"--no-recurse"),
                (not options["images"], b"--no-images"), (options["deep_sfx"], b"--deep-sfx"),
                (options["test"], b"--test"))
    arguments += [flag for wanted, flag in switches if wanted]
    return arguments


def run_program(arguments: typing.List[bytes], target: bytes, options: typing.Dict[str, typing.Any],
                diagnostic: typing.Callable[[str], None]) -> int:
    """Runs ``taloris-catalog --format=sqlite --output=TARGET`` on the
    `arguments` (paths as bytes) with the checked `options`; hands each of
    its lines for standard error, without the program's name, to
    `diagnostic` as it comes; returns its exit status."""
    command = [os.fsencode(_catalog_program()), b"--quiet", b"--format=sqlite", b"--output=" + target,
               *_option_arguments(options), b"--", *arguments]  # "--": no path is taken for an option
    with subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE) as run:
        assert run.stderr is not None
        for line in run.stderr:
            text = line.decode("utf-8", "surrogateescape").rstrip("\n")
            diagnostic(text[len(_PREFIX):] if text.startswith(_PREFIX) else text)
    return run.returncode


def catalog_to_sqlite(paths: typing.Union[_Path, typing.Iterable[_Path]], file: _Path,
                      jobs: typing.Optional[int] = None, profile: str = "dos", include_all: bool = False,
                      recurse: bool = True, names: str = "cp437", *, images: bool = True,
                      nested: str = "names", max_depth: int = 8, max_member_size: int = 256 << 20,
                      deep_sfx: bool = False, test: bool = False,
                      hash: typing.Union[None, bool, str, typing.Iterable[str]] = None) -> int:
    """Catalogues `paths` (a path or several) into the SQLite database
    `file`, as ``taloris-catalog --format=sqlite --output=FILE`` does: the
    database is written under a temporary name beside `file` and renamed
    over it when complete. The options are taloris.catalog's.

    Returns taloris-catalog's exit status: 0 when every file was read and
    every archive was complete, 1 when some file could not be read or some
    archive was cut short (the database's ``errors`` table and ``truncated``
    column say which), 2 when a path does not exist (its row is in
    ``errors``). Raises OSError when the database cannot be written (nothing
    is left behind), ValueError for a bad argument.
    """
    import taloris

    given: typing.Iterable[_Path] = [paths] if isinstance(paths, (str, bytes, os.PathLike)) else paths
    arguments = [os.fsencode(p) for p in given]
    if not arguments:
        raise ValueError("no path to catalogue")
    if jobs is not None and not isinstance(jobs, int):
        raise ValueError(f"jobs must be 1 to 1024, not {jobs!r}")
    options = taloris._catalog_options(jobs, profile, include_all, recurse, images, nested, max_depth,
                                       max_member_size, deep_sfx, names, test=test, hash=hash)
    target = os.fsencode(file)
    lines: typing.List[str] = []
    status = run_program(arguments, target, options, lines.append)
    if status == 2:
        # A failed write names the database: the last line of the messages.
        written = os.fsdecode(target) + ": "
        if lines and lines[-1].startswith(written):
            reason = lines[-1][len(written):]
            raise OSError(_errno_of(reason), reason, os.fsdecode(target))
    return status
