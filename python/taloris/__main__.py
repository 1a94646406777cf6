# SPDX-License-Identifier: BSD-2-Clause
"""python3 -m taloris [OPTION]... PATH... > catalog.jsonl

taloris-catalog from Python, on threads of this process: the same
options, the same JSON lines byte for byte, the same exit status. The
other formats (--format=csv, text) are taloris-catalog's own.
"""

import os
import sys
import typing

from taloris import _command, _taloris

PROG = "python3 -m taloris"


def main(argv: typing.Optional[typing.Sequence[str]] = None) -> int:
    try:
        settings = _command.parse(sys.argv[1:] if argv is None else argv, PROG)
        if settings.format != "jsonl":
            raise _command.UsageError(f"--format={settings.format} is taloris-catalog's; "
                                      "this command writes JSON Lines")
        options = _command.run_options(settings, standard_input=True)
    except _command.Done as done:
        sys.stdout.write(done.text)
        sys.stdout.flush()
        return _command.EXIT_SUCCESS
    except (_command.UsageError, ValueError) as error:
        return _command.report_usage_error(PROG, _command.UsageError(str(error)))
    writer = _command.Writer("taloris")
    stream = _taloris._CatalogStream([os.fsencode(a) for a in settings.paths], options, "json")
    try:
        for output, diagnostics in stream:
            writer.part(output, diagnostics, _command.EXIT_SUCCESS)
    except OSError as error:
        writer.fail_write(error)
    finally:
        stream.close()
    if not writer.write_failed:
        writer.status = max(writer.status, _command.status_of_summary(stream.summary))
    return writer.finish()


if __name__ == "__main__":
    _command.quiet_on_closed_pipe()
    sys.exit(main())
