"""TTS_MAX_CONCURRENCY and TTS_MAX_WAITING: with one run and one waiting, a third synthesis is
refused at once on both APIs. The stand-in edge-tts starts each run by leaving a mark and then
holds it until the test releases it."""

import json
import os
import threading
import unittest

from zorvane_process import EDGE_TTS_STANDIN, StandInServiceCase, Zorvane, connect, held_stand_in, program_dir, wait_until

LINE_FULL = "合成排队已满，请稍后重试"

# (name, path, body, the handler's log tag, what the refusal's body must be)
ROUTES = [
    ("native", "/api/v1/tts/synthesize", {"text": "你好"}, "tts-handler",
     lambda reply: reply == {"error": LINE_FULL}),
    ("openai", "/v1/audio/speech", {"model": "tts-1", "input": "hello", "voice": "alloy"}, "openai-handler",
     lambda reply: (reply["error"]["type"], reply["error"]["param"], reply["error"]["code"]) ==
     ("server_error", None, None)),
]


class Syntheses:
    """Requests sent at once, each on its own thread and connection."""

    def __init__(self, service, path, body, count):
        self.replies = [None] * count
        self.threads = [threading.Thread(target=self._one, args=(service, i, path, body)) for i in range(count)]
        for thread in self.threads:
            thread.start()

    def _one(self, service, index, path, body):
        status, _, audio = service.request("POST", path, json.dumps(body).encode(), {"Content-Type": "application/json"})
        self.replies[index] = (status, audio)

    def finish(self):
        for thread in self.threads:
            thread.join(60)
        return self.replies


class SynthesisLine(StandInServiceCase):
    @classmethod
    def start_service(cls, tmp):
        cls.marks = os.path.join(tmp, "marks")
        os.mkdir(cls.marks)
        cls.release = os.path.join(cls.marks, "release")
        edge_tts = held_stand_in(os.path.join(tmp, "programs"), "edge-tts", cls.marks, EDGE_TTS_STANDIN)
        return Zorvane(env={"TTS_MAX_CONCURRENCY": "1", "TTS_MAX_WAITING": "1",
                            "PATH": program_dir(tmp, edge_tts=edge_tts, ffmpeg="/usr/bin/ffmpeg")})

    def setUp(self):
        super().setUp()
        for mark in os.listdir(self.marks):
            os.remove(os.path.join(self.marks, mark))

    def started(self):
        return sum(mark.startswith("started.") for mark in os.listdir(self.marks))

    def waiting(self):
        _, _, body = self.service.request("GET", "/metrics")
        line = next(line for line in body.decode().splitlines() if line.startswith("zorvane_tts_waiting "))
        return float(line.split()[1])

    def test_the_start_up_report_names_both_bounds(self):
        messages = self.service.messages()
        self.assertIn("   合成并发上限: 1", messages)
        self.assertIn("   合成排队上限: 1", messages)

    def test_one_runs_one_waits_and_the_next_is_refused_at_once(self):
        for name, path, body, tag, refusal_is_right in ROUTES:
            with self.subTest(name):
                self.setUp()
                running = Syntheses(self.service, path, body, 1)
                self.assertTrue(wait_until(lambda: self.started() == 1, 30), "the first run")
                waiting = Syntheses(self.service, path, body, 1)
                self.assertTrue(wait_until(lambda: self.waiting() == 1, 30), "a synthesis waiting for its turn")

                status, headers, reply = self.service.request("POST", path, json.dumps(body).encode(),
                                                              {"Content-Type": "application/json"}, timeout=10)
                self.assertEqual((status, headers.get("retry-after")), (503, "1"))
                self.assertTrue(refusal_is_right(json.loads(reply)), reply)
                self.assertEqual(self.service.messages().count(f"[{tag}] 合成被拒绝: {LINE_FULL}"), 1)

                open(self.release, "w").close()
                self.assertEqual(running.finish() + waiting.finish(), [(200, b"ID3fake-mp3-bytes")] * 2)
                self.assertEqual(self.started(), 2, "the refused request ran a program")

    def test_a_waiter_whose_client_leaves_runs_nothing(self):
        running = Syntheses(self.service, "/api/v1/tts/synthesize", {"text": "你好"}, 1)
        self.assertTrue(wait_until(lambda: self.started() == 1, 30), "the first run")
        body = json.dumps({"text": "再见"}).encode()
        leaver = connect(self.service.port)
        leaver.sendall(b"POST /api/v1/tts/synthesize HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                       b"Content-Length: %d\r\n\r\n%s" % (len(body), body))
        self.assertTrue(wait_until(lambda: self.waiting() == 1, 30), "the leaver waiting for its turn")
        leaver.close()
        self.assertTrue(wait_until(lambda: self.waiting() == 0, 30), "the leaver giving up its place")

        open(self.release, "w").close()
        self.assertEqual(running.finish(), [(200, b"ID3fake-mp3-bytes")])
        self.assertEqual(self.started(), 1, "a program ran for a client that had left")
        self.assertIn("[tts-handler] TTS 合成失败: 客户端已断开，未运行合成", self.service.messages())


if __name__ == "__main__":
    unittest.main()
