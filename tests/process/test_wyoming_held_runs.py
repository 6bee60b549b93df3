"""Wyoming clients while a program runs: one whisper run at a time and no waiting line, with
stand-ins that leave a mark as they start and hold until the test releases them (whisper the
stand-in, espeak-ng the real one)."""

import os

from wyoming_client import WyomingClient, tone, with_wyoming
from zorvane_process import WHISPER_STANDIN, StandInServiceCase, children, program_dir, stand_in, wait_until

ESPEAK = "/usr/bin/espeak-ng"


def held(directory, name, marks, program):
    """A stand-in `name` that, except to list voices, marks "started.PID" in `marks` and holds
    until the file "release" is there, then runs `program` with its arguments."""
    return stand_in(directory, name,
                    f'case "$*" in *--voices*) exec {program} "$@" ;; esac\n'
                    f': >"{marks}/started.$$"\n'
                    f'while [ ! -e "{marks}/release" ]; do /bin/sleep 0.02; done\n'
                    f'exec {program} "$@"\n')


class HeldRuns(StandInServiceCase):
    @classmethod
    def start_service(cls, tmp):
        cls.marks = os.path.join(tmp, "marks")
        os.mkdir(cls.marks)
        programs = os.path.join(tmp, "programs")
        whisper = held(programs, "whisper", cls.marks, WHISPER_STANDIN)
        espeak = held(programs, "espeak-ng", cls.marks, ESPEAK)
        path = program_dir(tmp, espeak_ng=espeak)
        return with_wyoming({"WHISPER_BINARY": whisper, "WHISPER_MAX_CONCURRENCY": "1", "WHISPER_MAX_WAITING": "0",
                             "PATH": f"{path}:/usr/bin:/bin"})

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
            self.assertIsInstance(error.data.get("code"), str, error.data)
            self.assertTrue(error.data["code"], error.data)
            self.release()
            self.assertEqual(running.read_until("transcript-stop", "error")[-1].type, "transcript-stop")
        self.assertEqual(self.started(), 1)

    def test_a_client_that_leaves_ends_its_program(self):
        pid = self.service.process.pid
        cases = {"mid-transcription": self.held_transcription,
                 "mid-synthesis": lambda client: client.send("synthesize", {"text": "Never heard.", "voice": None})}
        for what, begin in cases.items():
            with self.subTest(what):
                self.setUp()
                with self.client() as client:
                    begin(client)
                    self.assertTrue(wait_until(lambda: self.started() == 1 and children(pid)), "no program started")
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
