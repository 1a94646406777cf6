# SPDX-License-Identifier: BSD-2-Clause
"""Where the module gets to and which Python takes it: pip in a fresh venv
from a copy of the sources, cmake --install into a venv's prefix and into
a plain prefix, and an import under a Python the module was not built for."""

import os
import pathlib
import re
import shutil
import sqlite3
import subprocess
import sys
import sysconfig

import pytest

from conftest import SAMPLES

SOURCE = pathlib.Path(os.environ.get("TALORIS_SOURCE", pathlib.Path(__file__).resolve().parents[2]))
BUILD = os.environ.get("TALORIS_BUILD")
VERSION = f"{sys.version_info[0]}.{sys.version_info[1]}"

# Run from a folder of its own, so that nothing is imported from the sources.
_USE = r"""
import sys, taloris
with taloris.open(sys.argv[1]) as archive:
    print(taloris.__file__)
    print(archive.kind, [entry.name for entry in archive])
"""
DEMO_NAMES = ["README.TXT", "DOCS/", "DOCS/MANUAL.DOC", "GAME.EXE"]
DEMO = f"ZIP {DEMO_NAMES}"
_TO_SQLITE = r"""
import sys, taloris
sys.exit(taloris.catalog_to_sqlite(sys.argv[1], sys.argv[2]))
"""


def _run(command, **options):
    done = subprocess.run(list(map(str, command)), capture_output=True, text=True,
                          timeout=options.pop("timeout", 300), **options)
    assert done.returncode == 0, f"{command}:\n{done.stdout}\n{done.stderr}"
    return done.stdout


def _venv(place):
    _run([sys.executable, "-m", "venv", "--system-site-packages", place])
    return place / "bin" / "python"


def _clean_env():
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    return env


def _sources(place):
    """The project's files, without build folders or the history."""
    ignore = shutil.ignore_patterns("build*", ".git", "__pycache__", "out")
    shutil.copytree(SOURCE, place, ignore=ignore, symlinks=True)
    return place


def test_pip_installs_into_a_fresh_venv(tmp_path):
    python = _venv(tmp_path / "venv")
    sources = _sources(tmp_path / "src")
    _run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--quiet", sources],
         env=_clean_env(), cwd=tmp_path, timeout=900)
    where, listing = _run([python, "-c", _USE, SAMPLES / "DEMO.ZIP"], env=_clean_env(),
                          cwd=tmp_path).splitlines()
    assert pathlib.Path(where).is_relative_to(tmp_path / "venv" / "lib")
    assert listing == DEMO
    # The command comes along, and databases are written with no
    # taloris-catalog on PATH or in TALORIS_CATALOG: the module writes them.
    out = _run([python, "-m", "taloris", "--version"], env=_clean_env(), cwd=tmp_path)
    assert out.startswith("python3 -m taloris (Velquist) ")
    database = tmp_path / "demo.sqlite"
    alone = dict(_clean_env(), PATH="/nonexistent")
    alone.pop("TALORIS_CATALOG", None)
    _run([python, "-c", _TO_SQLITE, SAMPLES / "DEMO.ZIP", database], env=alone, cwd=tmp_path)
    assert not list(pathlib.Path(where).parent.glob("taloris-catalog*"))
    with sqlite3.connect(database) as db:
        assert [row[0] for row in db.execute("SELECT name FROM entries ORDER BY rowid")] == DEMO_NAMES
    # The web page's command, with the page's own files.
    web = pathlib.Path(python).parent / "taloris-web"
    assert "catalogue database" in _run([web, "--help"], env=_clean_env(), cwd=tmp_path)
    assert (pathlib.Path(where).parent / "web" / "static" / "style.css").is_file()
    # And pip knows it, so that it can take it away again.
    _run([python, "-m", "pip", "uninstall", "--yes", "--quiet", "taloris"], env=_clean_env(),
         cwd=tmp_path)
    assert not (pathlib.Path(where).parent).exists()


def test_the_readmes_pip_install_is_the_one_tested_here():
    # The venv above is made by the Python the README names: Debian's, whose
    # python3-wheel the venv sees (pip's build needs wheel).
    readme = (SOURCE / "README.md").read_text()
    commands = re.findall(r"^    (\S+) -m venv --system-site-packages venv\n    venv/bin/pip install "
                          r"--no-build-isolation \.$", readme, re.MULTILINE)
    assert commands == ["/usr/bin/python3"]
    if pathlib.Path(sys.executable).resolve() != pathlib.Path("/usr/bin/python3").resolve():
        pytest.skip(f"the tests run under {sys.executable}, not the README's /usr/bin/python3")


def test_a_venv_without_wheel_is_told_what_to_do(tmp_path):
    # Without --system-site-packages the venv has pip and setuptools only.
    _run([sys.executable, "-m", "venv", tmp_path / "venv"])
    python = tmp_path / "venv" / "bin" / "python"
    if subprocess.run([python, "-c", "import wheel"], capture_output=True).returncode == 0:
        pytest.skip("this Python's venv comes with wheel")
    done = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--quiet",
                           _sources(tmp_path / "src")], capture_output=True, text=True, env=_clean_env(),
                          cwd=tmp_path, timeout=300)
    assert done.returncode != 0
    assert "needs the Python package 'wheel'" in done.stdout + done.stderr
    assert "invalid command 'bdist_wheel'" not in done.stdout + done.stderr


def _cmake_install(prefix):
    if BUILD is None:
        pytest.skip("TALORIS_BUILD is not set (the tests run under ctest)")
    return _run(["cmake", "--install", BUILD, "--prefix", prefix, "--component", "python3-taloris"])


def test_cmake_install_into_a_venv_goes_where_its_python_looks(tmp_path):
    python = _venv(tmp_path / "venv")
    said = _cmake_install(tmp_path / "venv")
    place = sysconfig.get_path("platlib", "venv", vars={"base": str(tmp_path / "venv"),
                                                         "platbase": str(tmp_path / "venv")})
    assert f"The Python package taloris is in: {place}/taloris" in said
    where, listing = _run([python, "-c", _USE, SAMPLES / "DEMO.ZIP"], env=_clean_env(),
                          cwd=tmp_path).splitlines()
    assert where == f"{place}/taloris/__init__.py" and listing == DEMO


def test_cmake_install_into_a_plain_prefix(tmp_path):
    prefix = tmp_path / "opt"
    said = _cmake_install(prefix)
    place = prefix / "lib" / f"python{VERSION}" / "site-packages"
    assert f"The Python package taloris is in: {place}/taloris" in said
    assert sorted(p.name for p in (place / "taloris").iterdir()) == sorted([
        "__init__.py", "__main__.py", "_build.py", "_command.py", "_sqlite.py", "_taloris.pyi", "_words.py",
        "dask.py", "frames.py", "py.typed", "web", f"_taloris{sysconfig.get_config_var('EXT_SUFFIX')}"])
    # The web page's package with its own files, and its command.
    assert sorted(p.name for p in (place / "taloris" / "web" / "static").iterdir()) == [
        "icon.svg", "page.js", "style.css"]
    assert (prefix / "bin" / "taloris-web").stat().st_mode & 0o111
    assert (prefix / "share" / "man" / "man1" / "taloris-web.1.gz").is_file()
    # Nothing of Debian's own beside the module.
    assert not list(prefix.rglob("lintian")) and not list(prefix.rglob("changelog.Debian.gz"))
    env = dict(_clean_env(), PYTHONPATH=str(place))
    listing = _run([sys.executable, "-c", _USE, SAMPLES / "DEMO.ZIP"], env=env,
                   cwd=tmp_path).splitlines()[1]
    assert listing == DEMO


def test_an_import_under_another_python_says_which_one_it_needs(tmp_path):
    # The package as a build for Python 3.99 lays it out: the extension's
    # name carries that Python's suffix, which this one does not load.
    import taloris

    package = tmp_path / "taloris"
    shutil.copytree(pathlib.Path(taloris.__file__).parent, package,
                    ignore=shutil.ignore_patterns("__pycache__"))
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    other = suffix.replace(f"-{sys.version_info[0]}{sys.version_info[1]}-", "-399-")
    assert other != suffix
    (package / f"_taloris{suffix}").rename(package / f"_taloris{other}")
    build = (package / "_build.py").read_text()
    build = build.replace(f'EXTENSION_SUFFIX = "{suffix}"', f'EXTENSION_SUFFIX = "{other}"')
    build = build.replace('PYTHON_VERSION = "', 'PYTHON_VERSION = "3.99.0" # "')
    build = build.replace('PYTHON_EXECUTABLE = "', 'PYTHON_EXECUTABLE = "/opt/python3.99/bin/python3" # "')
    (package / "_build.py").write_text(build)
    done = subprocess.run([sys.executable, "-c", "import taloris"], capture_output=True, text=True,
                          env=dict(_clean_env(), PYTHONPATH=str(tmp_path)), cwd=tmp_path)
    assert done.returncode == 1
    message = done.stderr.strip().splitlines()[-1]
    assert message.startswith("ImportError: the taloris module was built for Python 3.99.0 "
                              "(/opt/python3.99/bin/python3")
    assert f"this is Python {sys.version_info[0]}.{sys.version_info[1]}." in message
    assert sys.executable in message
    assert "partially initialized" not in done.stderr
