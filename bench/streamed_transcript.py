#!/usr/bin/env python3
"""Time to the first event of a streamed transcript against the whole run.

The real whisper program (./whisper.cpp/main, or $WHISPER_BINARY) with a model of the tiny
size's published dimensions that tests/fixtures/make_tiny_whisper_model.py writes (once, into
the git-ignored bench/.models/; --size picks another), on a 150 s WAV tone: five of the
program's 30 s windows, one segment each. A streamed request (stream=true) on
POST /v1/audio/transcriptions is timed to its first transcript.text.delta event and to its
transcript.text.done event; medians of the rounds. The smaller the ratio, the sooner a client
sees text.

    python3 bench/streamed_transcript.py [--size tiny] [--rounds 5]
"""

import argparse
import http.client
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b

SECONDS = 150


def tone(path):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"sine=frequency=440:duration={SECONDS}",
                    "-ar", "16000", "-ac", "1", path], check=True)
    with open(path, "rb") as f:
        return f.read()


def streamed_run(port, body, content_type):
    """Seconds to the first delta event and to the done event."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    start = time.perf_counter()
    conn.request("POST", "/v1/audio/transcriptions", body=body, headers={"Content-Type": content_type})
    reply = conn.getresponse()
    if reply.status != 200:
        sys.exit(f"transcription failed: {reply.status} {reply.read()[:200]!r}")
    first = None
    while line := reply.readline():
        if line.startswith(b"data: ") and b"transcript.text.delta" in line and first is None:
            first = time.perf_counter() - start
        if b"transcript.text.done" in line:
            done = time.perf_counter() - start
    conn.close()
    return first, done


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", default="tiny")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    binary = b.whisper_binary()
    model = b.model_file(args.size)
    with tempfile.TemporaryDirectory() as tmp:
        wav = tone(os.path.join(tmp, "tone.wav"))
    body = (b"--B\r\nContent-Disposition: form-data; name=\"stream\"\r\n\r\ntrue\r\n"
            b"--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"tone.wav\"\r\n\r\n" + wav + b"\r\n--B--\r\n")
    with b.Service({"WHISPER_BINARY": binary}, model=model) as service:
        runs = [streamed_run(service.port, body, "multipart/form-data; boundary=B") for _ in range(args.rounds)]
    first = b.median([run[0] for run in runs])
    whole = b.median([run[1] for run in runs])
    print(f"{args.size}-size model, {SECONDS} s of audio ({SECONDS // 30} windows), median of {args.rounds}:")
    print(f"  first delta event   {first * 1000:8.1f} ms")
    print(f"  done event          {whole * 1000:8.1f} ms")
    print(f"  first / whole       {first / whole:8.3f}")


if __name__ == "__main__":
    main()
