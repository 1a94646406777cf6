# SPDX-License-Identifier: BSD-2-Clause
"""The collection the web page's tests serve, made at test time.

On disk: copies of samples/DEMO.ZIP, DEMO.ARJ and DEMO.LZH; a ZIP cut
short; a ZIP whose members have hostile names (made by zip); ZIPs whose own
file names are hostile (markup, a bidirectional override, a control
character); a CD image made by genisoimage holding DEMO.ZIP, DEMO.ARJ and
the nested tests/data/nested/depth3.zip; and a path that is not there (an
error record). The catalogue is written by the built taloris-catalog.
"""

import hashlib
import os
import pathlib
import shutil
import subprocess
import threading
import typing
import zipfile

import pytest

from conftest import CATALOG, SAMPLES, TEST_DATA

# Names from archives are hostile text: each of these must show as text.
MEMBER_SCRIPT = "<script>alert(1)</script>.txt"
FILE_MARKUP = '"><img src=x onerror=alert(1)>.zip'
FILE_BIDI = "evil\u202etxt.zip"  # RIGHT-TO-LEFT OVERRIDE: shows as "evilpiz.txt"
FILE_CONTROL = "bell\x07.zip"
# HOSTILE.ZIP's archive comment (zip -z): two lines, markup in both.
COMMENT_LINES = ["Cave BBS <b>bold</b>", "<script>alert(2)</script>"]
COMMENT = "\n".join(COMMENT_LINES) + "\n"
# CUT.ZIP: the first bytes of DEMO.ZIP, no central directory.
CUT_AT = 300


def need(tool):
    if shutil.which(tool) is None:
        if os.environ.get("CI") == "true":
            pytest.fail(f"{tool} is not installed (CI=true: a missing tool fails)")
        pytest.skip(f"{tool} is not installed (tools/setup.sh installs it)")


def _run(*command, cwd=None, given=None):
    subprocess.run(command, cwd=cwd, check=True, capture_output=True, env=dict(os.environ, TZ="UTC"), input=given)


def make_collection(root: pathlib.Path, options: typing.Sequence[str] = ()) -> typing.Dict[str, typing.Any]:
    """The tree and its catalogue (taloris-catalog's `options` beside
    --format=sqlite); the facts of how it was made."""
    for tool in ("zip", "genisoimage"):
        need(tool)
    if CATALOG is None:
        pytest.skip("TALORIS_CATALOG is not set (the tests run under ctest)")
    tree = root / "tree"
    disc = root / "disc"
    (tree / "DISK").mkdir(parents=True)
    (disc / "GAMES").mkdir(parents=True)
    (disc / "UTILS").mkdir(parents=True)
    for name in ("DEMO.ZIP", "DEMO.ARJ", "DEMO.LZH"):
        shutil.copy(SAMPLES / name, tree / "DISK" / name)
    for name in ("DEMO.ZIP", "DEMO.ARJ"):
        shutil.copy(SAMPLES / name, disc / "GAMES" / name)
    shutil.copy(TEST_DATA / "nested" / "depth3.zip", disc / "UTILS" / "depth3.zip")
    data = (SAMPLES / "DEMO.ZIP").read_bytes()
    (tree / "DISK" / "CUT.ZIP").write_bytes(data[:CUT_AT])
    # zip stores the members' names as given: markup in a name.
    members = root / "members"
    members.mkdir()
    # The "/" of "</script>" makes a folder on disk, and zip -D stores the
    # one name without a folder entry.
    (members / MEMBER_SCRIPT).parent.mkdir()
    (members / MEMBER_SCRIPT).write_text("not a script\n")
    (members / "plain.txt").write_text("plain\n")
    _run("zip", "-q", "-X", "-D", str(tree / "HOSTILE.ZIP"), MEMBER_SCRIPT, "plain.txt", cwd=members)
    _run("zip", "-q", "-z", str(tree / "HOSTILE.ZIP"), given=COMMENT.encode())
    for name in (FILE_MARKUP, FILE_BIDI, FILE_CONTROL):
        shutil.copy(SAMPLES / "DEMO.ZIP", os.path.join(os.fsencode(tree), os.fsencode(name)))
    _run("genisoimage", "-quiet", "-J", "-R", "-V", "SHARECD1", "-o", str(tree / "cd.iso"), str(disc))
    database = root / "catalogue.db"
    # Paths relative to the folder, as a person types them.
    done = subprocess.run([CATALOG, "--quiet", "--format=sqlite", f"--output={database}", *options, "tree",
                           "tree/GONE.ZIP"],
                          cwd=root, capture_output=True, env=dict(os.environ, TZ="UTC"))
    assert done.returncode == 2, done.stderr  # the path that is not there
    with zipfile.ZipFile(SAMPLES / "DEMO.ZIP") as demo:
        demo_zip = [(i.filename, i.file_size, i.CRC) for i in demo.infolist()]
        # hashlib over the members as Python's zipfile decodes them.
        demo_sha256 = {i.filename: hashlib.sha256(demo.read(i)).hexdigest() for i in demo.infolist()
                       if not i.is_dir()}
        # The members whose local header lies whole in CUT.ZIP.
        cut_zip = [i.filename for i in demo.infolist() if i.header_offset + 30 + len(i.filename) <= CUT_AT]
    return {"tree": tree, "database": database, "demo_zip": demo_zip, "cut_zip": cut_zip, "demo_sha256": demo_sha256,
            "sha256": hashlib.sha256(database.read_bytes()).hexdigest(), "mtime": database.stat().st_mtime_ns}


class Running:
    """A server of the web page in this process, on a free port."""

    def __init__(self, database: pathlib.Path, time_limit: float = 2.0, check_every: int = 1000) -> None:
        from taloris.web.server import make_server
        self.server = make_server(str(database), "127.0.0.1", 0, time_limit, check_every)
        self.url = self.server.url().rstrip("/")
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.05},
                                       daemon=True)
        self.thread.start()

    def close(self) -> None:
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()
