#!/usr/bin/env python3
"""20,000 connections stalled at once, half in the request head and half in an upload's body,
while health requests still answer.

The service starts under a soft descriptor limit of 1,024 and a hard one of 65,536 (prlimit),
as a host's defaults would leave it. Half the connections send a request head without its
blank line and stop; the other half send a whole upload head announcing a 1 MiB body, the
multipart head of its file part, and stop. They are held by worker processes, so that this
script needs no more descriptors than an ordinary hard limit allows. While they stall, 200
health requests, each on a new connection, are timed from connect to the last byte of the reply.
Prints how many connections the service took (its open descriptors), its RSS and thread count
before, during and after (after = once the connections are closed and idle threads have ended).
Targets: threads stay at the idle count, RSS <= 250 MiB, health p99 <= 5 ms.

Where this process may not raise a hard limit (no CAP_SYS_RESOURCE), the service gets this
process's own hard limit instead of 65,536; when that leaves too few descriptors for 20,000
connections, fewer are opened, and the output says so. Everything is bounded in time: a
connection not made within 3 s counts as refused, and health requests stop after 5 failures
in a row.
"""

import multiprocessing
import os
import resource
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b

CONNECTIONS = 20_000
PER_WORKER = 5_000
SOFT_LIMIT = 1_024
HARD_LIMIT = 65_536
HEALTH_REQUESTS = 200
ANNOUNCED = b.MIB
CONNECT_TIMEOUT_S = 3
GIVE_UP_AFTER_FAILURES = 20  # in a row: the service takes no more
SETTLE_DEADLINE_S = 60
SPARE_DESCRIPTORS = 512  # for the service's own files, pipes and the health requests
HEALTH_TIMEOUT_S = 2
HEALTH_GIVE_UP_AFTER = 5  # failures in a row

UPLOAD_HEAD = (b"POST /api/v1/transcribe HTTP/1.1\r\nHost: 127.0.0.1\r\n"
               + f"Content-Type: multipart/form-data; boundary={b.BOUNDARY}\r\n".encode()
               + f"Content-Length: {ANNOUNCED}\r\n".encode())
IN_HEAD = UPLOAD_HEAD  # the blank line that ends the head never comes
IN_BODY = (UPLOAD_HEAD + b"\r\n" + f"--{b.BOUNDARY}\r\nContent-Disposition: form-data; name=\"audio\"; "
           "filename=\"a.wav\"\r\n\r\n".encode())


def own_descriptor_limit():
    """As many descriptors as this process may have: its hard limit."""
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return hard


def service_hard_limit():
    if subprocess.run(["prlimit", f"--nofile={SOFT_LIMIT}:{HARD_LIMIT}", "true"],
                      stderr=subprocess.DEVNULL).returncode == 0:
        return HARD_LIMIT
    return resource.getrlimit(resource.RLIMIT_NOFILE)[1]


def hold(port, payload, count, pipe):
    """A worker: opens up to `count` connections, sends `payload` on each, reports how many it
    holds, and closes them all when told."""
    own_descriptor_limit()
    held, failures = [], 0
    while len(held) < count and failures < GIVE_UP_AFTER_FAILURES:
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=CONNECT_TIMEOUT_S)
            s.sendall(payload)
            held.append(s)
            failures = 0
        except OSError:
            failures += 1
    pipe.send(len(held))
    pipe.recv()
    for s in held:
        s.close()
    pipe.send("closed")


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def snapshot(pid):
    return b.status_of(pid, "VmRSS"), b.status_of(pid, "Threads"), descriptors(pid)


def wait_until_steady(pid, deadline_s):
    """Until the service's descriptor and thread counts stop changing for a second."""
    end = time.monotonic() + deadline_s
    last = None
    while time.monotonic() < end:
        now = (descriptors(pid), b.status_of(pid, "Threads"))
        if now == last:
            return
        last = now
        time.sleep(1)


def wait_for_threads(pid, idle, deadline_s):
    """Until the handler threads a burst left have ended."""
    end = time.monotonic() + deadline_s
    while time.monotonic() < end and b.status_of(pid, "Threads") > idle:
        time.sleep(0.1)


def health_latencies(port):
    request = b"GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
    times, failures, in_a_row = [], 0, 0
    for _ in range(HEALTH_REQUESTS):
        if in_a_row >= HEALTH_GIVE_UP_AFTER:
            failures += 1
            continue
        start = time.perf_counter()
        in_a_row += 1
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=HEALTH_TIMEOUT_S) as s:
                s.sendall(request)
                reply = b""
                while chunk := s.recv(65536):
                    reply += chunk
        except OSError:
            failures += 1
            continue
        if not reply.startswith(b"HTTP/1.1 200"):
            failures += 1
            continue
        times.append((time.perf_counter() - start) * 1000)
        in_a_row = 0
    return sorted(times), failures


def worker_counts(connections):
    """Connections per worker for each half, none holding more than PER_WORKER."""
    half = connections // 2
    counts = [PER_WORKER] * (half // PER_WORKER)
    return counts + [half % PER_WORKER] if half % PER_WORKER else counts


def main():
    own_descriptor_limit()
    hard = service_hard_limit()
    connections = min(CONNECTIONS, hard - SPARE_DESCRIPTORS)
    with b.Service(launcher=["prlimit", f"--nofile={SOFT_LIMIT}:{hard}"]) as service:
        time.sleep(0.3)
        before = snapshot(service.pid)

        workers = []
        opened_at = time.monotonic()
        for payload in (IN_HEAD, IN_BODY):
            for count in worker_counts(connections):
                ours, theirs = multiprocessing.Pipe()
                worker = multiprocessing.Process(target=hold, args=(service.port, payload, count, theirs))
                worker.start()
                workers.append((payload, worker, ours))
        held = {IN_HEAD: 0, IN_BODY: 0}
        for payload, _, pipe in workers:
            held[payload] += pipe.recv()
        opened_s = time.monotonic() - opened_at
        wait_until_steady(service.pid, SETTLE_DEADLINE_S)
        during = snapshot(service.pid)
        latencies, health_failures = health_latencies(service.port)
        alive = service.process.poll() is None

        for _, _, pipe in workers:
            pipe.send("close")
        for _, worker, pipe in workers:
            pipe.recv()
            worker.join()
        if alive:
            wait_for_threads(service.pid, before[1], SETTLE_DEADLINE_S)
            time.sleep(0.5)
            after = snapshot(service.pid)
        else:
            after = None

    def show(label, figures):
        if figures is None:
            print(f"  {label:<7} the service had ended")
            return
        rss, threads, fds = figures
        print(f"  {label:<7} VmRSS {rss / 1024:7.1f} MiB   threads {threads:6}   descriptors {fds}")

    print(f"stalled connections ({connections} asked for: {connections // 2} in the head, {connections // 2} in the "
          f"body announcing {ANNOUNCED // b.MIB} MiB; service descriptor limit soft {SOFT_LIMIT}, hard {hard}"
          + ("" if hard == HARD_LIMIT else f", as raising it to {HARD_LIMIT} is not permitted here") + ")")
    if connections < CONNECTIONS:
        print(f"  fewer than {CONNECTIONS}: the hard limit leaves room for no more")
    print(f"  connected: {held[IN_HEAD]} in the head, {held[IN_BODY]} in the body, in {opened_s:.1f} s")
    show("before", before)
    show("during", during)
    show("after", after)
    if latencies:
        p99 = latencies[max(0, int(len(latencies) * 0.99) - 1)]
        print(f"  health while stalled ({HEALTH_REQUESTS} requests, new connection each): median "
              f"{b.median(latencies):.2f} ms, p99 {p99:.2f} ms, max {latencies[-1]:.2f} ms, "
              f"{health_failures} failed   target p99 <= 5 ms")
    else:
        print(f"  health while stalled: all {HEALTH_REQUESTS} requests failed")
    print("  targets: threads during = threads before, VmRSS during <= 250 MiB")


if __name__ == "__main__":
    main()
