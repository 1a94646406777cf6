#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Lists archives given as paths, or one read from standard input ("-"),
and sums their sizes: a small program on the typed API of taloris.

    python3 list_archives.py GAMES.ZIP DEMO.LZH
    cat GAMES.ZIP | python3 list_archives.py -
"""

import sys
import typing

import taloris


def summary(archive: taloris.Archive) -> typing.Tuple[int, int]:
    """(entries, bytes when unpacked) of an archive's files."""
    files = [entry for entry in archive if not entry.directory]
    return len(files), sum(entry.original_size for entry in files)


def main(arguments: typing.List[str]) -> int:
    status = 0
    for argument in arguments:
        source: typing.Union[str, typing.BinaryIO] = sys.stdin.buffer if argument == "-" else argument
        try:
            with taloris.open(source) as archive:
                count, size = summary(archive)
        except taloris.Error as error:  # no archive, a pipe too large ...
            print(f"{argument}: {error}", file=sys.stderr)
            status = 1
            continue
        except OSError as error:  # not found, permission denied ...
            print(f"{argument}: {error.strerror}", file=sys.stderr)
            status = 1
            continue
        print(f"{archive.path}: {archive.kind}, {count} files, {size} bytes")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
