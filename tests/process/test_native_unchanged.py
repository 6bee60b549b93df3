"""The six native routes answer byte for byte as before the /v1/ routes came, also with an
API key configured, which they never ask for. Raw requests, raw replies; only Date differs."""

import tempfile
import unittest

from zorvane_process import Zorvane, multipart, program_dir

STT_STATUS = ('"stt":{"available":false,"binary_available":false,"binary_path":"/nonexistent/whisper",'
              '"default_language":"zh","model_loaded":false,"model_name":"model.bin",'
              '"model_path":"/nonexistent/model.bin","supported_languages":["zh","en","ja","ko","auto"]}')
TTS_STATUS = ('"tts":{"available":true,"builtin_voices":3,"default_voice":"zh-CN-XiaoxiaoNeural","edge_tts":false,'
              '"engine":"espeak-ng","espeak_ng":true}')
VOICES = ('{"count":3,"voices":[{"name":"zh-CN-XiaoxiaoNeural","display_name":"晓晓 (女声)","gender":"Female",'
          '"locale":"zh-CN"},{"name":"zh-CN-YunxiNeural","display_name":"云希 (男声)","gender":"Male",'
          '"locale":"zh-CN"},{"name":"zh-CN-XiaoyiNeural","display_name":"晓伊 (女声)","gender":"Female",'
          '"locale":"zh-CN"}]}\n')
JSON = "Content-Type: application/json"
PLAIN = ("Content-Type: text/plain; charset=utf-8", "X-Content-Type-Options: nosniff")


def request(head, body=b"", *headers):
    lines = [head, "Host: x", *headers, "Connection: close"]
    if body:
        lines.append(f"Content-Length: {len(body)}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + body


def form(parts):
    body, content_type = multipart(parts)
    return body, "Content-Type: " + content_type


def reply(status_line, body, *headers):
    data = body.encode()
    return ("\r\n".join([status_line, *headers, "Connection: close", f"Content-Length: {len(data)}"]) +
            "\r\n\r\n").encode() + data


CASES = (
    ("health", request("GET /api/v1/health HTTP/1.1"),
     reply("HTTP/1.1 200 OK", '{"service":"zorvane","status":"degraded",' + STT_STATUS + "," + TTS_STATUS + "}\n", JSON)),
    ("status", request("GET /api/v1/status HTTP/1.1"),
     reply("HTTP/1.1 200 OK", '{"service":"zorvane",' + STT_STATUS + "," + TTS_STATUS + "}\n", JSON)),
    ("tts status", request("GET /api/v1/tts/status HTTP/1.1"),
     reply("HTTP/1.1 200 OK", '{"service":"zorvane",' + TTS_STATUS + "}\n", JSON)),
    ("voices", request("GET /api/v1/tts/voices HTTP/1.1"), reply("HTTP/1.1 200 OK", VOICES, JSON)),
    ("transcribe without a form", request("POST /api/v1/transcribe HTTP/1.1", b"", "Content-Length: 0"),
     reply("HTTP/1.1 400 Bad Request", '{"error":"文件过大或解析失败，最大支持 10MB"}\n', JSON)),
    ("transcribe without audio", request("POST /api/v1/transcribe HTTP/1.1", *form([("language", None, b"en")])),
     reply("HTTP/1.1 400 Bad Request", '{"error":"缺少 audio 文件字段"}\n', JSON)),
    ("transcribe without the program",
     request("POST /api/v1/transcribe HTTP/1.1", *form([("audio", "a.wav", b"RIFFxxxx")])),
     reply("HTTP/1.1 500 Internal Server Error",
           '{"error":"STT 引擎未安装，请运行 scripts/setup-whisper.sh","success":false}\n', JSON)),
    ("synthesize without text", request("POST /api/v1/tts/synthesize HTTP/1.1", b"{}"),
     reply("HTTP/1.1 400 Bad Request", '{"error":"text 字段不能为空"}\n', JSON)),
    ("wrong method", request("GET /api/v1/transcribe HTTP/1.1"),
     reply("HTTP/1.1 405 Method Not Allowed", '{"error":"method not allowed"}\n', JSON)),
    ("unknown path", request("GET /api/v1/nope HTTP/1.1"), reply("HTTP/1.1 404 Not Found", "404 page not found\n", *PLAIN)),
    ("/v1 itself is no route", request("GET /v1 HTTP/1.1"),
     reply("HTTP/1.1 404 Not Found", "404 page not found\n", *PLAIN)),
    ("unclean path", request("GET /api//v1/health HTTP/1.1"),
     reply("HTTP/1.1 301 Moved Permanently", '<a href="/api/v1/health">Moved Permanently</a>.\n\n',
           "Location: /api/v1/health", "Content-Type: text/html; charset=utf-8")),
)


def without_date(raw):
    head, _, body = raw.partition(b"\r\n\r\n")
    lines = [line for line in head.split(b"\r\n") if not line.startswith(b"Date: ")]
    return b"\r\n".join(lines) + b"\r\n\r\n" + body


class NativeRepliesUnchanged(unittest.TestCase):
    def test_every_native_route_answers_as_before(self):
        with tempfile.TemporaryDirectory() as tmp, Zorvane(env={
                "PATH": program_dir(tmp, espeak_ng="/usr/bin/espeak-ng"), "WHISPER_BINARY": "/nonexistent/whisper",
                "WHISPER_MODEL": "/nonexistent/model.bin", "ZORVANE_API_KEY": "k"}) as service:
            for name, raw_request, expected in CASES:
                with self.subTest(name):
                    self.assertEqual(without_date(service.raw(raw_request)), expected)
            with self.subTest("synthesize"):
                raw = service.raw(request("POST /api/v1/tts/synthesize HTTP/1.1", b'{"text":"hi"}'))
                head, _, body = without_date(raw).partition(b"\r\n\r\n")
                self.assertEqual(head, f"HTTP/1.1 200 OK\r\nContent-Type: audio/wav\r\nContent-Disposition: inline; "
                                       f"filename=synthesized.wav\r\nConnection: close\r\nContent-Length: {len(body)}"
                                 .encode())
                self.assertEqual(body[:4], b"RIFF")


if __name__ == "__main__":
    unittest.main()
