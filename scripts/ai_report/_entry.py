"""Shared start-up of the report runner's training and analysis scripts.

The service starts these scripts with a fixed, minimal environment, so the
`korvane_ad` package is found relative to this file (two directories up, the
source tree or the installed share directory), never through PYTHONPATH.
"""

import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
if ROOT not in sys.path:
    sys.path.insert(0, ROOT)


def run(command):
    """Runs `korvane_ad.cli` with `command` and the script's own options;
    exits 1 with a clear message when the package cannot be loaded."""
    try:
        from korvane_ad import cli
    except ImportError as error:
        sys.stderr.write("korvane_ad.cli is not available (%s); the %s script cannot run.\n" % (error, command))
        sys.exit(1)
    sys.exit(cli.main([command] + sys.argv[1:]))
