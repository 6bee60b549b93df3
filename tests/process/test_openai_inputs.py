"""What the compatible routes hand on: no NUL reaches a program's command line, no reply names a
server path, and no program inherits the service's key."""

import json
import os
import tempfile
import unittest

from zorvane_process import WHISPER_STANDIN, StandInServiceCase, Zorvane, make_audio, multipart

KEY = "sk-zorvane-inputs-test"
AUTHORIZED = {"Authorization": "Bearer " + KEY}


def transcription(service, path, audio, fields=(), headers=AUTHORIZED):
    body, content_type = multipart([*fields, ("file", "a.wav", audio)])
    status, _, reply = service.request("POST", path, body, {**headers, "Content-Type": content_type})
    return status, json.loads(reply)


class KeyedService(StandInServiceCase):
    @classmethod
    def start_service(cls, tmp):
        cls.environ = os.path.join(tmp, "environ")
        cls.wav = make_audio(os.path.join(tmp, "tone.wav"))
        return Zorvane(env={"WHISPER_BINARY": WHISPER_STANDIN, "WHISPER_MODEL": "/models/x.bin",
                            "FAKE_WHISPER_LOG": cls.log, "FAKE_WHISPER_ENVIRON": cls.environ,
                            "ZORVANE_API_KEY": KEY, "PATH": "/usr/bin:/bin"})

    def speech(self, body):
        status, _, reply = self.service.request("POST", "/v1/audio/speech", json.dumps(body).encode(),
                                                {**AUTHORIZED, "Content-Type": "application/json"})
        return status, json.loads(reply)

    def test_a_nul_in_a_field_bound_for_a_program_is_refused_by_name(self):
        cut = "cut\u0000here"
        cases = [
            ("transcription prompt", "prompt", lambda: transcription(
                self.service, "/v1/audio/transcriptions", self.wav, [("prompt", None, cut.encode())])),
            ("transcription language", "language", lambda: transcription(
                self.service, "/v1/audio/transcriptions", self.wav, [("language", None, b"en\x00")])),
            ("translation prompt", "prompt", lambda: transcription(
                self.service, "/v1/audio/translations", self.wav, [("prompt", None, cut.encode())])),
            ("speech input", "input", lambda: self.speech({"model": "tts-1", "input": cut, "voice": "alloy"})),
            ("speech voice", "voice", lambda: self.speech({"model": "tts-1", "input": "hi", "voice": "alloy\u0000"})),
        ]
        for name, field, call in cases:
            with self.subTest(name):
                status, reply = call()
                self.assertEqual((status, reply), (400, {"error": {
                    "message": f"'{field}' must not contain a NUL character.", "type": "invalid_request_error",
                    "param": field, "code": None}}))
        self.assertEqual(self.calls(), [])

    def test_the_key_is_asked_for_but_never_inherited_by_a_program(self):
        status, _ = transcription(self.service, "/v1/audio/transcriptions", self.wav, headers={})
        self.assertEqual(status, 401)
        status, reply = transcription(self.service, "/v1/audio/transcriptions", self.wav)
        self.assertEqual((status, reply["text"]), (200, "standin transcript"))
        with open(self.environ, "rb") as f:
            environ = f.read()
        names = [entry.split(b"=", 1)[0] for entry in environ.split(b"\0") if entry]
        self.assertIn(b"FAKE_WHISPER_LOG", names)
        self.assertNotIn(b"ZORVANE_API_KEY", names)
        self.assertNotIn(KEY.encode(), environ)


class ProgramThatCannotStart(unittest.TestCase):
    """The compatible routes say what failed without the server's paths; the log and the native
    route keep the whole message."""

    def test_no_reply_on_the_compatible_routes_names_the_whisper_program(self):
        with tempfile.TemporaryDirectory() as tmp:
            not_executable = os.path.join(tmp, "main")
            with open(not_executable, "w") as f:
                f.write("not a program\n")
            wav = make_audio(os.path.join(tmp, "tone.wav"))
            # A directory or a file without execute permission: neither can be started.
            for program in (tmp, not_executable):
                with self.subTest(program=program), Zorvane(env={"WHISPER_BINARY": program,
                                                                 "WHISPER_MODEL": os.path.join(tmp, "model.bin")}) as service:
                    full = f"whisper 转录失败: fork/exec {program}: Permission denied"
                    for path in ("/v1/audio/transcriptions", "/v1/audio/translations"):
                        status, reply = transcription(service, path, wav, headers={})
                        self.assertEqual((status, reply["error"]["message"]), (500, "whisper 转录失败"))
                    self.assertIn("[openai-handler] 转录失败: " + full, service.messages())
                    body, content_type = multipart([("audio", "a.wav", wav)])
                    status, _, reply = service.request("POST", "/api/v1/transcribe", body,
                                                       {"Content-Type": content_type})
                    self.assertEqual((status, json.loads(reply)["error"]), (500, full))

    def test_no_reply_on_the_compatible_routes_names_the_speaking_program(self):
        with tempfile.TemporaryDirectory() as tmp:
            edge_tts = os.path.join(tmp, "edge-tts")
            with open(edge_tts, "w") as f:
                f.write("#!/nonexistent/sh\n")
            os.chmod(edge_tts, 0o755)
            with Zorvane(env={"PATH": tmp}) as service:
                status, _, reply = service.request("POST", "/v1/audio/speech",
                                                   json.dumps({"model": "tts-1", "input": "hi", "voice": "alloy"}).encode(),
                                                   {"Content-Type": "application/json"})
                self.assertEqual((status, json.loads(reply)["error"]["message"]), (500, "TTS 合成失败: edge-tts 合成失败"))
                self.assertIn(f"[openai-handler] TTS 合成失败: edge-tts 合成失败: fork/exec {edge_tts}: "
                              "No such file or directory", service.messages())


if __name__ == "__main__":
    unittest.main()
