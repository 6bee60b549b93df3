#!/usr/bin/env python3
"""What request bodies cost the service: peak RSS over body size.

Each row runs on a service of its own, started fresh, after one small request of the same kind
(so that idle includes what the first request sets up). (VmHWM - idle VmRSS) is divided by the
bytes the clients sent.
- a 10 MiB native synthesis body of unused members ({"a":0,"a":0,...}), and the same at 1 MiB;
- 16 concurrent 64 KiB /v1/audio/speech bodies whose one large member the route does not use;
- 2,000 connections that send the head of an upload announcing 10 MiB and nothing more: the
  service's virtual size (VmSize) and VmRSS while it holds them.
The requests lack a required field, so that each is refused once its body is read: the figures
are the body's cost alone. Target: every body costs at most its size plus a small constant.
"""

import os
import resource
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b

KIB = 1024
HEADS = 2000
ANNOUNCED = 10 * b.MIB
SPEECH_CLIENTS = 16


def send(port, path, body):
    """POSTs `body` on a connection of its own and reads the reply; the service may close early."""
    with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
        head = f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: {len(body)}\r\n\r\n".encode()
        try:
            s.sendall(head + body)
        except OSError:
            pass
        reply = b""
        try:
            while chunk := s.recv(65536):
                reply += chunk
                if b"\r\n\r\n" in reply:
                    break
        except OSError:
            pass
    return reply.split(b"\r\n", 1)[0].decode(errors="replace")


def body_cost(path, body, clients=1):
    with b.Service() as service:
        send(service.port, path, b'{"a":0}')
        time.sleep(0.2)
        idle = b.status_of(service.pid, "VmRSS")
        statuses = []
        threads = [threading.Thread(target=lambda: statuses.append(send(service.port, path, body)))
                   for _ in range(clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        peak = b.status_of(service.pid, "VmHWM")
    sent = clients * len(body)
    return idle, peak, (peak - idle) * KIB / sent, sorted(set(statuses))


def held_heads():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, HEADS + 256)), hard))
    head = (f"POST /api/v1/transcribe HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            f"Content-Type: multipart/form-data; boundary={b.BOUNDARY}\r\n"
            f"Content-Length: {ANNOUNCED}\r\n\r\n").encode()
    with b.Service() as service:
        time.sleep(0.2)
        before = (b.status_of(service.pid, "VmSize"), b.status_of(service.pid, "VmRSS"))
        held = []
        for _ in range(HEADS):
            s = socket.create_connection(("127.0.0.1", service.port), timeout=30)
            s.sendall(head)
            held.append(s)
        # Until the service has read every head: its virtual size stops changing.
        during, settled = None, time.monotonic()
        while time.monotonic() - settled < 1:
            now = (b.status_of(service.pid, "VmSize"), b.status_of(service.pid, "VmRSS"))
            if now != during:
                during, settled = now, time.monotonic()
            time.sleep(0.1)
        for s in held:
            s.close()
    return before, during


def main():
    rows = [
        ("native synthesis, 10 MiB of unused members", "/api/v1/tts/synthesize",
         b.json_of_size(10 * b.MIB, b"{", b'"a":0', b"}"), 1),
        ("native synthesis, 1 MiB of unused members", "/api/v1/tts/synthesize",
         b.json_of_size(b.MIB, b"{", b'"a":0', b"}"), 1),
        (f"{SPEECH_CLIENTS} x /v1/audio/speech, 64 KiB, an unused array", "/v1/audio/speech",
         b.json_of_size(64 * KIB, b'{"input":"hi","x":[', b"0", b"]}"), SPEECH_CLIENTS),
    ]
    print("peak RSS over body size (each row a fresh service)")
    for name, path, body, clients in rows:
        idle, peak, ratio, statuses = body_cost(path, body, clients)
        print(f"  {name}: idle {idle / KIB:.1f} MiB, peak {peak / KIB:.1f} MiB, "
              f"(peak - idle) / sent = {ratio:.2f}   replies {', '.join(statuses)}")
    before, during = held_heads()
    print(f"{HEADS} heads announcing {ANNOUNCED // b.MIB} MiB each, held")
    print(f"  VmSize {before[0] / KIB:.0f} -> {during[0] / KIB:.0f} MiB, VmRSS {before[1] / KIB:.1f} -> "
          f"{during[1] / KIB:.1f} MiB")


if __name__ == "__main__":
    main()
