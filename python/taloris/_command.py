# SPDX-License-Identifier: BSD-2-Clause
"""What the two commands share: options, the ordered writer, exit status.

``python3 -m taloris`` catalogues on threads of this process and
``python3 -m taloris.dask`` on a Dask cluster; both write taloris-catalog's
JSON lines, byte for byte, in its order, and exit as it does: 0 when every
path was read and every archive was complete, 1 when a file could not be
read or an archive was cut short, 2 for a usage error, a path that does
not exist, or a failed write of standard output.
"""

import argparse
import os
import sys

import taloris

EXIT_SUCCESS = 0
EXIT_TROUBLE = 1
EXIT_FAILURE = 2

_ENGINE_PREFIX = "taloris-catalog: "


def parser(prog, description):
    p = argparse.ArgumentParser(prog=prog, description=description)
    p.add_argument("paths", nargs="+", metavar="PATH", help="files and folders to catalogue")
    p.add_argument("--profile", choices=("dos", "os2"), default="dos",
                   help="the build profile of the listing (default: dos)")
    p.add_argument("--no-recurse", dest="recurse", action="store_false",
                   help="take only a folder's own files")
    p.add_argument("--all", action="store_true",
                   help="also a record for every file that is no archive")
    p.add_argument("--version", action="version", version=f"%(prog)s {taloris.__version__}")
    return p


def status_of(kind, value):
    """The exit status one result of taloris._results asks for."""
    if kind == "missing":
        return EXIT_FAILURE if value[2] == "not_found" else EXIT_TROUBLE
    return EXIT_TROUBLE if value.failed or value.truncated else EXIT_SUCCESS


def fold(results):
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

    def __init__(self, prog, out=None, err=None):
        self.prog = prog
        self.out = out if out is not None else sys.stdout.buffer
        self.err = err if err is not None else sys.stderr
        self.status = EXIT_SUCCESS
        self.write_failed = False

    def _diagnostics(self, text):
        for line in text.splitlines():
            if line.startswith(_ENGINE_PREFIX):
                line = line[len(_ENGINE_PREFIX):]
            print(f"{self.prog}: {line}", file=self.err)

    def result(self, kind, value):
        """One result of taloris._results."""
        if kind == "missing":
            self.part(value[0], value[1], status_of(kind, value))
        else:
            self.part(value.output, value.diagnostics, status_of(kind, value))

    def part(self, output, diagnostics, status):
        """Output, diagnostics and exit status of files in a row."""
        self._write(output)
        if diagnostics:
            self._diagnostics(diagnostics)
        self.status = max(self.status, status)

    def _write(self, data):
        if data:
            self.out.write(data)

    def finish(self):
        """Flushes the output; returns the exit status."""
        try:
            self.out.flush()
        except OSError as error:
            self.fail_write(error)
        return self.status

    def fail_write(self, error):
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
