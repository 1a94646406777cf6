#!/bin/sh
# Remakes the Debian-arj fixtures of this folder (see MANIFEST.md) and the
# sample samples/DEMO.ARJ. The archives' own creation stamps (main header)
# are the time of the run; every entry's stamp is fixed with touch -d.
# Usage: TZ=UTC sh make_fixtures.sh OUTPUT_FOLDER
set -eu
out=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

mkdir -p tree/sub/deeper
yes "ARJ test line for the velquist fixtures." | head -n 200 > tree/text.txt
printf 'hello\n' > tree/small.txt
seq 1 3000 > tree/sub/numbers.txt
head -c 5000 /dev/zero | tr '\0' 'A' > tree/sub/deeper/a_long_name.text
seq 1 2500 | sed "s/$/ lines of numbers/" > tree/big.txt
touch -d '2001-02-03 04:05:06 UTC' tree/text.txt tree/small.txt tree/big.txt
touch -d '1999-12-31 23:59:58 UTC' tree/sub/numbers.txt
touch -d '2010-07-14 18:30:00 UTC' tree/sub/deeper/a_long_name.text
printf 'Archive comment / with a slash\n' > comment.txt

# Methods 0 to 4, DOS host (-2d: DOS date-times), a folder in two names, an
# archive comment.
(cd tree &&
  arj a -2d -m0 "$out/methods_dos.arj" small.txt &&
  arj a -2d -m1 "$out/methods_dos.arj" text.txt &&
  arj a -2d -m2 "$out/methods_dos.arj" sub/numbers.txt &&
  arj a -2d -m3 "$out/methods_dos.arj" sub/deeper/a_long_name.text &&
  arj a -2d -m4 "$out/methods_dos.arj" big.txt &&
  arj c -2d "$out/methods_dos.arj" -z../comment.txt) > /dev/null

# Recursed folders, Unix host (Unix time stamps), default method.
(cd tree && arj a -r "$out/recursed_unix.arj" .) > /dev/null

# Many entries: 150 small files, two seconds apart, DOS host.
mkdir many
i=0
while [ $i -lt 150 ]; do
  name=$(printf 'many/f%03d.txt' $i)
  printf 'entry %d\n' $i > "$name"
  touch -d "@$((946684800 + 2 * i))" "$name"
  i=$((i + 1))
done
# The shell sorts the names, so the entries are stored in name order.
arj a -2d "$out/many_dos.arj" many/f*.txt > /dev/null

# The sample: two small text files, DOS host.
mkdir demo
printf 'Velquist lists the directories of DOS-era archives.\n' > demo/README.TXT
printf 'Hello from an ARJ archive.\n' > demo/HELLO.TXT
touch -d '1996-01-01 12:34:56 UTC' demo/README.TXT demo/HELLO.TXT
(cd demo && arj a -2d "$out/DEMO.ARJ" README.TXT HELLO.TXT) > /dev/null
