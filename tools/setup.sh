#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Installs what building and testing need on a fresh Debian machine: the
# compiler, CMake, GoogleTest, the peer tools the tests compare with, and
# what the Python package is built and tested with (pybind11, pandas, Dask,
# pytest, mypy, and setuptools, wheel, pip and venv for its pip install),
# and the browser the web page is tested in (chromium, its driver, selenium).
set -euo pipefail

packages=(cmake g++ make libgtest-dev libsqlite3-dev sqlite3 zlib1g-dev libbz2-dev liblzma-dev liblhasa-dev libarchive-dev libssl-dev zip unzip 7zip arj jlha-utils lhasa arc nomarch unar
          libarchive-tools gcab genisoimage xorriso mtools dosfstools fdisk clang libclang-rt-14-dev man-db groff-base file dpkg-dev
          mandoc lintian binutils pkg-config python3 libx11-dev strace tzdata
          python3-dev pybind11-dev python3-pybind11 python3-dask python3-distributed python3-pytest
          python3-pandas python3-mypy python3-setuptools python3-wheel python3-pip python3-venv
          chromium chromium-driver python3-selenium)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
