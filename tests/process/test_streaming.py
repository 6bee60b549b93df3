"""Streamed replies on the compatible routes, on the real programs: transcripts from the whisper
program with the tiny model, sent as it decodes; speech from espeak-ng through ffmpeg, sent as
they make it."""

import base64
import json
import os
import subprocess
import time
import unittest

from test_openai_sdk import require_sdk
from test_whisper_real import TRANSCRIPT, WHISPER, make_tiny_model, require_whisper
from zorvane_process import StandInServiceCase, Zorvane, make_audio, multipart, program_dir

# Passes the whisper program's output on up to its first segment at once and the rest only once
# the signal file exists, then exits with the code the file holds (empty: the program's own).
PACED_WHISPER = """#!/bin/bash
set -o pipefail
{real} "$@" | {{
  while IFS= read -r line; do printf '%s\\n' "$line"; [[ $line == \\[* ]] && break; done
  while [[ ! -e {signal} ]]; do sleep 0.02; done
  cat
}}
status=$?
code=$(cat {signal}); rm -f {signal}
exit ${{code:-$status}}
"""


STREAM_CLIENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "openai_stream_client.mjs")


def events(reply):
    """The data of each server-sent event of a reply, decoded, as they arrive."""
    data = []
    while line := reply.readline():
        line = line.rstrip(b"\r\n")
        if line.startswith(b"data: "):
            data.append(line[len(b"data: "):])
        elif not line and data:
            yield json.loads(b"\n".join(data))
            data = []


def service_children(pid):
    """The processes the service started, from any of its threads, that still run."""
    children = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as f:
            children += f.read().split()
    return children


class StreamedTranscripts(StandInServiceCase):
    @classmethod
    def start_service(cls, tmp):
        require_whisper()
        model = os.path.join(tmp, "tiny.bin")
        make_tiny_model(model)
        # Three of the program's 30-second windows, so three segments.
        cls.audio = make_audio(os.path.join(tmp, "long.wav"), seconds=65)
        cls.signal = os.path.join(tmp, "go-on")
        paced = os.path.join(tmp, "paced-whisper")
        with open(paced, "w") as f:
            f.write(PACED_WHISPER.format(real=WHISPER, signal=cls.signal))
        os.chmod(paced, 0o755)
        return Zorvane(env={"WHISPER_BINARY": paced, "WHISPER_MODEL": model, "PATH": "/usr/bin:/bin"})

    def go_on(self, exit_code=""):
        with open(self.signal, "w") as f:
            f.write(exit_code)

    def post(self, conn, path, fields, filename="long.wav", audio=None):
        body, content_type = multipart([*fields, ("file", filename, self.audio if audio is None else audio)])
        conn.request("POST", path, body=body, headers={"Content-Type": content_type})
        return conn.getresponse()

    def test_the_first_delta_arrives_while_the_program_still_runs_then_the_rest_and_the_done_event(self):
        for path, model in (("/v1/audio/transcriptions", b"whisper-1"), ("/v1/audio/transcriptions", b"gpt-4o-transcribe"),
                            ("/v1/audio/translations", b"whisper-1")):
            with self.subTest(path=path, model=model):
                conn = self.service.connection()
                reply = self.post(conn, path, [("model", None, model), ("stream", None, b"true")])
                self.assertEqual((reply.status, reply.getheader("Content-Type"), reply.getheader("Transfer-Encoding")),
                                 (200, "text/event-stream", "chunked"))
                stream = events(reply)
                # The program cannot end before the signal: this event came while it ran.
                self.assertEqual(next(stream), {"type": "transcript.text.delta", "delta": TRANSCRIPT})
                self.go_on()
                rest = list(stream)
                self.assertEqual(rest[:-1], [{"type": "transcript.text.delta", "delta": " " + TRANSCRIPT}] * 2)
                self.assertEqual(rest[-1], {"type": "transcript.text.done", "text": " ".join([TRANSCRIPT] * 3),
                                            "usage": {"type": "duration", "seconds": 65}})
                # The connection serves the next request.
                self.go_on()
                reply = self.post(conn, path, [("model", None, model)])
                self.assertEqual((reply.status, json.loads(reply.read())["text"].count(TRANSCRIPT)), (200, 3))
                conn.close()

    def test_the_openai_clients_stream_yields_every_event(self):
        require_sdk()
        path = os.path.join(self.tmp.name, "long.wav")
        self.go_on()
        done = subprocess.run(["node", STREAM_CLIENT, json.dumps({"baseURL": f"http://127.0.0.1:{self.service.port}/v1",
                                                                  "file": path, "params": {"language": "en"}})],
                              capture_output=True, text=True, timeout=180, check=True)
        reply = json.loads(done.stdout)
        self.assertTrue(reply["ok"], reply)
        self.assertEqual([event["type"] for event in reply["events"]],
                         ["transcript.text.delta"] * 3 + ["transcript.text.done"])
        self.assertEqual(reply["events"][-1]["usage"], {"type": "duration", "seconds": 65})

    def test_a_failure_after_the_first_delta_ends_the_stream_with_an_error_event(self):
        conn = self.service.connection()
        reply = self.post(conn, "/v1/audio/transcriptions", [("stream", None, b"true")])
        stream = events(reply)
        self.assertEqual(next(stream)["type"], "transcript.text.delta")
        self.go_on("3")
        last = list(stream)[-1]
        self.assertEqual((last["type"], last["error"]["type"]), ("error", "server_error"))
        self.assertEqual(last["error"]["message"], "whisper 转录失败")
        self.assertIn("[openai-handler] 转录失败: whisper 转录失败: exit status 3", self.service.messages())
        conn.close()

    def test_failures_before_the_first_event_keep_their_json_error_replies(self):
        for filename, audio, status, param in (("noise.mp3", os.urandom(4096), 400, "file"),
                                               ("speech.xyz", b"RIFF", 400, "file")):
            with self.subTest(filename=filename):
                conn = self.service.connection()
                reply = self.post(conn, "/v1/audio/transcriptions", [("stream", None, b"true")], filename, audio)
                error = json.loads(reply.read())["error"]
                self.assertEqual((reply.status, reply.getheader("Content-Type"), error["param"]),
                                 (status, "application/json", param))
                conn.close()


class StreamedSpeech(StandInServiceCase):
    text = "The quick brown fox jumps over the lazy dog, and then it runs far away into the woods. " * 3

    @classmethod
    def start_service(cls, tmp):
        return Zorvane(env={"PATH": program_dir(tmp, espeak_ng="/usr/bin/espeak-ng", ffmpeg="/usr/bin/ffmpeg")})

    def speak(self, conn, **fields):
        conn.request("POST", "/v1/audio/speech", body=json.dumps({"input": self.text, "voice": "alloy", **fields}),
                     headers={"Content-Type": "application/json"})
        return conn.getresponse()

    def seconds_of(self, audio, response_format):
        raw = ["-f", "s16le", "-ar", "24000", "-ac", "1"] if response_format == "pcm" else []
        path = os.path.join(self.tmp.name, "spoken." + response_format)
        with open(path, "wb") as f:
            f.write(audio)
        decoded = subprocess.run(["ffmpeg", "-v", "error", *raw, "-i", path, "-f", "s16le", "-ac", "1", "-ar", "8000",
                                  "-"], capture_output=True, check=True).stdout
        return len(decoded) / 16000

    def test_every_format_is_sent_chunked_as_it_is_made_and_decodes_whole(self):
        types = {"mp3": "audio/mpeg", "opus": "audio/ogg", "aac": "audio/aac", "flac": "audio/flac", "wav": "audio/wav",
                 "pcm": "audio/pcm"}
        conn = self.service.connection()
        for response_format, content_type in types.items():
            for explicit in ({}, {"stream_format": "audio"}):
                with self.subTest(response_format=response_format, explicit=explicit):
                    reply = self.speak(conn, response_format=response_format, **explicit)
                    audio = reply.read()
                    self.assertEqual((reply.status, reply.getheader("Content-Type"),
                                      reply.getheader("Transfer-Encoding")), (200, content_type, "chunked"))
                    self.assertGreater(self.seconds_of(audio, response_format), 3)
                    if response_format == "wav":
                        # The sizes a writer that cannot go back puts in the header.
                        self.assertEqual((audio[:4], audio[4:8]), (b"RIFF", b"\xff\xff\xff\xff"))
                        data = audio.index(b"data")
                        self.assertEqual(audio[data + 4:data + 8], b"\xff\xff\xff\xff")
        conn.close()

    def test_sse_sends_the_audio_in_delta_events_then_the_usage(self):
        conn = self.service.connection()
        for response_format in ("mp3", "wav", "pcm"):
            with self.subTest(response_format=response_format):
                reply = self.speak(conn, response_format=response_format, stream_format="sse")
                self.assertEqual((reply.status, reply.getheader("Content-Type")), (200, "text/event-stream"))
                sent = list(events(reply))
                self.assertEqual({event["type"] for event in sent[:-1]}, {"speech.audio.delta"})
                audio = b"".join(base64.b64decode(event["audio"]) for event in sent[:-1])
                self.assertGreater(self.seconds_of(audio, response_format), 3)
                tokens = (len(self.text) + 3) // 4
                self.assertEqual(sent[-1], {"type": "speech.audio.done", "usage": {
                    "input_tokens": tokens, "output_tokens": 0, "total_tokens": tokens}})
        conn.close()

    def test_an_unknown_stream_format_is_refused(self):
        conn = self.service.connection()
        reply = self.speak(conn, stream_format="chunks")
        error = json.loads(reply.read())["error"]
        conn.close()
        self.assertEqual((reply.status, error["param"], error["type"]), (400, "stream_format", "invalid_request_error"))

    def test_a_client_that_leaves_mid_stream_stops_the_programs(self):
        conn = self.service.connection()
        self.text = "A long text to speak slowly. " * 140
        reply = self.speak(conn, speed=0.25, response_format="wav")
        self.assertEqual(reply.read(4), b"RIFF")
        # Tens of megabytes of audio, not read: the programs wait for the client.
        time.sleep(0.5)
        self.assertTrue(service_children(self.service.process.pid))
        conn.sock.close()
        conn.close()
        deadline = time.monotonic() + 20
        while service_children(self.service.process.pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(service_children(self.service.process.pid), [])


if __name__ == "__main__":
    unittest.main()
