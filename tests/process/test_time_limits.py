"""Time limits that follow progress: a request that stops coming in, a reply nobody takes and a
kept-alive connection left idle are closed after their limits, set short here, while a client
that keeps going, however slowly, is served in full."""

import json
import resource
import socket
import unittest

from zorvane_process import StandInServiceCase, Zorvane, children, program_dir, status_of, wait_until

LIMITS = {"ZORVANE_READ_TIMEOUT": "1", "ZORVANE_WRITE_TIMEOUT": "1", "ZORVANE_IDLE_TIMEOUT": "2"}
HEALTH = b"GET /api/v1/health HTTP/1.1\r\nHost: a\r\n\r\n"
# Longer than any limit here: a connection still open by then was not cut.
PATIENCE = 30


def until_closed(s):
    """Everything the service sends until it closes the connection, or None if it does not."""
    s.settimeout(PATIENCE)
    chunks = []
    try:
        chunks.extend(iter(lambda: s.recv(65536), b""))
    except ConnectionResetError:
        pass  # what came before the reset is kept
    except TimeoutError:
        return None
    return b"".join(chunks)


def speech_request(text, response_format):
    body = json.dumps({"input": text, "voice": "alloy", "response_format": response_format}).encode()
    return (b"POST /v1/audio/speech HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\n"
            b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)


def body_of(reply):
    """A reply's body, its chunks joined if it was sent chunked."""
    head, body = reply.split(b"\r\n\r\n", 1)
    if b"transfer-encoding: chunked" not in head.lower():
        return body
    joined = b""
    while True:
        size, body = body.split(b"\r\n", 1)
        if int(size, 16) == 0:
            return joined
        joined, body = joined + body[:int(size, 16)], body[int(size, 16) + 2:]


def slow_reader():
    """A client socket that takes little at a time: a small receive buffer, set before connecting."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    return s


class TimeLimits(StandInServiceCase):
    @classmethod
    def start_service(cls, tmp):
        path = program_dir(tmp, espeak_ng="/usr/bin/espeak-ng", ffmpeg="/usr/bin/ffmpeg")
        return Zorvane(env={"PATH": path, **LIMITS})

    def connect(self, s=None):
        s = s or socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.connect(("127.0.0.1", self.service.port))
        return s

    def test_the_limits_are_reported_at_start_up(self):
        self.assertIn("   连接超时: 读 1 s, 写 1 s, 空闲 2 s", self.service.messages())

    def test_a_request_that_stops_coming_in_is_closed_and_an_idle_connection_too(self):
        upload = b"--b\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"a.wav\"\r\n\r\n" + bytes(20000)
        cases = [
            ("a partial head", b"GET /api/v1/health HTTP/1.1\r\nHost: a\r\n", b""),
            ("half an upload", b"POST /api/v1/transcribe HTTP/1.1\r\nHost: a\r\nContent-Type: multipart/form-data; "
                               b"boundary=b\r\nContent-Length: 40000\r\n\r\n" + upload, b""),
            ("a chunked body that stops", b"POST /v1/audio/speech HTTP/1.1\r\nHost: a\r\nContent-Type: application/json"
                                          b"\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n{\"input\": \"a", b""),
            ("a kept-alive connection after its reply", HEALTH, None),
        ]
        for title, sent, expected in cases:
            with self.subTest(title), self.connect() as s:
                s.sendall(sent)
                received = until_closed(s)
                self.assertIsNotNone(received, "still open")
                if expected is None:
                    self.assertTrue(received.startswith(b"HTTP/1.1 200 OK\r\n") and received.endswith(b"}\n"), received)
                else:
                    self.assertEqual(received, expected)

    def test_a_streamed_speech_reply_nobody_reads_is_abandoned_and_its_programs_end(self):
        pid = self.service.process.pid
        self.service.request("GET", "/api/v1/health", timeout=10)
        threads = status_of(pid, "Threads")
        text = "The quick brown fox jumps over the lazy dog, and then it runs far away into the woods. " * 45
        for response_format in ("wav", "mp3", "flac"):
            with self.subTest(response_format), self.connect(slow_reader()) as s:
                s.sendall(speech_request(text, response_format))
                self.assertTrue(wait_until(lambda: children(pid), 10), "no program started")
                self.assertTrue(wait_until(lambda: not children(pid), PATIENCE), children(pid))
                # Its handler thread ends once idle, as any does.
                self.assertTrue(wait_until(lambda: status_of(pid, "Threads") <= threads, PATIENCE))
                self.assertIsNotNone(until_closed(s), "still open")

    def test_a_client_that_takes_one_byte_at_a_time_is_served_in_full(self):
        text = "The quick brown fox jumps over the lazy dog. " * 8
        synthesis = json.dumps({"text": text}).encode()
        requests = {
            "a streamed reply": speech_request(text, "wav"),
            "a whole reply": b"POST /api/v1/tts/synthesize HTTP/1.1\r\nHost: a\r\nContent-Length: " +
                             str(len(synthesis)).encode() + b"\r\n\r\n" + synthesis,
        }
        for title, request in requests.items():
            with self.subTest(title):
                with self.connect() as s:
                    s.sendall(request.replace(b"Host: a\r\n", b"Host: a\r\nConnection: close\r\n"))
                    whole = until_closed(s)
                with self.connect(slow_reader()) as s:
                    s.sendall(request.replace(b"Host: a\r\n", b"Host: a\r\nConnection: close\r\n"))
                    s.settimeout(PATIENCE)
                    by_bytes = bytearray()
                    while byte := s.recv(1):
                        by_bytes += byte
                self.assertGreater(len(whole), 300_000)
                # Whole: as long as the reply read at once (the speech itself may differ in its samples).
                self.assertEqual(len(body_of(bytes(by_bytes))), len(body_of(whole)))


class Settings(unittest.TestCase):
    def test_a_value_that_is_not_whole_seconds_is_warned_of_and_takes_the_default(self):
        env = {"ZORVANE_READ_TIMEOUT": "1.5", "ZORVANE_WRITE_TIMEOUT": "0", "ZORVANE_IDLE_TIMEOUT": ""}
        with Zorvane(env=env) as service:
            messages = service.messages()
            service.stop()
        self.assertIn("⚠️  ZORVANE_READ_TIMEOUT 无效 (1.5)，取默认值 60 s", messages)
        self.assertIn("   连接超时: 读 60 s, 写 不限, 空闲 75 s", messages)


class StalledHeadsUnderADescriptorLimit(unittest.TestCase):
    """More stalled heads than the service has descriptors: once they are cut, health is answered."""

    stalled = 1100

    def test_health_is_answered_once_the_stalled_heads_are_cut(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 2 * self.stalled)), hard))
        with Zorvane(env=LIMITS, max_descriptors=1024) as service:
            clients = []
            try:
                for _ in range(self.stalled):
                    s = socket.create_connection(("127.0.0.1", service.port), timeout=PATIENCE)
                    clients.append(s)
                    s.sendall(b"GET /api/v1/health HTTP/1.1\r\nHost: a\r\n")
                status, _, _ = service.request("GET", "/api/v1/health", timeout=PATIENCE)
                self.assertEqual(status, 200)
                self.assertTrue(all(until_closed(s) == b"" for s in clients), "a stalled head was answered or kept")
            finally:
                for s in clients:
                    s.close()
            service.stop()


if __name__ == "__main__":
    unittest.main()
