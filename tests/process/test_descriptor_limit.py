"""The descriptor limit: the service raises its soft limit to the hard one, so that idle
connections cannot use up the usual 1,024, and the programs it starts get back the soft limit
it was started with."""

import json
import os
import resource
import subprocess
import tempfile
import unittest

from zorvane_process import ISOLATED, WHISPER_STANDIN, Zorvane, make_audio, multipart, program_dir, stand_in

SOFT = 1024


def hard_limit():
    """65,536, as the packaged unit has it, or this process's own hard limit where raising a hard
    limit is not permitted (no CAP_SYS_RESOURCE)."""
    raised = subprocess.run(["prlimit", "--nofile=1024:65536", "true"], stderr=subprocess.DEVNULL)
    return 65536 if raised.returncode == 0 else resource.getrlimit(resource.RLIMIT_NOFILE)[1]


def open_files_limits(pid):
    """(soft, hard) from /proc/PID/limits."""
    with open(f"/proc/{pid}/limits") as f:
        line = next(line for line in f if line.startswith("Max open files"))
    return tuple(int(value) for value in line.split()[3:5])


class DescriptorLimit(unittest.TestCase):
    def setUp(self):
        self.hard = hard_limit()
        self.assertGreater(self.hard, SOFT)
        self.launcher = ["prlimit", f"--nofile={SOFT}:{self.hard}"]
        self.tmp = tempfile.TemporaryDirectory()
        self.mp3 = make_audio(os.path.join(self.tmp.name, "tone.mp3"))

    def tearDown(self):
        self.tmp.cleanup()

    def transcribe(self, service):
        body, content_type = multipart([("audio", "tone.mp3", self.mp3)])
        status, _, reply = service.request("POST", "/api/v1/transcribe", body, {"Content-Type": content_type})
        return status, json.loads(reply)

    def test_the_service_raises_its_soft_limit_and_its_programs_get_the_original_back(self):
        seen = os.path.join(self.tmp.name, "seen")
        # Notes the limit it runs under and its input, then does what the usual stand-in does.
        whisper = stand_in(self.tmp.name, "whisper", f'echo "$(ulimit -n) $6" >>"{seen}"\nexec {WHISPER_STANDIN} "$@"\n')
        with Zorvane(env={"WHISPER_BINARY": whisper}, launcher=self.launcher) as service:
            self.assertEqual(open_files_limits(service.process.pid), (self.hard, self.hard))
            status, reply = self.transcribe(service)
            messages = service.messages()
            service.stop()

        self.assertEqual((status, reply["text"]), (200, "standin transcript"))
        with open(seen) as f:
            limit, whisper_input = f.read().split()
        self.assertEqual(limit, str(SOFT))
        # ffmpeg, started the same way, converted the upload.
        self.assertTrue(whisper_input.endswith(".mp3.wav"), whisper_input)
        self.assertFalse(any("描述符" in line for line in messages), messages)

    def test_a_program_that_cannot_be_started_fails_as_it_does_without_a_raised_limit(self):
        not_executable = os.path.join(self.tmp.name, "main")
        with open(not_executable, "w") as f:
            f.write("not a program\n")
        failures = []
        for launcher in ([], self.launcher):
            with Zorvane(env={"WHISPER_BINARY": not_executable}, launcher=launcher) as service:
                failures.append(self.transcribe(service))
                service.stop()
        message = f"whisper 转录失败: fork/exec {not_executable}: Permission denied"
        self.assertEqual(failures, [(500, {"error": message, "success": False})] * 2)

    @unittest.skipUnless(ISOLATED, "hiding /proc needs a mount namespace of its own (root)")
    def test_without_proc_the_programs_start_under_the_raised_limit_after_one_warning(self):
        # The service's own mount namespace, with an empty tmpfs over /proc: no /proc/self/exe.
        hidden = ["/usr/bin/prlimit", f"--nofile={SOFT}:{self.hard}",
                  "/usr/bin/unshare", "-m", "--propagation", "private",
                  "/bin/sh", "-c", '/bin/mount -t tmpfs tmpfs /proc && exec "$0"']
        path = program_dir(self.tmp.name, espeak_ng="/usr/bin/espeak-ng")
        with Zorvane(env={"PATH": path}, launcher=hidden) as service:
            replies = [service.request("POST", "/api/v1/tts/synthesize", json.dumps({"text": "hello"}).encode())
                       for _ in range(2)]
            messages = service.messages()
            service.stop()

        self.assertEqual([(status, headers["content-type"], audio[:4]) for status, headers, audio in replies],
                         [(200, "audio/wav", b"RIFF")] * 2)
        warning = "⚠️  无法运行 /proc/self/exe，外部程序将以提高后的文件描述符上限启动"
        self.assertEqual(messages.count(warning), 1, messages)


if __name__ == "__main__":
    unittest.main()
