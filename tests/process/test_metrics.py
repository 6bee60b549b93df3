"""GET /metrics on the real binary with the real whisper program and tiny model, ffmpeg and
espeak-ng: the key, the counts after a mixed load as promtool reads them, a real Prometheus
server scraping the service, and the deploy/ examples checked by promtool."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request

from test_whisper_real import on_real_whisper, upload
from zorvane_process import (ROOT, WHISPER_STANDIN, StandInServiceCase, Zorvane, free_port, make_audio, multipart,
                             wait_until)

KEY = "metrics-test-key"
AUTHORIZED = {"Authorization": "Bearer " + KEY}
SPOKEN = "你好, metrics"


def samples(text):
    """The exposition's samples: {(name, frozenset of label pairs): value}."""
    found = {}
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        match = re.fullmatch(r'([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)', line)
        labels = frozenset(re.findall(r'([a-zA-Z_]+)="((?:[^"\\]|\\.)*)"', match.group(2) or ""))
        found[(match.group(1), labels)] = float(match.group(3))
    return found


def value(found, name, **labels):
    return found.get((name, frozenset(labels.items())))


def promtool(*args, stdin=None):
    return subprocess.run(["promtool", *args], input=stdin, capture_output=True, text=True, timeout=60)


def start_real_service(tmp, **env):
    return on_real_whisper(tmp, ZORVANE_API_KEY=KEY, **env)


class MetricsAfterMixedLoad(StandInServiceCase):
    @classmethod
    def start_service(cls, tmp):
        cls.wav = make_audio(os.path.join(tmp, "tone.wav"), seconds=2)
        return start_real_service(tmp, WHISPER_MAX_CONCURRENCY="1")

    def scrape(self):
        status, headers, body = self.service.request("GET", "/metrics", headers=AUTHORIZED)
        self.assertEqual((status, headers["content-type"]), (200, "text/plain; version=0.0.4; charset=utf-8"))
        return body.decode()

    def test_the_key_is_asked_as_on_the_v1_routes(self):
        for headers in ({}, {"Authorization": "Bearer wrong"}, {"Authorization": KEY}):
            with self.subTest(headers=headers):
                status, _, body = self.service.request("GET", "/metrics", headers=headers)
                self.assertEqual((status, json.loads(body)["error"]["code"]), (401, "invalid_api_key"))
        status, _, body = self.service.request("POST", "/metrics", headers=AUTHORIZED)
        self.assertEqual(status, 405)

    def test_promtool_accepts_the_counts_of_a_mixed_load(self):
        before = samples(self.scrape())
        for path in ("/api/v1/health", "/api/v1/status", "/api/v1/tts/voices", "/nowhere", "/v1/models"):
            self.service.request("GET", path, headers=AUTHORIZED)
        self.service.request("DELETE", "/api/v1/health")
        self.assertEqual(upload(self.service, "a.wav", self.wav)[0], 200)
        body, content_type = multipart([("file", "b.wav", self.wav), ("model", None, b"whisper-1"),
                                        ("response_format", None, b"verbose_json")])
        status, _, _ = self.service.request("POST", "/v1/audio/transcriptions", body,
                                            {"Content-Type": content_type, **AUTHORIZED})
        self.assertEqual(status, 200)
        speech = json.dumps({"input": SPOKEN, "voice": "alloy", "response_format": "wav"}).encode()
        status, _, _ = self.service.request("POST", "/v1/audio/speech", speech,
                                            {"Content-Type": "application/json", **AUTHORIZED})
        self.assertEqual(status, 200)

        # A streamed reply is counted once its last chunk is written, which its client may have
        # read already: the scrape that counts is the one that finds only itself in flight.
        scraped = []

        def only_the_scrape_in_flight():
            scraped.append(self.scrape())
            return value(samples(scraped[-1]), "zorvane_http_requests_in_flight") == 1

        wait_until(only_the_scrape_in_flight, 10)
        text = scraped[-1]
        checked = promtool("check", "metrics", stdin=text)
        self.assertEqual((checked.returncode, checked.stdout + checked.stderr), (0, ""))

        after = samples(text)

        def delta(name, **labels):
            return (value(after, name, **labels) or 0) - (value(before, name, **labels) or 0)

        requests = "zorvane_http_requests_total"
        for route, method, status, count in (("/api/v1/health", "GET", "200", 1), ("/api/v1/health", "DELETE", "405", 1),
                                             ("unrouted", "GET", "404", 1), ("/api/v1/transcribe", "POST", "200", 1),
                                             ("/v1/audio/transcriptions", "POST", "200", 1),
                                             ("/v1/audio/speech", "POST", "200", 1), ("/v1/models", "GET", "200", 1)):
            with self.subTest(route=route, method=method):
                self.assertEqual(delta(requests, route=route, method=method, status=status), count)
                self.assertEqual(delta("zorvane_http_request_duration_seconds_count", route=route, method=method,
                                       status=status), count)
        self.assertEqual(delta("zorvane_program_runs_total", program="whisper", outcome="ok"), 2)
        self.assertEqual(delta("zorvane_program_run_duration_seconds_bucket", program="whisper", outcome="ok",
                               le="+Inf"), 2)
        self.assertEqual(delta("zorvane_program_runs_total", program="espeak-ng", outcome="ok"), 1)
        self.assertGreaterEqual(delta("zorvane_uploaded_bytes_total"), 2 * len(self.wav))
        self.assertAlmostEqual(delta("zorvane_transcribed_audio_seconds_total"), 4, places=2)
        self.assertEqual(delta("zorvane_synthesized_characters_total"), len(SPOKEN))
        for name, labels, expected in (("zorvane_engine_ready", {"engine": "stt"}, 1),
                                       ("zorvane_program_available", {"program": "whisper"}, 1),
                                       ("zorvane_program_available", {"program": "ffmpeg"}, 1),
                                       ("zorvane_program_available", {"program": "edge-tts"}, 0),
                                       ("zorvane_whisper_model_present", {}, 1),
                                       ("zorvane_whisper_running", {}, 0), ("zorvane_whisper_waiting", {}, 0),
                                       ("zorvane_http_requests_in_flight", {}, 1),
                                       ("zorvane_build_info", {"version": "0.1.0"}, 1),
                                       ("process_threads", {}, None), ("process_open_fds", {}, None)):
            with self.subTest(name=name, labels=labels):
                found = value(after, name, **labels)
                self.assertIsNotNone(found)
                if expected is not None:
                    self.assertEqual(found, expected)
        with open(f"/proc/{self.service.process.pid}/stat") as f:
            threads = int(f.read().rsplit(")", 1)[1].split()[17])
        self.assertAlmostEqual(value(after, "process_threads"), threads, delta=4)
        self.assertGreater(value(after, "process_resident_memory_bytes"), 1 << 20)
        self.assertAlmostEqual(value(after, "process_start_time_seconds"), time.time(), delta=600)


class LevelsWhileTranscriptionsWait(StandInServiceCase):
    """Three uploads under a limit of one, the stand-in whisper program taking its time."""

    @classmethod
    def start_service(cls, tmp):
        return Zorvane(env={"WHISPER_BINARY": WHISPER_STANDIN, "FAKE_WHISPER_SLEEP": "1.5",
                            "WHISPER_MAX_CONCURRENCY": "1", "WHISPER_MODEL": os.path.join(tmp, "absent.bin")})

    def levels(self):
        _, _, body = self.service.request("GET", "/metrics")
        found = samples(body.decode())
        return tuple(value(found, name) for name in ("zorvane_whisper_running", "zorvane_whisper_waiting",
                                                     "zorvane_http_requests_in_flight",
                                                     "zorvane_http_open_connections"))

    def test_running_waiting_in_flight_and_open_follow_the_load(self):
        wav = make_audio(os.path.join(self.tmp.name, "tone.wav"))
        uploads = [threading.Thread(target=upload, args=(self.service, "a.wav", wav)) for _ in range(3)]
        for thread in uploads:
            thread.start()
        # The scrape is a request in flight on a connection of its own too.
        self.assertEqual(wait_until(lambda: self.levels() == (1, 2, 4, 4), timeout=20), True, self.levels())
        for thread in uploads:
            thread.join()
        self.assertEqual(wait_until(lambda: self.levels() == (0, 0, 1, 1)), True, self.levels())


class ScrapedByPrometheus(unittest.TestCase):
    """A real Prometheus server on loopback scrapes the service every second with the key."""

    @classmethod
    def setUpClass(cls):
        if not shutil.which("prometheus"):
            raise RuntimeError("prometheus is missing: run bash scripts/install-deps.sh")
        cls.tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.tmp.cleanup)
        cls.wav = make_audio(os.path.join(cls.tmp.name, "tone.wav"))
        cls.service = start_real_service(cls.tmp.name)
        cls.addClassCleanup(cls.service.__exit__)
        config = os.path.join(cls.tmp.name, "prometheus.yml")
        with open(config, "w") as f:
            f.write(f"""global:
  scrape_interval: 1s
scrape_configs:
  - job_name: zorvane
    authorization:
      credentials: {KEY}
    static_configs:
      - targets: ["127.0.0.1:{cls.service.port}"]
""")
        cls.prometheus_port = free_port()
        cls.prometheus = subprocess.Popen(
            ["prometheus", f"--config.file={config}", f"--storage.tsdb.path={cls.tmp.name}/data",
             f"--web.listen-address=127.0.0.1:{cls.prometheus_port}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.addClassCleanup(cls.stop_prometheus)

    @classmethod
    def stop_prometheus(cls):
        cls.prometheus.terminate()
        cls.prometheus.wait(30)

    def query(self, expression):
        """The value of an instant query's single result, or None."""
        url = f"http://127.0.0.1:{self.prometheus_port}/api/v1/query?" + urllib.parse.urlencode({"query": expression})
        try:
            with urllib.request.urlopen(url, timeout=5) as reply:
                result = json.load(reply)["data"]["result"]
        except OSError:
            return None
        return float(result[0]["value"][1]) if len(result) == 1 else None

    def test_counts_of_a_burst_reach_prometheus(self):
        self.assertEqual(wait_until(lambda: self.query('up{job="zorvane"}'), timeout=60), 1)
        for _ in range(25):
            self.service.request("GET", "/api/v1/health")
        for _ in range(3):
            self.assertEqual(upload(self.service, "a.wav", self.wav)[0], 200)
        self.service.request("GET", "/missing")

        expected = {
            'zorvane_http_requests_total{route="/api/v1/health",method="GET",status="200"}': 25,
            'zorvane_http_requests_total{route="/api/v1/transcribe",method="POST",status="200"}': 3,
            'zorvane_http_requests_total{route="unrouted",status="404"}': 1,
            'zorvane_program_run_duration_seconds_count{program="whisper",outcome="ok"}': 3,
            'zorvane_program_run_duration_seconds_bucket{program="whisper",outcome="ok",le="+Inf"}': 3,
            'sum(zorvane_program_run_duration_seconds_bucket{program="whisper",le="0.001"})': 0,
        }
        for expression, count in expected.items():
            with self.subTest(expression):
                self.assertEqual(wait_until(lambda: self.query(expression) == count, timeout=30), True,
                                 self.query(expression))
        took = self.query('zorvane_program_run_duration_seconds_sum{program="whisper",outcome="ok"}')
        self.assertTrue(0.003 < took < 300, took)


class DeployExamples(unittest.TestCase):
    def test_the_scrape_example_and_the_alert_rules_pass_promtool(self):
        directory = os.path.join(ROOT, "deploy", "prometheus")
        for args in (("check", "config", "prometheus.yml"), ("check", "rules", "zorvane.rules.yml"),
                     ("test", "rules", os.path.join(ROOT, "tests", "process", "alert_rules_test.yml"))):
            with self.subTest(args=args):
                done = subprocess.run(["promtool", *args], cwd=directory, capture_output=True, text=True)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)


if __name__ == "__main__":
    unittest.main()
