# SPDX-License-Identifier: BSD-2-Clause
"""The Dask catalogue on a cluster of two worker processes on loopback,
over a generated tree of a few hundred archives."""

import random
import zipfile

import distributed
import pytest

import taloris
import taloris.dask as taloris_dask
from conftest import SAMPLES, assert_records_match, parse_lines, run_catalog, run_module

FOLDERS = 12
ARCHIVES_PER_FOLDER = 25


def _make_tree(root):
    """Zips made with Python's zipfile (their facts known from how they
    were made), some files that are no archives, a folder of its own
    inside each folder, and a copy of each sample."""
    rng = random.Random(14)
    made = {}
    for f in range(FOLDERS):
        folder = root / f"area{f:02d}"
        (folder / "sub").mkdir(parents=True)
        for a in range(ARCHIVES_PER_FOLDER):
            where = folder / "sub" if a % 5 == 0 else folder
            path = where / f"file{a:03d}.zip"
            members = []
            method = zipfile.ZIP_DEFLATED if a % 2 else zipfile.ZIP_STORED
            with zipfile.ZipFile(path, "w", compression=method) as z:
                for m in range(1 + a % 4):
                    stamp = (1990 + a % 20, 1 + m, 1 + a % 28, m, a % 60, 2 * (a % 30))
                    info = zipfile.ZipInfo(f"DIR{m}/NAME{f}_{a}_{m}.TXT", stamp)
                    data = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 200)))
                    info.compress_type = z.compression
                    z.writestr(info, data)
                    members.append((info.filename, len(data)))
            made[str(path)] = members
        (folder / "notes.txt").write_text("no archive\n")
    for sample in sorted(SAMPLES.glob("DEMO.*")):
        (root / "samples").mkdir(exist_ok=True)
        (root / "samples" / sample.name).write_bytes(sample.read_bytes())
    return made


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    root = tmp_path_factory.mktemp("collection")
    made = _make_tree(root)
    return root, made


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address=None)
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


def test_the_bag_equals_the_programs_output(tree, client):
    root, made = tree
    output, _, _ = run_catalog("--all", root)
    bag = taloris_dask.catalog([root], client=client, files_per_task=16, include_all=True)
    assert bag.npartitions > 10
    records = bag.compute()
    assert_records_match(records, parse_lines(output))
    # The archives as zipfile wrote them.
    archives = [r for r in records if r["type"] == "archive" and r["path"] in made]
    assert len(archives) == FOLDERS * ARCHIVES_PER_FOLDER
    for archive in archives:
        entries = [r for r in records if r["type"] == "entry" and r["path"] == archive["path"]]
        listed = [(e["name"], e["original_size"]) for e in entries]
        assert listed == made[archive["path"]]


def test_the_bag_equals_taloris_catalog(tree, client):
    root, _ = tree
    paths = [root / "area03", root / "samples", root / "absent"]
    bag = taloris_dask.catalog(paths, files_per_task=7)
    assert bag.compute() == list(taloris.catalog(paths))


def test_the_command_writes_the_programs_bytes_in_order(tree):
    root, _ = tree
    arguments = [root / "area05", root, root / "absent"]
    expected, _, expected_status = run_catalog("--jobs=2", *arguments)
    output, errors, status = run_module("taloris.dask", "--local", "2", "--files-per-task", "10",
                                        *arguments)
    assert output == expected
    assert status == expected_status == 2
    assert f"{root / 'absent'}: not found" in errors


def test_the_command_on_a_running_cluster(tree, client):
    root, _ = tree
    expected, _, expected_status = run_catalog(root / "area07", root / "samples")
    output, _, status = run_module("taloris.dask", "--scheduler", client.scheduler.address,
                                   root / "area07", root / "samples")
    assert output == expected
    assert status == expected_status
