#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds the fuzz targets and fuzzes each for SECONDS, all at once, then
# prints per target the executions, seconds, coverage and findings.
#
#   fuzz/run.sh SECONDS [TARGET...]     (targets: whole_path, reader_zip, ...)
#
# The corpora grow in build-fuzz/run/<target>/corpus and are kept between
# runs; findings land in build-fuzz/run/<target>/findings. FUZZ_CORES (the
# number of processors by default) is shared out: one process per reader,
# the rest to the whole-path target.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${FUZZ_BUILD:-$ROOT/build-fuzz}
source "$ROOT/fuzz/corpus.sh"

SECONDS_EACH=${1:?usage: fuzz/run.sh SECONDS [TARGET...]}
shift
build_fuzz_targets
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${FUZZ_TARGETS[@]}")

cores=${FUZZ_CORES:-$(nproc)}
readers=0
for target in "${targets[@]}"; do [ "$target" = whole_path ] || readers=$((readers + 1)); done
whole_path_cores=$((cores - readers))
[ "$whole_path_cores" -ge 1 ] || whole_path_cores=1

for target in "${targets[@]}"; do
  run="$BUILD/run/$target"
  rm -rf "$run/seeds" "$run/findings"
  mkdir -p "$run/corpus" "$run/findings"
  make_seed_corpus "$target" "$run/seeds"
  regressions=$(regression_dir "$target")
  corpora=("$run/corpus" "$run/seeds")
  [ -d "$regressions" ] && corpora+=("$regressions")
  forks=1
  [ "$target" = whole_path ] && forks=$whole_path_cores
  # Fork mode keeps fuzzing past a finding, so that the count is complete;
  # a hang is an input that takes over a second.
  (cd "$run/findings" && exec "$(fuzz_binary "$target")" -fork="$forks" -ignore_crashes=1 -ignore_timeouts=1 \
      -ignore_ooms=1 -max_total_time="$SECONDS_EACH" -timeout=1 -max_len=65536 \
      -dict="$ROOT/fuzz/signatures.dict" -artifact_prefix="$run/findings/" "${corpora[@]}" \
      >"$run/log" 2>&1) &
done
wait

count_findings() {
  find "$1" -maxdepth 1 -type f -name "$2-*" | wc -l
}

printf '%-16s %12s %8s %8s %8s %8s %8s %8s %8s\n' target executions seconds coverage features \
  crashes hangs leaks ooms
status=0
for target in "${targets[@]}"; do
  run="$BUILD/run/$target"
  last=$(grep -E '^#[0-9]+: cov:' "$run/log" | tail -1 || true)
  execs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
  cov=$(sed -E 's/.* cov: ([0-9]+).*/\1/' <<<"$last")
  ft=$(sed -E 's/.* ft: ([0-9]+).*/\1/' <<<"$last")
  secs=$(sed -E 's/.* time: ([0-9]+)s.*/\1/' <<<"$last")
  crashes=$(count_findings "$run/findings" crash)
  hangs=$(count_findings "$run/findings" timeout)
  leaks=$(count_findings "$run/findings" leak)
  ooms=$(count_findings "$run/findings" oom)
  printf '%-16s %12s %8s %8s %8s %8s %8s %8s %8s\n' "$target" "${execs:-?}" "${secs:-?}" "${cov:-?}" \
    "${ft:-?}" "$crashes" "$hangs" "$leaks" "$ooms"
  [ $((crashes + hangs + leaks + ooms)) -eq 0 ] || status=1
done
exit $status
