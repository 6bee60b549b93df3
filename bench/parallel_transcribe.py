#!/usr/bin/env python3
"""64 transcriptions at once against one alone.

The stand-in whisper program sleeps 1 s, so a transcription is mostly waiting. Times one
request alone, then 64 concurrent ones (each on its own connection), and prints the ratio of
the wall times. Target: 64 take as long as one (ratio ~1.0).
"""

import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b

PARALLEL = 64


def main():
    body = b.upload_body(b.make_wav(64 * 1024))
    with b.Service({"FAKE_WHISPER_SLEEP": "1"}) as service:
        conn = b.Connection(service.port)
        start = time.perf_counter()
        status, _ = b.transcribe(conn, body)
        alone = time.perf_counter() - start
        conn.close()

        statuses = []
        connections = [b.Connection(service.port) for _ in range(PARALLEL)]
        go = threading.Barrier(PARALLEL + 1)
        def one(c):
            go.wait()
            statuses.append(b.transcribe(c, body)[0])
        threads = [threading.Thread(target=one, args=(c,)) for c in connections]
        for t in threads:
            t.start()
        go.wait()
        start = time.perf_counter()
        for t in threads:
            t.join(timeout=30)
        together = time.perf_counter() - start
        for c in connections:
            c.close()

    ok = statuses.count(200) + (status == 200)
    print(f"parallel transcriptions (stand-in sleeping 1 s, {ok} of {PARALLEL + 1} succeeded)")
    print(f"  1 alone: {alone:.3f} s, {PARALLEL} at once: {together:.3f} s")
    print(f"  ratio {together / alone:.3f}   target ~1.0 (64 as fast as one)")


if __name__ == "__main__":
    main()
