"""Runner shared by the benchmarks of the analysis package: each case in a
fresh interpreter, so that its peak resident memory is its own.

A case is a function that prepares its input and returns the call to time.
"""

import resource
import subprocess
import sys
import time
import tracemalloc


def measure(name, prepare):
    run = prepare()
    rss_before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    start = time.perf_counter()
    run()
    seconds = time.perf_counter() - start
    rss_after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    # A second run under tracemalloc counts what the call allocates,
    # without the tracing overhead in the timing above.
    tracemalloc.start()
    run()
    _, peak = tracemalloc.get_traced_memory()
    print(f"{name:26s} {seconds:8.2f} s   peak allocated {peak / 2**20:8.1f} MiB   "
          f"peak RSS {rss_after / 1024:8.1f} MiB ({rss_before / 1024:.1f} MiB before the run)", flush=True)


def main(cases, script):
    """`script --one CASE` measures one case here; otherwise every case named
    on the command line (all by default) runs in its own interpreter."""
    if len(sys.argv) == 3 and sys.argv[1] == "--one":
        measure(sys.argv[2], cases[sys.argv[2]])
    else:
        for case in sys.argv[1:] or cases:
            subprocess.run([sys.executable, script, "--one", case], check=True)
