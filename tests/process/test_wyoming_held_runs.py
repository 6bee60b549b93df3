"""Wyoming transcriptions while a run is held: one whisper run at a time and no waiting line,
with a stand-in whisper program that leaves a mark as it starts, prints one segment line and
then, until the test releases it, nothing at all, as the real one does through a long silence."""

import os

from wyoming_client import WyomingClient, tone, with_wyoming
from zorvane_process import WHISPER_STANDIN, StandInServiceCase, children, stand_in, wait_until


def held_whisper(directory, marks):
    return stand_in(directory, "whisper",
                    f': >"{marks}/started.$$"\n'
                    f'echo "[00:00:00.000 --> 00:00:30.000]   held segment"\n'
                    f'while [ ! -e "{marks}/release" ]; do /bin/sleep 0.05; done\n'
                    f'exec {WHISPER_STANDIN} "$@"\n')


class HeldRuns(StandInServiceCase):
    @classmethod
    def start_service(cls, tmp):
        cls.marks = os.path.join(tmp, "marks")
        os.mkdir(cls.marks)
        whisper = held_whisper(os.path.join(tmp, "programs"), cls.marks)
        return with_wyoming({"WHISPER_BINARY": whisper, "WHISPER_MAX_CONCURRENCY": "1", "WHISPER_MAX_WAITING": "0",
                             "PATH": "/usr/bin:/bin"})

    def setUp(self):
        super().setUp()
        for mark in os.listdir(self.marks):
            os.remove(os.path.join(self.marks, mark))

    def tearDown(self):
        self.release()
        pid = self.service.process.pid
        self.assertTrue(wait_until(lambda: not children(pid)), children(pid))
        self.assertTrue(wait_until(lambda: self.service.tmp_files() == self.files_before),
                        self.service.tmp_files() - self.files_before)
        super().tearDown()

    def release(self):
        open(os.path.join(self.marks, "release"), "w").close()

    def started(self):
        return sum(mark.startswith("started.") for mark in os.listdir(self.marks))

    def client(self, **options):
        return WyomingClient(self.service.wyoming_port, **options)

    def held_transcription(self, client):
        client.send("transcribe", {"language": "en", "name": None, "context": None})
        client.send_audio(tone(1), 16000, 2, 1, 3200)
        self.assertTrue(wait_until(lambda: self.started() == 1), "no run started")

    def test_describe_during_a_run_is_answered_before_the_transcript(self):
        with self.client() as client:
            self.held_transcription(client)
            client.send("describe")
            before_info = client.read_until("info")
            self.assertNotIn("transcript", [event.type for event in before_info])
            self.release()
            events = client.read_until("transcript-stop", "error")
            self.assertEqual(events[-2].data["text"].strip(), "standin transcript")

    def test_a_transcription_beyond_the_full_line_is_refused_at_once(self):
        with self.client() as running, self.client(timeout=10) as refused:
            self.held_transcription(running)
            [error] = refused.transcribe(tone(1), chunk_bytes=3200)
            self.assertEqual(error.type, "error")
            self.assertTrue(error.data["text"], error.data)
            self.assertTrue(isinstance(error.data.get("code"), str) and error.data["code"], error.data)
            self.release()
            self.assertEqual(running.read_until("transcript-stop", "error")[-1].type, "transcript-stop")
        self.assertEqual(self.started(), 1)

    def test_a_client_that_leaves_mid_transcription_ends_the_run(self):
        pid = self.service.process.pid
        with self.client() as client:
            self.held_transcription(client)
            client.read_until("transcript-chunk")
        self.assertTrue(wait_until(lambda: not children(pid)), f"a program outlived its client: {children(pid)}")
        self.assertEqual(self.started(), 1)

    def test_a_client_that_leaves_mid_audio_leaves_nothing(self):
        for chunks in (1, 20):
            with self.subTest(chunks=chunks), self.client() as client:
                client.send("audio-start", {"rate": 16000, "width": 2, "channels": 1})
                for _ in range(chunks):
                    client.send("audio-chunk", {"rate": 16000, "width": 2, "channels": 1}, bytes(3200))
        self.assertTrue(wait_until(lambda: self.service.tmp_files() == self.files_before))
        self.assertEqual(self.started(), 0)
