"""Speech-to-text end to end on the real programs: ffmpeg and the whisper.cpp program that
scripts/setup-whisper.sh builds, with the tiny generated model."""

import json
import os
import subprocess
import sys
import tempfile
import threading
import unittest

from zorvane_process import FIXTURES, ROOT, StandInServiceCase, Zorvane, make_audio, multipart

WHISPER = os.path.join(ROOT, "whisper.cpp", "main")
TRANSCRIPT = "zorvane test transcript"


def require_whisper():
    if not os.access(WHISPER, os.X_OK):
        raise RuntimeError(f"{WHISPER} is missing: run bash scripts/setup-whisper.sh --no-model (scripts/test.sh does)")


def make_tiny_model(path, size="test"):
    """A generated model of that size (see the generator), written beside `path` and moved into
    place, so a service never reads half a file."""
    subprocess.run([sys.executable, os.path.join(FIXTURES, "make_tiny_whisper_model.py"), path + ".part",
                    "--size", size], check=True, stdout=subprocess.DEVNULL)
    os.replace(path + ".part", path)


def on_real_whisper(directory, **env):
    """A service on the built whisper program with the tiny model, which is made in `directory`,
    and the real programs of the system's PATH."""
    require_whisper()
    model = os.path.join(directory, "tiny.bin")
    make_tiny_model(model)
    return Zorvane(env={"WHISPER_BINARY": WHISPER, "WHISPER_MODEL": model, "PATH": "/usr/bin:/bin", **env})


def upload(service, filename, audio, query="", fields=()):
    body, content_type = multipart([*fields, ("audio", filename, audio)])
    status, _, reply = service.request("POST", "/api/v1/transcribe" + query, body, {"Content-Type": content_type})
    return status, json.loads(reply)


class RealWhisper(StandInServiceCase):
    @classmethod
    def start_service(cls, tmp):
        cls.audio = {ext: make_audio(os.path.join(tmp, "tone" + ext)) for ext in (".wav", ".mp3", ".ogg", ".flac", ".m4a")}
        return on_real_whisper(tmp)

    def test_start_up_reports_the_program_ready(self):
        self.assertIn("✅ Whisper 引擎已就绪", self.service.messages())

    def test_every_supported_container_is_transcribed(self):
        for ext, audio in self.audio.items():
            with self.subTest(ext=ext):
                status, reply = upload(self.service, "speech" + ext, audio)
                self.assertEqual(status, 200, reply)
                self.assertEqual((reply["text"], reply["language"], reply["success"]), (TRANSCRIPT, "zh", True))

    def test_language_from_query_form_default_and_auto(self):
        wav = self.audio[".wav"]
        for query, fields, expected in (("", (), "zh"), ("?language=en", (), "en"),
                                        ("", (("language", None, b"ja"),), "ja"), ("?language=auto", (), "auto")):
            with self.subTest(query=query, fields=fields):
                status, reply = upload(self.service, "a.wav", wav, query, fields)
                self.assertEqual((status, reply["text"], reply["language"]), (200, TRANSCRIPT, expected))

    def test_undecodable_upload_is_a_read_failure_and_leaves_nothing(self):
        for name in ("noise.wav", "noise.mp3", "noise.flac"):
            with self.subTest(name):
                status, reply = upload(self.service, name, os.urandom(4096))
                self.assertEqual(status, 500)
                self.assertFalse(reply["success"])
                self.assertTrue(reply["error"].startswith("读取转录结果失败: "), reply["error"])

    def test_srt_and_vtt_cues_end_with_a_short_recording(self):
        # The program ends its one cue at 30 s, the length of the window it reads.
        with tempfile.TemporaryDirectory() as tmp:
            audio = make_audio(os.path.join(tmp, "short.wav"), seconds=3.3)
        expected = {"srt": f"1\n00:00:00,000 --> 00:00:03,300\n {TRANSCRIPT}\n\n",
                    "vtt": f"WEBVTT\n\n00:00:00.000 --> 00:00:03.300\n {TRANSCRIPT}\n\n"}
        for format, cues in expected.items():
            with self.subTest(format=format):
                body, content_type = multipart([("response_format", None, format.encode()),
                                                ("file", "short.wav", audio)])
                status, _, reply = self.service.request("POST", "/v1/audio/transcriptions", body,
                                                        {"Content-Type": content_type})
                self.assertEqual((status, reply.decode()), (200, cues))

    def test_health_is_ok_with_the_program_and_model_present(self):
        status, _, body = self.service.request("GET", "/api/v1/health")
        health = json.loads(body)
        self.assertEqual((status, health["status"], health["stt"]["available"]), (200, "ok", True))

    def test_sixteen_transcriptions_at_once_all_succeed(self):
        results = []

        def one(ext):
            results.append(upload(self.service, "speech" + ext, self.audio[ext]))

        threads = [threading.Thread(target=one, args=(ext,)) for ext in list(self.audio) * 4][:16]
        threads += [threading.Thread(target=one, args=(".wav",)) for _ in range(16 - len(threads))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual([(status, reply.get("text")) for status, reply in results], [(200, TRANSCRIPT)] * 16)


class BrokenModel(unittest.TestCase):
    def test_corrupt_or_missing_model_fails_inside_the_program(self):
        require_whisper()
        with tempfile.TemporaryDirectory() as tmp:
            wav = make_audio(os.path.join(tmp, "tone.wav"))
            corrupt = os.path.join(tmp, "corrupt.bin")
            with open(corrupt, "wb") as f:
                f.write(b"ggml" + os.urandom(2048))
            for model, health_word in ((corrupt, "ok"), (os.path.join(tmp, "missing.bin"), "degraded")):
                with self.subTest(model=model), Zorvane(env={"WHISPER_BINARY": WHISPER, "WHISPER_MODEL": model,
                                                             "PATH": "/usr/bin:/bin"}) as service:
                    status, reply = upload(service, "a.wav", wav)
                    self.assertEqual((status, reply["success"]), (500, False))
                    self.assertTrue(reply["error"].startswith("whisper 转录失败: exit status "), reply["error"])
                    health = json.loads(service.request("GET", "/api/v1/health")[2])
                    self.assertEqual(health["status"], health_word)
                    self.assertEqual(service.tmp_files(), set())


if __name__ == "__main__":
    unittest.main()
