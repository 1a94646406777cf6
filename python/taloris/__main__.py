# SPDX-License-Identifier: BSD-2-Clause
"""python3 -m taloris [OPTION]... PATH... > catalog.jsonl

taloris-catalog from Python, on threads of this process: the same
options, the same records byte for byte, the same exit status.
"""

import sys
import typing

import taloris
from taloris import _command

PROG = "python3 -m taloris"


def main(argv: typing.Optional[typing.Sequence[str]] = None) -> int:
    try:
        settings = _command.parse(sys.argv[1:] if argv is None else argv, PROG)
    except _command.Done as done:
        sys.stdout.write(done.text)
        sys.stdout.flush()
        return _command.EXIT_SUCCESS
    except _command.UsageError as error:
        return _command.report_usage_error(PROG, error)
    if settings.format != "jsonl":
        return _command.report_usage_error(
            PROG, _command.UsageError(f"--format={settings.format} is taloris-catalog's; "
                                      "this command writes JSON Lines"))
    writer = _command.Writer("taloris")
    items = taloris._walk(settings.paths, settings.recurse)
    try:
        for kind, value in taloris._results(items, settings.jobs, settings.profile,
                                            settings.include_all):
            writer.result(kind, value)
    except OSError as error:
        writer.fail_write(error)
    return writer.finish()


if __name__ == "__main__":
    _command.quiet_on_closed_pipe()
    sys.exit(main())
