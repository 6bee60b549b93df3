"""Uploads that are no recording but name other files (an HLS playlist, an ffconcat script),
on both transcription routes with the real ffmpeg: ffmpeg refuses them, so no audio of the
named files reaches the whisper program. The whisper stand-in copies the input it gets."""

import json
import os
import subprocess
import unittest
import uuid

from zorvane_process import WHISPER_STANDIN, StandInServiceCase, Zorvane, make_audio, multipart


class UploadsNamingOtherFiles(StandInServiceCase):
    @classmethod
    def start_service(cls, tmp):
        cls.copy = os.path.join(tmp, "whisper-input")
        # Beside the uploads, so that even a relative name in a script would reach them.
        stem = "/tmp/zorvane-named-" + uuid.uuid4().hex
        cls.named = {ext: stem + ext for ext in (".mp3", ".aac")}
        for path in cls.named.values():
            make_audio(path)
            cls.addClassCleanup(os.remove, path)
        return Zorvane(env={"WHISPER_BINARY": WHISPER_STANDIN, "WHISPER_MODEL": "/models/x.bin",
                            "FAKE_WHISPER_COPY": cls.copy, "PATH": "/usr/bin:/bin"})

    def setUp(self):
        super().setUp()
        if os.path.exists(self.copy):
            os.remove(self.copy)

    def payloads(self):
        aac, mp3 = self.named[".aac"], self.named[".mp3"]
        playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n{}\n#EXT-X-ENDLIST\n"
        return {
            "HLS playlist, absolute name": playlist.format(aac).encode(),
            "HLS playlist, relative name": playlist.format(os.path.basename(aac)).encode(),
            "ffconcat script, relative name": f"ffconcat version 1.0\nfile '{os.path.basename(mp3)}'\n".encode(),
        }

    def upload(self, path, field, content, filename="x.mp3", extra=()):
        body, content_type = multipart([(field, filename, content), *extra])
        status, _, reply = self.service.request("POST", path, body, {"Content-Type": content_type})
        return status, reply

    def copied(self):
        if not os.path.exists(self.copy):
            return None
        with open(self.copy, "rb") as f:
            return f.read()

    def test_ffmpeg_without_the_input_options_would_convert_the_named_audio(self):
        # Shows that the payloads are live: ffmpeg left to choose converts what they name.
        for name, content in self.payloads().items():
            with self.subTest(name):
                script, converted = "/tmp/zorvane-named-script.mp3", "/tmp/zorvane-named-script.wav"
                with open(script, "wb") as f:
                    f.write(content)
                try:
                    run = subprocess.run(["ffmpeg", "-v", "error", "-i", script, converted, "-y"], capture_output=True)
                    self.assertEqual(run.returncode, 0, run.stderr)
                finally:
                    for path in (script, converted):
                        if os.path.exists(path):
                            os.remove(path)

    def test_a_real_recording_reaches_the_program_converted(self):
        with open(self.named[".mp3"], "rb") as f:
            status, reply = self.upload("/api/v1/transcribe", "audio", f.read())
        self.assertEqual(status, 200, reply)
        self.assertEqual(self.copied()[:4], b"RIFF")

    def test_native_route_hands_the_program_the_upload_itself(self):
        for name, content in self.payloads().items():
            with self.subTest(name):
                status, reply = self.upload("/api/v1/transcribe", "audio", content)
                # The stand-in reads anything; the real program reads no audio from it.
                self.assertEqual((status, json.loads(reply)["text"]), (200, "standin transcript"))
                self.assertEqual(self.copied(), content)

    def test_compatible_route_refuses_them_as_undecodable_before_the_program(self):
        for name, content in self.payloads().items():
            with self.subTest(name):
                status, reply = self.upload("/v1/audio/transcriptions", "file", content,
                                            extra=[("model", None, b"whisper-1")])
                self.assertEqual(status, 400, reply)
                error = json.loads(reply)["error"]
                self.assertEqual((error["message"], error["param"], error["type"]),
                                 ("could not decode the audio file", "file", "invalid_request_error"))
                self.assertNotIn(b"/tmp/", reply)
                self.assertIsNone(self.copied(), "the whisper program ran")


if __name__ == "__main__":
    unittest.main()
