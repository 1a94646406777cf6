# SPDX-License-Identifier: BSD-2-Clause
"""pip's build of the Python package: the extension _taloris is built by
the project's CMake for the Python running this script; the rest of the
package is python/taloris. The metadata is in pyproject.toml."""

import importlib.util
import os
import pathlib
import re
import shutil
import subprocess
import sys

import setuptools
from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = pathlib.Path(__file__).resolve().parent


def project_version() -> str:
    text = (SOURCE / "CMakeLists.txt").read_text()
    found = re.search(r"project\(Velquist VERSION ([0-9.]+)", text)
    if found is None:
        raise RuntimeError("no version in CMakeLists.txt")
    return found.group(1)


class CMakeExtension(Extension):
    def __init__(self, name: str) -> None:
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    """Configures the project with the Python module alone and builds the
    extension's target; the extension (which writes the SQLite catalogue
    itself) and the file that says what it was built for go into the
    package."""

    def build_extension(self, ext: Extension) -> None:
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(os.cpu_count() or 1, 8))
        configure = [
            "cmake", "-S", str(SOURCE), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DTALORIS_PYTHON=ON",
            f"-DPython3_EXECUTABLE={sys.executable}",
            "-DVELQUIST_BUILD_TESTS=OFF",
            "-DVELQUIST_BUILD_EXAMPLES=OFF",
            *os.environ.get("TALORIS_CMAKE_ARGS", "").split(),
        ]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "taloris_python", "-j", jobs], check=True)
        built = build / "python" / "taloris"
        target = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve()
        target.parent.mkdir(parents=True, exist_ok=True)
        (extension,) = built.glob("_taloris.*.so")
        shutil.copyfile(extension, target)
        shutil.copyfile(built / "_build.py", target.parent / "_build.py")


# The commands of pip's build that make a wheel, which setuptools before
# 70.1 leaves to the wheel package. A venv gets pip and setuptools but not
# wheel: say what to do instead of setuptools' "invalid command".
WHEEL_COMMANDS = ("bdist_wheel", "dist_info")
NO_WHEEL = ("taloris: pip's build needs the Python package 'wheel', which this Python does not have:"
            " make the venv with Debian's Python, which sees Debian's python3-wheel"
            " (/usr/bin/python3 -m venv --system-site-packages venv), or install wheel into it first")


def wheel_is_missing() -> bool:
    try:
        major, minor = (int(part) for part in setuptools.__version__.split(".")[:2])
    except ValueError:
        return False
    return (major, minor) < (70, 1) and importlib.util.find_spec("wheel") is None


if any(command in sys.argv for command in WHEEL_COMMANDS) and wheel_is_missing():
    sys.exit(NO_WHEEL)

# setuptools' own files (its build folders, the egg-info) stay out of the
# sources, in one folder the clone ignores.
(SOURCE / "build-pip").mkdir(exist_ok=True)

setup(
    version=project_version(),
    ext_modules=[CMakeExtension("taloris._taloris")],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": "build-pip"}, "egg_info": {"egg_base": "build-pip"}},
)
