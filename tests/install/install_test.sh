#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Installs the build into a temporary prefix, builds the installed example
# against it with find_package(Taloris), and checks what it prints for a
# ZIP made here with Debian's zip, against the facts of how it was made and
# unzip's own view of it.
#
#   install_test.sh BUILD_DIR CONFIG CMAKE CXX_COMPILER GENERATOR
set -euo pipefail

build_dir=$1 config=$2 cmake=$3 cxx=$4 generator=$5
skip=77

for tool in zip unzip; do
  if ! command -v "$tool" >/dev/null; then
    # Under CI a missing tool fails the run instead of skipping.
    [ "${CI:-}" = true ] && { echo "FAIL: $tool is not installed (CI=true)" >&2; exit 1; }
    echo "SKIP: $tool is not installed"; exit $skip
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/taloris-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() { echo "FAIL: $*" >&2; exit 1; }

# --- install -------------------------------------------------------------
"$cmake" --install "$build_dir" --config "$config" --prefix "$prefix" >"$work/install.log" \
  || { cat "$work/install.log"; fail "cmake --install"; }

# lib/, lib64/ or lib/<multiarch>/ (the latter with a build for /usr)
libdir=$(cd "$prefix" && find lib* -name libtaloris.a | head -n1 | xargs dirname)
for file in bin/velquist bin/velquist-os2 share/man/man1/velquist.1.gz share/doc/velquist/copyright \
            share/man/man3/taloris.3.gz \
            include/taloris/taloris.hpp include/taloris/lister.hpp \
            include/taloris/entry.hpp include/taloris/text.hpp \
            "$libdir/libtaloris.a" "$libdir/cmake/Taloris/TalorisConfig.cmake" \
            share/doc/libtaloris-dev/examples/entries.cpp share/doc/libtaloris-dev/copyright; do
  [ -f "$prefix/$file" ] || fail "not installed: $file"
done
[ -x "$prefix/bin/velquist" ] && [ -x "$prefix/bin/velquist-os2" ] || fail "programs not executable"
[ "$(readlink "$prefix/share/man/man1/velquist-os2.1.gz")" = velquist.1.gz ] || fail "velquist-os2.1.gz is not a link to velquist.1.gz"
# Installed headers include each other as "taloris/...", nothing else.
if grep -rhE '#include "(archive|library|platform|formats)/' "$prefix/include"; then
  fail "an installed header includes a path outside taloris/"
fi
[ -z "$(find "$prefix/include/taloris" -mindepth 1 -type d)" ] || fail "the installed headers hold more than the API"
# What only a Debian package holds stays out of a plain install.
debian_only=$(cd "$prefix" && find . -path '*/lintian/*' -o -name changelog.Debian.gz)
[ -z "$debian_only" ] || fail "a plain install holds Debian's own files: $debian_only"

# --- build the installed example against the installed library ----------
"$cmake" -S "$prefix/share/doc/libtaloris-dev/examples" -B "$work/example" -G "$generator" \
  -DCMAKE_BUILD_TYPE="$config" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configuring the example"; }
"$cmake" --build "$work/example" --config "$config" >"$work/build.log" 2>&1 \
  || { cat "$work/build.log"; fail "building the example"; }
example=$(find "$work/example" -type f -name taloris-entries -perm -u+x | head -n1)
[ -n "$example" ] || fail "no example program was built"

# --- a sample archive with known contents -------------------------------
# Two files with fixed time stamps (even seconds: DOS keeps 2-second steps),
# one stored and one deflated, the second in a folder. TZ=UTC: zip writes
# local time.
export TZ=UTC
sample=$work/sample
mkdir -p "$sample/docs"
printf 'Hello, TALORIS!\n' >"$sample/hello.txt"
for i in $(seq 1 200); do echo "line $i of a file that deflates well"; done >"$sample/docs/notes.txt"
touch -d '2001-02-03 04:05:06' "$sample/hello.txt"
touch -d '1999-12-31 23:58:40' "$sample/docs/notes.txt"
(cd "$sample" && zip -q -X -0 SAMPLE.ZIP hello.txt && zip -q -X -9 -D SAMPLE.ZIP docs/notes.txt)

# unzip's verbose view of one member: "<key>: <value>" lines.
unzip_fact() {  # member key
  unzip -Zv "$sample/SAMPLE.ZIP" "$1" | sed -n "s/^ *$2: *//p" | head -n1
}
expected_line() {  # member time-text
  local member=$1 when=$2 method crc
  [ "$(unzip_fact "$member" 'file last modified on (DOS date\/time)')" = "$3" ] \
    || fail "zip did not keep the time stamp of $member"
  case "$(unzip_fact "$member" 'compression method')" in
    none*|stored) method=Stored ;;
    deflated) method=DeflateN ;;
    *) fail "unexpected method for $member" ;;
  esac
  crc=$(unzip_fact "$member" '32-bit CRC value (hex)' | tr 'a-f' 'A-F')
  printf '%s\t%s\t%s\t%s\t%s\t%s\t\n' "$member" "$(stat -c %s "$sample/$member")" \
    "$(unzip_fact "$member" 'compressed size' | sed 's/ bytes//')" "$method" "$crc" "$when"
}
{
  expected_line hello.txt '2001-02-03T04:05:06' '2001 Feb 3 04:05:06'
  expected_line docs/notes.txt '1999-12-31T23:58:40' '1999 Dec 31 23:58:40'
} >"$work/expected"
grep -q $'\tStored\t' "$work/expected" && grep -q $'\tDeflateN\t' "$work/expected" \
  || fail "the sample does not hold one stored and one deflated member"

"$example" "$sample/SAMPLE.ZIP" >"$work/actual" || fail "the example failed on the sample"
diff -u "$work/expected" "$work/actual" || fail "the example's entries differ from the archive's"
"$example" --os2 "$sample/SAMPLE.ZIP" >"$work/actual-os2" || fail "the example failed with --os2"
diff -u "$work/expected" "$work/actual-os2" || fail "the OS/2 profile changed the entries"

# A file of no known kind: status 1, nothing on standard output.
status=0
"$example" "$sample/hello.txt" >"$work/none" 2>/dev/null || status=$?
[ "$status" -eq 1 ] && [ ! -s "$work/none" ] || fail "a plain text file was taken as an archive"

# --- the same example, built with pkg-config's flags ----------------------
if command -v pkg-config >/dev/null; then
  # The file names the prefix the build was configured for (/usr in CI);
  # installed elsewhere, pkg-config is told where, as for any moved .pc file.
  flags=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --define-variable=prefix="$prefix" \
    --cflags --libs taloris) \
    || fail "pkg-config does not know the installed taloris"
  # shellcheck disable=SC2086  # the flags are words
  "$cxx" -std=c++20 -o "$work/entries-pc" "$prefix/share/doc/libtaloris-dev/examples/entries.cpp" $flags \
    >"$work/pc-build.log" 2>&1 || { cat "$work/pc-build.log"; fail "building the example with pkg-config's flags"; }
  "$work/entries-pc" "$sample/SAMPLE.ZIP" | diff -u "$work/expected" - || fail "the example built with pkg-config differs"
else
  [ "${CI:-}" = true ] && fail "pkg-config is not installed (CI=true)"
  echo "note: pkg-config is not installed; its file is not tried"
fi

# --- the installed program finds the sample by a wildcard ----------------
(cd "$work" && "$prefix/bin/velquist" 'sample/*.zip') >"$work/listing"
grep -qx 'Filename    : SAMPLE.ZIP' "$work/listing" || fail "installed velquist did not list the sample"
echo "install test passed"
