"""Stop signals at awkward moments: during start-up, and with many calls in flight whose outside
programs must not outlive the service."""

import json
import os
import signal
import subprocess
import threading
import unittest

from zorvane_process import (BINARY, ROOT, StandInServiceCase, Zorvane, free_port, is_running, make_audio,
                             multipart, process_state, stand_in, wait_until)

SHUTDOWN_LINES = ["正在关闭 Zorvane...", "Zorvane 已关闭"]
# Each stand-in notes its process group (its own pid) and waits on a child that would run on.
WHISPER_HANGING = """PATH=/usr/bin:/bin
echo $$ >> "$GROUPS_LOG"
sleep 60
"""
EDGE_TTS_HANGING = WHISPER_HANGING


def assert_shut_down(case, lines):
    """Both shutdown lines, in order, and last: nothing the stop ends logs a failure of its own."""
    case.assertEqual(lines[-2:], SHUTDOWN_LINES)
    case.assertEqual([line for line in lines if line in SHUTDOWN_LINES], SHUTDOWN_LINES)


class SignalDuringStartUp(unittest.TestCase):
    def test_a_signal_right_after_the_first_line_is_taken_by_the_queue(self):
        for attempt in range(20):
            with self.subTest(attempt=attempt):
                service = subprocess.Popen([os.path.abspath(BINARY)], cwd=ROOT, stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                           env={"PATH": "/usr/bin:/bin", "PORT": str(free_port())})
                try:
                    service.stderr.readline()
                    service.send_signal(signal.SIGTERM if attempt % 2 else signal.SIGINT)
                    rest = service.stderr.read().decode()
                    self.assertEqual(service.wait(10), 0)
                    assert_shut_down(self, [line.split(": ", 1)[-1] for line in rest.splitlines()])
                finally:
                    if service.poll() is None:
                        service.kill()
                    service.stderr.close()
                    service.wait()


class SignalWithCallsInFlight(StandInServiceCase):
    CALLS_EACH = 25

    @classmethod
    def start_service(cls, tmp):
        cls.groups_log = os.path.join(tmp, "groups")
        programs = os.path.join(tmp, "programs")
        stand_in(programs, "edge-tts", EDGE_TTS_HANGING)
        whisper = stand_in(os.path.join(tmp, "whisper"), "whisper", WHISPER_HANGING)
        cls.wav = make_audio(os.path.join(tmp, "tone.wav"))
        return Zorvane(env={"WHISPER_BINARY": whisper, "WHISPER_MODEL": os.devnull, "PATH": programs,
                            "GROUPS_LOG": cls.groups_log})

    def test_sigterm_ends_at_once_and_takes_the_programs_and_files_along(self):
        upload, upload_type = multipart([("audio", "speech.wav", self.wav)])
        calls = [lambda: self.service.request("POST", "/api/v1/transcribe", upload, {"Content-Type": upload_type})
                 ] * self.CALLS_EACH
        calls += [lambda: self.service.request("POST", "/api/v1/tts/synthesize",
                                               json.dumps({"text": "你好"}).encode())] * self.CALLS_EACH
        clients = [threading.Thread(target=ignore_os_errors, args=(run,), daemon=True) for run in calls]
        for client in clients:
            client.start()
        self.assertTrue(wait_until(lambda: len(groups_in(self.groups_log)) == len(calls), 30), "not every call got under way")
        self.assertNotEqual(self.service.tmp_files() - self.files_before, set())

        self.service.process.send_signal(signal.SIGTERM)
        self.assertEqual(self.service.wait_exit(timeout=2), 0)
        assert_shut_down(self, self.service.messages())
        self.assertEqual(self.service.tmp_files() - self.files_before, set(), "files of the calls left in /tmp")
        still = [pid for pid in members_of(groups_in(self.groups_log)) if is_running(pid)]
        self.assertEqual(still, [], "programs of the calls still running")
        for client in clients:
            client.join(10)


class LeadersDuringTheSweep(StandInServiceCase):
    """A leader reaped while the sweep may still signal its group would free its number, and so
    the group's, for any new process to take: the sweep would then signal a stranger. So from the
    stop on, no leader is reaped by the service; one that ends on SIGTERM stays a zombie while the
    sweep waits for another that ignores it."""

    @classmethod
    def start_service(cls, tmp):
        cls.groups_log = os.path.join(tmp, "groups")
        programs = os.path.join(tmp, "programs")
        stand_in(programs, "edge-tts", 'trap "" TERM\n' + EDGE_TTS_HANGING)
        whisper = stand_in(os.path.join(tmp, "whisper"), "whisper",
                           'trap "exit 0" TERM\necho $$ >> "$GROUPS_LOG"\n/bin/sleep 60 & wait\n')
        cls.wav = make_audio(os.path.join(tmp, "tone.wav"))
        return Zorvane(env={"WHISPER_BINARY": whisper, "WHISPER_MODEL": os.devnull, "PATH": programs,
                            "GROUPS_LOG": cls.groups_log})

    def test_a_leader_that_ends_on_sigterm_is_not_reaped_while_the_service_lives(self):
        upload, upload_type = multipart([("audio", "speech.wav", self.wav)])
        calls = [lambda: self.service.request("POST", "/api/v1/transcribe", upload, {"Content-Type": upload_type}),
                 lambda: self.service.request("POST", "/api/v1/tts/synthesize", b'{"text":"hi"}')]
        clients = [threading.Thread(target=ignore_os_errors, args=(call,), daemon=True) for call in calls]
        for client in clients:
            client.start()
        self.assertTrue(wait_until(lambda: len(groups_in(self.groups_log)) == 2, 30), "the calls did not start")
        whisper = next(group for group in groups_in(self.groups_log) if "whisper" in command_of(group))

        self.service.process.send_signal(signal.SIGTERM)
        service = self.service.process.pid
        ended_seen = False
        while is_running(service):
            # Gone at one look and the service still there at the next: the service reaped it.
            gone = not os.path.exists(f"/proc/{whisper}")
            self.assertFalse(gone and is_running(service), "the service reaped a leader during the sweep")
            ended_seen = ended_seen or process_state(whisper) == "Z"
        self.assertEqual(self.service.wait_exit(timeout=2), 0)
        self.assertTrue(ended_seen, "the whisper stand-in did not end on SIGTERM")
        for client in clients:
            client.join(10)


def ignore_os_errors(run):
    try:
        run()
    except OSError:
        pass  # the service went away mid-call, as it should


def groups_in(log):
    if not os.path.exists(log):
        return []
    with open(log) as f:
        return [int(line) for line in f.read().split()]


def command_of(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().decode(errors="replace")
    except OSError:
        return ""


def members_of(groups):
    """Every process whose process group is one of `groups`."""
    wanted = set(groups)
    members = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        if int(stat[stat.rindex(")") + 2:].split()[2]) in wanted:
            members.append(int(entry))
    return members


if __name__ == "__main__":
    unittest.main()
