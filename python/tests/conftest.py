# SPDX-License-Identifier: BSD-2-Clause
"""What the tests of the Python package share.

CTest gives them TZ=UTC, the built package on PYTHONPATH, the path of the
taloris-catalog program (TALORIS_CATALOG) and the fixture folders
(TALORIS_TEST_DATA, TALORIS_SAMPLES). Real archives of other projects lie
in the shared corpus beside the checkout (../shared/corpus, or under
VELQUIST_SHARED_DIR), never in it.
"""

import base64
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


# Fields that the records of taloris.catalog carry beside those of the
# JSON lines of a taloris-catalog that does not write them yet.
NEWER_FIELDS = {"time_kind", "crc_bits", "path_bytes", "name_bytes", "inside"}


def _json_bytes(value):
    return None if value is None else base64.b64encode(value).decode("ascii")


def as_json(record):
    """A record of taloris.catalog as its JSON line reads back: the bytes
    of paths and names in base64, as the JSON line has them."""
    out = dict(record)
    for key in ("path_bytes", "name_bytes"):
        if key in out:
            out[key] = _json_bytes(out[key])
    if "inside" in out:
        out["inside"] = [dict(step, name_bytes=_json_bytes(step["name_bytes"])) for step in out["inside"]]
    return out


def assert_records_match(records, lines):
    """taloris.catalog's records against taloris-catalog's JSON lines: the
    same records in the same order, each with the line's fields in the
    line's order and values; only fields the line does not write yet may
    be more."""
    assert len(records) == len(lines)
    for record, line in zip(records, lines):
        shown = as_json(record)
        if shown.get("time_kind") == "unix" and shown.get("date") == f"{line.get('date')}Z":
            shown["date"] = line["date"]  # a line of local time, of a taloris-catalog before "Z"
        assert {k: shown[k] for k in line if k in shown} == line, (record, line)
        assert [k for k in shown if k in line] == list(line), (record, line)
        assert set(shown) - set(line) <= NEWER_FIELDS, (record, line)
