"""Shared start-up of the report runner's training and analysis scripts.

The service starts these scripts with a fixed, minimal environment, so the
`korvane_ad` package is found relative to this file (two directories up, the
source tree or the installed share directory), never through PYTHONPATH.
"""

import json
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
if ROOT not in sys.path:
    sys.path.insert(0, ROOT)


def entry_point(name):
    """The function `name` of `korvane_ad.cli`; exits 1 with a clear message
    when the package does not offer it, never with a made-up result."""
    try:
        from korvane_ad import cli
    except ImportError as error:
        sys.stderr.write("korvane_ad.cli is not available (%s); %s cannot run.\n" % (error, name))
        sys.exit(1)
    function = getattr(cli, name, None)
    if function is None:
        sys.stderr.write("korvane_ad.cli has no %s; this installation cannot run it.\n" % name)
        sys.exit(1)
    return function


def strict_json(mapping):
    """Compact JSON that refuses NaN and infinities, which no JSON reader
    accepts."""
    return json.dumps(mapping, allow_nan=False, separators=(",", ":"))


def write_atomically(path, text):
    """Writes text to path through a temporary file in the same directory, so
    a reader never sees a partial result."""
    temporary = "%s.tmp.%d" % (path, os.getpid())
    with open(temporary, "w", encoding="utf-8") as handle:
        handle.write(text)
    os.replace(temporary, path)
