"""What the compatible routes hand on: no NUL reaches a program's command line, no reply names a
server path, and no program inherits the service's key."""

import json
import os
import tempfile
import unittest

from zorvane_process import WHISPER_STANDIN, StandInServiceCase, Zorvane, make_audio, multipart

KEY = "sk-zorvane-inputs-test"
AUTHORIZED = {"Authorization": "Bearer " + KEY}


def transcription(service, path, fields, headers=AUTHORIZED):
    body, content_type = multipart([*fields, ("file", "a.wav", service.wav)])
    status, _, reply = service.request("POST", path, body, {**headers, "Content-Type": content_type})
    return status, json.loads(reply)


class KeyedService(StandInServiceCase):
    @classmethod
    def start_service(cls, tmp):
        cls.environ = os.path.join(tmp, "environ")
        service = Zorvane(env={"WHISPER_BINARY": WHISPER_STANDIN, "WHISPER_MODEL": "/models/x.bin",
                               "FAKE_WHISPER_LOG": cls.log, "FAKE_WHISPER_ENVIRON": cls.environ,
                               "ZORVANE_API_KEY": KEY, "PATH": "/usr/bin:/bin"})
        service.wav = make_audio(os.path.join(tmp, "tone.wav"))
        return service

    def speech(self, body):
        status, _, reply = self.service.request("POST", "/v1/audio/speech", json.dumps(body).encode(),
                                                {**AUTHORIZED, "Content-Type": "application/json"})
        return status, json.loads(reply)

    def test_a_nul_in_a_field_bound_for_a_program_is_refused_by_name(self):
        cut = "cut\u0000here"
        cases = [
            ("transcription prompt", "prompt", lambda: transcription(
                self.service, "/v1/audio/transcriptions", [("prompt", None, cut.encode())])),
            ("transcription language", "language", lambda: transcription(
                self.service, "/v1/audio/transcriptions", [("language", None, b"en\x00")])),
            ("translation prompt", "prompt", lambda: transcription(
                self.service, "/v1/audio/translations", [("prompt", None, cut.encode())])),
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
        status, _ = transcription(self.service, "/v1/audio/transcriptions", [], headers={})
        self.assertEqual(status, 401)
        status, reply = transcription(self.service, "/v1/audio/transcriptions", [])
        self.assertEqual((status, reply["text"]), (200, "standin transcript"))
        with open(self.environ, "rb") as f:
            names = [entry.split(b"=", 1)[0] for entry in f.read().split(b"\0") if entry]
        self.assertIn(b"FAKE_WHISPER_LOG", names)
        self.assertNotIn(b"ZORVANE_API_KEY", names)
        with open(self.environ, "rb") as f:
            self.assertNotIn(KEY.encode(), f.read())


class ProgramThatCannotStart(unittest.TestCase):
    """The compatible routes say what failed without the server's paths; the log and the native
    route keep the whole message."""

    def test_no_reply_on_the_compatible_routes_names_the_program(self):
        with tempfile.TemporaryDirectory() as tmp:
            not_executable = os.path.join(tmp, "main")
            with open(not_executable, "w") as f:
                f.write("not a program\n")
            wav = make_audio(os.path.join(tmp, "tone.wav"))
            for program, cause in ((tmp, "Permission denied"), (not_executable, "Permission denied")):
                with self.subTest(program=program), Zorvane(env={"WHISPER_BINARY": program,
                                                                 "WHISPER_MODEL": os.path.join(tmp, "model.bin")}) as service:
                    service.wav = wav
                    full = f"whisper 转录失败: fork/exec {program}: {cause}"
                    for path in ("/v1/audio/transcriptions", "/v1/audio/translations"):
                        status, reply = transcription(service, path, [], headers={})
                        self.assertEqual((status, reply["error"]["message"]), (500, "whisper 转录失败"))
                    self.assertIn("[openai-handler] 转录失败: " + full, service.messages())
                    body, content_type = multipart([("audio", "a.wav", wav)])
                    status, _, reply = service.request("POST", "/api/v1/transcribe", body,
                                                       {"Content-Type": content_type})
                    self.assertEqual((status, json.loads(reply)["error"]), (500, full))


if __name__ == "__main__":
    unittest.main()
