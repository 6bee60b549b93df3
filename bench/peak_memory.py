#!/usr/bin/env python3
"""Peak memory of the service against the uploads it holds.

32 clients each upload 9 MiB of WAV at once; the stand-in whisper program sleeps 2 s, so all
uploads are in flight together. /proc/PID/status is sampled meanwhile (VmRSS) and read after
(VmHWM, the high-water mark). Prints (peak RSS - idle RSS) / (bytes of uploads in flight).
Target: <= 1.25.
"""

import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b

CLIENTS = 32
UPLOAD_MIB = 9


def main():
    body = b.upload_body(b.make_wav(UPLOAD_MIB * b.MIB))
    with b.Service({"FAKE_WHISPER_SLEEP": "2"}) as service:
        # One small request first, so that idle includes what the first request sets up.
        conn = b.Connection(service.port)
        conn.request("GET", "/api/v1/health")
        conn.close()
        time.sleep(0.2)
        idle = b.status_of(service.pid, "VmRSS")

        statuses = []
        def upload():
            conn = b.Connection(service.port)
            statuses.append(b.transcribe(conn, body)[0])
            conn.close()

        threads = [threading.Thread(target=upload) for _ in range(CLIENTS)]
        start = time.monotonic()
        for t in threads:
            t.start()
        sampled = idle
        while any(t.is_alive() for t in threads) and time.monotonic() - start < 60:
            sampled = max(sampled, b.status_of(service.pid, "VmRSS"))
            time.sleep(0.005)
        for t in threads:
            t.join(timeout=10)
        hwm = b.status_of(service.pid, "VmHWM")

    if statuses.count(200) != CLIENTS:
        print(f"  warning: {statuses.count(200)} of {CLIENTS} uploads succeeded")
    in_flight = CLIENTS * len(body)
    peak = max(hwm, sampled)
    ratio = (peak - idle) * 1024 / in_flight
    print(f"peak memory ({CLIENTS} concurrent uploads of {UPLOAD_MIB} MiB, stand-in sleeping 2 s)")
    print(f"  idle RSS {idle / 1024:.1f} MiB, peak (VmHWM) {hwm / 1024:.1f} MiB, "
          f"highest sampled VmRSS {sampled / 1024:.1f} MiB")
    print(f"  uploads in flight {in_flight / b.MIB:.1f} MiB")
    print(f"  (peak - idle) / in flight = {ratio:.2f}   target <= 1.25")


if __name__ == "__main__":
    main()
