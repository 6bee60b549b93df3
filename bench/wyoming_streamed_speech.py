#!/usr/bin/env python3
"""Streamed synthesis over the Wyoming listener: time to the first audio against the time to
the last.

The client sends synthesize-start, ten sentences as synthesize-chunk events, the whole text as
synthesize and synthesize-stop, all at once, with the real espeak-ng; the times run from
sending synthesize-start to the first audio-chunk and to synthesize-stopped, medians of the
rounds. Target: the first audio within a fifth of the time to the last.

    python3 bench/wyoming_streamed_speech.py [--rounds 5]
"""

import argparse
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b

SENTENCES = [f"This is sentence number {n}, spoken as soon as it is complete. " for n in range(1, 11)]


def timed(port):
    with b.WyomingClient(port, timeout=120) as client:
        began = time.perf_counter()
        client.send("synthesize-start", {"voice": None})
        for sentence in SENTENCES:
            client.send("synthesize-chunk", {"text": sentence})
        client.send("synthesize", {"text": "".join(SENTENCES), "voice": None})
        client.send("synthesize-stop")
        client.read_until("audio-chunk")
        first = time.perf_counter() - began
        client.read_until("synthesize-stopped")
        last = time.perf_counter() - began
    return first, last


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        with b.WyomingService({"PATH": b.program_dir(tmp, espeak_ng="/usr/bin/espeak-ng")}) as service:
            runs = [timed(service.wyoming_port) for _ in range(args.rounds)]
    first, last = b.median([run[0] for run in runs]), b.median([run[1] for run in runs])
    print(f"streamed Wyoming synthesis of {len(SENTENCES)} sentences, espeak-ng, median of {args.rounds}:")
    print(f"  first audio {first * 1e3:8.1f} ms, synthesize-stopped {last * 1e3:8.1f} ms,"
          f" ratio {first / last:.3f}   target <= 0.2")


if __name__ == "__main__":
    main()
