#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds the program and lists the sample archives.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target velquist velquist-os2
./build/velquist 'samples/*.*'
