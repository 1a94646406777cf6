# SPDX-License-Identifier: BSD-2-Clause
# Shared by run.sh and ci.sh: the fuzz build and the seed corpora.
# Sourced, not run; expects ROOT (the source tree) and BUILD (the fuzz build
# folder) to be set.

FUZZ_TARGETS=()

# Configures and builds the fuzz targets with clang; fills FUZZ_TARGETS.
build_fuzz_targets() {
  local werror=OFF
  [ "${CI:-}" = true ] && werror=ON  # CI: warnings are errors here too
  cmake -S "$ROOT/fuzz" -B "$BUILD" -DCMAKE_CXX_COMPILER=clang++ -DVELQUIST_WARNINGS_AS_ERRORS=$werror >/dev/null
  cmake --build "$BUILD" -j"$(nproc)" >/dev/null
  FUZZ_TARGETS=(whole_path nested_path)
  local exe
  for exe in "$BUILD"/fuzz_reader_*; do
    FUZZ_TARGETS+=("reader_${exe##*/fuzz_reader_}")
  done
  for exe in "$BUILD"/fuzz_image_*; do
    FUZZ_TARGETS+=("image_${exe##*/fuzz_image_}")
  done
  for exe in "$BUILD"/fuzz_method_*; do
    [ "${exe##*/}" = fuzz_method_seeds ] && continue
    FUZZ_TARGETS+=("method_${exe##*/fuzz_method_}")
  done
}

# The real archives of other projects, beside the checkout (never copied
# into it); absent, the seeds are the project's own fixtures alone.
SHARED_CORPUS=${VELQUIST_SHARED_DIR:-$ROOT/../shared}/corpus
SHARED_IMAGES=${VELQUIST_SHARED_DIR:-$ROOT/../shared}/images
# The folders of the shared images that seed each image layout.
declare -A IMAGE_SEED_FOLDERS=([image_iso]="real/iso" [image_raw]="real/bincue crafted/bincue" [image_fat]="real/fat")

# The fixtures a target starts from: every archive under tests/data,
# samples and the shared corpus for the whole path and the nested path; a reader's folder of
# tests/data and of the shared corpus, and all the samples, for a reader
# (the target marks those of other kinds as its own).
seed_files() {
  local target=$1 folders=("$ROOT/samples") folder
  if [ "${target#image_}" != "$target" ]; then
    # The small images only: large seeds slow every run.
    for folder in ${IMAGE_SEED_FOLDERS[$target]}; do
      [ -d "$SHARED_IMAGES/$folder" ] && find "$SHARED_IMAGES/$folder" -type f -size -1600k
    done | sort
    return
  fi
  if [ "$target" = whole_path ] || [ "$target" = nested_path ]; then
    folders+=("$ROOT/tests/data")
    [ -d "$SHARED_CORPUS" ] && folders+=("$SHARED_CORPUS")
  else
    for folder in "$ROOT/tests/data/${target#reader_}" "$SHARED_CORPUS/${target#reader_}"; do
      [ -d "$folder" ] && folders+=("$folder")
    done
  fi
  find "${folders[@]}" -type f ! -name MANIFEST.md ! -name '*.sh' | sort
}

# A folder holding the seeds of a target, named by their path so that two
# fixtures of the same name do not collide.
make_seed_corpus() {
  local target=$1 dir=$2 file name
  mkdir -p "$dir"
  # A decoder starts from the members of real archives that it undoes.
  if [ "${target#method_}" != "$target" ]; then
    local archives=("$ROOT/samples" "$ROOT/tests/data")
    [ -d "$SHARED_CORPUS" ] && archives+=("$SHARED_CORPUS" "$SHARED_CORPUS/../corpus2")
    find "${archives[@]}" -type f ! -name MANIFEST.md ! -name '*.sh' -size -4M -print0 |
      xargs -0 "$BUILD/fuzz_method_seeds" "${target#method_}" "$dir" >/dev/null || return 1
    # No member of the archives at hand: the samples, as for every target
    # (a target replays at least one input).
    [ -n "$(ls -A "$dir")" ] && return 0
  fi
  while IFS= read -r file; do
    name=${file#"$SHARED_CORPUS"/}
    name=${name#"$SHARED_IMAGES"/}
    name=${name#"$ROOT"/}
    cp "$file" "$dir/${name//\//_}"
  done < <(seed_files "$target")
}

# The checked-in inputs that once broke a rule (may not exist yet).
regression_dir() {
  echo "$ROOT/fuzz/regressions/$1"
}

fuzz_binary() {
  echo "$BUILD/fuzz_$1"
}
