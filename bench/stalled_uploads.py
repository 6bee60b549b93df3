#!/usr/bin/env python3
"""5,000 uploads stalled mid-body at once, while health requests still answer.

Each stalled upload announces a 1 MiB body, sends its multipart head and stops, so the service
holds its connection and a handler thread waiting for the rest. Meanwhile 200 health requests,
each on a new connection, are timed from connect to the last byte of the reply. Prints the
service's RSS and thread count before, during and after (after = once the uploads are closed and
the idle handler threads have ended).
Target: health answers within 10 ms while the uploads stall.
"""

import os
import resource
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b

STALLED = 5_000
HEALTH_REQUESTS = 200
ANNOUNCED = b.MIB
HEAD = (b"POST /api/v1/transcribe HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        + f"Content-Type: multipart/form-data; boundary={b.BOUNDARY}\r\nContent-Length: {ANNOUNCED}\r\n\r\n".encode()
        + f"--{b.BOUNDARY}\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"a.wav\"\r\n\r\n".encode())


def raise_descriptor_limit(wanted):
    """For this process and, inherited, the service."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft >= wanted:
        return
    try:
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(wanted, hard), max(wanted, hard)))
    except (ValueError, OSError):
        sys.exit(f"cannot raise the descriptor limit to {wanted} (soft {soft}, hard {hard}); run as root")


def snapshot(pid):
    return b.status_kib(pid, "VmRSS"), b.status_kib(pid, "Threads")


def wait_for_threads(pid, predicate, deadline_s):
    end = time.monotonic() + deadline_s
    while time.monotonic() < end and not predicate(b.status_kib(pid, "Threads")):
        time.sleep(0.1)


def health_latencies(port):
    request = b"GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
    times = []
    for _ in range(HEALTH_REQUESTS):
        start = time.perf_counter()
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            s.sendall(request)
            reply = b""
            while chunk := s.recv(65536):
                reply += chunk
        times.append((time.perf_counter() - start) * 1000)
        if not reply.startswith(b"HTTP/1.1 200"):
            raise RuntimeError(f"health answered {reply[:40]!r}")
    return sorted(times)


def main():
    raise_descriptor_limit(2 * STALLED + 1024)
    with b.Service() as service:
        time.sleep(0.3)
        before = snapshot(service.pid)
        _, threads_before = before

        stalled = []
        opened_at = time.monotonic()
        for _ in range(STALLED):
            s = socket.create_connection(("127.0.0.1", service.port), timeout=30)
            s.sendall(HEAD)
            stalled.append(s)
        wait_for_threads(service.pid, lambda t: t >= threads_before + STALLED, 60)
        opened_s = time.monotonic() - opened_at
        during = snapshot(service.pid)
        latencies = health_latencies(service.port)

        for s in stalled:
            s.close()
        wait_for_threads(service.pid, lambda t: t <= threads_before, 60)
        time.sleep(0.5)
        after = snapshot(service.pid)

    def show(label, figures):
        rss, threads = figures
        print(f"  {label:<7} VmRSS {rss / 1024:7.1f} MiB   threads {threads}")

    print(f"stalled uploads ({STALLED} open at once, each announcing {ANNOUNCED // b.MIB} MiB and sending "
          f"{len(HEAD)} bytes; open in {opened_s:.1f} s)")
    show("before", before)
    show("during", during)
    show("after", after)
    print(f"  per stalled upload: {(during[0] - before[0]) / STALLED:.1f} KiB")
    print(f"  health while stalled ({HEALTH_REQUESTS} requests, new connection each): median "
          f"{b.median(latencies):.2f} ms, p99 {latencies[int(len(latencies) * 0.99) - 1]:.2f} ms, "
          f"max {latencies[-1]:.2f} ms   target < 10 ms")


if __name__ == "__main__":
    main()
