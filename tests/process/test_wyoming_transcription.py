"""Speech-to-text over the Wyoming listener on the real whisper program with the tiny model,
and what describe tells a client; speech beside it on the real espeak-ng."""

import os
import re
import tempfile
import threading
import unittest

from test_whisper_real import TRANSCRIPT, WHISPER, make_tiny_model, require_whisper
from wyoming_client import WyomingClient, audio_groups, tone, with_wyoming
from zorvane_process import StandInServiceCase, children, wait_until

STREAMED = re.compile(r"transcript-start (transcript-chunk )*transcript transcript-stop")
NO_OPTIONS = {"language": None, "name": None, "context": None}


def real_whisper_service(tmp, model_name="tiny.bin"):
    require_whisper()
    model = os.path.join(tmp, model_name)
    make_tiny_model(model)
    return with_wyoming({"WHISPER_BINARY": WHISPER, "WHISPER_MODEL": model, "PATH": "/usr/bin:/bin"})


def transcript_of(events):
    """The text of a streamed answer, checked for its order and for chunks that add up to it."""
    order = " ".join(event.type for event in events)
    if not STREAMED.fullmatch(order):
        raise AssertionError(f"not a streamed transcript: {order} {[e.data for e in events]}")
    text = events[-2].data["text"]
    chunks = "".join(event.data["text"] for event in events if event.type == "transcript-chunk")
    if chunks.strip() != text.strip():
        raise AssertionError(f"chunks {chunks!r} are not the transcript {text!r}")
    return text


class OverWyoming(StandInServiceCase):
    @classmethod
    def start_service(cls, tmp):
        return real_whisper_service(tmp)

    def client(self, **options):
        return WyomingClient(self.service.wyoming_port, **options)

    def test_describe_tells_the_model_its_languages_and_both_streamings(self):
        with self.client() as client:
            info = client.describe()
        asr, tts = info["asr"][0], info["tts"][0]
        self.assertEqual((asr["name"], asr["models"][0]["name"]), ("zorvane", "tiny.bin"))
        languages = asr["models"][0]["languages"]
        self.assertLessEqual({"zh", "en", "ja", "ko"}, set(languages))
        self.assertNotIn("auto", languages)
        self.assertIs(asr["supports_transcript_streaming"], True)
        self.assertTrue(tts["voices"])
        for voice in tts["voices"]:
            self.assertTrue(voice["languages"], voice)
        self.assertIs(tts["supports_synthesize_streaming"], True)

    def test_each_layout_and_option_is_transcribed(self):
        cases = [  # (what, audio layout and chunking, transcribe data or None for no event)
            ("Home Assistant: 16 kHz mono in 10 ms chunks, in real time",
             dict(rate=16000, width=2, channels=1, chunk_bytes=320, pace=True), {**NO_OPTIONS, "language": "en"}),
            ("44.1 kHz stereo in 8 KiB chunks", dict(rate=44100, width=2, channels=2, chunk_bytes=8192), NO_OPTIONS),
            ("unsigned 8-bit", dict(rate=16000, width=1, channels=1, chunk_bytes=1600), NO_OPTIONS),
            ("signed 32-bit", dict(rate=22050, width=4, channels=1, chunk_bytes=4096), NO_OPTIONS),
            ("no transcribe event", dict(rate=16000, width=2, channels=1, chunk_bytes=3200), None),
            ("a region-tagged language", dict(rate=16000, width=2, channels=1, chunk_bytes=3200),
             {**NO_OPTIONS, "language": "zh-CN"}),
        ]
        for what, layout, transcribe in cases:
            with self.subTest(what), self.client() as client:
                # The tiny model's text needs a second of audio or more.
                audio = tone(1.5, layout["rate"], layout["width"], layout["channels"])
                events = client.transcribe(audio, **layout, transcribe=transcribe)
                self.assertEqual(transcript_of(events).strip(), TRANSCRIPT)

    def test_no_audio_is_an_empty_transcript(self):
        with self.client() as client:
            self.assertEqual(transcript_of(client.transcribe(b"")), "")

    def test_one_connection_serves_describe_transcriptions_and_describe_again(self):
        with self.client() as client:
            self.assertIn("asr", client.describe())
            for _ in range(2):
                self.assertEqual(transcript_of(client.transcribe(tone(1.5), chunk_bytes=3200)).strip(), TRANSCRIPT)
            self.assertIn("asr", client.describe())

    def test_a_client_that_leaves_mid_transcription_leaves_nothing(self):
        pid = self.service.process.pid
        with self.client() as client:
            # Eleven 30 s windows, each a segment of its own.
            client.send_audio(tone(1) * 320, 16000, 2, 1, 64000)
            client.read_until("transcript-chunk")
        self.assertTrue(wait_until(lambda: not children(pid)), f"a program outlived its client: {children(pid)}")
        self.assertTrue(wait_until(lambda: self.service.tmp_files() == self.files_before),
                        self.service.tmp_files() - self.files_before)

    def test_work_beside_a_live_microphone_all_finishes(self):
        results = {}

        def transcribed(client, seconds, **options):
            return transcript_of(client.transcribe(tone(seconds), **options)).strip() == TRANSCRIPT

        def spoken(client):
            [(start, audio, _)] = audio_groups(client.synthesize("Something to say beside the others."))
            return len(audio) > start["rate"]  # over half a second

        work = {"live microphone": lambda client: transcribed(client, 3, pace=True),
                "describe": lambda client: "asr" in client.describe()}
        for i in range(3):
            work[f"transcription {i}"] = lambda client: transcribed(client, 1.5, chunk_bytes=3200)
            work[f"synthesis {i}"] = spoken

        def run(name, job):
            with self.client(timeout=120) as client:
                results[name] = job(client)

        threads = [threading.Thread(target=run, args=item) for item in work.items()]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(180)
        self.assertEqual(results, {name: True for name in work})


class EnglishOnlyModel(unittest.TestCase):
    def test_an_english_model_offers_english_alone(self):
        with tempfile.TemporaryDirectory() as tmp, real_whisper_service(tmp, "tiny.en.bin") as service:
            with WyomingClient(service.wyoming_port) as client:
                model = client.describe()["asr"][0]["models"][0]
            service.stop()
        self.assertEqual((model["name"], model["languages"]), ("tiny.en.bin", ["en"]))


if __name__ == "__main__":
    unittest.main()
