"""Requests at and past the limits: each gets a reply, never a crash or a stack overflow, and
repeating them does not make the service's memory grow."""

import json
import os
import threading
import unittest

from zorvane_process import (WHISPER_STANDIN, StandInServiceCase, Zorvane, connect, json_of_size, make_audio,
                             multipart, program_dir, sanitized, status_of)

KIB = 1024
MIB = 1024 * KIB
FORM_FAILURE = "文件过大或解析失败，最大支持 10MB"
SYNTHESIS_CAP = MIB
SPEECH_CAP = 64 * KIB


def exchange(port, request):
    """Sends `request` (which asks for the connection to be closed) while reading the reply to
    its end; the service may stop reading early and close. (status line, headers, body)."""
    with connect(port) as s:
        def send():
            try:
                s.sendall(request)
            except OSError:
                pass

        sender = threading.Thread(target=send)
        sender.start()
        received = b""
        try:
            while chunk := s.recv(65536):
                received += chunk
        except ConnectionResetError:
            pass
        sender.join(30)
    head, _, body = received.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {name.lower(): value.strip() for name, _, value in (line.partition(":") for line in lines[1:])}
    return lines[0], headers, body


def header_block(size):
    """A GET of exactly `size` header bytes, the blank line included."""
    start = b"GET /api/v1/tts/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nX-Filler: "
    return start + b"f" * (size - len(start) - 4) + b"\r\n\r\n"


class Limits(StandInServiceCase):
    @classmethod
    def start_service(cls, tmp):
        cls.espeak = os.path.join(program_dir(tmp, espeak_ng="/usr/bin/espeak-ng", ffmpeg="/usr/bin/ffmpeg"),
                                  "espeak-ng")
        cls.wav = make_audio(os.path.join(tmp, "tone.wav"))
        return Zorvane(env={"WHISPER_BINARY": WHISPER_STANDIN, "WHISPER_MODEL": os.devnull,
                            "PATH": os.path.dirname(cls.espeak)})

    def transcribe(self, parts):
        body, content_type = multipart(parts)
        request = (f"POST /api/v1/transcribe HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                   f"Content-Type: {content_type}\r\n"
                   f"Content-Length: {len(body)}\r\n\r\n").encode() + body
        return exchange(self.service.port, request)

    def synthesize(self, body):
        request = (f"POST /api/v1/tts/synthesize HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                   f"Content-Length: {len(body)}\r\n\r\n").encode() + body
        return exchange(self.service.port, request)

    def test_a_body_over_its_cap_is_refused_and_the_connection_closed(self):
        """Kept-alive requests: the reply is read to the connection's end, which the service must
        bring. A length announced over the cap is refused unread; a chunked body once it passes."""
        def text_of(size, key):
            return json.dumps({key: "a" * (size - len(json.dumps({key: ""})))}).encode()

        def chunked(body):
            pieces = (body[i:i + 4096] for i in range(0, len(body), 4096))
            return (b"Transfer-Encoding: chunked\r\n\r\n" +
                    b"".join(b"%x\r\n%s\r\n" % (len(piece), piece) for piece in pieces) + b"0\r\n\r\n")

        cases = [("/api/v1/tts/synthesize", text_of(SYNTHESIS_CAP + 1, "text"), lambda reply: reply["error"],
                  "请求体过大，最大支持 1MB"),
                 ("/v1/audio/speech", text_of(SPEECH_CAP + 1, "input"), lambda reply: reply["error"]["message"],
                  f"The request body is larger than the limit of {SPEECH_CAP} bytes.")]
        for path, body, message_of, said in cases:
            for framing, rest in (("announced", b"Content-Length: %d\r\n\r\n" % len(body) + body),
                                  ("chunked", chunked(body))):
                with self.subTest(path=path, framing=framing):
                    head = f"POST {path} HTTP/1.1\r\nHost: a\r\n".encode()
                    status, _, reply = exchange(self.service.port, head + rest)
                    self.assertTrue(status.startswith("HTTP/1.1 413 "), status)
                    self.assertEqual(message_of(json.loads(reply)), said)

    def cases(self):
        """(name, the call, the statuses it may get, what its body says or its error begins with)."""
        fields = [(f"field{i}", None, b"v") for i in range(1000)]
        e2big = (f"TTS 合成失败: espeak-ng 合成失败: fork/exec {self.espeak}: Argument list too long\n输出: ")
        return [
            ("a 1 MiB header line", lambda: exchange(self.service.port, header_block(MIB)),
             ("431 Request Header Fields Too Large",), b"431 Request Header Fields Too Large"),
            # The parser measures its header limit loosely, a start line or so either way: past
            # the limit by one byte the block may still be read, and is then answered as usual.
            ("a header block of 64 KiB + 1", lambda: exchange(self.service.port, header_block(64 * KIB + 1)),
             ("431 Request Header Fields Too Large", "200 OK"), None),
            ("1,001 multipart parts", lambda: self.transcribe([*fields, ("audio", "speech.wav", self.wav)]),
             ("400 Bad Request",), FORM_FAILURE),
            ("a 1 MiB file name", lambda: self.transcribe([("audio", "n" * MIB + ".wav", self.wav)]),
             ("400 Bad Request",), FORM_FAILURE),
            # The object and 10,000 arrays in a member the request does not use: the depth alone is refused.
            ("JSON nested 10,001 levels",
             lambda: self.synthesize(b'{"text":"a","deep":' + b"[" * 10000 + b"]" * 10000 + b"}"),
             ("400 Bad Request",), "请求体解析失败: "),
            ("a synthesis text as long as the body cap lets it be",
             lambda: self.synthesize(json.dumps({"text": "a" * (SYNTHESIS_CAP - 12)}).encode()),
             ("500 Internal Server Error",), e2big),
        ]

    def run_cases(self):
        for name, call, status_lines, expected in self.cases():
            with self.subTest(name):
                status, headers, body = call()
                self.assertIn(status.removeprefix("HTTP/1.1 "), status_lines)
                if isinstance(expected, bytes):
                    self.assertEqual(body, expected)
                elif expected is not None:
                    said = json.loads(body)["error"]
                    self.assertTrue(said.startswith(expected), said[:200])
                self.assertIsNone(self.service.process.poll(), "the service ended")

    def test_every_limit_gets_a_reply_and_memory_is_given_back(self):
        self.run_cases()
        settled = status_of(self.service.process.pid, "VmRSS")
        for _ in range(3):
            self.run_cases()
        if not sanitized():
            grown = status_of(self.service.process.pid, "VmRSS") - settled
            self.assertLess(grown, 16 * KIB, f"VmRSS grew by {grown} KiB over three more rounds")


class UnusedMembers(unittest.TestCase):
    def test_members_a_route_does_not_read_cost_no_more_than_their_bytes(self):
        """Bodies at their cap made of members the route does not read, each refused for a missing
        field once read. The peak over the idle figure stays within a few times the body (the
        read-ahead buffer grows by doubling), where keeping the members cost 13 to 46 times."""
        if sanitized():
            self.skipTest("the sanitizers' own memory hides the body's")
        cases = [("/api/v1/tts/synthesize", json_of_size(SYNTHESIS_CAP, b"{", b'"a":0', b"}")),
                 ("/v1/audio/speech", json_of_size(SPEECH_CAP, b'{"input":"hi","x":[', b"[0]", b"]}"))]
        for path, body in cases:
            env = {"WHISPER_BINARY": WHISPER_STANDIN, "WHISPER_MODEL": os.devnull}
            with self.subTest(path), Zorvane(env=env) as service:
                def post(data):
                    request = (f"POST {path} HTTP/1.1\r\nHost: a\r\nConnection: close\r\n"
                               f"Content-Length: {len(data)}\r\n\r\n").encode() + data
                    return exchange(service.port, request)[0]

                post(b'{"a":0}')
                idle = status_of(service.process.pid, "VmRSS")
                self.assertEqual(post(body), "HTTP/1.1 400 Bad Request")
                grown = status_of(service.process.pid, "VmHWM") - idle
                self.assertLess(grown * KIB, 3 * len(body) + MIB, f"the peak grew by {grown} KiB")


if __name__ == "__main__":
    unittest.main()
