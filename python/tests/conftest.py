# SPDX-License-Identifier: BSD-2-Clause
"""What the tests of the Python package share.

CTest gives them TZ=UTC, the built package on PYTHONPATH, the path of the
taloris-catalog program (TALORIS_CATALOG) and the fixture folders
(TALORIS_TEST_DATA, TALORIS_SAMPLES). Real archives of other projects lie
in the shared corpus beside the checkout (../shared/corpus, or under
VELQUIST_SHARED_DIR), never in it.
"""

import json
import os
import pathlib
import subprocess
import sys

import pytest

os.environ["TZ"] = "UTC"

_SOURCE = pathlib.Path(__file__).resolve().parents[2]
TEST_DATA = pathlib.Path(os.environ.get("TALORIS_TEST_DATA", _SOURCE / "tests" / "data"))
SAMPLES = pathlib.Path(os.environ.get("TALORIS_SAMPLES", _SOURCE / "samples"))
CATALOG = os.environ.get("TALORIS_CATALOG")
SHARED_CORPUS = pathlib.Path(os.environ.get("VELQUIST_SHARED_DIR") or _SOURCE.parent / "shared") / "corpus"


def shared_corpus():
    """The shared corpus folder; a test without it is skipped, or fails
    under CI (CI=true), where the corpus lies beside the clone."""
    if not SHARED_CORPUS.is_dir():
        if os.environ.get("CI") == "true":
            pytest.fail(f"no shared corpus at {SHARED_CORPUS} (CI=true: a missing corpus fails)")
        pytest.skip(f"no shared corpus at {SHARED_CORPUS}: real archives not checked")
    return SHARED_CORPUS


def corpus_files():
    """Every fixture file and every file of the shared corpus, in byte
    order of its path."""
    roots = (TEST_DATA, SAMPLES, shared_corpus())
    files = [p for root in roots for p in root.rglob("*") if p.is_file()]
    return sorted(files, key=lambda p: os.fsencode(p))


def run_catalog(*arguments):
    """taloris-catalog's JSON lines for the arguments: (stdout bytes,
    stderr text, exit status)."""
    if CATALOG is None:
        pytest.skip("TALORIS_CATALOG is not set (the tests run under ctest)")
    done = subprocess.run([CATALOG, "--quiet", *map(os.fsdecode, arguments)],
                          capture_output=True, env=dict(os.environ, TZ="UTC"), timeout=240)
    return done.stdout, done.stderr.decode("utf-8", "replace"), done.returncode


def parse_lines(output):
    """JSON lines as dicts, each line checked to be one object."""
    records = []
    for line in output.decode("utf-8").split("\n"):
        if line:
            record = json.loads(line)
            assert isinstance(record, dict)
            records.append(record)
    return records


def run_module(module, *arguments):
    """python3 -m MODULE ARGUMENTS: (stdout bytes, stderr text, status)."""
    command = [sys.executable, "-m", module, *map(os.fsdecode, arguments)]
    done = subprocess.run(command, capture_output=True, env=dict(os.environ, TZ="UTC"),
                          timeout=240)
    return done.stdout, done.stderr.decode("utf-8", "replace"), done.returncode


@pytest.fixture(scope="session")
def corpus():
    files = corpus_files()
    assert len(files) > 100
    return files
