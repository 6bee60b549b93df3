#!/usr/bin/env python3
"""A burst of transcriptions with a model of realistic size, under each WHISPER_MAX_CONCURRENCY.

The real whisper program (./whisper.cpp/main, or $WHISPER_BINARY) runs a model that
tests/fixtures/make_tiny_whisper_model.py writes with the published dimensions of a size
(default small: width 768, 12 layers, about 487 MB), so each run does the real amount of
work; the transcript is still the fixed test one. The model is written once into the
git-ignored bench/.models/ and reused.

First one transcription alone gives the time and memory of one run. Then, for each setting,
a fresh service takes BURST uploads of a 2 s clip at once (each on its own connection) and
the script prints the wall time for all of them, the p50 and p99 latency (nearest rank, so
with 16 uploads p99 is the slowest), and the peak memory of the service plus its children,
the sum of their VmRSS sampled every 50 ms. Ratios are against no limit. With --passes N
the settings take turns N times and the table shows the medians.

A setting whose runs at once would not fit in the memory available is skipped, and a burst
is stopped if available memory falls under 1 GiB, since about 16 runs of the small size
need some 12 GiB.

    python3 bench/real_model_burst.py [--size small] [--burst 16] [--settings none,2,4,8,auto] [--passes 1]
"""

import argparse
import json
import re
import os
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b

TRANSCRIPT = "zorvane test transcript"
CLIP = b.make_wav(44 + 2 * 16000 * 2)  # 2 s of 16 kHz mono 16-bit silence
MEMORY_FLOOR_KIB = 1024 * 1024
SAMPLE_EVERY = 0.05


def available_kib():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1])
    raise KeyError("MemAvailable")


def family(pid):
    """The process and all its descendants that still exist."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        todo += children.get(current, [])
    return found


def family_rss_kib(pid):
    total = 0
    for member in family(pid):
        try:
            total += b.status_of(member, "VmRSS")
        except (OSError, KeyError, StopIteration):
            pass  # ended meanwhile, or a zombie without memory
    return total


class MemoryWatch:
    """Samples the family's memory until stopped; kills the family if the machine runs short."""

    def __init__(self, pid):
        self.pid = pid
        self.peak_kib = 0
        self.ran_short = False
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._watch)
        self._thread.start()

    def _watch(self):
        while not self._done.is_set():
            self.peak_kib = max(self.peak_kib, family_rss_kib(self.pid))
            if available_kib() < MEMORY_FLOOR_KIB:
                self.ran_short = True
                for member in family(self.pid):
                    try:
                        os.kill(member, signal.SIGKILL)
                    except OSError:
                        pass
                return
            self._done.wait(SAMPLE_EVERY)

    def stop(self):
        self._done.set()
        self._thread.join()
        return self.peak_kib


def transcribe_once(port, results, index, go=None, clip=CLIP):
    body = b.upload_body(clip)
    conn = b.Connection(port, timeout=1800)
    if go:
        go.wait()
    start = time.perf_counter()
    try:
        status, reply = b.transcribe(conn, body)
        failure = None if status == 200 and json.loads(reply).get("text") == TRANSCRIPT else f"{status} {reply[:200]}"
    except (ConnectionError, OSError) as error:
        failure = repr(error)
    results[index] = (failure, time.perf_counter() - start)
    conn.close()


def service_env(binary, setting):
    env = {"WHISPER_BINARY": binary}
    if setting != "none":
        env["WHISPER_MAX_CONCURRENCY"] = setting
    return env


def one_alone(binary, model):
    with b.Service(service_env(binary, "none"), model=model) as service:
        results = [None]
        transcribe_once(service.port, results, 0)  # reads the model into the page cache
        watch = MemoryWatch(service.pid)
        transcribe_once(service.port, results, 0)
        peak = watch.stop()
    failure, seconds = results[0]
    if failure:
        sys.exit(f"one transcription alone failed ({failure}): is the whisper program working?")
    return seconds, peak


def uploads_at_once(service, count, clip=CLIP):
    """`count` uploads of `clip` let go together: each one's (failure, seconds), the wall time of
    all of them, the peak memory meanwhile, and whether the memory watch ran short."""
    results = [None] * count
    go = threading.Barrier(count + 1)
    threads = [threading.Thread(target=transcribe_once, args=(service.port, results, i, go), kwargs={"clip": clip})
               for i in range(count)]
    for t in threads:
        t.start()
    watch = MemoryWatch(service.pid)
    go.wait()
    start = time.perf_counter()
    for t in threads:
        t.join()
    wall = time.perf_counter() - start
    return results, wall, watch.stop(), watch.ran_short


def burst(binary, model, setting, count):
    with b.Service(service_env(binary, setting), model=model) as service:
        limit = limit_of(service)
        results, wall, peak, ran_short = uploads_at_once(service, count)
    latencies = sorted(seconds for _, seconds in results)
    return {"wall": wall, "p50": b.percentile(latencies, 50), "p99": b.percentile(latencies, 99), "peak_kib": peak,
            "failures": [failure for failure, _ in results if failure], "ran_short": ran_short,
            "at_once": min(count, limit or count)}


def limit_of(service):
    """The run limit the service's start-up line gives, "auto" decided; None without one."""
    for line in service.messages():
        if found := re.match(r"\s*识别并发上限: (\d+)", line):
            return int(found.group(1))
    return None


def runs_at_once(setting, count):
    """At most, before the service says: "auto" weighs memory itself, so it never asks for more
    than a quarter of the cores."""
    if setting == "none":
        return count
    if setting == "auto":
        return min(count, max(1, (len(os.sched_getaffinity(0)) + 2) // 4))
    return min(count, int(setting))


def measure(binary, model, settings, count, passes, alone_kib):
    """Each setting's bursts, the settings taking turns; and why a setting was skipped."""
    measured = {setting: [] for setting in settings}
    skipped = {}
    for run in range(passes):
        for setting in settings:
            needed = runs_at_once(setting, count) * alone_kib * 1.1 + MEMORY_FLOOR_KIB
            if needed > available_kib():
                skipped[setting] = (f"skipped: needs ~{needed / 1024 ** 2:.1f} GiB, "
                                    f"{available_kib() / 1024 ** 2:.1f} GiB available")
                continue
            row = burst(binary, model, setting, count)
            measured[setting].append(row)
            print(f"  pass {run + 1}, {setting}: {row['wall']:.1f} s, {row['peak_kib'] / 1024:,.0f} MiB",
                  file=sys.stderr, flush=True)
    return measured, skipped


def print_table(settings, count, measured, skipped):
    rows = {setting: {key: b.median([row[key] for row in found]) for key in ("wall", "p50", "p99", "peak_kib")}
            for setting, found in measured.items() if found}
    base = rows.get("none")
    print("| WHISPER_MAX_CONCURRENCY | runs at once | wall time | p50 latency | p99 latency | peak memory "
          "| sooner than no limit | memory of no limit |")
    print("|---|---|---|---|---|---|---|---|")
    for setting in settings:
        label = "unset (no limit)" if setting == "none" else f'"{setting}"'
        at_once = measured[setting][0]["at_once"] if measured[setting] else runs_at_once(setting, count)
        if setting not in rows:
            print(f"| {label} | {at_once} | {skipped.get(setting, '')} | | | | | |")
            continue
        row = rows[setting]
        failures = [failure for r in measured[setting] for failure in r["failures"]]
        note = f" ({len(failures)} uploads failed, first: {failures[0]})" if failures else ""
        if any(r["ran_short"] for r in measured[setting]):
            note += " (stopped: memory ran short)"
        sooner = f"{base['wall'] / row['wall']:.2f}×" if base else ""
        share = f"{row['peak_kib'] / base['peak_kib']:.2f}" if base else ""
        print(f"| {label} | {at_once} | {row['wall']:.1f} s{note} | {row['p50']:.1f} s | {row['p99']:.1f} s "
              f"| {row['peak_kib'] / 1024:,.0f} MiB | {sooner} | {share} |")

    if base and "auto" in rows:
        longer = base["wall"] / rows["auto"]["wall"]
        share = rows["auto"]["peak_kib"] / base["peak_kib"]
        verdict = "met" if longer <= 1.3 and share <= 1 / 3 else "NOT met"
        print()
        print(f'no limit takes {longer:.2f}× the time of "auto", which needs {share:.2f} of its memory   '
              f"target <= 1.3× the time with <= 0.33 of the memory: {verdict}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size", default="small", choices=["tiny", "base", "small"])
    parser.add_argument("--burst", type=int, default=16)
    parser.add_argument("--settings", default="none,2,4,8,auto")
    parser.add_argument("--passes", type=int, default=1,
                        help="bursts per setting, taken in turns; the table shows their medians")
    args = parser.parse_args()

    binary = b.whisper_binary()
    model = b.model_file(args.size)
    cores = len(os.sched_getaffinity(0))
    alone_s, alone_kib = one_alone(binary, model)
    settings = args.settings.split(",")
    measured, skipped = measure(binary, model, settings, args.burst, args.passes, alone_kib)

    print(f"{args.size}-size model ({os.path.getsize(model) / 1e6:.0f} MB), {cores} cores, "
          f"OMP_WAIT_POLICY {os.environ.get('OMP_WAIT_POLICY', 'unset (the service gives PASSIVE)')}")
    print(f"one transcription alone: {alone_s:.2f} s, service + children peak {alone_kib / 1024:,.0f} MiB")
    print(f"{args.burst} uploads of a 2 s clip at once" + (f", medians of {args.passes} passes" if args.passes > 1 else ""))
    print()
    print_table(settings, args.burst, measured, skipped)

if __name__ == "__main__":
    main()
