#!/usr/bin/env python3
"""Round trip of describe -> info over the Wyoming listener with 50 clients at once.

Each client is a process of its own with one Wyoming connection and one kept-alive HTTP
connection, so the clients do not queue behind one interpreter; they start together and each
alternates describe -> info with GET /api/v1/health, the floor of what a round trip costs on the
machine at that moment. Prints the p50 and p99 of each. Target: describe p99 <= 2 ms.

    python3 bench/wyoming_describe.py [--clients 50] [--rounds 400]
"""

import argparse
import multiprocessing
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b

WARMUP = 20


def timed(call):
    began = time.perf_counter()
    call()
    return time.perf_counter() - began


def client(ports, rounds, start, results):
    wyoming_port, http_port = ports
    http = b.Connection(http_port)
    health = lambda: http.request("GET", "/api/v1/health")  # noqa: E731
    with b.WyomingClient(wyoming_port, timeout=30) as wyoming:
        for _ in range(WARMUP):
            wyoming.describe()
            health()
        start.wait()
        seconds = {"describe": [], "health": []}
        for _ in range(rounds):
            seconds["describe"].append(timed(wyoming.describe))
            seconds["health"].append(timed(health))
    http.close()
    results.put(seconds)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--clients", type=int, default=50)
    parser.add_argument("--rounds", type=int, default=400)
    args = parser.parse_args()
    with b.WyomingService() as service:
        start, results = multiprocessing.Barrier(args.clients), multiprocessing.Queue()
        ports = (service.wyoming_port, service.port)
        workers = [multiprocessing.Process(target=client, args=(ports, args.rounds, start, results))
                   for _ in range(args.clients)]
        for worker in workers:
            worker.start()
        seconds = {"describe": [], "health": []}
        for _ in workers:
            for name, values in results.get(timeout=300).items():
                seconds[name] += values
        for worker in workers:
            worker.join()
    print(f"{args.clients} clients at once, {args.rounds} alternating rounds each")
    for name, what, target in (("describe", "Wyoming describe -> info", "   target p99 <= 2 ms"),
                               ("health", "HTTP GET /api/v1/health", "")):
        p50, p99, slowest = (value * 1e3 for value in (b.percentile(seconds[name], 50),
                                                        b.percentile(seconds[name], 99), max(seconds[name])))
        print(f"  {what:<25} p50 {p50:6.3f} ms, p99 {p99:6.3f} ms, max {slowest:6.3f} ms{target}")


if __name__ == "__main__":
    main()
