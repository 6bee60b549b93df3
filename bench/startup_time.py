#!/usr/bin/env python3
"""Start-up time: from starting the service program to its port accepting connections.

Each run starts the service on a new free port and tries to connect in a tight loop until a
connection is accepted, then stops it. Prints the median of 20 runs. Target: < 20 ms.
"""

import os
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b

RUNS = 20


def one_start(binary, model):
    port = b.free_port()
    env = dict(os.environ, PORT=str(port), WHISPER_BINARY=b.STANDIN, WHISPER_MODEL=model)
    start = time.perf_counter()
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while time.perf_counter() - start < 5:
            with socket.socket() as s:
                if s.connect_ex(("127.0.0.1", port)) == 0:
                    return time.perf_counter() - start
        raise SystemExit("the service did not start listening within 5 s")
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=5)


def main():
    binary = b.service_binary()
    model = b.fake_model()
    try:
        times = [one_start(binary, model) * 1e3 for _ in range(RUNS)]
    finally:
        os.unlink(model)
    print(f"start-up time ({RUNS} runs, start of the program to the port accepting a connection)")
    print(f"  median {b.median(times):.2f} ms (fastest {min(times):.2f}, slowest {max(times):.2f})   target < 20 ms")


if __name__ == "__main__":
    main()
