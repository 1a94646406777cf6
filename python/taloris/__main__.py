# SPDX-License-Identifier: BSD-2-Clause
"""python3 -m taloris [--jobs N] PATH... > catalog.jsonl

taloris-catalog's JSON lines from Python, on threads of this process.
"""

import sys

import taloris
from taloris import _command


def main(argv=None):
    p = _command.parser("taloris", "Catalogue archives as JSON Lines, on threads of this process.")
    p.add_argument("--jobs", type=int, default=None, metavar="N",
                   help="threads that list at once (default: the number of cores)")
    args = p.parse_args(argv)
    if args.jobs is not None and args.jobs < 1:
        p.error("--jobs must be at least 1")
    writer = _command.Writer("taloris")
    items = taloris._walk(args.paths, args.recurse)
    try:
        for kind, value in taloris._results(items, args.jobs, args.profile, args.all):
            writer.result(kind, value)
    except OSError as error:
        writer.fail_write(error)
    return writer.finish()


if __name__ == "__main__":
    sys.exit(main())
