#!/usr/bin/env python3
"""Mixed traffic on all six routes for a bounded time, then what it left behind.

Eight clients, each on a kept-alive connection, cycle through the routes: health, status, the
synthesis status and voice list, a synthesis by the real espeak-ng, and transcriptions of a WAV
(straight to the whisper stand-in) and of an MP3 (through the real ffmpeg first). Every reply must
be 200. RSS is read after a warm-up and at the end; descriptors and threads once the clients have
closed and the service has settled, against their values before the traffic.
Expected: 0 failures, flat RSS, descriptor delta 0.

    python3 bench/soak.py                # 5 minutes
    python3 bench/soak.py --seconds 30   # shorter
"""

import argparse
import collections
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b

CLIENTS = 8
WARM_UP_S = 10


def programs_dir(tmp):
    """ffmpeg and espeak-ng only, so that synthesis never reaches for the network."""
    path = os.path.join(tmp, "bin")
    os.makedirs(path)
    for name in ("ffmpeg", "espeak-ng"):
        found = shutil.which(name)
        if not found:
            sys.exit(f"{name} is needed: apt-get install {name}")
        os.symlink(found, os.path.join(path, name))
    return path


def mp3_of(tmp):
    path = os.path.join(tmp, "tone.mp3")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", path],
                   check=True)
    with open(path, "rb") as f:
        return f.read()


def routes(mp3):
    upload_type = [("Content-Type", f"multipart/form-data; boundary={b.BOUNDARY}")]
    return [
        ("health", "GET", "/api/v1/health", b"", []),
        ("status", "GET", "/api/v1/status", b"", []),
        ("tts status", "GET", "/api/v1/tts/status", b"", []),
        ("voices", "GET", "/api/v1/tts/voices", b"", []),
        ("synthesize", "POST", "/api/v1/tts/synthesize", json.dumps({"text": "你好，世界"}).encode(), []),
        ("transcribe wav", "POST", "/api/v1/transcribe", b.upload_body(b.make_wav(64 * 1024)), upload_type),
        ("transcribe mp3", "POST", "/api/v1/transcribe", b.upload_body(mp3, "tone.mp3"), upload_type),
    ]


def client(port, table, offset, until, counts, failures, lock):
    conn = b.Connection(port)
    i = offset
    while time.monotonic() < until:
        name, method, path, body, headers = table[i % len(table)]
        i += 1
        try:
            status, _ = conn.request(method, path, body, headers)
            ok = status == 200
        except (OSError, ConnectionError) as error:
            ok, status = False, repr(error)
            conn.close()
            conn = b.Connection(port)
        with lock:
            counts[name] += 1
            if not ok:
                failures.append((name, status))
    conn.close()


def settled(pid, calm_s=5):
    """Descriptors and threads once they have not changed for `calm_s` seconds, which is longer
    than a handler thread stays idle before it ends."""
    previous, calm_since = None, time.monotonic()
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        current = (len(os.listdir(f"/proc/{pid}/fd")), b.status_of(pid, "Threads"))
        if current != previous:
            previous, calm_since = current, time.monotonic()
        elif time.monotonic() - calm_since >= calm_s:
            break
        time.sleep(0.2)
    return previous


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--seconds", type=float, default=300, help="how long the traffic runs (default 300)")
    seconds = parser.parse_args().seconds

    with tempfile.TemporaryDirectory() as tmp, b.Service({"PATH": programs_dir(tmp)}) as service:
        table = routes(mp3_of(tmp))
        fds_before, threads_before = settled(service.pid)
        counts, failures, lock = collections.Counter(), [], threading.Lock()
        start = time.monotonic()
        until = start + seconds
        clients = [threading.Thread(target=client, args=(service.port, table, i, until, counts, failures, lock))
                   for i in range(CLIENTS)]
        for c in clients:
            c.start()
        time.sleep(min(WARM_UP_S, seconds / 5))
        rss_warm = b.status_of(service.pid, "VmRSS")
        for c in clients:
            c.join()
        elapsed = time.monotonic() - start
        rss_end = b.status_of(service.pid, "VmRSS")
        peak = b.status_of(service.pid, "VmHWM")
        fds_after, threads_after = settled(service.pid)

    total = sum(counts.values())
    print(f"soak ({CLIENTS} clients, {elapsed:.0f} s, all six routes)")
    print(f"  requests: {total} ({total / elapsed:.0f}/s): " + ", ".join(f"{name} {n}" for name, n in counts.items()))
    print(f"  failures: {len(failures)}" + (f", first: {failures[0]}" if failures else "") + "   expected 0")
    print(f"  VmRSS: {rss_warm / 1024:.1f} MiB after warm-up, {rss_end / 1024:.1f} MiB at the end "
          f"(growth {(rss_end - rss_warm) / 1024:+.1f} MiB, VmHWM {peak / 1024:.1f} MiB)   expected flat")
    print(f"  descriptors: {fds_before} before, {fds_after} after (delta {fds_after - fds_before:+d})   expected 0")
    print(f"  threads: {threads_before} before, {threads_after} after")


if __name__ == "__main__":
    main()
