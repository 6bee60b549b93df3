"""Clients that go away at each stage of a request. The service stays up, and once the call has
ended its descriptor and thread counts are back where they started, no child is left and no
temporary file remains."""

import json
import os
import select
import socket
import struct
import time
import unittest

from zorvane_process import (StandInServiceCase, Zorvane, children, connect, descriptor_count, make_audio,
                             multipart, stand_in, status_of, wait_until)

# Real ffmpeg, started a second late so that a client can leave while it runs.
SLOW_FFMPEG = 'sleep 1; exec /usr/bin/ffmpeg "$@"\n'
SLOW_WHISPER = """PATH=/usr/bin:/bin
while [ $# -gt 0 ]; do [ "$1" = -of ] && prefix=$2; shift; done
sleep 1; printf 'slow transcript' > "$prefix.txt"
"""
SLOW_EDGE_TTS = """PATH=/usr/bin:/bin
previous=
for arg in "$@"; do [ "$previous" = --write-media ] && media=$arg; previous=$arg; done
sleep 1; printf 'ID3slow' > "$media"
"""


def head(path, length, content_type):
    return (f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: {content_type}\r\n"
            f"Content-Length: {length}\r\n\r\n").encode()


def leave(sock, reset):
    if reset:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


class ClientGoesAway(StandInServiceCase):
    @classmethod
    def start_service(cls, tmp):
        programs = os.path.join(tmp, "programs")
        stand_in(programs, "ffmpeg", SLOW_FFMPEG)
        stand_in(programs, "edge-tts", SLOW_EDGE_TTS)
        whisper = stand_in(os.path.join(tmp, "whisper"), "whisper", SLOW_WHISPER)
        cls.mp3 = make_audio(os.path.join(tmp, "tone.mp3"))
        cls.upload, cls.upload_type = multipart([("audio", "speech.mp3", cls.mp3)])
        cls.speech = json.dumps({"text": "你好"}).encode()
        return Zorvane(env={"WHISPER_BINARY": whisper, "WHISPER_MODEL": os.devnull, "PATH": programs})

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        service = cls.service
        cls.pid = service.process.pid
        service.request("GET", "/api/v1/health", timeout=10)  # served once every event loop runs
        threads = status_of(cls.pid, "Threads")
        # Whatever a first call of each kind sets up for good counts as part of the start.
        assert service.request("POST", "/api/v1/transcribe", cls.upload, {"Content-Type": cls.upload_type})[0] == 200
        assert service.request("POST", "/api/v1/tts/synthesize", cls.speech)[0] == 200
        assert wait_until(lambda: status_of(cls.pid, "Threads") == threads and not children(cls.pid), 20)
        cls.start = cls.counts()

    @classmethod
    def counts(cls):
        return descriptor_count(cls.pid), status_of(cls.pid, "Threads")

    # What shows that the service has reached a stage of the call.
    def holds_the_connection(self, _):
        return wait_until(lambda: descriptor_count(self.pid) > self.start[0], 10)

    def waits_for_the_body_without_a_thread(self, sock):
        # The body is read on the event loop: no thread is taken before all of it is in.
        time.sleep(0.2)
        return self.holds_the_connection(sock) and status_of(self.pid, "Threads") == self.start[1]

    def runs(self, name):
        return lambda _: wait_until(lambda: any(child[1] == name for child in children(self.pid)), 10)

    @staticmethod
    def has_replied(sock):
        return select.select([sock], [], [], 10)[0]

    def assert_back_to_start(self):
        settled = wait_until(lambda: self.counts() == self.start and not children(self.pid), 20)
        self.assertTrue(settled, f"descriptors and threads {self.counts()}, at start {self.start}; "
                                 f"children {children(self.pid)}")
        self.assertEqual(self.service.tmp_files() - self.files_before, set(), "files of the call left in /tmp")
        self.assertEqual(self.service.request("GET", "/api/v1/health", timeout=10)[0], 200)
        self.assertIsNone(self.service.process.poll())

    def test_every_stage_of_leaving(self):
        transcribe = head("/api/v1/transcribe", len(self.upload), self.upload_type)
        synthesize = head("/api/v1/tts/synthesize", len(self.speech), "application/json")
        upload = transcribe + self.upload
        speech = synthesize + self.speech
        stages = [
            ("mid-header", transcribe[:30], self.holds_the_connection),
            ("mid-body of an upload", upload[:len(upload) // 2], self.waits_for_the_body_without_a_thread),
            ("mid-body of a synthesis", speech[:-5], self.waits_for_the_body_without_a_thread),
            ("while ffmpeg runs", upload, self.runs("ffmpeg")),
            ("while the whisper program runs", upload, self.runs("whisper")),
            ("while edge-tts runs", speech, self.runs("edge-tts")),
            ("before reading a transcription", upload, self.has_replied),
            ("before reading a synthesis", speech, self.has_replied),
        ]
        for name, sent, reached in stages:
            for reset in (False, True):
                with self.subTest(name, reset=reset):
                    s = connect(self.service.port)
                    s.sendall(sent)
                    self.assertTrue(reached(s), "the call did not reach the stage")
                    leave(s, reset)
                    self.assert_back_to_start()


if __name__ == "__main__":
    unittest.main()
