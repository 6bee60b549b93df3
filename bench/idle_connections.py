#!/usr/bin/env python3
"""Memory of 10,000 idle kept-alive connections (run through idle_connections.sh, which raises
the descriptor limit for this process and the service).

Opens the connections from one asyncio loop, sends one GET /api/v1/health on each and reads
the reply, keeps them all open, then reads the service's VmRSS.
Target: < 100 MiB in all.
"""

import asyncio
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b

CONNECTIONS = 10_000
OPENING_AT_ONCE = 256  # below the listen backlog
REQUEST = b"GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"


async def open_one(port, gate, kept):
    async with gate:
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        writer.write(REQUEST)
        head = await reader.readuntil(b"\r\n\r\n")
        length = next(int(line.split(b":")[1]) for line in head.split(b"\r\n")
                      if line.lower().startswith(b"content-length:"))
        await reader.readexactly(length)
        kept.append(writer)


async def open_all(port):
    gate = asyncio.Semaphore(OPENING_AT_ONCE)
    kept = []
    results = await asyncio.wait_for(
        asyncio.gather(*(open_one(port, gate, kept) for _ in range(CONNECTIONS)), return_exceptions=True), 120)
    failures = [r for r in results if isinstance(r, BaseException)]
    return kept, failures


async def main():
    with b.Service() as service:
        time.sleep(0.2)
        idle = b.status_of(service.pid, "VmRSS")
        kept, failures = await open_all(service.port)
        await asyncio.sleep(1)
        rss = b.status_of(service.pid, "VmRSS")
        hwm = b.status_of(service.pid, "VmHWM")
        for writer in kept:
            writer.close()

    print(f"idle connections ({len(kept)} of {CONNECTIONS} open, each after one health request)")
    if failures:
        print(f"  warning: {len(failures)} failed, first: {failures[0]!r}")
    print(f"  service VmRSS: {idle / 1024:.1f} MiB before, {rss / 1024:.1f} MiB with them open "
          f"(VmHWM {hwm / 1024:.1f} MiB)   target < 100 MiB")
    if kept:
        print(f"  per connection: {(rss - idle) / len(kept):.2f} KiB")


if __name__ == "__main__":
    asyncio.run(main())
