import json
import os
import tempfile
import threading
import unittest

from zorvane_process import (WHISPER_STANDIN, StandInServiceCase, Zorvane, connect, make_audio, multipart,
                              read_reply)

FORM_FAILURE = "文件过大或解析失败，最大支持 10MB"
UNSUPPORTED = "不支持的音频格式: {}，支持的格式: WAV, MP3, OGG, FLAC, M4A"
CAP = 10485760


class TranscriptionEndpoint(StandInServiceCase):
    @classmethod
    def start_service(cls, tmp):
        cls.wav = make_audio(os.path.join(tmp, "tone.wav"))
        return Zorvane(env={"WHISPER_BINARY": WHISPER_STANDIN, "WHISPER_MODEL": "/models/x.bin",
                            "FAKE_WHISPER_LOG": cls.log, "PATH": "/usr/bin:/bin"})

    def upload(self, parts, query="", headers=None):
        body, content_type = multipart(parts)
        return self.post(body, content_type, query, headers)

    def post(self, body, content_type=None, query="", headers=None):
        all_headers = dict(headers or {})
        if content_type:
            all_headers["Content-Type"] = content_type
        status, reply_headers, reply = self.service.request("POST", "/api/v1/transcribe" + query, body, all_headers)
        return status, reply_headers, json.loads(reply)

    def test_failure_rows_get_their_exact_replies(self):
        audio = ("audio", "a.wav", self.wav)
        good_body, good_type = multipart([audio])
        cases = [
            ("no content type", good_body, None, "", 400, {"error": FORM_FAILURE}),
            ("json body", b'{"audio":"x"}', "application/json", "", 400, {"error": FORM_FAILURE}),
            ("no boundary", good_body, "multipart/form-data", "", 400, {"error": FORM_FAILURE}),
            ("malformed multipart", b"--zorvaneBoundary42\r\nno end", good_type, "", 400, {"error": FORM_FAILURE}),
            ("bad percent escape", good_body, good_type, "?language=%zz", 400, {"error": FORM_FAILURE}),
            ("semicolon in query", good_body, good_type, "?a=1;b=2", 400, {"error": FORM_FAILURE}),
            ("no audio part", *multipart([("other", "a.wav", self.wav)]), "", 400, {"error": "缺少 audio 文件字段"}),
            ("audio without file name", *multipart([("audio", None, self.wav)]), "", 400,
             {"error": "缺少 audio 文件字段"}),
            ("empty audio", *multipart([("audio", "a.wav", b"")]), "", 400, {"error": "音频文件为空"}),
            ("empty comes before format", *multipart([("audio", "a.txt", b"")]), "", 400, {"error": "音频文件为空"}),
            ("text file", *multipart([("audio", "notes.txt", b"x")]), "", 400, {"error": UNSUPPORTED.format(".txt")}),
            ("no extension", *multipart([("audio", "recording", b"x")]), "", 400, {"error": UNSUPPORTED.format("")}),
            ("last extension counts", *multipart([("audio", "a.mp3.bak", b"x")]), "", 400,
             {"error": UNSUPPORTED.format(".bak")}),
            ("dot before slash", *multipart([("audio", "dir.mp3/rec", b"x")]), "", 400,
             {"error": UNSUPPORTED.format("")}),
        ]
        for name, body, content_type, query, status, expected in cases:
            with self.subTest(name):
                got_status, headers, reply = self.post(body, content_type, query)
                self.assertEqual((got_status, reply), (status, expected))
                self.assertEqual(headers["content-type"], "application/json")
        self.assertEqual(self.calls(), [])

    def test_forms_as_other_clients_write_them(self):
        boundary = "zorvaneBoundary42"
        content_type = f"multipart/form-data; boundary={boundary}"
        def form(disposition, line_end=b"\r\n"):
            return (b"--" + boundary.encode() + line_end + b"Content-Disposition: " + disposition + line_end +
                    line_end + self.wav + line_end + b"--" + boundary.encode() + b"--" + line_end)
        cases = [
            ("extended file name", form(b"form-data; name=audio; filename*=UTF-8''%E5%BD%95%E9%9F%B3.wav"), 200),
            ("continued file name", form(b"form-data; name=audio; filename*0=\"rec\"; filename*1=\".wav\""), 200),
            ("windows path", form(b'form-data; name="audio"; filename="C:\\dir\\a.wav"'), 200),
            ("folded header", form(b"form-data; name=audio;\r\n filename=a.wav"), 200),
            ("bare line feeds", form(b"form-data; name=audio; filename=a.wav", b"\n"), 200),
            ("no parts", b"--" + boundary.encode() + b"--", 400),
        ]
        for name, body, status in cases:
            with self.subTest(name):
                got, _, reply = self.post(body, content_type)
                self.assertEqual(got, status, reply)
                if status == 400:
                    self.assertEqual(reply, {"error": "缺少 audio 文件字段"})

    def test_engine_errors_are_500_with_success_false_and_logged(self):
        status, _, reply = self.upload([("audio", "a.wav", self.wav)], query="?language=AUTO")
        message = "不支持的语言: AUTO，支持的语言: zh, en, ja, ko, auto"
        self.assertEqual((status, reply), (500, {"error": message, "success": False}))
        self.assertIn("[stt-handler] 转录失败: " + message, self.service.messages())

    def test_supported_extensions_in_any_case_reach_the_engine(self):
        for filename, stored in (("a.wav", ".wav"), ("b.WAVE", ".wav"), ("c.Mp3", ".mp3"), ("d.mpeg", ".mp3"),
                                 ("e.opus", ".ogg"), ("f.OGG", ".ogg"), ("g.flac", ".flac"), ("h.m4a", ".m4a"),
                                 ("i.aac", ".m4a"), ("j.MP4", ".m4a")):
            with self.subTest(filename):
                self.clear_log()
                status, _, reply = self.upload([("audio", filename, self.wav)])
                self.assertEqual(status, 200, reply)
                input_path = self.calls()[0][5]
                self.assertRegex(input_path, r"^/tmp/tavrin-stt-[^/]+" + stored.replace(".", r"\.") +
                                 ("" if stored == ".wav" else r"\.wav") + "$")

    def test_success_reply_has_its_four_members_and_a_trimmed_transcript(self):
        status, headers, reply = self.upload([("audio", "a.wav", self.wav)])
        self.assertEqual(status, 200)
        self.assertEqual(sorted(reply), ["duration_ms", "language", "success", "text"])
        self.assertEqual((reply["text"], reply["language"], reply["success"]), ("standin transcript", "zh", True))
        self.assertIsInstance(reply["duration_ms"], int)
        call = self.calls()[0]
        self.assertEqual(call[:4], ["-m", "/models/x.bin", "-l", "zh"])
        prefix = call[8]
        debug = f"[stt-debug] inputPath={prefix}.wav, outputPrefix={prefix}, outputTxt={prefix}.txt"
        self.service.wait_for_output()
        self.assertIn(debug, self.service.stdout_lines)

    def test_language_from_query_wins_over_form_and_defaults_to_the_configured_one(self):
        audio = ("audio", "a.wav", self.wav)
        for query, parts, expected_arg, expected_reply in (
                ("", [audio], "zh", "zh"),
                ("", [("language", None, b"en"), audio], "en", "en"),
                ("?language=ja&language=ko", [("language", None, b"en"), audio], "ja", "ja"),
                ("?language=auto", [audio], "auto", "auto"),
                ("?language=", [("language", None, b"en"), audio], "zh", "zh")):
            with self.subTest(query=query, parts=len(parts)):
                self.clear_log()
                status, _, reply = self.upload(parts, query=query)
                self.assertEqual((status, reply["language"]), (200, expected_reply))
                self.assertEqual(self.calls()[0][3], expected_arg)

    def test_whole_body_of_exactly_the_cap_passes_and_one_byte_more_closes(self):
        overhead = len(multipart([("audio", "a.wav", b"")])[0])
        for extra, status in ((0, 200), (1, 400)):
            with self.subTest(extra=extra):
                audio = self.wav + b"\0" * (CAP - overhead - len(self.wav) + extra)
                body, content_type = multipart([("audio", "a.wav", audio)])
                self.assertEqual(len(body), CAP + extra)
                got, headers, reply = self.post(body, content_type)
                self.assertEqual(got, status, reply)
                if status == 400:
                    self.assertEqual(reply, {"error": FORM_FAILURE})
                    self.assertEqual(headers.get("connection"), "close")
                else:
                    self.assertNotEqual(headers.get("connection"), "close")

    def test_announced_length_over_the_cap_is_refused_before_the_body_is_sent(self):
        _, content_type = multipart([])
        with connect(self.service.port) as s, s.makefile("rb") as reader:
            s.sendall(f"POST /api/v1/transcribe HTTP/1.1\r\nHost: x\r\nContent-Type: {content_type}\r\n"
                      f"Content-Length: {CAP + 1}\r\nExpect: 100-continue\r\n\r\n".encode())
            status, headers, body = read_reply(reader)
        self.assertEqual((status, headers["connection"]), ("HTTP/1.1 400 Bad Request", "close"))
        self.assertEqual(json.loads(body), {"error": FORM_FAILURE})

    def test_expect_continue_and_chunked_uploads(self):
        body, content_type = multipart([("audio", "a.wav", self.wav)])
        with connect(self.service.port) as s, s.makefile("rb") as reader:
            s.sendall(f"POST /api/v1/transcribe HTTP/1.1\r\nHost: x\r\nContent-Type: {content_type}\r\n"
                      f"Content-Length: {len(body)}\r\nExpect: 100-continue\r\n\r\n".encode())
            self.assertEqual(read_reply(reader, head_only=True)[0], "HTTP/1.1 100 Continue")
            s.sendall(body)
            status, _, reply = read_reply(reader)
            self.assertEqual((status, json.loads(reply)["text"]), ("HTTP/1.1 200 OK", "standin transcript"))
        chunks = b"".join(b"%x\r\n%s\r\n" % (len(body[i:i + 1000]), body[i:i + 1000]) for i in range(0, len(body), 1000))
        status, _, reply = self.service.request(
            "POST", "/api/v1/transcribe", chunks + b"0\r\n\r\n",
            {"Content-Type": content_type, "Transfer-Encoding": "chunked"})
        self.assertEqual((status, json.loads(reply)["text"]), (200, "standin transcript"))

    def test_get_with_a_large_announced_body_gets_405_without_it_being_read(self):
        with connect(self.service.port) as s, s.makefile("rb") as reader:
            s.sendall(b"GET /api/v1/transcribe HTTP/1.1\r\nHost: x\r\nContent-Length: 50000000\r\n\r\n")
            status, _, body = read_reply(reader)
        self.assertEqual((status, body), ("HTTP/1.1 405 Method Not Allowed", b'{"error":"method not allowed"}\n'))


class ConcurrentTranscriptions(unittest.TestCase):
    def test_transcriptions_run_side_by_side(self):
        count = 12
        with tempfile.TemporaryDirectory() as meet:
            wav = make_audio(os.path.join(meet, "tone.wav"))
            with Zorvane(env={"WHISPER_BINARY": WHISPER_STANDIN, "FAKE_WHISPER_MEET": f"{meet}:{count}",
                              "PATH": "/usr/bin:/bin"}) as service:
                body, content_type = multipart([("audio", "a.mp3", wav)])
                results = []

                def one():
                    status, _, reply = service.request("POST", "/api/v1/transcribe", body,
                                                       {"Content-Type": content_type})
                    results.append((status, json.loads(reply).get("text")))

                threads = [threading.Thread(target=one) for _ in range(count)]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
                service.stop()
            self.assertEqual(results, [(200, "standin transcript")] * count)
            self.assertEqual(service.tmp_files(), set())


class EngineMissing(unittest.TestCase):
    def test_missing_whisper_program_is_a_500_engine_error(self):
        with tempfile.TemporaryDirectory() as tmp:
            wav = make_audio(os.path.join(tmp, "tone.wav"))
            with Zorvane(env={"WHISPER_BINARY": os.path.join(tmp, "nothing")}) as service:
                body, content_type = multipart([("audio", "a.wav", wav)])
                status, _, reply = service.request("POST", "/api/v1/transcribe?language=fr", body,
                                                   {"Content-Type": content_type})
                self.assertEqual((status, json.loads(reply)),
                                 (500, {"error": "STT 引擎未安装，请运行 scripts/setup-whisper.sh", "success": False}))


if __name__ == "__main__":
    unittest.main()
