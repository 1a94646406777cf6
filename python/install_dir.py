# SPDX-License-Identifier: BSD-2-Clause
"""Prints where the Python package goes under an install prefix: the
platlib of sysconfig for that prefix, as the Python that the module is
built for lays it out, relative to the prefix.

    python3 install_dir.py PREFIX

On Debian's Python the prefix /usr is its packages' place
(lib/python3/dist-packages) and /usr/local its own site's
(lib/python3.X/dist-packages); the prefix of a venv is its site-packages;
any other prefix the plain layout (lib/python3.X/site-packages) a Python
installed there searches.
"""

import os
import sys
import sysconfig


def scheme_for(prefix: str) -> tuple:
    """(scheme, base) of sysconfig for the prefix."""
    schemes = sysconfig.get_scheme_names()
    real = os.path.realpath(prefix)
    if real == "/usr" and "deb_system" in schemes:
        return "deb_system", prefix
    if real == "/usr/local" and "posix_local" in schemes:
        return "posix_local", os.path.dirname(prefix.rstrip("/")) or "/"
    if real == os.path.realpath(sys.prefix):
        return sysconfig.get_default_scheme(), prefix
    return "posix_prefix", prefix


def main() -> None:
    prefix = sys.argv[1]
    scheme, base = scheme_for(prefix)
    place = sysconfig.get_path("platlib", scheme, vars={"base": base, "platbase": base})
    print(os.path.relpath(place, prefix))


if __name__ == "__main__":
    main()
