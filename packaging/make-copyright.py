#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Writes packaging/copyright, the machine-readable (DEP-5) licence file list.

Everything in the source is the project's own, BSD-2-Clause ("Files: *"):
the archives under samples/ and tests/data/ were made here, with Debian's
archivers or the tests' byte builders, each with a line in its folder's
MANIFEST. Real archives of other projects are never committed: the tests
read them from the shared corpora beside the checkout. The generator checks
both: every archive has a MANIFEST line, and no line names another origin
than the project (a licence column other than "project's own").

    packaging/make-copyright.py          rewrite packaging/copyright
    packaging/make-copyright.py --check  fail if it is out of date, if an
                                         archive has no MANIFEST line, or if
                                         a MANIFEST line is another project's
"""
import argparse
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUTPUT = ROOT / "packaging" / "copyright"

PROJECT = ("The Velquist developers", "BSD-2-clause")
ARCHIVE_FOLDERS = ["samples", "tests/data"]
NOT_ARCHIVES = re.compile(r"(MANIFEST.*|.*\.sh|.*\.py)$")


def table_rows(text):
    """Yields each table row as a dict of its header's columns."""
    header = None
    for line in text.splitlines():
        if not line.startswith("|"):
            header = None
            continue
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if header is None:
            header = [cell.lower() for cell in cells]
        elif not all(re.fullmatch(r":?-+:?", cell) for cell in cells):
            yield dict(zip(header, cells))


def manifest_files():
    """Path relative to ROOT of every file a MANIFEST row names; a row that
    names a file missing or another project's ends the run."""
    manifests = [ROOT / "samples" / "MANIFEST.md"] + sorted((ROOT / "tests" / "data").rglob("MANIFEST*"))
    for manifest in manifests:
        folder = manifest.parent
        for row in table_rows(manifest.read_text(encoding="utf-8")):
            name = row.get("file")
            if not name:
                continue
            name = name.strip("`")
            path = folder / pathlib.Path(name).name
            where = f"{manifest.relative_to(ROOT)}: {name}"
            if not path.is_file():
                raise SystemExit(f"{manifest.relative_to(ROOT)}: no file {name}")
            if "licence" in row and row["licence"].strip() != "project's own":
                raise SystemExit(f"{where} is not the project's own ({row['licence']}): real archives of"
                                 " other projects are read from the shared corpora, never committed")
            yield path.relative_to(ROOT).as_posix()


LICENCE_TEXTS = {
    "BSD-2-clause": """\
 Redistribution and use in source and binary forms, with or without
 modification, are permitted provided that the following conditions are met:
 .
 1. Redistributions of source code must retain the above copyright notice,
    this list of conditions and the following disclaimer.
 .
 2. Redistributions in binary form must reproduce the above copyright notice,
    this list of conditions and the following disclaimer in the documentation
    and/or other materials provided with the distribution.
 .
 THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS "AS IS"
 AND ANY EXPRESS OR IMPLIED WARRANTIES, INCLUDING, BUT NOT LIMITED TO, THE
 IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS FOR A PARTICULAR PURPOSE
 ARE DISCLAIMED. IN NO EVENT SHALL THE COPYRIGHT HOLDER OR CONTRIBUTORS BE
 LIABLE FOR ANY DIRECT, INDIRECT, INCIDENTAL, SPECIAL, EXEMPLARY, OR
 CONSEQUENTIAL DAMAGES (INCLUDING, BUT NOT LIMITED TO, PROCUREMENT OF
 SUBSTITUTE GOODS OR SERVICES; LOSS OF USE, DATA, OR PROFITS; OR BUSINESS
 INTERRUPTION) HOWEVER CAUSED AND ON ANY THEORY OF LIABILITY, WHETHER IN
 CONTRACT, STRICT LIABILITY, OR TORT (INCLUDING NEGLIGENCE OR OTHERWISE)
 ARISING IN ANY WAY OUT OF THE USE OF THIS SOFTWARE, EVEN IF ADVISED OF THE
 POSSIBILITY OF SUCH DAMAGE."""
}


def render():
    out = [
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
        "Upstream-Name: Velquist",
        "Upstream-Contact: Velquist developers <velquist-devel@lists.velquist.org>",
        "Comment: Written by packaging/make-copyright.py from the MANIFEST tables of",
        " samples/ and tests/data/; do not edit by hand. The project's code and the",
        " archives made for the tests and samples with Debian's archivers or the",
        " tests' own builders are all under the BSD 2-Clause licence (LICENSE).",
        "",
        "Files: *",
        f"Copyright: 2026 {PROJECT[0]}",
        f"License: {PROJECT[1]}",
        "",
        f"License: {PROJECT[1]}",
        LICENCE_TEXTS[PROJECT[1]],
    ]
    return "\n".join(out) + "\n"


def unlisted_archives(rows):
    listed = set(rows)
    missing = []
    for folder in ARCHIVE_FOLDERS:
        for path in sorted((ROOT / folder).rglob("*")):
            if path.is_file() and not NOT_ARCHIVES.fullmatch(path.name):
                relative = path.relative_to(ROOT).as_posix()
                if relative not in listed:
                    missing.append(relative)
    return missing


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    rows = list(manifest_files())
    missing = unlisted_archives(rows)
    if missing:
        print("archives without a MANIFEST line:", *missing, sep="\n  ", file=sys.stderr)
        return 1
    text = render()
    if args.check:
        if not OUTPUT.is_file() or OUTPUT.read_text(encoding="utf-8") != text:
            print("packaging/copyright is out of date: run packaging/make-copyright.py", file=sys.stderr)
            return 1
        return 0
    OUTPUT.write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
