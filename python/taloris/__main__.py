# SPDX-License-Identifier: BSD-2-Clause
"""python3 -m taloris [OPTION]... PATH... > catalog.jsonl

taloris-catalog from Python: the same options, the same lines byte for
byte in each of its formats, the same exit status. JSON Lines, CSV and
text are made on threads of this process by the library's writer of
records; --format=sqlite by the catalogue's database writer (as
taloris.catalog_to_sqlite writes it).
"""

import os
import sys
import typing

from taloris import _command, _sqlite, _taloris

PROG = "python3 -m taloris"


def _lines(settings: _command.Settings, options: typing.Dict[str, typing.Any]) -> int:
    writer = _command.Writer("taloris")
    stream = _taloris._CatalogStream([os.fsencode(a) for a in settings.paths], options, settings.format)
    try:
        writer.part(_command.head(settings.format), "", _command.EXIT_SUCCESS)
        for output, diagnostics in stream:
            writer.part(output, diagnostics, _command.EXIT_SUCCESS)
    except OSError as error:
        writer.fail_write(error)
    finally:
        stream.close()
    if not writer.write_failed:
        writer.status = max(writer.status, _command.status_of_summary(stream.summary))
        if options.get("test") and stream.summary:
            writer.diagnostics(_command.tests_line(stream.summary))
    return writer.finish()


def _database(settings: _command.Settings, options: typing.Dict[str, typing.Any]) -> int:
    writer = _command.Writer("taloris")
    # Ended by a signal, the command leaves no temporary file behind.
    _taloris.remove_temporaries_on_signals()
    # A database that cannot be written has its line among the diagnostics.
    status, _ = _sqlite.write([os.fsencode(a) for a in settings.paths], os.fsencode(settings.output), options,
                              writer.diagnostics)
    return status


def main(argv: typing.Optional[typing.Sequence[str]] = None) -> int:
    try:
        settings = _command.parse(sys.argv[1:] if argv is None else argv, PROG)
        options = _command.run_options(settings, standard_input=True)
    except _command.Done as done:
        sys.stdout.write(done.text)
        sys.stdout.flush()
        return _command.EXIT_SUCCESS
    except (_command.UsageError, ValueError) as error:
        return _command.report_usage_error(PROG, _command.UsageError(str(error)))
    if _command.needs_file(settings.format):
        return _database(settings, options)
    return _lines(settings, options)


if __name__ == "__main__":
    _command.quiet_on_closed_pipe()
    sys.exit(main())
