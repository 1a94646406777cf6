#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""taloris-catalog --format=sqlite --update: a collection catalogued over time.

A tree of the project's samples is catalogued, then changed (a file added,
one rewritten, one removed, one renamed) and catalogued again: the database
must hold what a fresh catalogue of the changed tree holds, the records of
unchanged files must keep their ids, discs recorded under names of their own
(--as) must stay apart, and a run killed midway must leave the database as
it was.

  update_test.py --catalog EXE --samples DIR [unittest arguments]
"""
import argparse
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

ENV = dict(os.environ, TZ="UTC", LC_ALL="C.UTF-8")


class Setup:
    catalog = samples = None


def run(*args):
    return subprocess.run([Setup.catalog, "--quiet", *args], capture_output=True, env=ENV, timeout=120, check=False)


def update(database, *args):
    return run("--format=sqlite", f"--output={database}", "--update", *args)


def contents(database):
    """What a keeper asks of the database, without its ids: every archive
    with its entries, every file and error, by path."""
    with sqlite3.connect(database) as db:
        archives = sorted(db.execute(
            "SELECT a.path, a.kind, a.entries, group_concat(e.name, '|') FROM archives a"
            " LEFT JOIN entries e ON e.archive_id = a.id GROUP BY a.id"))
        files = sorted(db.execute("SELECT path FROM files"))
        errors = sorted(db.execute("SELECT path, error FROM errors"))
        found = sorted(db.execute("SELECT e.name FROM entry_names JOIN entries e ON e.id = entry_names.rowid"
                                  " WHERE entry_names MATCH 'readme'"))
    return archives, files, errors, found


def ids(database):
    with sqlite3.connect(database) as db:
        return dict(db.execute("SELECT path, id FROM archives"))


class Update(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="update-")
        self.tree = os.path.join(self.work, "tree")
        os.makedirs(os.path.join(self.tree, "sub"))
        for name in ("DEMO.ZIP", "DEMO.ARJ", "DEMO.LZH"):
            shutil.copy(os.path.join(Setup.samples, name), self.tree)
        shutil.copy(os.path.join(Setup.samples, "DEMO.ARC"), os.path.join(self.tree, "sub"))
        self.database = os.path.join(self.work, "c.db")

    def tearDown(self):
        shutil.rmtree(self.work)

    def fresh(self, *paths):
        """A catalogue made from nothing, to compare with."""
        fresh = os.path.join(self.work, "fresh.db")
        if os.path.exists(fresh):
            os.remove(fresh)
        result = run("--format=sqlite", f"--output={fresh}", *paths)
        self.assertIn(result.returncode, (0, 1), result.stderr)
        return contents(fresh)

    def test_changes_are_caught_and_the_rest_kept(self):
        self.assertEqual(update(self.database, self.tree).returncode, 0)
        self.assertEqual(contents(self.database), self.fresh(self.tree))
        before = ids(self.database)

        # Unchanged: the same database, ids and all.
        self.assertEqual(update(self.database, self.tree).returncode, 0)
        self.assertEqual(ids(self.database), before)

        # Added, rewritten (a new size), removed, renamed.
        shutil.copy(os.path.join(Setup.samples, "DEMO.SQZ"), os.path.join(self.tree, "sub"))
        with zipfile.ZipFile(os.path.join(self.tree, "DEMO.ZIP"), "w") as rewritten:
            rewritten.writestr("README.TXT", "a new readme")
        os.remove(os.path.join(self.tree, "DEMO.LZH"))
        os.rename(os.path.join(self.tree, "DEMO.ARJ"), os.path.join(self.tree, "RENAMED.ARJ"))
        self.assertEqual(update(self.database, self.tree).returncode, 0)
        self.assertEqual(contents(self.database), self.fresh(self.tree))
        after = ids(self.database)
        arc = os.path.join(self.tree, "sub", "DEMO.ARC")
        self.assertEqual(after[arc], before[arc])  # untouched, kept as it was
        self.assertNotIn(os.path.join(self.tree, "DEMO.LZH"), after)
        with sqlite3.connect(self.database) as db:
            self.assertEqual(db.execute("PRAGMA integrity_check").fetchone(), ("ok",))
            db.execute("INSERT INTO entry_names (entry_names) VALUES ('integrity-check')")

    def test_a_time_or_an_inode_alone_is_a_change(self):
        update(self.database, self.tree)
        arc = os.path.join(self.tree, "sub", "DEMO.ARC")
        before = ids(self.database)[arc]
        os.utime(arc, (0, 0))
        update(self.database, self.tree)
        touched = ids(self.database)[arc]
        self.assertNotEqual(touched, before)
        # The same bytes in a new file (a new inode, the time kept).
        stamp = os.stat(arc)
        shutil.copy(arc, arc + ".new")
        os.replace(arc + ".new", arc)
        os.utime(arc, ns=(stamp.st_atime_ns, stamp.st_mtime_ns))
        update(self.database, self.tree)
        self.assertNotEqual(ids(self.database)[arc], touched)

    def test_discs_mounted_at_one_place_stay_apart(self):
        mount = os.path.join(self.work, "cdrom")
        os.makedirs(mount)
        shutil.copy(os.path.join(Setup.samples, "DEMO.ZIP"), mount)
        self.assertEqual(update(self.database, "--as=DISC1", mount).returncode, 0)
        os.remove(os.path.join(mount, "DEMO.ZIP"))
        shutil.copy(os.path.join(Setup.samples, "DEMO.ARJ"), mount)
        self.assertEqual(update(self.database, "--as=DISC2", mount).returncode, 0)
        self.assertEqual(sorted(ids(self.database)), ["DISC1/DEMO.ZIP", "DISC2/DEMO.ARJ"])
        # Each disc again: the other stays.
        self.assertEqual(update(self.database, "--as=DISC2", mount).returncode, 0)
        self.assertEqual(sorted(ids(self.database)), ["DISC1/DEMO.ZIP", "DISC2/DEMO.ARJ"])
        for wrong in (["--as=X", mount, self.tree], ["--as=", mount]):
            self.assertEqual(update(self.database, *wrong).returncode, 2)
        self.assertEqual(run("--update", mount).returncode, 2)

    def test_a_tree_that_is_not_there_is_an_error_once(self):
        update(self.database, self.tree)
        missing = os.path.join(self.work, "absent")
        for _ in range(2):
            result = update(self.database, missing)
            self.assertEqual(result.returncode, 2)
            self.assertIn(b"absent: not found", result.stderr)
        with sqlite3.connect(self.database) as db:
            self.assertEqual(db.execute("SELECT path, error FROM errors").fetchall(), [(missing, "not found")])
        # The other tree is untouched.
        self.assertEqual(contents(self.database)[0], self.fresh(self.tree)[0])

    def test_a_run_killed_midway_leaves_the_database_whole(self):
        update(self.database, self.tree)
        before = contents(self.database)
        # Enough new files that the run is still going when it is killed.
        many = os.path.join(self.tree, "many")
        os.makedirs(many)
        data = open(os.path.join(Setup.samples, "DEMO.ZIP"), "rb").read()
        for i in range(3000):
            with open(os.path.join(many, f"F{i:05}.ZIP"), "wb") as f:
                f.write(data + b"%d" % i)
        command = [Setup.catalog, "--quiet", "--jobs=1", "--format=sqlite", f"--output={self.database}",
                   "--update", self.tree]
        # SIGKILL, which nothing can catch, and SIGTERM, after which no
        # temporary file is left either.
        for sent in (signal.SIGKILL, signal.SIGTERM):
            for delay in (0.05, 0.2, 0.5):
                process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=ENV)
                time.sleep(delay)
                process.send_signal(sent)
                process.wait()
                if process.returncode == -sent:
                    break
            self.assertEqual(contents(self.database), before, sent)
            for name in os.listdir(self.work):
                if name.startswith(".c.db") and sent == signal.SIGKILL:
                    os.remove(os.path.join(self.work, name))
            self.assertEqual([n for n in os.listdir(self.work) if n.startswith(".c.db")], [])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--catalog", required=True)
    parser.add_argument("--samples", required=True)
    options, rest = parser.parse_known_args()
    Setup.catalog, Setup.samples = options.catalog, options.samples
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
