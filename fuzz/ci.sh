#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# CI step: every fuzz target replays its seeds and the inputs that once
# failed (fuzz/regressions/<target>), then fuzzes a fixed number of
# executions from a fixed seed, so that a landing never depends on chance.
# Any crash, sanitizer report, leak or hang fails the step. About five
# minutes on two cores, the build included.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${FUZZ_BUILD:-$ROOT/build-fuzz-ci}
source "$ROOT/fuzz/corpus.sh"

WHOLE_PATH_RUNS=${FUZZ_CI_WHOLE_PATH_RUNS:-100000}
READER_RUNS=${FUZZ_CI_READER_RUNS:-30000}
# A bound in time as well, per target, so that a slow machine cannot make
# the step run away: whichever of the runs and the seconds comes first.
SECONDS_PER_TARGET=${FUZZ_CI_SECONDS:-60}

build_fuzz_targets
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for target in "${FUZZ_TARGETS[@]}"; do
  dir="$work/$target"
  make_seed_corpus "$target" "$dir/seeds"
  mkdir -p "$dir/corpus" "$dir/findings"
  corpora=("$dir/seeds")
  regressions=$(regression_dir "$target")
  [ -d "$regressions" ] && corpora+=("$regressions")
  runs=$READER_RUNS
  [ "$target" = whole_path ] && runs=$WHOLE_PATH_RUNS
  binary=$(fuzz_binary "$target")

  # Every seed and regression once, each file on its own.
  mapfile -t inputs < <(find "${corpora[@]}" -type f | sort)
  "$binary" -timeout=10 "${inputs[@]}" >"$dir/replay.log" 2>&1 || {
    cat "$dir/replay.log"
    echo "FAIL $target: an input of its corpus breaks a rule"
    exit 1
  }
  # Fixed-seed fuzzing; new inputs go to a scratch corpus, never into the
  # tree.
  start=$(date +%s)
  "$binary" -seed=1 -runs="$runs" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -max_len=65536 -dict="$ROOT/fuzz/signatures.dict" \
    -artifact_prefix="$dir/findings/" "$dir/corpus" "${corpora[@]}" >"$dir/fuzz.log" 2>&1 || {
    tail -60 "$dir/fuzz.log"
    echo "FAIL $target: finding after fixed-seed fuzzing (input in the log above)"
    exit 1
  }
  cov=$(grep -Eo 'cov: [0-9]+' "$dir/fuzz.log" | tail -1 || true)
  echo "ok $target: ${#inputs[@]} inputs replayed, $runs executions from seed 1 in $(($(date +%s) - start)) s, ${cov:-cov: ?}"
done
