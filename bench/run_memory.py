#!/usr/bin/env python3
"""What one more whisper run takes of memory, against the model file's size, for both engines:
the figures WHISPER_MAX_CONCURRENCY=auto weighs (src/service/auto_run_limit.cpp).

For each size (default tiny, base, small, written as real_model_burst.py writes them into
bench/.models/), a fresh service of each engine at rest, then one 3 s clip alone, then --runs
clips at once under a limit of as many:
- a program process is the peak of one run alone less the service at rest;
- a state of the library is (the peak of --runs at once - the peak of one) / (--runs - 1).
Then a least-squares line through the sizes: fixed part + factor x model bytes, per engine.

    python3 bench/run_memory.py [--sizes tiny,base,small] [--runs 4]
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b
from real_model_burst import MemoryWatch, uploads_at_once
from resident_engine import CLIP, ENGINES, start, timed_run

MIB = 1024 * 1024


def peaks(engine, binary, model, runs):
    """The service at rest, the peak of one run alone and the peak of `runs` at once, in bytes."""
    with start(engine, binary, model, WHISPER_MAX_CONCURRENCY=str(runs)) as service:
        timed_run(service)  # the page cache; the library's first state
        rest = b.status_of(service.pid, "VmRSS") * 1024
        watch = MemoryWatch(service.pid)
        timed_run(service)
        alone = watch.stop() * 1024
        results, _, together, ran_short = uploads_at_once(service, runs, CLIP)
    failed = [failure for failure, _ in results if failure]
    if failed or ran_short:
        sys.exit(f"{engine}: {len(failed)} failed{', memory ran short' if ran_short else ''}: {failed[:1]}")
    return rest, alone, together * 1024


def fitted_line(points):
    """Least squares through (x, y): (intercept, slope)."""
    n = len(points)
    mean_x = sum(x for x, _ in points) / n
    mean_y = sum(y for _, y in points) / n
    slope = sum((x - mean_x) * (y - mean_y) for x, y in points) / sum((x - mean_x) ** 2 for x, _ in points)
    return mean_y - slope * mean_x, slope


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", default="tiny,base,small")
    parser.add_argument("--runs", type=int, default=4)
    args = parser.parse_args()
    binary = b.whisper_binary()
    points = {engine: [] for engine in ENGINES}
    print(f"{len(os.sched_getaffinity(0))} cores; one run alone and {args.runs} at once, 3 s clips\n")
    print("| size | model file | a program process | a state of the library | the library's service at rest, model and one kept state |")
    print("|---|---|---|---|---|")
    for size in args.sizes.split(","):
        model = b.model_file(size)
        model_bytes = os.path.getsize(model)
        rest, alone, _ = peaks("program", binary, model, 1)
        process = alone - rest
        points["program"].append((model_bytes, process))
        lib_rest, lib_alone, lib_together = peaks("library", binary, model, args.runs)
        state = (lib_together - lib_alone) / (args.runs - 1)
        points["library"].append((model_bytes, state))
        print(f"| {size} | {model_bytes / MIB:,.0f} MiB | {process / MIB:,.0f} MiB ({process / model_bytes:.2f}×) "
              f"| {state / MIB:,.0f} MiB ({state / model_bytes:.2f}×) | {lib_rest / MIB:,.0f} MiB |",
              flush=True)
    if len(points["program"]) > 1:
        print()
        for engine, found in points.items():
            fixed, factor = fitted_line(found)
            what = "a program process" if engine == "program" else "a state"
            print(f"{engine}: {what} ≈ {fixed / MIB:.0f} MiB + {factor:.2f} × the model file")


if __name__ == "__main__":
    main()
