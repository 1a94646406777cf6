#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# CI step: every fuzz target replays its seeds and the inputs that once
# failed (fuzz/regressions/<target>), then fuzzes a fixed number of
# executions from a fixed seed, so that a landing never depends on chance.
# Any crash, sanitizer report, leak or hang fails the step. The targets run
# side by side, as many as there are cores.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${FUZZ_BUILD:-$ROOT/build-fuzz-ci}
source "$ROOT/fuzz/corpus.sh"

WHOLE_PATH_RUNS=${FUZZ_CI_WHOLE_PATH_RUNS:-100000}
READER_RUNS=${FUZZ_CI_READER_RUNS:-30000}
# A bound in time as well, per target, so that a slow machine cannot make
# the step run away: whichever of the runs and the seconds comes first.
SECONDS_PER_TARGET=${FUZZ_CI_SECONDS:-60}
# And a bound for the whole step (FUZZ_CI_STAGE_SECONDS, none by default):
# the targets run one per core, so each gets its share of the cores' time,
# at least 5 s, at most the bound above.
STAGE_SECONDS=${FUZZ_CI_STAGE_SECONDS:-0}

build_fuzz_targets
if [ "$STAGE_SECONDS" -gt 0 ]; then
  share=$((STAGE_SECONDS * $(nproc) / ${#FUZZ_TARGETS[@]}))
  [ "$share" -ge 5 ] || share=5
  [ "$share" -ge "$SECONDS_PER_TARGET" ] || SECONDS_PER_TARGET=$share
fi
echo "fuzz: ${#FUZZ_TARGETS[@]} targets on $(nproc) cores, at most $SECONDS_PER_TARGET s of fuzzing each"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One target: its seeds and regressions replayed, then fixed-seed fuzzing.
# Prints one line, or the log and a FAIL line and returns 1. (Called in an
# "||" list, where errexit does not hold: every step checks its own status.)
check_target() {
  local target=$1 dir="$work/$1" runs=$READER_RUNS binary regressions start cov
  make_seed_corpus "$target" "$dir/seeds" || { echo "FAIL $target: its seeds could not be made"; return 1; }
  mkdir -p "$dir/corpus" "$dir/findings" || return 1
  local corpora=("$dir/seeds")
  regressions=$(regression_dir "$target")
  [ -d "$regressions" ] && corpora+=("$regressions")
  [ "$target" = whole_path ] && runs=$WHOLE_PATH_RUNS
  binary=$(fuzz_binary "$target")

  # Every seed and regression once, each file on its own.
  local inputs
  mapfile -t inputs < <(find "${corpora[@]}" -type f | sort)
  "$binary" -timeout=10 "${inputs[@]}" >"$dir/replay.log" 2>&1 || {
    cat "$dir/replay.log"
    echo "FAIL $target: an input of its corpus breaks a rule"
    return 1
  }
  # Fixed-seed fuzzing; new inputs go to a scratch corpus, never into the
  # tree.
  start=$(date +%s)
  "$binary" -seed=1 -runs="$runs" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -max_len=65536 -dict="$ROOT/fuzz/signatures.dict" \
    -artifact_prefix="$dir/findings/" "$dir/corpus" "${corpora[@]}" >"$dir/fuzz.log" 2>&1 || {
    tail -60 "$dir/fuzz.log"
    echo "FAIL $target: finding after fixed-seed fuzzing (input in the log above)"
    return 1
  }
  cov=$(grep -Eo 'cov: [0-9]+' "$dir/fuzz.log" | tail -1 || true)
  echo "ok $target: ${#inputs[@]} inputs replayed, $runs executions from seed 1 in $(($(date +%s) - start)) s, ${cov:-cov: ?}"
}

# The targets run side by side, one per core: each is one process, and the
# time bound holds per target, so the step takes about the targets' times
# divided by the cores.
cores=$(nproc)
for target in "${FUZZ_TARGETS[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$cores" ]; do wait -n || true; done
  { status=0; check_target "$target" >"$work/$target.out" 2>&1 || status=$?; echo "$status" >"$work/$target.status"; } &
done
wait
failed=0
for target in "${FUZZ_TARGETS[@]}"; do
  cat "$work/$target.out"
  [ "$(cat "$work/$target.status" 2>/dev/null)" = 0 ] || failed=1
done
[ "$failed" = 0 ] || { echo "fuzz: a target failed (above)"; exit 1; }
