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
    """taloris-catalog: the one TALORIS_CATALOG names, else the one on PATH."""
    program = os.environ.get("TALORIS_CATALOG") or shutil.which("taloris-catalog")
    if not program:
        raise FileNotFoundError(errno.ENOENT, "taloris-catalog is not installed (or TALORIS_CATALOG not set)",
                                "taloris-catalog")
    return program


_Path = typing.Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


def _errno_of(reason: str) -> typing.Optional[int]:
    """The errno value whose text is `reason` (strerror's), if any."""
    return next((code for code in errno.errorcode if os.strerror(code) == reason), None)


def catalog_to_sqlite(paths: typing.Union[_Path, typing.Iterable[_Path]], file: _Path,
                      jobs: typing.Optional[int] = None, profile: str = "dos", include_all: bool = False,
                      recurse: bool = True) -> int:
    """Catalogues `paths` (a path or several) into the SQLite database
    `file`, as ``taloris-catalog --format=sqlite --output=FILE`` does: the
    database is written under a temporary name beside `file` and renamed
    over it when complete.

    Returns taloris-catalog's exit status: 0 when every file was read and
    every archive was complete, 1 when some file could not be read or some
    archive was cut short (the database's ``errors`` table and ``truncated``
    column say which), 2 when a path does not exist (its row is in
    ``errors``). Raises OSError when the database cannot be written (nothing
    is left behind), ValueError for a bad argument.
    """
    given: typing.Iterable[_Path] = [paths] if isinstance(paths, (str, bytes, os.PathLike)) else paths
    arguments = [os.fsencode(p) for p in given]
    if not arguments:
        raise ValueError("no path to catalogue")
    if profile not in ("dos", "os2"):
        raise ValueError(f"profile must be 'dos' or 'os2', not {profile!r}")
    target = os.fsencode(file)
    command = [os.fsencode(_catalog_program()), b"--quiet", b"--format=sqlite", b"--output=" + target,
               b"--profile=" + profile.encode()]
    if jobs is not None:
        if not isinstance(jobs, int) or not 1 <= jobs <= 1024:
            raise ValueError(f"jobs must be 1 to 1024, not {jobs!r}")
        command.append(b"--jobs=%d" % jobs)
    if include_all:
        command.append(b"--all")
    if not recurse:
        command.append(b"--no-recurse")
    # "--" so that no path is taken for an option.
    done = subprocess.run(command + [b"--"] + arguments, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if done.returncode == 2:
        # A failed write names the database: the last line of the messages.
        lines = done.stderr.decode("utf-8", "replace").splitlines()
        written = _PREFIX + os.fsdecode(target) + ": "
        if lines and lines[-1].startswith(written):
            reason = lines[-1][len(written):]
            raise OSError(_errno_of(reason), reason, os.fsdecode(target))
    return done.returncode
