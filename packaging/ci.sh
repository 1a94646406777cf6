#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The package test: builds the Debian packages (velquist, libtaloris-dev)
# from a fresh build folder, checks what each holds and depends on, their
# hardening and sections, lintian --pedantic (errors and warnings fail),
# the manual pages under mandoc and man --warnings, then installs them with
# dpkg into a scratch root and uses them there: the programs list a ZIP
# made here, man finds the pages, and the example builds against the
# packaged library.
#
# Needs: cmake, g++, dpkg-dev (dpkg-shlibdeps), man-db, groff-base, mandoc,
# lintian, binutils, zip.
set -euo pipefail
# grep -q stops reading at its first match, and under pipefail the writer
# it leaves behind fails the pipeline now and then: read everything.
matches() { grep "$@" >/dev/null; }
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

# --- build the packages --------------------------------------------------
# VELQUIST_PACKAGE_BUILD names a Release build with prefix /usr that is
# already there (CI shares its GCC build); otherwise a fresh one.
if [ -n "${VELQUIST_PACKAGE_BUILD:-}" ]; then
  build=$VELQUIST_PACKAGE_BUILD
  step "making the packages from the build in $build/"
  [ "$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")" = /usr ] || fail "$build is not configured for /usr"
  [ "$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")" = Release ] || fail "$build is not a Release build"
  rm -f "$build"/*.deb
else
  step "building the packages in $build/"
  rm -rf "$build"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DVELQUIST_BUILD_TESTS=OFF -DVELQUIST_WARNINGS_AS_ERRORS=ON >/dev/null
fi
cmake --build "$build" -j"$(nproc)" >/dev/null
(cd "$build" && cpack -G DEB >/dev/null)
package_file() {
  local debs=("$build/$1"_*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one $1_*.deb in $build/"
  echo "${debs[0]}"
}
deb=$(package_file velquist)
dev=$(package_file libtaloris-dev)
packages=("$deb" "$dev")
# The Python package, made when the build has the module (CI's has).
python_deb=""
if grep -q '^TALORIS_PYTHON:BOOL=ON' "$build/CMakeCache.txt"; then
  python_deb=$(package_file python3-taloris)
  packages+=("$python_deb")
fi
printf '%s\n' "${packages[@]}"

# --- what they hold ------------------------------------------------------
step "contents"
contents() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|'; }
contents "$deb" >"$work/contents"
contents "$dev" >"$work/contents-dev"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
for path in /usr/bin/velquist /usr/bin/velquist-os2 /usr/bin/taloris-catalog \
            /usr/share/man/man1/velquist.1.gz /usr/share/man/man1/velquist-os2.1.gz \
            /usr/share/man/man1/taloris-catalog.1.gz \
            /usr/share/doc/velquist/copyright /usr/share/doc/velquist/changelog.Debian.gz; do
  grep -qxF "$path" "$work/contents" || fail "velquist lacks $path"
done
for path in "/usr/lib/$multiarch/libtaloris.a" \
            "/usr/lib/$multiarch/cmake/Taloris/TalorisConfig.cmake" \
            "/usr/lib/$multiarch/cmake/Taloris/TalorisConfigVersion.cmake" \
            "/usr/lib/$multiarch/cmake/Taloris/TalorisTargets.cmake" \
            /usr/include/taloris/taloris.hpp \
            /usr/include/taloris/entry.hpp \
            /usr/include/taloris/lister.hpp \
            /usr/include/taloris/text.hpp \
            /usr/include/taloris/version.hpp \
            /usr/share/man/man3/taloris.3.gz \
            /usr/share/doc/libtaloris-dev/examples/entries.cpp \
            /usr/share/doc/libtaloris-dev/examples/CMakeLists.txt \
            "/usr/lib/$multiarch/pkgconfig/taloris.pc" \
            /usr/share/doc/libtaloris-dev/copyright /usr/share/doc/libtaloris-dev/changelog.Debian.gz; do
  grep -qxF "$path" "$work/contents-dev" || fail "libtaloris-dev lacks $path"
done
grep -E '\.a$|/include/|/cmake/' "$work/contents" && fail "velquist holds files of libtaloris-dev"
grep -E '^/usr/include/taloris/.+/' "$work/contents-dev" && fail "libtaloris-dev installs more headers than the caller's API"
grep -E '/bin/|/man1/' "$work/contents-dev" && fail "libtaloris-dev holds files of velquist"
for deb_file in "${packages[@]}"; do
  contents "$deb_file" | grep -v '^/usr/' | grep -vx '/' && fail "$deb_file installs outside /usr"
  contents "$deb_file" | grep -E 'taloris_tests|velquist_program|taloris_catalog|_ipo|/formats/' && fail "$deb_file holds build-only files"
  dpkg-deb -c "$deb_file" | awk '$2 != "root/root"' | grep . && fail "$deb_file has files not owned by root"
  contents "$deb_file" | grep -E '/man/.*\.[1-9]$' && fail "$deb_file has an uncompressed manual page"
  cmp -s <(dpkg-deb --fsys-tarfile "$deb_file" | tar -xO --wildcards '*/copyright') packaging/copyright \
    || fail "$deb_file: its copyright file is not packaging/copyright"
done

if [ -n "$python_deb" ]; then
  contents "$python_deb" >"$work/contents-python"
  matches -E '^/usr/lib/python3/dist-packages/taloris/_taloris\.cpython-[^/]+\.so$' "$work/contents-python" \
    || fail "python3-taloris lacks its extension"
  for path in /usr/lib/python3/dist-packages/taloris/__init__.py /usr/lib/python3/dist-packages/taloris/py.typed \
              /usr/lib/python3/dist-packages/taloris/web/server.py \
              /usr/lib/python3/dist-packages/taloris/web/static/style.css \
              /usr/lib/python3/dist-packages/taloris/web/static/page.js \
              /usr/bin/taloris-web /usr/share/man/man1/taloris-web.1.gz \
              /usr/share/doc/python3-taloris/copyright /usr/share/doc/python3-taloris/changelog.Debian.gz; do
    grep -qxF "$path" "$work/contents-python" || fail "python3-taloris lacks $path"
  done
  grep -F __pycache__ "$work/contents-python" && fail "python3-taloris ships byte code"
  # The maintainer scripts dh_python3 writes: byte-compiled when installed,
  # the caches removed before removal.
  dpkg-deb -I "$python_deb" postinst | matches -x $'\tpy3compile -p python3-taloris ' || fail "python3-taloris: no py3compile in postinst"
  dpkg-deb -I "$python_deb" prerm | matches -x $'\tpy3clean -p python3-taloris ' || fail "python3-taloris: no py3clean in prerm"
fi

step "hardening and sections"
unpacked=$work/unpacked
mkdir -p "$unpacked"
for deb_file in "${packages[@]}"; do dpkg-deb -x "$deb_file" "$unpacked"; done
for program in velquist velquist-os2; do
  elf=$unpacked/usr/bin/$program
  readelf -h "$elf" | matches 'Type: *DYN' || fail "$program is not PIE"
  readelf -d "$elf" | matches 'BIND_NOW' || fail "$program lacks bindnow"
  readelf -lW "$elf" | matches 'GNU_RELRO' || fail "$program lacks relro"
  readelf -sW --dyn-syms "$elf" | matches '__stack_chk_fail' || fail "$program lacks the stack protector"
  readelf -SW "$elf" | matches -E '\.comment|\.debug_' && fail "$program has .comment or debugging sections"
done
if [ -n "$python_deb" ]; then
  for extension in "$unpacked"/usr/lib/python3/dist-packages/taloris/_taloris*.so; do
    readelf -d "$extension" | matches 'BIND_NOW' || fail "the Python extension lacks bindnow"
    readelf -lW "$extension" | matches 'GNU_RELRO' || fail "the Python extension lacks relro"
  done
fi
objdump -h "$unpacked/usr/lib/$multiarch/libtaloris.a" | matches -E '\.comment|\.debug_' \
  && fail "libtaloris.a has .comment or debugging sections"
# Ordinary objects, not LTO byte code: any compiler links the library.
objdump -h "$unpacked/usr/lib/$multiarch/libtaloris.a" | matches '\.gnu\.lto_' && fail "libtaloris.a holds LTO objects"

step "control fields"
[ "$(dpkg-deb -f "$deb" Package)" = velquist ] || fail "package name"
[ "$(dpkg-deb -f "$dev" Package)" = libtaloris-dev ] || fail "package name of libtaloris-dev"
for deb_file in "${packages[@]}"; do
  maintainer=$(dpkg-deb -f "$deb_file" Maintainer)
  grep -qE '^Velquist developers <[^@>]+@[a-z0-9.-]+\.[a-z]+>$' <<<"$maintainer" \
    || fail "$deb_file: Maintainer '$maintainer' does not name the project"
  grep -q localhost <<<"$maintainer" && fail "$deb_file: Maintainer on localhost"
  matches -E '^https://' <<<"$(dpkg-deb -f "$deb_file" Homepage)" || fail "$deb_file has no Homepage field"
done
if [ -n "$python_deb" ]; then
  # The module writes SQLite databases itself, through the system's library.
  grep -q "\blibsqlite3-0\b" <<<"$(dpkg-deb -f "$python_deb" Depends)" || fail "$python_deb does not depend on libsqlite3-0"
  # The frames and the cluster need pandas and Dask; the README names the
  # same packages.
  recommends=$(dpkg-deb -f "$python_deb" Recommends)
  for wanted in python3-pandas python3-dask python3-distributed; do
    matches -x "$wanted" <<<"$(tr -d ' ' <<<"$recommends" | tr ',' '\n')" \
      || fail "$python_deb does not recommend $wanted"
    matches "recommends.*\`$wanted\`" <README.md || fail "README.md does not say python3-taloris recommends $wanted"
  done
fi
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

# --- lintian ----------------------------------------------------------------
# Errors and warnings fail; the overrides (packaging/lintian/<package>) each
# carry their reason. Pedantic and informational tags are shown.
step "lintian"
if command -v lintian >/dev/null; then
  for deb_file in "${packages[@]}"; do
    lintian --pedantic --info --display-experimental --fail-on error,warning "$deb_file" 2>&1 \
      | grep -v 'running with root privileges' || true
    lintian --pedantic --fail-on error,warning "$deb_file" >/dev/null 2>&1 || fail "lintian on $deb_file"
    echo "lintian clean: $deb_file"
  done
else
  [ "${CI:-}" = true ] && fail "lintian is not installed"
  echo "note: lintian is not installed; not checked"
fi

# --- the manual pages ------------------------------------------------------
step "manual pages"
bash tools/check-manpages.sh || fail "a manual page is not silent under mandoc or man"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS OUTPUT 'EXIT STATUS' EXAMPLES BUGS 'SEE ALSO'; do
  LC_ALL=C MANWIDTH=80 man -l man/velquist.1 2>/dev/null | matches -x "$section" || fail "no $section section"
done

# --- install it into a scratch root and use it ---------------------------
# dpkg -i as on a fresh machine, but into its own root, so that this
# machine stays as it was. Its database is empty, so the dependencies
# (checked above against this machine) are not looked at there.
step "dpkg -i into a scratch root"
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status"
# python3-taloris has maintainer scripts, which dpkg runs inside the root:
# it is tried on this machine itself below.
dpkg --root="$root" --log=/dev/null --force-depends --force-not-root -i "$deb" "$dev" >"$work/dpkg.log" 2>&1 \
  || { cat "$work/dpkg.log"; fail "dpkg -i"; }
for name in velquist libtaloris-dev; do
  [ "$(dpkg --root="$root" -s "$name" | sed -n 's/^Status: //p')" = "install ok installed" ] \
    || fail "dpkg does not show $name installed"
done

step "man velquist"
for page in velquist velquist-os2; do
  found=$(MANPATH="$root/usr/share/man" man -w "$page")
  [ "$(readlink -f "$found")" = "$root/usr/share/man/man1/velquist.1.gz" ] || fail "man -w $page gave '$found'"
  warnings=$(MANPATH="$root/usr/share/man" MANWIDTH=80 man --warnings "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "$warnings"; fail "man $page warns"; }
done
MANPATH="$root/usr/share/man" MANWIDTH=80 man velquist 2>/dev/null | matches 'list the contents of DOS-era archives' \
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
[ "$found" = "$root/usr/share/man/man1/taloris-catalog.1.gz" ] || fail "man -w taloris-catalog gave '$found'"

step "the example builds against the packaged library"
cmake -S "$root/usr/share/doc/libtaloris-dev/examples" -B "$work/example" \
  -DCMAKE_PREFIX_PATH="$root/usr" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/example" >/dev/null
"$work/example/taloris-entries" "$work/sample/GAMES.ZIP" | cut -f1,2 >"$work/entries"
printf 'docs/longnumbers.txt\t%s\nhello.txt\t16\n' "$size_long" | diff -u - "$work/entries" \
  || fail "the example's entries differ"

step "the example builds with pkg-config"
PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR="$root/usr/lib/$multiarch/pkgconfig:/usr/lib/$multiarch/pkgconfig:/usr/share/pkgconfig" \
  pkg-config --cflags --libs taloris >"$work/pkg-config" || fail "pkg-config does not know taloris"
# shellcheck disable=SC2046  # the flags are words
g++ -std=c++20 -o "$work/entries-pc" "$root/usr/share/doc/libtaloris-dev/examples/entries.cpp" $(cat "$work/pkg-config") \
  || fail "the example does not build with pkg-config --cflags --libs taloris"
"$work/entries-pc" "$work/sample/GAMES.ZIP" | cut -f1,2 | diff -u "$work/entries" - || fail "the example built with pkg-config differs"

# --- python3-taloris: install, use, remove -------------------------------
# On this machine itself (dpkg runs the maintainer scripts), as root, one
# run at a time; afterwards nothing of it is left, byte code included.
if [ -n "$python_deb" ]; then
  step "python3-taloris: dpkg -i, import, dpkg -r"
  if [ "$(id -u)" -ne 0 ]; then
    [ "${CI:-}" = true ] && fail "the install cycle of python3-taloris needs root"
    echo "note: not root; the install cycle of python3-taloris is not tried"
  elif dpkg -s python3-taloris >/dev/null 2>&1; then
    fail "python3-taloris is installed on this machine already; remove it first"
  else
    site=/usr/lib/python3/dist-packages/taloris
    (
      flock 9
      dpkg -i "$python_deb" >"$work/dpkg-python.log" 2>&1 || { cat "$work/dpkg-python.log"; fail "dpkg -i python3-taloris"; }
      status=0
      [ -n "$(find "$site/__pycache__" -name '__init__.*.pyc' 2>/dev/null)" ] || { echo "FAIL: postinst did not byte-compile" >&2; status=1; }
      (cd / && env -u PYTHONPATH /usr/bin/python3 -c '
import sys, taloris
assert taloris.__file__ == "/usr/lib/python3/dist-packages/taloris/__init__.py", taloris.__file__
with taloris.open(sys.argv[1]) as archive:
    names = [entry.name for entry in archive]
assert archive.kind == "ZIP" and names == ["docs/longnumbers.txt", "hello.txt"], names
' "$work/sample/GAMES.ZIP") || { echo "FAIL: the packaged module does not list GAMES.ZIP" >&2; status=1; }
      (cd / && env -u PYTHONPATH /usr/bin/taloris-web --help | matches 'catalogue database') \
        || { echo "FAIL: the packaged taloris-web does not start" >&2; status=1; }
      dpkg -r python3-taloris >>"$work/dpkg-python.log" 2>&1 || { cat "$work/dpkg-python.log"; fail "dpkg -r python3-taloris"; }
      [ "$status" -eq 0 ] || exit 1
      [ ! -e "$site" ] || { find "$site"; fail "dpkg -r left $site behind"; }
      [ ! -e /usr/share/doc/python3-taloris ] || fail "dpkg -r left /usr/share/doc/python3-taloris behind"
    ) 9>/tmp/python3-taloris-package.lock || fail "the install cycle of python3-taloris"
  fi
fi

echo "package test passed: ${packages[*]}"
