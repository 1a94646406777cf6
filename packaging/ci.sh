#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The package test: builds the Debian package from a fresh build folder,
# checks what it holds and what it depends on, checks the manual page for
# groff warnings, then installs the package with dpkg into a scratch root
# and uses it there: the programs list a ZIP made here, man finds the page,
# and the example builds against the packaged library.
#
# Needs: cmake, g++, dpkg-dev (dpkg-shlibdeps), man-db, groff-base, zip.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh

build=build-package
work=$(mktemp -d "${TMPDIR:-/tmp}/velquist-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "-- $*"; }

for tool in cmake cpack dpkg dpkg-deb man zip; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done
# Without dpkg-shlibdeps the package gets a fixed Depends line instead of
# the versions the programs were linked against.
command -v dpkg-shlibdeps >/dev/null || echo "note: dpkg-dev is not installed; Depends is the fixed fallback"

# --- build the package ---------------------------------------------------
step "building the package in $build/"
rm -rf "$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DVELQUIST_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/velquist_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one velquist_*.deb in $build/"
deb=${debs[0]}
echo "$deb"

# --- what it holds -------------------------------------------------------
step "contents"
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/contents"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
for path in /usr/bin/velquist /usr/bin/velquist-os2 /usr/bin/taloris-catalog \
            /usr/share/man/man1/velquist.1 /usr/share/man/man1/velquist-os2.1 \
            /usr/share/man/man1/taloris-catalog.1 \
            "/usr/lib/$multiarch/libtaloris.a" \
            "/usr/lib/$multiarch/cmake/Taloris/TalorisConfig.cmake" \
            "/usr/lib/$multiarch/cmake/Taloris/TalorisConfigVersion.cmake" \
            "/usr/lib/$multiarch/cmake/Taloris/TalorisTargets.cmake" \
            /usr/include/taloris/taloris.hpp \
            /usr/include/taloris/archive/compressor.hpp \
            /usr/include/taloris/archive/registry.hpp \
            /usr/include/taloris/archive/listing.hpp \
            /usr/include/taloris/archive/format.hpp \
            /usr/include/taloris/library/detect.hpp \
            /usr/include/taloris/library/readers.hpp \
            /usr/include/taloris/platform/profile.hpp \
            /usr/share/doc/velquist/examples/entries.cpp \
            /usr/share/doc/velquist/examples/CMakeLists.txt; do
  grep -qxF "$path" "$work/contents" || fail "the package lacks $path"
done
grep -v '^/usr/' "$work/contents" | grep -vx '/' && fail "the package installs outside /usr"
grep -E 'taloris_tests|velquist_program|taloris_catalog_engine|/formats/' "$work/contents" && fail "the package holds build-only files"
dpkg-deb -c "$deb" | awk '$2 != "root/root"' | grep . && fail "files not owned by root"

step "control fields"
[ "$(dpkg-deb -f "$deb" Package)" = velquist ] || fail "package name"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# The programs carry the C++ run time (linked statically), so the C
# library is the one shared library they need.
grep -q "\blibc6\b" <<<"$depends" || fail "Depends lacks libc6"
# Every dependency is met by this machine's own packages.
tr ',' '\n' <<<"$depends" | while read -r name op version; do
  [ -n "$name" ] || continue
  installed=$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null) || fail "$name is not installed here"
  if [ -n "${version:-}" ]; then
    op=${op#(} version=${version%)}
    case $op in '>=') relation=ge ;; '<=') relation=le ;; '=') relation=eq ;; '>>') relation=gt ;; '<<') relation=lt ;;
      *) fail "unexpected relation '$op' in Depends" ;; esac
    dpkg --compare-versions "$installed" "$relation" "$version" || fail "$name $installed is not $op $version"
  fi
done

# --- the manual page ------------------------------------------------------
step "manual page"
for locale in C C.UTF-8; do
  for page in man/velquist.1 man/taloris-catalog.1; do
    warnings=$(LC_ALL=$locale MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "$warnings"; fail "man --warnings ($locale) is not silent on $page"; }
  done
done
for section in NAME SYNOPSIS DESCRIPTION OUTPUT 'EXIT STATUS' EXAMPLES; do
  LC_ALL=C MANWIDTH=80 man -l man/velquist.1 2>/dev/null | grep -qx "$section" || fail "no $section section"
done

# --- install it into a scratch root and use it ---------------------------
# dpkg -i as on a fresh machine, but into its own root, so that this
# machine stays as it was. Its database is empty, so the dependencies
# (checked above against this machine) are not looked at there.
step "dpkg -i into a scratch root"
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --log=/dev/null --force-depends --force-not-root -i "$deb" >"$work/dpkg.log" 2>&1 \
  || { cat "$work/dpkg.log"; fail "dpkg -i"; }
[ "$(dpkg --root="$root" -s velquist | sed -n 's/^Status: //p')" = "install ok installed" ] \
  || fail "dpkg does not show velquist installed"

step "man velquist"
for page in velquist velquist-os2; do
  found=$(MANPATH="$root/usr/share/man" man -w "$page")
  [ "$found" = "$root/usr/share/man/man1/velquist.1" ] || fail "man -w $page gave '$found'"
  warnings=$(MANPATH="$root/usr/share/man" MANWIDTH=80 man --warnings "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "$warnings"; fail "man $page warns"; }
done
MANPATH="$root/usr/share/man" MANWIDTH=80 man velquist 2>/dev/null | grep -q 'list the contents of DOS-era archives' \
  || fail "man velquist does not show the page"

step "velquist lists an archive"
# A deflated entry in a folder and a stored one, with fixed DOS time
# stamps; every fact checked below is how the archive was made.
export TZ=UTC
mkdir -p "$work/sample/docs"
printf 'Hello, TALORIS!\n' >"$work/sample/hello.txt"
seq 1 500 >"$work/sample/docs/longnumbers.txt"
touch -d '2001-02-03 04:05:06' "$work/sample/hello.txt" "$work/sample/docs/longnumbers.txt"
(cd "$work/sample" && zip -q -X -9 -D GAMES.ZIP docs/longnumbers.txt && zip -q -X -0 GAMES.ZIP hello.txt)
size_long=$(stat -c %s "$work/sample/docs/longnumbers.txt")
for program in velquist velquist-os2; do
  (cd "$work/sample" && "$root/usr/bin/$program" '*.zip') >"$work/$program.out"
  grep -qx 'Filename    : GAMES.ZIP' "$work/$program.out" || fail "$program did not find GAMES.ZIP"
  grep -qE "^ *$size_long DeflateN .* 04:05:06 03-Feb-2001 " "$work/$program.out" \
    || fail "$program did not list docs/longnumbers.txt"
  grep -qE '^ *16 Stored +16 04:05:06 03-Feb-2001 ' "$work/$program.out" || fail "$program did not list hello.txt"
done
grep -q ' \.\.\.\\longnumb\.txt ' "$work/velquist.out" || fail "velquist does not cut names to 8.3"
grep -q ' \.\.\.\\longnumbers\.txt ' "$work/velquist-os2.out" || fail "velquist-os2 does not show long names"

step "taloris-catalog catalogues the folder"
"$root/usr/bin/taloris-catalog" "$work/sample" >"$work/catalog.jsonl" || fail "taloris-catalog failed"
grep -qF "{\"type\":\"archive\",\"path\":\"$work/sample/GAMES.ZIP\",\"kind\":\"ZIP\"" "$work/catalog.jsonl" \
  || fail "taloris-catalog did not find GAMES.ZIP"
grep -qF '"name":"hello.txt","directory":false,"original_size":16,"compressed_size":16,"method":"Stored"' \
  "$work/catalog.jsonl" || fail "taloris-catalog did not list hello.txt"
found=$(MANPATH="$root/usr/share/man" man -w taloris-catalog)
[ "$found" = "$root/usr/share/man/man1/taloris-catalog.1" ] || fail "man -w taloris-catalog gave '$found'"

step "the example builds against the packaged library"
cmake -S "$root/usr/share/doc/velquist/examples" -B "$work/example" \
  -DCMAKE_PREFIX_PATH="$root/usr" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/example" >/dev/null
"$work/example/taloris-entries" "$work/sample/GAMES.ZIP" | cut -f1,2 >"$work/entries"
printf 'docs/longnumbers.txt\t%s\nhello.txt\t16\n' "$size_long" | diff -u - "$work/entries" \
  || fail "the example's entries differ"

echo "package test passed: $deb"
