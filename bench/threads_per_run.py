#!/usr/bin/env python3
"""Threads per whisper run against runs at once, for both engines, with a model of realistic size
(default small, as real_model_burst.py writes it into bench/.models/) and 3 s clips.

For each engine, each WHISPER_MAX_CONCURRENCY of --limits and each WHISPER_THREADS of --threads,
a fresh service takes one run to warm up, then --burst uploads at once; the script prints the
wall time for all of them and the peak memory of the service plus its children, and marks the
fastest thread count of each limit and the one the service's own rule picks (WHISPER_THREADS
unset). One transcription alone is timed for each thread count too.

    python3 bench/threads_per_run.py [--size small] [--burst 16] [--limits 4,8,16] [--threads 1,2,3,4]
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b
from real_model_burst import uploads_at_once
from resident_engine import CLIP, ENGINES, start, timed_run

CHOSEN = re.compile(r"每次识别线程数: (\d+)")


def chosen_threads(service):
    """The threads the service's rule gave, from its start-up line."""
    for line in service.messages():
        if found := CHOSEN.search(line):
            return int(found.group(1))
    return None


def burst(engine, binary, model, limit, threads, count):
    with start(engine, binary, model, WHISPER_MAX_CONCURRENCY=str(limit), WHISPER_THREADS=str(threads)) as service:
        timed_run(service)
        results, wall, peak, ran_short = uploads_at_once(service, count, CLIP)
    failures = [failure for failure, _ in results if failure]
    if failures or ran_short:
        sys.exit(f"{engine}, {limit} at once, {threads} threads: {len(failures)} failed"
                 f"{', memory ran short' if ran_short else ''}: {failures[:1]}")
    return wall, peak


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size", default="small", choices=["tiny", "base", "small"])
    parser.add_argument("--burst", type=int, default=16)
    parser.add_argument("--limits", default="4,8,16")
    parser.add_argument("--threads", default="1,2,3,4")
    args = parser.parse_args()
    limits = [int(limit) for limit in args.limits.split(",")]
    thread_counts = [int(threads) for threads in args.threads.split(",")]

    binary = b.whisper_binary()
    model = b.model_file(args.size)
    print(f"{args.size}-size model ({os.path.getsize(model) / 1e6:.0f} MB), {len(os.sched_getaffinity(0))} cores, "
          f"{args.burst} uploads of a 3 s clip at once", flush=True)

    for engine in ENGINES:
        print(f"\n{engine}: one alone", flush=True)
        for threads in thread_counts:
            with start(engine, binary, model, WHISPER_THREADS=str(threads)) as service:
                timed_run(service)
                seconds = b.median([timed_run(service) for _ in range(3)])
            print(f"  {threads} threads: {seconds:.2f} s (median of 3)", flush=True)
        print(f"{engine}: bursts")
        for limit in limits:
            with start(engine, binary, model, WHISPER_MAX_CONCURRENCY=str(limit)) as service:
                rule = chosen_threads(service)
            rows = {threads: burst(engine, binary, model, limit, threads, args.burst) for threads in thread_counts}
            fastest = min(rows, key=lambda threads: rows[threads][0])
            for threads, (wall, peak) in rows.items():
                marks = [mark for mark, on in (("fastest", threads == fastest), ("the rule", threads == rule)) if on]
                print(f"  {limit:2} at once, {threads} threads: {wall:5.1f} s, peak {peak / 1024:,.0f} MiB"
                      + (f"  ({', '.join(marks)})" if marks else ""), flush=True)


if __name__ == "__main__":
    main()
