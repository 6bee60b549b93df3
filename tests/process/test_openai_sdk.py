"""The /v1/ routes with the official OpenAI Node.js client (pinned in tests/package.json,
installed by scripts/install-test-client.sh) as the client of the real binary, on the real
whisper program with the tiny model, the real ffmpeg and espeak-ng, and the edge-tts stand-in
where edge-tts's command lines are checked."""

import json
import os
import subprocess
import tempfile
import unittest

from test_whisper_real import TRANSCRIPT, on_real_whisper
from zorvane_process import (EDGE_TTS_STANDIN, ROOT, LineCalls, StandInServiceCase, Zorvane, make_audio,
                             program_dir, tones)

CLIENT = LineCalls("node", os.path.join(os.path.dirname(os.path.abspath(__file__)), "openai_client.mjs"))
SDK = os.path.join(ROOT, "tests", "node_modules", "openai")
SYSTEM_PATH = "/usr/bin:/bin"


def require_sdk():
    if not os.path.isdir(SDK):
        raise RuntimeError(f"{SDK} is missing: run bash scripts/install-test-client.sh")


def sdk(service, call, api_key=None, **request):
    """One call through the client: ("ok", value) or (error class name, status, error body)."""
    request.update(call=call, baseURL=f"http://127.0.0.1:{service.port}/v1")
    if api_key is not None:
        request["apiKey"] = api_key
    reply = CLIENT.call(request)
    if reply["ok"]:
        return "ok", reply["value"]
    return reply["errorClass"], reply["status"], reply["error"]


def probe(path, *input_options):
    """ffprobe's codec, sample rate and duration of an audio file."""
    done = subprocess.run(["ffprobe", "-v", "error", *input_options, "-show_entries",
                           "stream=codec_name,sample_rate:format=duration", "-of", "json", path],
                          capture_output=True, text=True, check=True)
    info = json.loads(done.stdout)
    stream = info["streams"][0]
    # Streamed FLAC cannot go back to write its length into its header: it is decoded to find it.
    duration = info["format"].get("duration") or len(subprocess.run(
        ["ffmpeg", "-v", "error", *input_options, "-i", path, "-f", "u8", "-ac", "1", "-ar", "8000", "-"],
        capture_output=True, check=True).stdout) / 8000
    return stream["codec_name"], int(stream["sample_rate"]), float(duration)


class RealPrograms(StandInServiceCase):
    """Real whisper program and tiny model, real ffmpeg and espeak-ng; no edge-tts."""

    @classmethod
    def start_service(cls, tmp):
        require_sdk()
        cls.audio = tones(tmp, (".wav", ".mp3", ".webm", ".flac"))
        return on_real_whisper(tmp)

    def transcribe(self, call="transcriptions", file=None, **params):
        return sdk(self.service, call, file=file or self.audio[".wav"], params=params)

    def test_every_response_format_comes_from_the_programs_own_output(self):
        usage = {"type": "duration", "seconds": 1}
        cases = {
            "json": {"text": TRANSCRIPT, "usage": usage},
            "text": TRANSCRIPT + "\n",
            # The program's cue ends at 30 s; the reply ends it with the recording.
            "srt": "1\n00:00:00,000 --> 00:00:01,000\n " + TRANSCRIPT + "\n\n",
            "vtt": "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\n " + TRANSCRIPT + "\n\n",
            "verbose_json": {"task": "transcribe", "language": "english", "duration": 1, "text": TRANSCRIPT,
                             "segments": [{"id": 0, "seek": 0, "start": 0, "end": 1, "text": " " + TRANSCRIPT,
                                           "tokens": [1000, 1001, 1002], "temperature": 0, "avg_logprob": 0,
                                           "compression_ratio": 0.75, "no_speech_prob": 0}],
                             "usage": usage},
        }
        for response_format, expected in cases.items():
            with self.subTest(response_format):
                self.assertEqual(self.transcribe(response_format=response_format), ("ok", expected))

    def test_json_is_the_default_and_other_containers_go_through_ffmpeg(self):
        for name, path in (("speech.mp3", self.audio[".mp3"]), ("speech.mpga", self.audio[".mp3"]),
                           ("speech.webm", self.audio[".webm"]), ("speech.FLAC", self.audio[".flac"])):
            with self.subTest(name):
                self.assertEqual(sdk(self.service, "transcriptions", file=path, filename=name, params={}),
                                 ("ok", {"text": TRANSCRIPT, "usage": {"type": "duration", "seconds": 1}}))

    def test_language_prompt_temperature_and_model_are_taken(self):
        self.assertEqual(self.transcribe(model="anything", language="fr", prompt="以下是普通话的句子。",
                                         temperature=0.4, response_format="verbose_json")[1]["language"], "french")

    def test_translation_answers_in_english(self):
        self.assertEqual(self.transcribe("translations")[1]["text"], TRANSCRIPT)
        kind, reply = self.transcribe("translations", response_format="verbose_json")
        self.assertEqual((kind, reply["task"], reply["language"], reply["text"]),
                         ("ok", "translate", "english", TRANSCRIPT))

    def test_bad_uploads_raise_the_clients_error_classes(self):
        with tempfile.TemporaryDirectory() as tmp:
            too_big = os.path.join(tmp, "big.wav")
            with open(too_big, "wb") as f:
                f.write(os.urandom(10 * 1024 * 1024 + 1))
            notes = os.path.join(tmp, "notes.txt")
            with open(notes, "w") as f:
                f.write("meeting notes\n")
            cases = (
                ("missing file", {"call": "transcriptions", "params": {}}, "BadRequestError", 400, "file"),
                ("bad language", {"call": "transcriptions", "file": self.audio[".wav"], "params": {"language": "xx"}},
                 "BadRequestError", 400, "language"),
                ("bad format", {"call": "transcriptions", "file": self.audio[".wav"],
                                "params": {"response_format": "docx"}}, "BadRequestError", 400, "response_format"),
                ("temperature", {"call": "translations", "file": self.audio[".wav"], "params": {"temperature": 1.5}},
                 "BadRequestError", 400, "temperature"),
                ("neither name nor bytes", {"call": "transcriptions", "file": notes, "params": {}},
                 "BadRequestError", 400, "file"),
                ("over the cap", {"call": "transcriptions", "file": too_big, "params": {}}, "APIError", 413, None),
                ("long prompt", {"call": "transcriptions", "file": self.audio[".wav"],
                                 "params": {"prompt": "字" * 4097}}, "BadRequestError", 400, "prompt"),
            )
            # The refusals that list what the service takes, each list made from a table.
            messages = {
                "bad format": "'response_format' must be one of json, text, srt, vtt, verbose_json.",
                "neither name nor bytes": "Invalid file format. Supported formats: flac, m4a, mp3, mp4, mpeg, mpga, "
                                          "oga, ogg, wav, webm (also aac, opus, wave, weba).",
            }
            for name, request, error_class, status, param in cases:
                with self.subTest(name):
                    kind, got_status, error = sdk(self.service, **request)
                    self.assertEqual((kind, got_status, error["param"]), (error_class, status, param))
                    self.assertEqual(set(error), {"message", "type", "param", "code"})
                    self.assertEqual(error["type"], "invalid_request_error")
                    if name in messages:
                        self.assertEqual(error["message"], messages[name])

    def speech(self, out, **params):
        return sdk(self.service, "speech", out=out, params={"voice": "alloy", **params})

    def test_speech_in_every_format_from_espeak(self):
        text = "The quick brown fox jumps over the lazy dog."
        with tempfile.TemporaryDirectory() as tmp:
            wav = os.path.join(tmp, "speech.wav")
            self.assertEqual(self.speech(wav, input=text, response_format="wav")[1]["contentType"], "audio/wav")
            codec, rate, seconds = probe(wav)
            self.assertEqual((codec, rate), ("pcm_s16le", 22050), "espeak-ng's own WAV, not converted")
            cases = {
                "mp3": ("audio/mpeg", "mp3", 22050, []),
                "opus": ("audio/ogg", "opus", 48000, []),
                "aac": ("audio/aac", "aac", 22050, []),
                "flac": ("audio/flac", "flac", 22050, []),
                "pcm": ("audio/pcm", "pcm_s16le", 24000, ["-f", "s16le", "-ar", "24000", "-ac", "1"]),
            }
            for response_format, (content_type, want_codec, want_rate, input_options) in cases.items():
                with self.subTest(response_format):
                    out = os.path.join(tmp, "speech." + response_format)
                    kind, reply = self.speech(out, input=text, response_format=response_format)
                    self.assertEqual((kind, reply["contentType"]), ("ok", content_type))
                    got_codec, got_rate, got_seconds = probe(out, *input_options)
                    self.assertEqual((got_codec, got_rate), (want_codec, want_rate))
                    self.assertAlmostEqual(got_seconds, seconds, delta=0.1)
            mp3_default = os.path.join(tmp, "default")
            self.assertEqual(self.speech(mp3_default, input=text)[1]["contentType"], "audio/mpeg")

    def test_speed_is_applied_by_ffmpeg_when_espeak_speaks(self):
        with tempfile.TemporaryDirectory() as tmp:
            durations = {}
            for speed in (1.0, 0.25, 2.0, 4.0):
                out = os.path.join(tmp, f"speed{speed}.wav")
                self.assertEqual(self.speech(out, input="one two three four five six", response_format="wav",
                                             speed=speed)[0], "ok")
                durations[speed] = probe(out)[2]
            for speed in (0.25, 2.0, 4.0):
                with self.subTest(speed=speed):
                    # atempo works in whole frames, so the length is near, not exact.
                    self.assertAlmostEqual(durations[speed], durations[1.0] / speed, delta=0.03 * durations[1.0] / speed)

    def test_bad_speech_requests_name_their_param(self):
        cases = (
            ({"input": ""}, "input"),
            ({"input": "x" * 4097}, "input"),
            ({"input": " \t\n\u3000"}, "input"),
            ({"input": "hi", "voice": ""}, "voice"),
            ({"input": "hi", "voice": "../../../../etc/passwd"}, "voice"),
            ({"input": "hi", "voice": "-v"}, "voice"),
            ({"input": "hi", "response_format": "ogg"}, "response_format"),
            ({"input": "hi", "speed": 4.5}, "speed"),
            ({"input": "hi", "speed": 0.2}, "speed"),
        )
        with tempfile.TemporaryDirectory() as tmp:
            for params, param in cases:
                with self.subTest(param=param, params=str(params)[:40]):
                    kind, status, error = self.speech(os.path.join(tmp, "never"), **params)
                    self.assertEqual((kind, status, error["param"]), ("BadRequestError", 400, param))
        with tempfile.TemporaryDirectory() as tmp:
            longest = os.path.join(tmp, "longest.mp3")
            # 4,096 characters of three bytes each, quickly spoken.
            self.assertEqual(self.speech(longest, input="字" + "。" * 4095, response_format="mp3")[0], "ok")

    def test_models_and_voices(self):
        kind, models = sdk(self.service, "models")
        self.assertEqual((kind, [m["id"] for m in models]),
                         ("ok", ["whisper-1", "gpt-4o-transcribe", "gpt-4o-mini-transcribe", "tts-1", "tts-1-hd",
                                 "gpt-4o-mini-tts", "tiny.bin"]))
        self.assertEqual(sdk(self.service, "model", id="tiny.bin")[1]["id"], "tiny.bin")
        kind, status, error = sdk(self.service, "model", id="gpt-9")
        self.assertEqual((kind, status, error["code"], error["param"]), ("NotFoundError", 404, "model_not_found", "model"))
        kind, voices = sdk(self.service, "get", path="/audio/voices")
        self.assertEqual(voices["voices"][:13], ["alloy", "ash", "ballad", "coral", "echo", "fable", "onyx", "nova",
                                                  "sage", "shimmer", "verse", "marin", "cedar"])
        self.assertIn("zh-CN-XiaoxiaoNeural", voices["voices"])


    def test_undecodable_uploads_are_400_and_name_no_file(self):
        with tempfile.TemporaryDirectory() as tmp:
            # ffmpeg refuses the mp3; the wav skips ffmpeg and the whisper program reads no audio from it.
            for name in ("noise.wav", "noise.mp3"):
                noise = os.path.join(tmp, name)
                with open(noise, "wb") as f:
                    f.write(os.urandom(4096))
                for call in ("transcriptions", "translations"):
                    with self.subTest(name=name, call=call):
                        kind, status, error = sdk(self.service, call, file=noise, params={})
                        self.assertEqual((kind, status, error["message"], error["param"]),
                                         ("BadRequestError", 400, "could not decode the audio file", "file"))

    def test_input_counts_each_stray_byte_as_a_character(self):
        for body, status in ((b'{"voice":"alloy","input":"' + b"\x80" * 4097 + b'"}', 400),
                             (b'{"voice":"alloy","input":"' + b"\xe5\xad" * 2049 + b'"}', 400),
                             (b'{"voice":"alloy","response_format":"wav","input":"' + b"\x80" * 40 + b'"}', 200)):
            with self.subTest(body=body[:40]):
                got, _, reply = self.service.request("POST", "/v1/audio/speech", body)
                self.assertEqual(got, status, reply[:200])
                if status == 400:
                    self.assertEqual(json.loads(reply)["error"]["param"], "input")

    def test_wrong_methods_unknown_paths_and_engine_failures_keep_the_error_shape(self):
        with tempfile.TemporaryDirectory() as tmp:
            cases = (
                ("wrong method", "get", {"path": "/audio/speech"}, "APIError", 405, "Method GET is not allowed"),
                ("unknown path", "get", {"path": "/audio/nothing"}, "NotFoundError", 404, "Unknown request URL"),
                ("espeak-ng has no such voice", "speech", {"out": os.path.join(tmp, "x"),
                                                           "params": {"input": "hi", "voice": "nosuchvoice"}},
                 "BadRequestError", 400, "The voice 'nosuchvoice' is not available"),
            )
            for name, call, request, error_class, status, message in cases:
                with self.subTest(name):
                    kind, got_status, error = sdk(self.service, call, **request)
                    self.assertEqual((kind, got_status), (error_class, status))
                    self.assertTrue(error["message"].startswith(message), error["message"])
                    self.assertEqual(set(error), {"message", "type", "param", "code"})


class APIKey(unittest.TestCase):
    def test_the_key_guards_the_v1_routes_only_and_is_never_logged(self):
        require_sdk()
        with Zorvane(env={"ZORVANE_API_KEY": "s3cret-key", "PATH": SYSTEM_PATH}) as service:
            self.assertEqual(sdk(service, "models", api_key="s3cret-key")[0], "ok")
            for wrong in ("s3cret-kez", "s3cret", "s3cret-key-and-more", "no-key"):
                with self.subTest(wrong=wrong):
                    kind, status, error = sdk(service, "models", api_key=wrong)
                    self.assertEqual((kind, status, error["code"]), ("AuthenticationError", 401, "invalid_api_key"))
            self.assertEqual(service.request("GET", "/v1/models")[0], 401)
            for authorization, status in (("bearer s3cret-key", 200), ("BEARER s3cret-key", 200),
                                          ("bEaReR s3cret-key", 200), ("Bearer  s3cret-key", 401),
                                          ("Bearers3cret-key", 401), ("Basic s3cret-key", 401),
                                          ("bearer S3CRET-KEY", 401), ("s3cret-key", 401)):
                with self.subTest(authorization=authorization):
                    got = service.request("GET", "/v1/models", headers={"Authorization": authorization})[0]
                    self.assertEqual(got, status)
            self.assertEqual(service.request("GET", "/api/v1/health")[0], 200)
            messages = service.messages()
            self.assertIn("配置: 端口=" + str(service.port) + ", WhisperBinary=./whisper.cpp/main, "
                          "WhisperModel=./whisper.cpp/models/ggml-small.bin, Language=zh", messages)
            self.assertFalse([line for line in service.stderr_lines + service.stdout_lines if "s3cret" in line])

    def test_without_the_variable_nothing_is_asked(self):
        require_sdk()
        with Zorvane(env={"ZORVANE_API_KEY": "", "PATH": SYSTEM_PATH}) as service:
            self.assertEqual(sdk(service, "models", api_key="anything")[0], "ok")
            self.assertEqual(service.request("GET", "/v1/models")[0], 200)


class EdgeTTSCommandLines(StandInServiceCase):
    """edge-tts is the stand-in (it needs the internet); ffmpeg is real."""

    @classmethod
    def start_service(cls, tmp):
        require_sdk()
        cls.mp3 = os.path.join(tmp, "spoken.mp3")
        make_audio(cls.mp3, seconds=2)
        path = program_dir(tmp, edge_tts=EDGE_TTS_STANDIN, ffmpeg="/usr/bin/ffmpeg", cat="/bin/cat")
        return Zorvane(env={"PATH": path, "FAKE_EDGE_TTS_LOG": cls.log, "FAKE_EDGE_TTS_MEDIA": cls.mp3})

    def test_voices_are_mapped_and_speed_becomes_the_rate(self):
        cases = (
            ({"voice": "alloy"}, "en-US-AvaMultilingualNeural", "--rate=+0%"),
            ({"voice": "onyx", "speed": 1.5}, "en-US-GuyNeural", "--rate=+50%"),
            ({"voice": "shimmer", "speed": 0.25}, "en-US-MichelleNeural", "--rate=-75%"),
            ({"voice": "zh-CN-YunxiNeural", "speed": 4}, "zh-CN-YunxiNeural", "--rate=+300%"),
            ({"voice": "marin"}, "en-US-AvaNeural", "--rate=+0%"),
            ({"voice": "cedar"}, "en-US-AndrewNeural", "--rate=+0%"),
        )
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "out.mp3")
            for params, voice, rate in cases:
                with self.subTest(params=params):
                    self.clear_log()
                    kind, reply = sdk(self.service, "speech", out=out, params={"input": "-leading hyphen", **params})
                    self.assertEqual((kind, reply["contentType"]), ("ok", "audio/mpeg"))
                    [call] = self.calls()
                    self.assertEqual(call[:3], ["--voice=" + voice, rate, "--text=-leading hyphen"])
                    with open(out, "rb") as produced, open(self.mp3, "rb") as spoken:
                        self.assertEqual(produced.read(), spoken.read(), "MP3 is passed on unconverted")

    def test_other_formats_are_converted_without_a_second_speed_change(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "out.flac")
            kind, reply = sdk(self.service, "speech", out=out,
                              params={"input": "hi", "voice": "nova", "response_format": "flac", "speed": 2})
            self.assertEqual((kind, reply["contentType"]), ("ok", "audio/flac"))
            codec, _, seconds = probe(out)
            self.assertEqual(codec, "flac")
            self.assertAlmostEqual(seconds, probe(self.mp3)[2], delta=0.1)


class NoEngines(unittest.TestCase):
    def test_no_engine_installed_is_503_in_the_error_shape(self):
        require_sdk()
        with tempfile.TemporaryDirectory() as tmp:
            wav = os.path.join(tmp, "a.wav")
            make_audio(wav)
            with Zorvane(env={"PATH": program_dir(tmp), "WHISPER_BINARY": os.path.join(tmp, "none")}) as service:
                for call, request in (("speech", {"out": os.path.join(tmp, "x"), "params": {"input": "hi",
                                                                                         "voice": "alloy"}}),
                                      ("transcriptions", {"file": wav, "params": {}})):
                    with self.subTest(call):
                        kind, status, error = sdk(service, call, **request)
                        self.assertEqual((kind, status, error["code"], error["type"]),
                                         ("InternalServerError", 503, "engine_unavailable", "server_error"))
            self.assertEqual(service.tmp_files(), set())


if __name__ == "__main__":
    unittest.main()
