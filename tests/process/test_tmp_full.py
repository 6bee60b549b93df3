"""A full /tmp: the service runs in a mount namespace of its own with a small tmpfs on /tmp, which
the test fills through /proc/PID/root. Calls fail with their errors and causes, leave nothing
partial, and succeed again once there is room."""

import errno
import json
import os
import tempfile
import unittest

from zorvane_process import WHISPER_STANDIN, Zorvane, make_audio, multipart, program_dir, wait_until



class TmpFull(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.service = Zorvane(tmp_size="1m", env={
            "WHISPER_BINARY": WHISPER_STANDIN, "WHISPER_MODEL": os.devnull,
            "PATH": program_dir(cls.scratch.name, ffmpeg="/usr/bin/ffmpeg", espeak_ng="/usr/bin/espeak-ng")})
        cls.tmp = cls.service.tmp_path("/tmp/")
        wav = make_audio(os.path.join(cls.scratch.name, "tone.wav"))
        cls.upload, cls.upload_type = multipart([("audio", "speech.wav", wav)])

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        cls.scratch.cleanup()

    def fill(self):
        # Only ever the service's own small /tmp.
        room = os.statvfs(self.tmp)
        self.assertLessEqual(room.f_blocks * room.f_frsize, 1024 * 1024, "not the service's own /tmp")
        with open(os.path.join(self.tmp, "filler"), "wb") as f:
            try:
                while True:
                    f.write(bytes(64 * 1024))
                    f.flush()
            except OSError as full:
                self.assertEqual(full.errno, errno.ENOSPC)

    def leftovers(self):
        return [name for name in os.listdir(self.tmp) if name.startswith("tavrin-")]

    def transcribe(self):
        status, _, body = self.service.request("POST", "/api/v1/transcribe", self.upload,
                                               {"Content-Type": self.upload_type})
        return status, json.loads(body)

    def synthesize(self):
        return self.service.request("POST", "/api/v1/tts/synthesize", json.dumps({"text": "你好"}).encode())

    def test_calls_fail_with_their_cause_and_work_again_once_there_is_room(self):
        self.fill()
        status, reply = self.transcribe()
        self.assertEqual((status, reply["success"]), (500, False))
        self.assertRegex(reply["error"],
                         r"^写入临时文件失败: write /tmp/tavrin-stt-\w+\.wav: No space left on device$")
        self.assertEqual(self.leftovers(), [])

        # espeak-ng ends well but can write no audio into the full /tmp.
        status, _, body = self.synthesize()
        self.assertEqual((status, json.loads(body)), (500, {"error": "TTS 合成失败: espeak-ng 生成的音频为空"}))
        self.assertEqual(self.leftovers(), [])

        os.remove(os.path.join(self.tmp, "filler"))
        status, reply = self.transcribe()
        self.assertEqual((status, reply.get("text")), (200, "standin transcript"))
        status, headers, body = self.synthesize()
        self.assertEqual((status, headers["content-type"], body[:4]), (200, "audio/wav", b"RIFF"))
        self.assertTrue(wait_until(lambda: self.leftovers() == [], 5), self.leftovers())


if __name__ == "__main__":
    unittest.main()
