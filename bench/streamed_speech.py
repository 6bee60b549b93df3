#!/usr/bin/env python3
"""Time to the first audio byte of streamed speech against the time to the last byte.

POST /v1/audio/speech with a 4096-character input, real espeak-ng and ffmpeg, for the default
mp3 and for wav, each as audio (chunked) and as sse events; medians of the rounds. Target: the
first byte within a tenth of the time to the last.

    python3 bench/streamed_speech.py [--rounds 5]
"""

import argparse
import http.client
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b

SENTENCE = "The quick brown fox jumps over the lazy dog near the quiet river bank. "
TEXT = (SENTENCE * (4096 // len(SENTENCE) + 1))[:4096]


def timed(port, fields):
    """Seconds to the first byte of the body and to its last."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    start = time.perf_counter()
    conn.request("POST", "/v1/audio/speech", body=json.dumps({"input": TEXT, "voice": "alloy", **fields}),
                 headers={"Content-Type": "application/json"})
    reply = conn.getresponse()
    if reply.status != 200:
        sys.exit(f"speech failed: {reply.status} {reply.read()[:200]!r}")
    reply.read(1)
    first = time.perf_counter() - start
    reply.read()
    last = time.perf_counter() - start
    conn.close()
    return first, last


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    print(f"{len(TEXT)} characters, espeak-ng through ffmpeg, median of {args.rounds}:")
    print(f"  {'format':<12} {'first byte':>12} {'last byte':>12} {'ratio':>8}  (target <= 0.1)")
    with b.Service({"PATH": "/usr/bin:/bin"}) as service:
        for response_format in ("mp3", "wav"):
            for stream_format in ("audio", "sse"):
                runs = [timed(service.port, {"response_format": response_format, "stream_format": stream_format})
                        for _ in range(args.rounds)]
                first = b.median([run[0] for run in runs])
                last = b.median([run[1] for run in runs])
                print(f"  {response_format + '/' + stream_format:<12} {first * 1000:9.1f} ms {last * 1000:9.1f} ms"
                      f" {first / last:8.3f}")


if __name__ == "__main__":
    main()
