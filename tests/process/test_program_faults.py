"""Outside programs that fail: killed by a signal, exiting non-zero, writing nothing, or writing
far more than expected. Each gives its reply, the child is reaped and nothing of the call is left
in /tmp. Stand-ins written here play the whisper program and edge-tts; the real ffmpeg, espeak-ng
and whisper program are made to fail where they can."""

import json
import os
import re
import signal
import threading
import unittest

from zorvane_process import (StandInServiceCase, Zorvane, children, make_audio, multipart, program_dir, sanitized,
                             stand_in, status_of, wait_until)
from test_whisper_real import on_real_whisper

FIFTY_MIB = 50 * 1024 * 1024
CAPTURE_LIMIT = 64 * 1024

# Each stand-in sources the shell snippet its test case leaves in BEHAVIOUR, with $prefix (the
# whisper program's output prefix) or $media (edge-tts's output file) set. Their own PATH gives them
# the usual tools, whatever the service's holds.
WHISPER_SCRIPT = """PATH=/usr/bin:/bin
while [ $# -gt 0 ]; do [ "$1" = -of ] && prefix=$2; shift; done
. "$BEHAVIOUR"
"""
EDGE_TTS_SCRIPT = """PATH=/usr/bin:/bin
previous=
for arg in "$@"; do [ "$previous" = --write-media ] && media=$arg; previous=$arg; done
. "$BEHAVIOUR"
"""
FLOOD = 'head -c %d /dev/zero | tr "\\0" %s' % (FIFTY_MIB, "%s")


def transcribe(service, audio, filename="speech.wav"):
    body, content_type = multipart([("audio", filename, audio)])
    status, _, reply = service.request("POST", "/api/v1/transcribe", body, {"Content-Type": content_type})
    return status, json.loads(reply)


def synthesize(service, text="你好", voice=None):
    request = {"text": text, **({"voice": voice} if voice else {})}
    status, headers, body = service.request("POST", "/api/v1/tts/synthesize", json.dumps(request).encode())
    return status, headers, body


class ProgramFaultCase(StandInServiceCase):
    """A service whose outside programs act as each test's snippet says."""

    @classmethod
    def start_service(cls, tmp):
        cls.behaviour = os.path.join(tmp, "behaviour")
        return cls.start_with(tmp, {"BEHAVIOUR": cls.behaviour})

    def behave(self, snippet):
        with open(self.behaviour, "w") as f:
            f.write(snippet + "\n")

    def tearDown(self):
        self.assertEqual(wait_until(lambda: not children(self.service.process.pid), 5), True, "a child not reaped")
        super().tearDown()


class WhisperProgramFaults(ProgramFaultCase):
    @classmethod
    def start_with(cls, tmp, env):
        whisper = stand_in(os.path.join(tmp, "programs"), "whisper", WHISPER_SCRIPT)
        cls.wav = make_audio(os.path.join(tmp, "tone.wav"))
        return Zorvane(env={**env, "WHISPER_BINARY": whisper, "WHISPER_MODEL": os.devnull,
                            "PATH": program_dir(tmp, ffmpeg="/usr/bin/ffmpeg")})

    def test_each_way_of_failing_gets_its_engine_error(self):
        cases = [
            ("killed by SIGKILL", "kill -KILL $$", "whisper 转录失败: signal: killed"),
            ("killed by SIGSEGV", "kill -SEGV $$", "whisper 转录失败: signal: segmentation fault"),
            ("exits with status 3", 'echo partial > "$prefix.txt"; exit 3', "whisper 转录失败: exit status 3"),
            ("writes no transcript", "exit 0",
             re.compile(r"读取转录结果失败: open /tmp/tavrin-stt-\w+\.txt: No such file or directory")),
        ]
        for name, snippet, error in cases:
            with self.subTest(name):
                self.behave(snippet)
                status, reply = transcribe(self.service, self.wav)
                self.assertEqual((status, reply["success"]), (500, False))
                if isinstance(error, str):
                    self.assertEqual(reply["error"], error)
                else:
                    self.assertRegex(reply["error"], error)
                logged = "[stt-handler] 转录失败: " + reply["error"]
                self.assertTrue(wait_until(lambda: logged in self.service.messages(), 5), logged)

    def test_a_50_mib_transcript_is_returned_whole(self):
        self.behave(FLOOD % "a" + ' > "$prefix.txt"')
        status, reply = transcribe(self.service, self.wav)
        self.assertEqual((status, len(reply["text"]), set(reply["text"])), (200, FIFTY_MIB, {"a"}))

    def test_50_mib_on_the_error_stream_passes_through_to_the_log(self):
        self.behave(FLOOD % "e" + ' >&2; echo >&2; printf "fine" > "$prefix.txt"')
        status, reply = transcribe(self.service, self.wav)
        self.assertEqual((status, reply["text"]), (200, "fine"))

    def test_real_ffmpeg_failing_leaves_the_original_to_the_program(self):
        self.behave('printf "%s" "$(ls /tmp | grep -c "^${prefix#/tmp/}")" > "$prefix.txt"')
        status, reply = transcribe(self.service, os.urandom(8192), "noise.mp3")
        # Of this call only the upload is in /tmp while the program runs: the failed conversion left nothing.
        self.assertEqual((status, reply["text"]), (200, "1"))


class RealWhisperKilled(ProgramFaultCase):
    @classmethod
    def start_with(cls, tmp, env):
        # Five minutes of audio keeps the real program busy for seconds.
        cls.long_wav = make_audio(os.path.join(tmp, "long.wav"), seconds=300)
        return on_real_whisper(tmp, **env)

    def test_the_real_program_killed_while_it_runs(self):
        for sig, cause in ((signal.SIGSEGV, "segmentation fault"), (signal.SIGKILL, "killed")):
            with self.subTest(sig=sig.name):
                result = {}
                call = threading.Thread(target=lambda: result.update(reply=transcribe(self.service, self.long_wav)))
                call.start()
                running = wait_until(lambda: [pid for pid, name, _ in children(self.service.process.pid)
                                              if name == "main"], 30)
                self.assertTrue(running, "the whisper program never ran")
                os.kill(running[0], sig)
                call.join(60)
                status, reply = result["reply"]
                self.assertEqual((status, reply["error"]), (500, "whisper 转录失败: signal: " + cause))


class EdgeTTSFaults(ProgramFaultCase):
    @classmethod
    def start_with(cls, tmp, env):
        programs = os.path.join(tmp, "programs")
        stand_in(programs, "edge-tts", EDGE_TTS_SCRIPT)
        return Zorvane(env={**env, "PATH": programs})

    def assert_synthesis_error(self, error):
        status, headers, body = synthesize(self.service)
        self.assertEqual((status, headers["content-type"]), (500, "application/json"))
        self.assertEqual(json.loads(body), {"error": "TTS 合成失败: " + error})
        return body

    def test_each_way_of_failing_gets_its_engine_error_with_the_output(self):
        cases = [
            ("killed by SIGKILL", "echo before; kill -KILL $$", "signal: killed\n输出: before\n"),
            ("killed by SIGSEGV", "kill -SEGV $$", "signal: segmentation fault\n输出: "),
            ("exits with status 4", "echo out-line; echo err-line >&2; exit 4", "exit status 4\n输出: out-line\nerr-line\n"),
        ]
        for name, snippet, end in cases:
            with self.subTest(name):
                self.behave(snippet)
                self.assert_synthesis_error("edge-tts 合成失败: " + end)

    def test_no_audio_written_is_an_empty_result(self):
        self.behave("exit 0")
        self.assert_synthesis_error("edge-tts 生成的音频为空")

    def test_50_mib_of_output_before_failing_is_cut_to_its_first_64_kib(self):
        self.behave(FLOOD % "x" + "; exit 1")
        peak_before = status_of(self.service.process.pid, "VmHWM")
        body = self.assert_synthesis_error("edge-tts 合成失败: exit status 1\n输出: " + "x" * CAPTURE_LIMIT)
        self.assertLess(len(body), CAPTURE_LIMIT + 1024)
        longest = max(len(line) for line in self.service.messages())
        self.assertLess(longest, CAPTURE_LIMIT + 1024, "the log line is not cut as well")
        if not sanitized():
            self.assertLess(status_of(self.service.process.pid, "VmHWM") - peak_before, 16 * 1024,
                            "the output was held in memory")

    def test_50_mib_of_output_from_a_program_that_succeeds_is_dropped(self):
        self.behave(FLOOD % "y" + '; printf "ID3audio" > "$media"')
        status, headers, body = synthesize(self.service)
        self.assertEqual((status, headers["content-type"], body), (200, "audio/mpeg", b"ID3audio"))


class RealEspeakFaults(ProgramFaultCase):
    @classmethod
    def start_with(cls, tmp, env):
        return Zorvane(env={**env, "PATH": program_dir(tmp, espeak_ng="/usr/bin/espeak-ng")})

    def test_an_unknown_voice_is_a_non_zero_exit_with_its_message(self):
        status, _, body = synthesize(self.service, voice="nosuchvoice")
        self.assertEqual((status, json.loads(body)["error"]),
                         (500, "TTS 合成失败: espeak-ng 合成失败: exit status 1\n输出: "
                               "Error: The specified espeak-ng voice does not exist.\n"))

    def test_the_real_program_killed_while_it_speaks(self):
        result = {}
        call = threading.Thread(target=lambda: result.update(reply=synthesize(self.service, "a" * 60000)))
        call.start()
        running = wait_until(lambda: [pid for pid, name, _ in children(self.service.process.pid)
                                      if name == "espeak-ng"], 10)
        self.assertTrue(running, "espeak-ng never ran")
        os.kill(running[0], signal.SIGKILL)
        call.join(30)
        status, _, body = result["reply"]
        self.assertEqual((status, json.loads(body)["error"]),
                         (500, "TTS 合成失败: espeak-ng 合成失败: signal: killed\n输出: "))


if __name__ == "__main__":
    unittest.main()
