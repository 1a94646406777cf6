#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds everything and runs the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
# CI picks its own build folder and options (compiler, warnings as errors).
build=${VELQUIST_BUILD_DIR:-build}
# shellcheck disable=SC2086  # the options are words on purpose
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTALORIS_PYTHON=ON ${VELQUIST_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
