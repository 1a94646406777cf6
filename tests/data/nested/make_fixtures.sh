#!/bin/sh
# Remakes the archives-inside-archives fixtures of this folder (see
# MANIFEST.md) with Debian's zip, arj, jlha and arc. Every file's stamp is
# fixed with touch; ARJ's main header keeps the time of the run, so a
# remake differs in those bytes.
# Usage: TZ=UTC sh make_fixtures.sh OUTPUT_FOLDER
set -eu
out=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
stamp() { touch -t 199605171234.56 "$@"; }

seq 1 1000 > NUMBERS.TXT
printf 'Read me first.\r\n' > README.TXT
yes 'A line of text for the nested fixtures.' | head -n 40 > LINES.TXT
stamp NUMBERS.TXT README.TXT LINES.TXT
rm -f "$out/numbers.zip" "$out/kinds.zip" "$out/stored.zip" "$out/depth3.zip"

# One deflated text member.
zip -q -X -9 "$out/numbers.zip" NUMBERS.TXT

# Inner archives of four kinds, each holding the two texts.
zip -q -X -9 INNER.ZIP README.TXT LINES.TXT
arj a -2d -m1 INNER.ARJ README.TXT LINES.TXT > /dev/null
jlha a INNER.LZH README.TXT LINES.TXT > /dev/null
arc a INNER.ARC README.TXT LINES.TXT > /dev/null
stamp INNER.ZIP INNER.ARJ INNER.LZH INNER.ARC

# Deflated members of each kind, beside a text member no one tries.
zip -q -X -9 "$out/kinds.zip" INNER.ZIP INNER.ARJ INNER.LZH INNER.ARC NUMBERS.TXT
# A stored ZIP member.
zip -q -X -0 "$out/stored.zip" INNER.ZIP
# Three levels: the outer ZIP, MID.ZIP, INNER.ARJ.
zip -q -X -9 MID.ZIP INNER.ARJ
stamp MID.ZIP
zip -q -X -9 "$out/depth3.zip" MID.ZIP
