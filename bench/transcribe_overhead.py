#!/usr/bin/env python3
"""Time the service adds to a transcription beyond the whisper program's own run.

For uploads of 1 MiB and 9 MiB of WAV (which skips ffmpeg), with the stand-in whisper program
that only writes PREFIX.txt, it alternates
  - an upload to POST /api/v1/transcribe on a kept-alive connection, and
  - the same stand-in run directly with the same command line on a file of the same size,
and compares the medians. Target: added time <= 1 ms + 1 ms per MiB of upload.
"""

import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b

ROUNDS = 30
WARMUP = 3
SIZES_MIB = (1, 9)


def time_direct(model, input_path):
    prefix = input_path[: -len(".wav")]
    command = [b.STANDIN, "-m", model, "-l", "zh", "-f", input_path, "-otxt", "-of", prefix]
    start = time.perf_counter()
    subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
    elapsed = time.perf_counter() - start
    os.unlink(prefix + ".txt")
    return elapsed


def time_service(conn, body):
    start = time.perf_counter()
    status, reply = b.transcribe(conn, body)
    elapsed = time.perf_counter() - start
    if status != 200:
        sys.exit(f"transcription failed: {status} {reply[:200]!r}")
    return elapsed


def main():
    results = {}
    with b.Service() as service:
        conn = b.Connection(service.port)
        for size_mib in SIZES_MIB:
            wav = b.make_wav(size_mib * b.MIB)
            body = b.upload_body(wav)
            fd, input_path = tempfile.mkstemp(prefix="zorvane-bench-", suffix=".wav")
            with os.fdopen(fd, "wb") as f:
                f.write(wav)
            direct, served = [], []
            try:
                for i in range(WARMUP + ROUNDS):
                    d = time_direct(service.model, input_path)
                    s = time_service(conn, body)
                    if i >= WARMUP:
                        direct.append(d)
                        served.append(s)
            finally:
                os.unlink(input_path)
            results[size_mib] = (b.median(direct) * 1e3, b.median(served) * 1e3)
        conn.close()

    print(f"transcription overhead ({ROUNDS} alternating rounds per size, medians)")
    for size_mib, (direct_ms, served_ms) in results.items():
        added = served_ms - direct_ms
        target = 1 + size_mib
        print(f"  {size_mib} MiB: stand-in alone {direct_ms:7.2f} ms, through the service {served_ms:7.2f} ms,"
              f" added {added:6.2f} ms ({added / size_mib:.2f} ms/MiB)   target <= {target} ms")
    (small, (d1, s1)), (large, (d9, s9)) = results.items()
    per_mib = ((s9 - d9) - (s1 - d1)) / (large - small)
    fixed = (s1 - d1) - per_mib * small
    print(f"  fit: {fixed:.2f} ms per request + {per_mib:.2f} ms per MiB   target <= 1 ms + 1 ms per MiB")


if __name__ == "__main__":
    main()
