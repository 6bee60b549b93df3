"""Clients that stall: thousands of connections that stop sending in the middle of a request's
head or body hold no thread of the service, which meanwhile answers everyone else."""

import resource
import socket
import unittest

from zorvane_process import DefaultServiceCase, descriptor_count, multipart, sanitized, settled, status_of, wait_until

STALLED = 2000
# What a stalled connection may cost: its buffers hold only what came. A body buffer that was
# grown and moved before its bytes came cost about 51 KiB a connection here, against 14.
MEMORY_PER_STALLED_KIB = 24


class StalledClients(DefaultServiceCase):
    @classmethod
    def setUpClass(cls):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 3 * STALLED)), hard))
        super().setUpClass()

    def test_stalled_heads_and_bodies_hold_no_thread(self):
        pid = self.service.process.pid
        self.service.request("GET", "/api/v1/health", timeout=10)  # served once every loop runs
        threads, descriptors = status_of(pid, "Threads"), settled(lambda: descriptor_count(pid))
        memory = status_of(pid, "VmRSS")
        upload, upload_type = multipart([("audio", "a.wav", b"RIFF" + bytes(100_000))])
        stalls = {
            "head": b"POST /api/v1/transcribe HTTP/1.1\r\nHost: a\r\nContent-Ty",
            "upload body": (f"POST /api/v1/transcribe HTTP/1.1\r\nHost: a\r\nContent-Type: {upload_type}\r\n"
                            f"Content-Length: {len(upload)}\r\n\r\n").encode() + upload[:5000],
            "chunked upload body": (f"POST /v1/audio/transcriptions HTTP/1.1\r\nHost: a\r\n"
                                    f"Content-Type: {upload_type}\r\nTransfer-Encoding: chunked\r\n\r\n"
                                    "1000\r\n").encode() + upload[:100],
            "synthesis body": b'POST /api/v1/tts/synthesize HTTP/1.1\r\nHost: a\r\nContent-Length: 99\r\n\r\n{"te',
        }
        clients = []
        try:
            for i in range(STALLED):
                s = socket.create_connection(("127.0.0.1", self.service.port), timeout=10)
                clients.append(s)
                s.sendall(list(stalls.values())[i % len(stalls)])
            self.assertTrue(wait_until(lambda: descriptor_count(pid) >= descriptors + STALLED, 20))
            # That it is answered at all: how soon is bench/stalled_uploads.py's figure, and a
            # ThreadSanitizer build once took over 5 s here.
            status, _, _ = self.service.request("GET", "/api/v1/health", timeout=30)
            self.assertEqual(status, 200)
            self.assertEqual(status_of(pid, "Threads"), threads, "a stalled client holds a thread")
            if not sanitized():
                grown = settled(lambda: status_of(pid, "VmRSS")) - memory
                self.assertLess(grown, MEMORY_PER_STALLED_KIB * STALLED, "stalled clients cost more than what they sent")
        finally:
            for s in clients:
                s.close()
        self.assertTrue(wait_until(lambda: descriptor_count(pid) == descriptors, 60))


if __name__ == "__main__":
    unittest.main()
