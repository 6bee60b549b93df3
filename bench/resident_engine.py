#!/usr/bin/env python3
"""The resident engine (WHISPER_ENGINE=library) against the whisper program, in one run, with a
generated model of realistic size (default small, as real_model_burst.py writes it into
bench/.models/) and 3 s clips.

- One transcription alone: both services up, their runs taking turns after one run each to
  warm up; the median of --alone runs (default 3). Target: library <= 0.85 x program.
- --burst uploads at once (default 16) to a fresh service of each engine under
  WHISPER_MAX_CONCURRENCY=auto: the wall time for all of them and the peak memory of the service
  plus its children (the sum of their VmRSS, sampled every 50 ms). Target: the library done
  >= 1.2 x sooner.
- Memory of one more run at once: for the library, (burst peak - peak of one run alone) / (runs
  at once - 1); against a program process, the program service's peak of one run alone less its
  own memory at rest. Target <= 0.35.

The service binary must carry the whisper library (it says so at start-up).

    python3 bench/resident_engine.py [--size small] [--burst 16] [--alone 3]
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b
from real_model_burst import MemoryWatch, family_rss_kib, transcribe_once, uploads_at_once

CLIP = b.make_wav(44 + 3 * 16000 * 2)  # 3 s of 16 kHz mono 16-bit silence
ENGINES = ("program", "library")
IN_PROCESS = "   识别引擎: 进程内 whisper 库，模型已加载"


def start(engine, binary, model, **env):
    service = b.Service({"WHISPER_BINARY": binary, "WHISPER_ENGINE": engine, **env}, model=model)
    if engine == "library" and not any(line.startswith(IN_PROCESS) for line in service.messages()):
        service.__exit__()
        sys.exit("the service did not load the model in process: is it built with the whisper library?\n"
                 + "\n".join(service.messages()))
    return service


def timed_run(service):
    """One transcription's seconds; exits on a failure."""
    results = [None]
    transcribe_once(service.port, results, 0, clip=CLIP)
    failure, seconds = results[0]
    if failure:
        sys.exit(f"a transcription failed: {failure}")
    return seconds


def alone(binary, model, runs):
    """Per engine: the median seconds of one run alone, its peak memory, and the service's memory at rest."""
    services = {engine: start(engine, binary, model) for engine in ENGINES}
    try:
        at_rest = {engine: b.status_of(service.pid, "VmRSS") for engine, service in services.items()}
        for service in services.values():
            timed_run(service)  # reads the model into the page cache; the library's first state
        seconds = {engine: [] for engine in ENGINES}
        peak = {engine: 0 for engine in ENGINES}
        for _ in range(runs):
            for engine, service in services.items():
                watch = MemoryWatch(service.pid)
                seconds[engine].append(timed_run(service))
                peak[engine] = max(peak[engine], watch.stop())
    finally:
        for service in services.values():
            service.__exit__()
    return {engine: {"seconds": b.median(seconds[engine]), "all": seconds[engine], "peak_kib": peak[engine],
                     "rest_kib": at_rest[engine]} for engine in ENGINES}


def burst(engine, binary, model, count):
    with start(engine, binary, model, WHISPER_MAX_CONCURRENCY="auto") as service:
        timed_run(service)
        results, wall, peak, ran_short = uploads_at_once(service, count, CLIP)
        after = family_rss_kib(service.pid)
        service.stop()
    failures = [failure for failure, _ in results if failure]
    return {"wall": wall, "peak_kib": peak, "after_kib": after, "failures": failures,
            "ran_short": ran_short}


def runs_at_once():
    """What WHISPER_MAX_CONCURRENCY=auto gives: a quarter of the usable cores, halves up, at least 1."""
    return max(1, (len(os.sched_getaffinity(0)) + 2) // 4)


def verdict(met):
    return "met" if met else "NOT met"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size", default="small", choices=["tiny", "base", "small"])
    parser.add_argument("--burst", type=int, default=16)
    parser.add_argument("--alone", type=int, default=3, help="runs alone per engine, taking turns")
    args = parser.parse_args()

    binary = b.whisper_binary()
    model = b.model_file(args.size)
    print(f"{args.size}-size model ({os.path.getsize(model) / 1e6:.0f} MB), {len(os.sched_getaffinity(0))} cores, "
          f"3 s clips", flush=True)

    one = alone(binary, model, args.alone)
    print(f"\none transcription alone, median of {args.alone} (runs taking turns):")
    for engine in ENGINES:
        row = one[engine]
        runs = ", ".join(f"{s:.2f}" for s in row["all"])
        print(f"  {engine:8} {row['seconds']:.2f} s ({runs}); peak {row['peak_kib'] / 1024:,.0f} MiB, "
              f"at rest {row['rest_kib'] / 1024:,.0f} MiB", flush=True)
    share = one["library"]["seconds"] / one["program"]["seconds"]
    print(f"  library / program: {share:.2f}   target <= 0.85: {verdict(share <= 0.85)}")

    at_once = min(args.burst, runs_at_once())
    print(f"\n{args.burst} uploads at once, WHISPER_MAX_CONCURRENCY=auto ({at_once} at once):")
    bursts = {}
    for engine in ENGINES:
        row = bursts[engine] = burst(engine, binary, model, args.burst)
        note = f" ({len(row['failures'])} failed, first: {row['failures'][0]})" if row["failures"] else ""
        note += " (stopped: memory ran short)" if row["ran_short"] else ""
        print(f"  {engine:8} {row['wall']:.1f} s{note}; peak {row['peak_kib'] / 1024:,.0f} MiB, "
              f"after {row['after_kib'] / 1024:,.0f} MiB", flush=True)
    sooner = bursts["program"]["wall"] / bursts["library"]["wall"]
    print(f"  library done {sooner:.2f}x sooner   target >= 1.2x: {verdict(sooner >= 1.2)}")

    program_process = one["program"]["peak_kib"] - one["program"]["rest_kib"]
    if at_once > 1:
        extra_run = (bursts["library"]["peak_kib"] - one["library"]["peak_kib"]) / (at_once - 1)
        ratio = extra_run / program_process
        print(f"\nmemory of one more run at once: library {extra_run / 1024:,.0f} MiB, a program process "
              f"{program_process / 1024:,.0f} MiB: {ratio:.2f}   target <= 0.35: {verdict(ratio <= 0.35)}")


if __name__ == "__main__":
    main()
