#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Writes packaging/copyright, the machine-readable (DEP-5) licence file list.

The project's own code is BSD-2-Clause ("Files: *"). Every archive under
samples/ and tests/data/ keeps the licence its MANIFEST line gives it: the
generator reads the tables of samples/MANIFEST.md and tests/data/**/MANIFEST*,
groups the files by their source repository and licence, and writes one
Files stanza for each group. Rows without a licence column, or whose licence
is "project's own", are files made here.

    packaging/make-copyright.py          rewrite packaging/copyright
    packaging/make-copyright.py --check  fail if it is out of date, or if an
                                         archive has no MANIFEST line
"""
import argparse
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUTPUT = ROOT / "packaging" / "copyright"

PROJECT = ("The Velquist developers", "BSD-2-clause")

# Source repository -> copyright holders (from each repository's licence
# file), and the short licence names of DEP-5 for the MANIFEST texts.
HOLDERS = {
    "fragglet/lhasa": "Simon Howard and the lhasa contributors",
    "libarchive/libarchive": "Tim Kientzle and the libarchive contributors",
    "markokr/rarfile": "Marko Kreen",
    "ssokolow/rar-test-files": "Stephan Sokolow (dedicated to the public domain under CC0)",
    "mkrueger/unarc-rs": "Mike Krüger",
    "troglobit/zoo": "none (public domain): the sample of zoo 2.10, by Rahul Dhesi",
    "corkami/pocs": "Ange Albertini",
}
LICENCES = {
    "project's own": PROJECT[1],
    "MIT OR Apache-2.0": "Expat or Apache-2.0",
    "MIT": "Expat",
    "ISC": "ISC",
    "BSD-2-Clause": "BSD-2-clause",
    "CC0-1.0": "CC0-1.0",
    "Unlicense": "Unlicense",
}
ARCHIVE_FOLDERS = ["samples", "tests/data"]
NOT_ARCHIVES = re.compile(r"(MANIFEST.*|.*\.sh|.*\.py)$")


def licence_name(text):
    text = text.strip()
    for key in sorted(LICENCES, key=len, reverse=True):
        if text == key or text.startswith(key + " ") or text.startswith(key + "/"):
            return LICENCES[key]
    raise SystemExit(f"unknown licence text in a MANIFEST: {text!r}")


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
    """(path relative to ROOT, repository or None, licence) of every row."""
    manifests = [ROOT / "samples" / "MANIFEST.md"] + sorted((ROOT / "tests" / "data").rglob("MANIFEST*"))
    for manifest in manifests:
        folder = manifest.parent
        for row in table_rows(manifest.read_text(encoding="utf-8")):
            name = row.get("file")
            if not name:
                continue
            name = name.strip("`")
            path = folder / pathlib.Path(name).name
            if not path.is_file():
                raise SystemExit(f"{manifest.relative_to(ROOT)}: no file {name}")
            origin = row.get("source repository") or row.get("origin") or ""
            repository = next((repo for repo in HOLDERS if repo in origin), None)
            own = "licence" not in row or row["licence"].strip() == "project's own"
            licence = PROJECT[1] if own else licence_name(row["licence"])
            if not own and repository is None:
                raise SystemExit(f"{manifest.relative_to(ROOT)}: {name} has no known source repository")
            yield path.relative_to(ROOT).as_posix(), None if own else repository, licence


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
 POSSIBILITY OF SUCH DAMAGE.""",
    "Expat": """\
 Permission is hereby granted, free of charge, to any person obtaining a copy
 of this software and associated documentation files (the "Software"), to
 deal in the Software without restriction, including without limitation the
 rights to use, copy, modify, merge, publish, distribute, sublicense, and/or
 sell copies of the Software, and to permit persons to whom the Software is
 furnished to do so, subject to the following conditions:
 .
 The above copyright notice and this permission notice shall be included in
 all copies or substantial portions of the Software.
 .
 THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
 IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
 FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
 AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
 LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING
 FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS
 IN THE SOFTWARE.""",
    "ISC": """\
 Permission to use, copy, modify, and/or distribute this software for any
 purpose with or without fee is hereby granted, provided that the above
 copyright notice and this permission notice appear in all copies.
 .
 THE SOFTWARE IS PROVIDED "AS IS" AND THE AUTHOR DISCLAIMS ALL WARRANTIES
 WITH REGARD TO THIS SOFTWARE INCLUDING ALL IMPLIED WARRANTIES OF
 MERCHANTABILITY AND FITNESS. IN NO EVENT SHALL THE AUTHOR BE LIABLE FOR
 ANY SPECIAL, DIRECT, INDIRECT, OR CONSEQUENTIAL DAMAGES OR ANY DAMAGES
 WHATSOEVER RESULTING FROM LOSS OF USE, DATA OR PROFITS, WHETHER IN AN
 ACTION OF CONTRACT, NEGLIGENCE OR OTHER TORTIOUS ACTION, ARISING OUT OF
 OR IN CONNECTION WITH THE USE OR PERFORMANCE OF THIS SOFTWARE.""",
    "Apache-2.0": """\
 Licensed under the Apache License, Version 2.0 (the "License"); you may not
 use these files except in compliance with the License. You may obtain a copy
 of the License at https://www.apache.org/licenses/LICENSE-2.0
 .
 Unless required by applicable law or agreed to in writing, software
 distributed under the License is distributed on an "AS IS" BASIS, WITHOUT
 WARRANTIES OR CONDITIONS OF ANY KIND, either express or implied. See the
 License for the specific language governing permissions and limitations
 under the License.
 .
 On Debian systems, the complete text of the Apache License, Version 2.0
 can be found in "/usr/share/common-licenses/Apache-2.0".""",
    "CC0-1.0": """\
 To the extent possible under law, the authors have dedicated all copyright
 and related and neighboring rights to these files to the public domain
 worldwide. These files are distributed without any warranty.
 .
 On Debian systems, the complete text of the CC0 1.0 Universal licence can
 be found in "/usr/share/common-licenses/CC0-1.0".""",
    "Unlicense": """\
 This is free and unencumbered software released into the public domain.
 .
 Anyone is free to copy, modify, publish, use, compile, sell, or distribute
 this software, either in source code form or as a compiled binary, for any
 purpose, commercial or non-commercial, and by any means.
 .
 In jurisdictions that recognize copyright laws, the author or authors of
 this software dedicate any and all copyright interest in the software to
 the public domain. We make this dedication for the benefit of the public
 at large and to the detriment of our heirs and successors. We intend this
 dedication to be an overt act of relinquishment in perpetuity of all
 present and future rights to this software under copyright law.
 .
 THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
 IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
 FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
 AUTHORS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN
 ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN
 CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.
 .
 For more information, please refer to <https://unlicense.org/>.""",
}


def files_field(paths):
    return "Files: " + "\n       ".join(paths)


def render(rows):
    groups = {}
    for path, repository, licence in rows:
        if repository is not None:
            groups.setdefault((repository, licence), []).append(path)
    out = [
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
        "Upstream-Name: Velquist",
        "Upstream-Contact: Velquist developers <velquist-devel@lists.velquist.org>",
        "Comment: Written by packaging/make-copyright.py from the MANIFEST tables of",
        " samples/ and tests/data/; do not edit by hand. The project's own code,",
        " and the archives made for the tests with Debian's archivers or the tests'",
        " own builders, are under the BSD 2-Clause licence (LICENSE). The archives",
        " copied from other projects' test suites keep their licences, below. The",
        " binary packages hold none of the archives: they are listed because the",
        " source does.",
        "",
        "Files: *",
        f"Copyright: 2026 {PROJECT[0]}",
        f"License: {PROJECT[1]}",
    ]
    used = {PROJECT[1]}
    for (repository, licence), paths in sorted(groups.items()):
        out += ["", files_field(sorted(paths)), f"Copyright: {HOLDERS[repository]}", f"License: {licence}",
                f"Comment: copied unchanged from https://github.com/{repository}; the MANIFEST",
                " of each folder names the commit and the path there."]
        used.update(part.strip() for part in licence.split(" or "))
    for name in sorted(used):
        out += ["", f"License: {name}", LICENCE_TEXTS[name]]
    return "\n".join(out) + "\n"


def unlisted_archives(rows):
    listed = {path for path, _, _ in rows}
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
    text = render(rows)
    if args.check:
        if not OUTPUT.is_file() or OUTPUT.read_text(encoding="utf-8") != text:
            print("packaging/copyright is out of date: run packaging/make-copyright.py", file=sys.stderr)
            return 1
        return 0
    OUTPUT.write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
