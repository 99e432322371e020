"""Settings of the analysis process: thread caps, priority and JSON reading.

Called by the training and analysis scripts, never by the package itself.
"""

import json
import mmap
import os
import sys

from ._args import checked

# Environment variables from which the numerical libraries take their thread counts.
_THREAD_VARS = (
    "OMP_NUM_THREADS",
    "OPENBLAS_NUM_THREADS",
    "MKL_NUM_THREADS",
    "VECLIB_MAXIMUM_THREADS",
    "NUMEXPR_NUM_THREADS",
)
BELOW_NORMAL_PRIORITY_CLASS = 0x4000
NICE_INCREMENT = 10


def _lower_priority():
    if sys.platform == "win32":
        import ctypes

        kernel32 = ctypes.windll.kernel32
        kernel32.SetPriorityClass(kernel32.GetCurrentProcess(), BELOW_NORMAL_PRIORITY_CLASS)
    else:
        os.nice(NICE_INCREMENT)


def be_a_good_neighbour():
    """Keep an analysis run from crowding the gateway's workstation.

    Caps the numerical libraries' thread pools at KORVANE_AI_THREADS (default
    1) where whoever started the process has not set them, and lowers the
    process's priority; a priority that cannot be lowered is no error.
    """
    threads = os.environ.get("KORVANE_AI_THREADS", "").strip() or "1"
    for var in _THREAD_VARS:
        os.environ.setdefault(var, threads)
    try:
        _lower_priority()
    except (OSError, AttributeError):
        pass


def _read_mapped(parser, path):
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        return parser.loads(mapped)


@checked(path=str)
def read_json(path):
    """Parse the JSON file at `path`, through orjson on a read-only memory map
    when it is installed, with the standard parser otherwise or when orjson
    refuses the document."""
    try:
        import orjson
    except ImportError:
        orjson = None
    if orjson is not None:
        try:
            return _read_mapped(orjson, path)
        except ValueError:
            pass
    with open(path, "r", encoding="utf-8") as f:
        return json.load(f)
