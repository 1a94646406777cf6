#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Every manual page in man/ must be silent under mandoc -Tlint and under
# man --warnings (groff), in the C and the UTF-8 locale.
#
#   tools/check-manpages.sh [PAGE...]   (default: every man/*.[1-9])
#
# Exit 77 (skipped) when mandoc or man is missing, except under CI=true,
# where a missing tool fails.
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in mandoc man; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is not installed"
    [ "${CI:-}" = true ] && exit 1
    exit 77
  fi
done

pages=("$@")
[ ${#pages[@]} -gt 0 ] || pages=(man/*.[1-9])
status=0
for page in "${pages[@]}"; do
  report=$(mandoc -Tlint -W style "$page" 2>&1) || true
  if [ -n "$report" ]; then
    echo "$report"
    echo "FAIL $page: mandoc -Tlint is not silent"
    status=1
  fi
  for locale in C C.UTF-8; do
    report=$(LC_ALL=$locale MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || true
    if [ -n "$report" ]; then
      echo "$report"
      echo "FAIL $page: man --warnings ($locale) is not silent"
      status=1
    fi
  done
  [ $status -eq 0 ] && echo "ok $page"
done
exit $status
