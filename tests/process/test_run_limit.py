"""WHISPER_MAX_CONCURRENCY: at most N whisper programs at once, the rest waiting their turn.

The stand-in whisper program sleeps for one round and records how many runs were under way
when it started, so a test sees the most runs at once and never times anything finer than a
round."""

import json
import math
import re
import os
import socket
import tempfile
import threading
import time
import unittest

from zorvane_process import WHISPER_STANDIN, StandInServiceCase, Zorvane, connect, held_stand_in, make_audio, multipart

ROUND = 1.0  # seconds each stand-in run takes
BURST = 6
READY = "✅ Whisper 引擎已就绪"
DROPPED = "[stt-handler] 转录失败: 客户端已断开，未运行 whisper"
LINE_FULL = "识别排队已满，请稍后重试"


def auto_limit():
    """A quarter of the usable cores, to the nearest whole number (halves up), at least 1."""
    return max(1, (len(os.sched_getaffinity(0)) + 2) // 4)


def wait_until(condition, what, timeout=30):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.02)


class Uploads:
    """Uploads sent at once, each on its own thread and connection."""

    def __init__(self, service, filenames, audio):
        self.replies = [None] * len(filenames)
        self.threads = [threading.Thread(target=self._one, args=(service, i, name, audio))
                        for i, name in enumerate(filenames)]
        for thread in self.threads:
            thread.start()

    def _one(self, service, index, filename, audio):
        body, content_type = multipart([("audio", filename, audio)])
        status, _, reply = service.request("POST", "/api/v1/transcribe", body, {"Content-Type": content_type})
        self.replies[index] = (status, json.loads(reply).get("text"))

    def pending(self):
        return any(thread.is_alive() for thread in self.threads)

    def finish(self):
        for thread in self.threads:
            thread.join(60)
        return self.replies


def runs_seen(runs_dir):
    """How many runs were under way as each run started, in start order."""
    path = os.path.join(runs_dir, "seen")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [int(line) for line in f]


def debug_inputs(service):
    """The whisper input of each transcription that has reached its run, in order."""
    return [line.split("inputPath=", 1)[1].split(", ", 1)[0]
            for line in list(service.stdout_lines) if line.startswith("[stt-debug] ")]


class LimitSettings(unittest.TestCase):
    """Six uploads at once under each kind of setting."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.wav = make_audio(os.path.join(self.tmp.name, "tone.wav"))

    def tearDown(self):
        self.tmp.cleanup()

    def test_each_setting_bounds_the_runs_at_once_and_every_upload_succeeds(self):
        warning = "⚠️  WHISPER_MAX_CONCURRENCY 无效 ({})，识别并发不设上限"
        limit_line = "   识别并发上限: {}"
        waiting_line = "   识别排队上限: {}"
        waiting_warning = "⚠️  WHISPER_MAX_WAITING 无效 (soon)，识别排队上限取默认值 32"
        # (name, WHISPER_MAX_CONCURRENCY, WHISPER_MAX_WAITING, runs at once, the start-up lines
        # from the one right after the whisper readiness line)
        cases = [
            ("unset", None, None, BURST, []),
            ("empty", "", None, BURST, []),
            ("zero", "0", None, BURST, []),
            ("zero, waiting ignored", "0", "soon", BURST, []),
            ("two", "2", None, 2, [limit_line.format(2), waiting_line.format(32)]),
            ("two, waiting given", "2", "4", 2, [limit_line.format(2), waiting_line.format(4)]),
            ("two, waiting unparsable", "2", "soon", 2, [limit_line.format(2), waiting_warning,
                                                          waiting_line.format(32)]),
            ("auto", "auto", None, min(BURST, auto_limit()),
             [re.compile(re.escape(limit_line.format(auto_limit())) + r" \(auto: .*\)"),
              waiting_line.format(16 * auto_limit())]),
            ("unparsable", "many", None, BURST, [warning.format("many")]),
        ]
        for name, value, waiting, most_at_once, start_up_lines in cases:
            with self.subTest(name):
                runs_dir = tempfile.mkdtemp(dir=self.tmp.name)
                env = {"WHISPER_BINARY": WHISPER_STANDIN, "FAKE_WHISPER_SLEEP": str(ROUND),
                       "FAKE_WHISPER_RUNS": runs_dir, "PATH": "/usr/bin:/bin"}
                if value is not None:
                    env["WHISPER_MAX_CONCURRENCY"] = value
                if waiting is not None:
                    env["WHISPER_MAX_WAITING"] = waiting
                with Zorvane(env=env) as service:
                    start = time.monotonic()
                    replies = Uploads(service, ["a.wav"] * BURST, self.wav).finish()
                    elapsed = time.monotonic() - start
                    messages = service.messages()
                    service.stop()

                self.assertEqual(replies, [(200, "standin transcript")] * BURST)
                seen = runs_seen(runs_dir)
                self.assertEqual((len(seen), max(seen)), (BURST, most_at_once), seen)
                rounds = math.ceil(BURST / most_at_once)
                self.assertGreaterEqual(elapsed, rounds * ROUND)

                # The extra lines, if any, come right after the whisper readiness line.
                ready = messages.index(READY) + 1
                for expected, line in zip(start_up_lines, messages[ready:ready + len(start_up_lines)], strict=True):
                    if isinstance(expected, str):
                        self.assertEqual(line, expected)
                    else:
                        self.assertRegex(line, expected)
                self.assertEqual(sum("并发" in line or "排队" in line for line in messages),
                                 len(start_up_lines), messages)


class WhileWaiting(StandInServiceCase):
    """One run at a time, each taking two rounds."""

    @classmethod
    def start_service(cls, tmp):
        cls.runs_dir = os.path.join(tmp, "runs")
        os.mkdir(cls.runs_dir)
        cls.wav = make_audio(os.path.join(tmp, "tone.wav"))
        cls.mp3 = make_audio(os.path.join(tmp, "tone.mp3"))
        return Zorvane(env={"WHISPER_BINARY": WHISPER_STANDIN, "WHISPER_MAX_CONCURRENCY": "1",
                            "FAKE_WHISPER_SLEEP": str(2 * ROUND), "FAKE_WHISPER_RUNS": cls.runs_dir,
                            "FAKE_WHISPER_LOG": cls.log, "PATH": "/usr/bin:/bin"})

    def setUp(self):
        super().setUp()
        self.earlier = len(debug_inputs(self.service))

    def reached_run(self, count):
        """The whisper input of this test's count-th transcription, once it waits for or has its run."""
        count += self.earlier
        wait_until(lambda: len(debug_inputs(self.service)) >= count, f"{count} transcriptions to reach their run")
        return debug_inputs(self.service)[count - 1]

    def test_other_routes_and_the_uploads_themselves_do_not_wait(self):
        first = Uploads(self.service, ["a.wav"], self.wav)
        self.reached_run(1)
        waiting = Uploads(self.service, ["b.mp3"], self.mp3)
        converted = self.reached_run(2)
        # The waiting upload was received, stored and converted before its turn.
        self.assertTrue(converted.endswith(".mp3.wav") and os.path.exists(self.service.tmp_path(converted)), converted)

        for path in ("/api/v1/health", "/api/v1/status", "/api/v1/tts/voices", "/api/v1/tts/status"):
            with self.subTest(path):
                self.assertEqual(self.service.request("GET", path)[0], 200)
        status, headers, _ = self.service.request("POST", "/api/v1/tts/synthesize", b'{"text":"hello"}',
                                                  {"Content-Type": "application/json"})
        self.assertEqual((status, headers["content-type"]), (200, "audio/wav"))
        self.assertTrue(waiting.pending(), "the other routes were answered only once the queue had moved")

        self.assertEqual(first.finish() + waiting.finish(), [(200, "standin transcript")] * 2)
        self.assertEqual(max(runs_seen(self.runs_dir)), 1)

    def test_a_client_that_leaves_while_waiting_never_starts_a_program(self):
        # Bytes it sent after its upload, such as a next request, do not hide that it left.
        for pipelined in (b"", b"GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n"):
            with self.subTest(pipelined=pipelined):
                self.setUp()
                first = Uploads(self.service, ["a.wav"], self.wav)
                self.reached_run(1)

                body, content_type = multipart([("audio", "b.mp3", self.mp3)])
                leaver = connect(self.service.port)
                leaver.sendall(f"POST /api/v1/transcribe HTTP/1.1\r\nHost: x\r\nContent-Type: {content_type}\r\n"
                               f"Content-Length: {len(body)}\r\n\r\n".encode() + body + pipelined)
                left_input = self.reached_run(2)
                last = Uploads(self.service, ["c.wav"], self.wav)
                self.reached_run(3)
                leaver.close()

                self.assertEqual(first.finish() + last.finish(), [(200, "standin transcript")] * 2)
                wait_until(lambda: DROPPED in self.service.messages(), "the dropped request's log line")
                inputs = [call[5] for call in self.calls()]
                self.assertEqual(len(inputs), 2, inputs)
                self.assertNotIn(left_input, inputs)
                self.assertFalse(os.path.exists(self.service.tmp_path(left_input)), left_input)


class FullLine(StandInServiceCase):
    """One run at a time and two waiting, with a stand-in whisper that starts each run by leaving
    a mark and then holds it until the test releases it."""

    @classmethod
    def start_service(cls, tmp):
        cls.marks = os.path.join(tmp, "marks")
        os.mkdir(cls.marks)
        cls.release = os.path.join(cls.marks, "release")
        whisper = held_stand_in(os.path.join(tmp, "whisper"), "whisper", cls.marks, WHISPER_STANDIN)
        cls.wav = make_audio(os.path.join(tmp, "tone.wav"))
        return Zorvane(env={"WHISPER_BINARY": whisper, "WHISPER_MAX_CONCURRENCY": "1", "WHISPER_MAX_WAITING": "2",
                            "FAKE_WHISPER_LOG": cls.log, "PATH": "/usr/bin:/bin"})

    def setUp(self):
        super().setUp()
        for mark in os.listdir(self.marks):
            os.remove(os.path.join(self.marks, mark))
        self.earlier = len(debug_inputs(self.service))

    def started(self):
        return sum(mark.startswith("started.") for mark in os.listdir(self.marks))

    def test_an_upload_beyond_the_line_is_refused_at_once_and_stores_nothing(self):
        running = Uploads(self.service, ["a.wav"], self.wav)
        wait_until(lambda: self.started() == 1, "the first run")
        waiting = Uploads(self.service, ["b.wav", "c.wav"], self.wav)
        wait_until(lambda: len(debug_inputs(self.service)) == self.earlier + 3, "two uploads waiting for their turn")
        stored = self.service.tmp_files()

        body, content_type = multipart([("audio", "d.wav", self.wav)])
        status, headers, reply = self.service.request("POST", "/api/v1/transcribe", body,
                                                      {"Content-Type": content_type}, timeout=10)
        self.assertEqual((status, headers.get("retry-after"), json.loads(reply)),
                         (503, "1", {"error": LINE_FULL, "success": False}))

        body, content_type = multipart([("file", "d.wav", self.wav), ("model", None, b"whisper-1")])
        status, headers, reply = self.service.request("POST", "/v1/audio/transcriptions", body,
                                                      {"Content-Type": content_type}, timeout=10)
        self.assertEqual((status, headers.get("retry-after"), headers.get("x-should-retry")), (503, "1", "true"))
        error = json.loads(reply)["error"]
        self.assertEqual((error["type"], error["param"], error["code"]), ("server_error", None, None))

        self.assertEqual(self.service.tmp_files(), stored, "a refused upload was stored")
        self.assertEqual(len(debug_inputs(self.service)), self.earlier + 3)
        messages = self.service.messages()
        for tag in ("stt-handler", "openai-handler"):
            self.assertEqual(messages.count(f"[{tag}] 转录被拒绝: {LINE_FULL}"), 1, messages)

        open(self.release, "w").close()
        self.assertEqual(running.finish() + waiting.finish(), [(200, "standin transcript")] * 3)
        self.assertEqual(self.started(), 3)

    def test_a_client_that_half_closes_gets_its_transcript_when_a_run_is_free(self):
        open(self.release, "w").close()
        body, content_type = multipart([("audio", "a.wav", self.wav)])
        with connect(self.service.port) as client:
            client.sendall(f"POST /api/v1/transcribe HTTP/1.1\r\nHost: x\r\nContent-Type: {content_type}\r\n"
                           f"Content-Length: {len(body)}\r\n\r\n".encode() + body)
            client.shutdown(socket.SHUT_WR)
            reply = b""
            while chunk := client.recv(65536):
                reply += chunk
        head, _, content = reply.partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/1.1 200 "), reply)
        self.assertEqual(json.loads(content)["text"], "standin transcript")


if __name__ == "__main__":
    unittest.main()
