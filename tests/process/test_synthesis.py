import json
import os
import subprocess
import unittest

from zorvane_process import (EDGE_TTS_ARGPARSE, EDGE_TTS_STANDIN, StandInServiceCase, Zorvane, connect, program_dir,
                             read_reply)

ESPEAK = "/usr/bin/espeak-ng"
# Voices a program could take for a path or an option, and a file whose lines must never come back.
SECRET_LINES = ["secret-line-one", "secret-line-two"]


def refused_voices(secret):
    # espeak-ng reads a voice name of up to 40 bytes or so, relative to its voices directory.
    return ["../../../../../.." + secret, secret, "voices/../../x", "a\\b", "..", ".hidden", "-v", "--list-voices"]


def write_secret(tmp):
    path = os.path.join(tmp, "s")
    with open(path, "w") as f:
        f.write("\n".join(SECRET_LINES) + "\n")
    return path


UNAVAILABLE_BODY = ('{"code":"TTS_UNAVAILABLE","error":"TTS 引擎不可用，请安装 edge-tts (pip install edge-tts) '
                    '或 espeak-ng","install":"pip install edge-tts"}\n').encode()


class SynthesisCase(StandInServiceCase):
    programs = {}
    env = {}

    @classmethod
    def start_service(cls, tmp):
        return Zorvane(env={"PATH": program_dir(tmp, **cls.programs), "FAKE_EDGE_TTS_LOG": cls.log, **cls.env})

    def synthesize(self, body):
        return self.service.request("POST", "/api/v1/tts/synthesize", body)


class WithEdgeTTS(SynthesisCase):
    programs = {"edge_tts": EDGE_TTS_STANDIN, "espeak_ng": ESPEAK}

    def test_bodies_decode_by_the_request_rules(self):
        decode_failure = "请求体解析失败: "
        cases = [
            (b"", 400, decode_failure), (b"  \n ", 400, decode_failure), (b'{"text":', 400, decode_failure),
            (b'{"text":1}', 400, decode_failure), (b'{"text":"a","voice":true}', 400, decode_failure),
            (b'[{"text":"a"}]', 400, decode_failure), (b'"text"', 400, decode_failure), (b"42", 400, decode_failure),
            (b"{}", 400, "text 字段不能为空"), (b'{"text":""}', 400, "text 字段不能为空"),
            (b'{"text":null}', 400, "text 字段不能为空"), (b"null", 400, "text 字段不能为空"),
            (b'{"TEXT":"upper"}', 200, "upper"), (b'{"tExT":"mixed","other":[1,{}]}', 200, "mixed"),
            (b'{"text":"first"} {"text":"second"}', 200, "first"), (b'{"text":"kept"} trailing junk', 200, "kept"),
            (b'{"text":"a","Text":"later"}', 200, "later"), (b'{"text":"   "}', 200, "   "),
        ]
        for body, status, expected in cases:
            with self.subTest(body=body):
                self.clear_log()
                got, headers, reply = self.synthesize(body)
                self.assertEqual(got, status, reply)
                if status == 400:
                    message = json.loads(reply)["error"]
                    self.assertTrue(message.startswith(expected) if expected == decode_failure
                                    else message == expected, message)
                    if expected == decode_failure:
                        self.assertGreater(len(message), len(decode_failure))
                else:
                    self.assertEqual(self.calls()[0][2], "--text=" + expected)

    def test_audio_reply_and_the_exact_command_line(self):
        status, headers, body = self.synthesize('{"text":"你好","voice":null,"rate":""}'.encode())
        self.assertEqual((status, body), (200, b"ID3fake-mp3-bytes"))
        self.assertEqual(headers["content-type"], "audio/mpeg")
        self.assertEqual(headers["content-disposition"], "inline; filename=synthesized.mp3")
        call = self.calls()[0]
        self.assertEqual(call[:4], ["--voice=zh-CN-XiaoxiaoNeural", "--rate=+0%", "--text=你好", "--write-media"])
        self.assertRegex(call[4], r"^/tmp/tavrin-tts-output-[^/]+\.mp3$")
        self.assertEqual(len(call), 5)
        self.synthesize(b'{"text":"x","voice":"zh-CN-YunxiNeural","rate":"-10%"}')
        self.assertEqual(self.calls()[1][:2], ["--voice=zh-CN-YunxiNeural", "--rate=-10%"])

    def test_repeated_keys_apply_in_order_and_invalid_text_arrives_as_valid_utf8(self):
        for body, spoken in ((b'{"text":"a","Text":"b","text":"c"}', "c"), (b'{"text":"ok","text":null}', "ok"),
                             (b'{"text":"cut \\ud83d"}', "cut \ufffd"), (b'{"text":"x\xff"}', "x\ufffd")):
            with self.subTest(body=body):
                self.clear_log()
                status, _, reply = self.synthesize(body)
                self.assertEqual(status, 200, reply)
                self.assertEqual(self.calls()[0][2], "--text=" + spoken)

    def test_a_nul_in_text_voice_or_rate_fails_to_start_and_runs_nothing(self):
        for member in ("text", "voice", "rate"):
            with self.subTest(member=member):
                self.clear_log()
                body = json.dumps({"text": "hi", member: "cut\u0000here"}).encode()
                status, _, reply = self.synthesize(body)
                self.assertEqual(status, 500, reply)
                self.assertRegex(json.loads(reply)["error"],
                                 r"^TTS 合成失败: edge-tts 合成失败: fork/exec /\S+/edge-tts: Invalid argument\n")
                self.assertEqual(self.calls(), [])

    def test_a_voice_that_is_no_name_fails_as_unknown_and_runs_nothing(self):
        for voice in refused_voices("/etc/passwd"):
            with self.subTest(voice=voice):
                self.clear_log()
                status, _, reply = self.synthesize(json.dumps({"text": "hi", "voice": voice}).encode())
                message = "TTS 合成失败: edge-tts 合成失败: Invalid voice '" + voice + "'.\n输出: "
                self.assertEqual((status, json.loads(reply)), (500, {"error": message}))
                self.assertEqual(self.calls(), [])

    def test_reply_comes_once_the_first_value_is_read_on_an_open_connection(self):
        with connect(self.service.port) as s, s.makefile("rb") as reader:
            s.sendall(b"POST /api/v1/tts/synthesize HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n"
                      b'{"text":"hi"}')
            status, _, body = read_reply(reader)
        self.assertEqual((status, body), ("HTTP/1.1 200 OK", b"ID3fake-mp3-bytes"))


class EdgeTTSParsingItsOwnOptions(SynthesisCase):
    """edge-tts's own option declarations, parsed by argparse, read what the service passes."""
    programs = {"edge_tts": EDGE_TTS_ARGPARSE}
    log_name = "parsed"
    env = {}

    @classmethod
    def start_service(cls, tmp):
        cls.env = {"FAKE_EDGE_TTS_PARSED": os.path.join(tmp, cls.log_name)}
        return super().start_service(tmp)

    def parsed(self):
        with open(self.log, encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def test_texts_beginning_with_a_hyphen_are_texts(self):
        for text, voice, rate in (("-5度", "zh-CN-XiaoxiaoNeural", "-10%"), ("--help", "", ""),
                                  ("-v en-US-GuyNeural", "zh-CN-YunxiNeural", "+5%"), ("--text", "", "-50%"),
                                  ("-", "en-US-AvaMultilingualNeural", "+0%"), ("--voice=x -t y", "", "")):
            with self.subTest(text=text):
                self.clear_log()
                status, _, audio = self.synthesize(json.dumps({"text": text, "voice": voice, "rate": rate}).encode())
                self.assertEqual((status, audio), (200, b"ID3argparse"))
                [parsed] = self.parsed()
                self.assertEqual((parsed["text"], parsed["voice"], parsed["rate"]),
                                 (text, voice or "zh-CN-XiaoxiaoNeural", rate or "+0%"))
                self.assertRegex(parsed["write_media"], r"^/tmp/tavrin-tts-output-[^/]+\.mp3$")

    def test_the_compatible_route_speaks_such_a_text_with_the_mapped_voice(self):
        status, _, audio = self.service.request("POST", "/v1/audio/speech", json.dumps(
            {"model": "tts-1", "voice": "alloy", "input": "-5度", "speed": 0.9}).encode())
        self.assertEqual((status, audio), (200, b"ID3argparse"))
        [parsed] = self.parsed()
        self.assertEqual((parsed["text"], parsed["voice"], parsed["rate"]),
                         ("-5度", "en-US-AvaMultilingualNeural", "-10%"))

    def test_the_stand_in_misreads_such_a_text_given_as_two_arguments(self):
        output = os.path.join(self.tmp.name, "out.mp3")
        run = subprocess.run([EDGE_TTS_ARGPARSE, "--voice", "zh-CN-XiaoxiaoNeural", "--text", "-5度",
                              "--write-media", output], capture_output=True, text=True)
        self.assertEqual(run.returncode, 2)
        self.assertIn("argument -t/--text: expected one argument", run.stderr)
        self.assertFalse(os.path.exists(output))


class EdgeTTSFailing(SynthesisCase):
    programs = {"edge_tts": EDGE_TTS_STANDIN, "espeak_ng": ESPEAK}
    env = {"FAKE_EDGE_TTS_MODE": "fail"}

    def test_program_failure_is_500_with_both_streams_and_espeak_is_not_tried(self):
        status, _, reply = self.synthesize(b'{"text":"x"}')
        message = "edge-tts 合成失败: exit status 1\n输出: out-line\nerr-line\n"
        self.assertEqual((status, json.loads(reply)), (500, {"error": "TTS 合成失败: " + message}))
        self.assertIn(b"\\n\xe8\xbe\x93\xe5\x87\xba: out-line\\nerr-line\\n", reply)
        lines = self.service.messages()
        at = lines.index("[tts-handler] TTS 合成失败: edge-tts 合成失败: exit status 1")
        self.assertEqual(lines[at + 1:at + 3], ["输出: out-line", "err-line"])


class EdgeTTSWritingNothing(SynthesisCase):
    programs = {"edge_tts": EDGE_TTS_STANDIN}
    env = {"FAKE_EDGE_TTS_MODE": "empty"}

    def test_empty_output_is_an_error(self):
        status, _, reply = self.synthesize(b'{"text":"x"}')
        self.assertEqual((status, json.loads(reply)), (500, {"error": "TTS 合成失败: edge-tts 生成的音频为空"}))


class OnlyEspeak(SynthesisCase):
    programs = {"espeak_ng": ESPEAK}

    def spoken_seconds(self, body):
        status, headers, audio = self.synthesize(body)
        self.assertEqual(status, 200, audio)
        self.assertEqual(headers["content-type"], "audio/wav")
        self.assertEqual(headers["content-disposition"], "inline; filename=synthesized.wav")
        self.assertEqual((audio[:4], audio[8:12]), (b"RIFF", b"WAVE"))
        path = os.path.join(self.tmp.name, "spoken.wav")
        with open(path, "wb") as f:
            f.write(audio)
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                               capture_output=True, text=True, check=True)
        return float(probe.stdout)

    def test_real_espeak_speaks_the_text(self):
        self.assertGreater(self.spoken_seconds('{"text":"你好，世界","rate":"+50%"}'.encode()), 0.3)

    def test_text_beginning_with_a_hyphen_is_spoken_not_taken_as_an_option(self):
        self.assertGreater(self.spoken_seconds(b'{"text":"-v en hello there"}'), 0.3)

    def test_every_voice_espeak_lists_is_spoken_by_it(self):
        listing = subprocess.run([ESPEAK, "--voices"], capture_output=True, text=True, check=True).stdout
        names = {column for line in listing.splitlines()[1:] for column in (line.split()[1], line.split()[3])}
        names |= {"en-us+f3", "zh+m2", "cmn"}
        for voice in sorted(names):
            with self.subTest(voice=voice):
                status, _, reply = self.synthesize(json.dumps({"text": "hi", "voice": voice}).encode())
                # A name the program itself cannot speak still reached it: its own failure comes back.
                if status != 200:
                    self.assertTrue(json.loads(reply)["error"].startswith(
                        "TTS 合成失败: espeak-ng 合成失败: exit status 1\n输出: "), reply)
                else:
                    self.assertEqual(reply[:4], b"RIFF")

    def test_a_voice_that_is_no_name_reads_no_file_on_either_route(self):
        secret = write_secret(self.tmp.name)
        for voice in refused_voices(secret):
            with self.subTest(voice=voice):
                status, _, reply = self.synthesize(json.dumps({"text": "hi", "voice": voice}).encode())
                cause = "The specified espeak-ng voice does not exist: " + voice
                for line in SECRET_LINES:
                    self.assertNotIn(line.encode(), reply)
                self.assertEqual((status, json.loads(reply)),
                                 (500, {"error": "TTS 合成失败: espeak-ng 合成失败: " + cause + "\n输出: "}))
                status, _, reply = self.service.request("POST", "/v1/audio/speech", json.dumps(
                    {"model": "tts-1", "voice": voice, "input": "hi", "response_format": "wav"}).encode())
                self.assertEqual(status, 400, reply)
                self.assertEqual(json.loads(reply)["error"]["param"], "voice")
        log = "\n".join(self.service.messages())
        for line in SECRET_LINES:
            self.assertNotIn(line, log)

    def test_a_nul_in_the_text_is_never_spoken_cut_short(self):
        status, _, reply = self.synthesize(b'{"text":"hello\\u0000there"}')
        self.assertEqual(status, 500, reply)
        self.assertRegex(json.loads(reply)["error"], r"^TTS 合成失败: espeak-ng 合成失败: fork/exec \S+: Invalid argument")


class NoProgram(SynthesisCase):
    programs = {}

    def test_unavailable_reply_is_exact_and_logged(self):
        status, headers, body = self.synthesize(b'{"text":"hi"}')
        self.assertEqual((status, headers["content-type"], body), (503, "application/json", UNAVAILABLE_BODY))
        self.assertIn("[tts-handler] TTS 引擎不可用", self.service.messages())

    def test_bad_requests_are_refused_before_availability(self):
        for body, message in ((b'{"text":""}', "text 字段不能为空"), (b"{", None)):
            with self.subTest(body=body):
                status, _, reply = self.synthesize(body)
                self.assertEqual(status, 400)
                if message:
                    self.assertEqual(json.loads(reply), {"error": message})
        self.assertNotIn("[tts-handler] TTS 引擎不可用", self.service.messages())


if __name__ == "__main__":
    unittest.main()
