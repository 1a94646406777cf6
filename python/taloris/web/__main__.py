# SPDX-License-Identifier: BSD-2-Clause
"""python3 -m taloris.web CATALOGUE.db: taloris-web."""

import sys

from taloris.web import main

sys.exit(main())
