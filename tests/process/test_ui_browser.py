"""The try-it page in a real browser: headless Chromium driven by puppeteer-core (pinned in
tests/package.json), a fake microphone fed from a WAV file (which Chromium loops), the real
whisper program with the tiny model, real ffmpeg and espeak-ng. The full run takes a screenshot,
which becomes the README's with ZORVANE_UPDATE_SCREENSHOT=1 (the page shows times, so every run's
differs)."""

import json
import os
import subprocess
import tempfile
import unittest

from test_metrics import samples, value
from test_whisper_real import TRANSCRIPT, WHISPER, make_tiny_model, require_whisper
from zorvane_process import ROOT, Zorvane, free_port, make_audio

DRIVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ui_browser.mjs")
PUPPETEER = os.path.join(ROOT, "tests", "node_modules", "puppeteer-core")
README_SCREENSHOT = os.path.join(ROOT, "docs", "ui.png")
# chromium is found on this PATH too.
SYSTEM_PATH = "/usr/bin:/bin"


def make_speech(path, text="The weather is fine today."):
    """espeak-ng saying `text` with a second of silence before and after, so each loop of the
    file is a turn of its own."""
    spoken = path + ".spoken.wav"
    subprocess.run(["espeak-ng", "-w", spoken, text], check=True)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", spoken, "-af", "adelay=1000:all=1,apad=pad_dur=1",
                    "-ar", "48000", "-ac", "1", path], check=True)
    os.remove(spoken)


def browse(service, scenario, **request):
    if not os.path.isdir(PUPPETEER):
        raise RuntimeError(f"{PUPPETEER} is missing: run bash scripts/install-test-client.sh")
    request.update(url=f"http://127.0.0.1:{service.port}/ui/", scenario=scenario)
    done = subprocess.run(["node", DRIVER, json.dumps(request)], capture_output=True, text=True, timeout=240,
                          env={**os.environ, "PATH": SYSTEM_PATH})
    if done.returncode != 0:
        raise RuntimeError(done.stderr)
    return json.loads(done.stdout)


class PageInChromium(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_whisper()
        cls.tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.tmp.cleanup)
        cls.model = os.path.join(cls.tmp.name, "tiny.bin")
        make_tiny_model(cls.model)
        cls.wav = os.path.join(cls.tmp.name, "voice.wav")
        make_audio(cls.wav, seconds=3)
        cls.speech = os.path.join(cls.tmp.name, "speech.wav")
        make_speech(cls.speech)

    def start(self, model, **env):
        service = Zorvane(env={"WHISPER_BINARY": WHISPER, "WHISPER_MODEL": model, "PATH": SYSTEM_PATH, **env})
        self.addCleanup(service.__exit__)
        return service

    def assert_usable(self, seen, expected_errors=()):
        self.assertEqual(seen["consoleErrors"], list(expected_errors))
        self.assertEqual(seen["unlabelled"], [])
        self.assertLessEqual(seen["phoneOverflow"], 0)

    def test_records_transcribes_speaks_and_plays(self):
        service = self.start(self.model)
        screenshot = (README_SCREENSHOT if os.environ.get("ZORVANE_UPDATE_SCREENSHOT")
                      else os.path.join(self.tmp.name, "ui.png"))
        seen = browse(service, "full", wav=self.wav, screenshot=screenshot)
        self.assertEqual(seen["status"], "ready")
        self.assertEqual((seen["sttError"], seen["transcript"]), ("", TRANSCRIPT))
        # One segment, from the start to no later than the recording's end.
        [(start, end, text)] = seen["segments"]
        self.assertEqual((start, text), ("0:00.00", TRANSCRIPT))
        self.assertRegex(end, r"^0:(0\d|1\d)\.\d\d$")
        self.assertRegex(seen["sttTook"], r"^Took \d+\.\d\d s\.$")
        self.assertEqual(seen["ttsError"], "")
        self.assertGreater(seen["speechDuration"], 0)
        self.assertEqual(seen["download"], "speech.wav")
        self.assert_usable(seen)
        with open(screenshot, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_a_missing_model_shows_degraded(self):
        service = self.start(os.path.join(self.tmp.name, "absent.bin"))
        seen = browse(service, "degraded")
        self.assertEqual(seen["status"], "degraded")
        self.assertIn("missing: absent.bin", seen["statusList"])
        # A line per speaking program, the preferred first.
        self.assertRegex(seen["statusList"], r"\nedge-tts\n(not )?installed\nespeak-ng\n(not )?installed\n")
        self.assertRegex(seen["statusList"], r"\nWyoming\noff$")
        self.assert_usable(seen)

    def test_the_key_field_appears_when_the_service_asks_and_the_key_is_kept_for_the_tab(self):
        wyoming_port = str(free_port())
        service = self.start(self.model, ZORVANE_API_KEY="page-key", ZORVANE_WYOMING_PORT=wyoming_port)
        seen = browse(service, "key", key="page-key")
        # The Wyoming listener has no key: the page names its port all the same.
        self.assertRegex(seen["statusList"], rf"\nWyoming\nport {wyoming_port}$")
        self.assertEqual((seen["keyStateBefore"], seen["keyState"], seen["storedKey"]),
                         ("A key is needed.", "Key accepted.", "page-key"))
        # The browser reports the one refused request, which is how the page learns a key is wanted.
        self.assert_usable(seen, ["Failed to load resource: the server responded with a status of 401 (Unauthorized)"])

    def assert_went_live(self, service, seen, offered, session_update, key=None):
        """The first turn showed its deltas as an interim line, then became a final line; the page
        sent the session's settings, then 50 ms appends; an error event showed in the status line;
        Stop closed the socket and ended the microphone. The service counts the one session and its
        turns."""
        self.assertEqual(seen["liveFinals"][:1], [TRANSCRIPT], seen["liveStateBefore"])
        self.assertTrue(seen["interims"])
        self.assertTrue(all(TRANSCRIPT.startswith(text.strip()) for text in seen["interims"]), seen["interims"])
        self.assertEqual((seen["liveStateBefore"], seen["liveState"]), ("Listening…", "Stopped."))
        self.assertTrue(seen["errorState"].startswith("Error: Invalid value: 'page.probe'."), seen["errorState"])
        self.assertEqual(seen["handshakes"][-1], {"offered": offered, "status": 101, "chosen": "realtime"})
        self.assertEqual(seen["sessionUpdate"], session_update)
        self.assertEqual(seen["sentTypes"], ["session.update", "input_audio_buffer.append"])
        self.assertEqual(seen["appendSizes"], [2400])  # 50 ms of 24 kHz PCM16
        self.assertEqual(seen["socketsOpen"], 0)
        self.assertGreaterEqual(seen["microphones"], 1)
        _, _, body = service.request("GET", "/metrics", headers={"Authorization": "Bearer " + key} if key else {})
        counted = samples(body.decode())
        self.assertEqual(value(counted, "zorvane_realtime_sessions_total"), 1)
        self.assertGreaterEqual(value(counted, "zorvane_realtime_turn_latency_seconds_count"), len(seen["liveFinals"]))

    def test_live_mode_streams_the_microphone_and_shows_each_turn_as_a_line(self):
        service = self.start(self.model)
        seen = browse(service, "live", wav=self.speech, language="en")
        self.assert_went_live(service, seen, "realtime", live_session_update({"model": "whisper-1", "language": "en"}))
        self.assert_usable(seen)

    def test_live_mode_sends_the_key_as_a_subprotocol(self):
        service = self.start(self.model, ZORVANE_API_KEY="live-key")
        seen = browse(service, "live", wav=self.speech, key="live-key")
        # Without the key the service refuses the upgrade, which the page shows.
        self.assertEqual(seen["refusedState"], "The live connection could not be opened (1006).")
        self.assertEqual(seen["handshakes"][0]["offered"], "realtime")
        self.assert_went_live(service, seen, "realtime, openai-insecure-api-key.live-key",
                              live_session_update({"model": "whisper-1"}), key="live-key")
        self.assert_usable(seen, [
            "Failed to load resource: the server responded with a status of 401 (Unauthorized)",
            f"WebSocket connection to 'ws://127.0.0.1:{service.port}/v1/realtime?intent=transcription' failed: "
            "HTTP Authentication failed; no valid credentials available"])


def live_session_update(transcription):
    return {"type": "session.update", "session": {"type": "transcription", "audio": {"input": {
        "format": {"type": "audio/pcm", "rate": 24000}, "transcription": transcription,
        "turn_detection": {"type": "server_vad"}}}}}


if __name__ == "__main__":
    unittest.main()
