#!/usr/bin/env python3
"""Round trip of describe -> info over the Wyoming listener with 50 clients at once.

Each client is a process of its own with one connection, so the clients do not queue behind
one interpreter; they start together and each sends describe, waits for info and sends the next.
Prints the p50 and p99 of every round trip. Target: p99 <= 2 ms.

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


def client(port, rounds, start, results):
    with b.WyomingClient(port, timeout=30) as wyoming:
        for _ in range(WARMUP):
            wyoming.describe()
        start.wait()
        seconds = []
        for _ in range(rounds):
            began = time.perf_counter()
            wyoming.describe()
            seconds.append(time.perf_counter() - began)
    results.put(seconds)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--clients", type=int, default=50)
    parser.add_argument("--rounds", type=int, default=400)
    args = parser.parse_args()
    with b.WyomingService() as service:
        start, results = multiprocessing.Barrier(args.clients), multiprocessing.Queue()
        workers = [multiprocessing.Process(target=client, args=(service.wyoming_port, args.rounds, start, results))
                   for _ in range(args.clients)]
        for worker in workers:
            worker.start()
        seconds = [value for _ in workers for value in results.get(timeout=300)]
        for worker in workers:
            worker.join()
    print(f"describe over Wyoming: {args.clients} clients at once, {len(seconds)} round trips")
    print(f"  p50 {b.percentile(seconds, 50) * 1e3:.3f} ms, p99 {b.percentile(seconds, 99) * 1e3:.3f} ms,"
          f" max {max(seconds) * 1e3:.3f} ms   target p99 <= 2 ms")


if __name__ == "__main__":
    main()
