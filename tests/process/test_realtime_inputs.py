"""Faults at the live transcription socket, from a raw client: every bad event is answered by an
error event and the session goes on; a client that leaves mid-turn ends its whisper run; idle
sessions hold no thread; a turn beyond a full waiting line is an error event; and none leaves a
file, a descriptor or a program behind. The whisper stand-in leaves a mark as it starts and holds
until the test releases it, so a run is under way for as long as a test needs. An upgrade without
the key, or from a page of an origin not listed, is refused before any session."""

import asyncio
import json
import os

from realtime_session import Refused, Session, run, silence, speech, transcription_session
from zorvane_process import (WHISPER_STANDIN, StandInServiceCase, Zorvane, children, descriptor_count,
                             held_stand_in, settled, status_of, wait_until)

MANUAL = transcription_session(turn_detection=None)
IDLE_SESSIONS = 500
UPGRADE = {"Connection": "Upgrade", "Upgrade": "websocket", "Sec-WebSocket-Version": "13",
           "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ=="}
BUFFER_BOUND_SECONDS = 300
TRANSCRIBED = "conversation.item.input_audio_transcription.completed"
FAILED = "conversation.item.input_audio_transcription.failed"


def is_error_event(case, event, event_id=None):
    """The error event's shape, with the client event's id when it had one."""
    case.assertEqual(event["type"], "error", event)
    case.assertIsInstance(event["event_id"], str)
    error = event["error"]
    case.assertEqual(set(error), {"type", "code", "message", "param", "event_id"}, error)
    case.assertTrue(isinstance(error["message"], str) and error["message"], error)
    case.assertIsInstance(error["type"], str)
    case.assertEqual(error["event_id"], event_id, error)


class Inputs(StandInServiceCase):
    @classmethod
    def start_service(cls, tmp):
        cls.marks = os.path.join(tmp, "marks")
        os.mkdir(cls.marks)
        whisper = held_stand_in(os.path.join(tmp, "programs"), "whisper", cls.marks, WHISPER_STANDIN)
        cls.turn = speech("zorvane test transcript")
        return Zorvane(env={"WHISPER_BINARY": whisper, "WHISPER_MODEL": os.devnull, "WHISPER_MAX_CONCURRENCY": "1",
                            "WHISPER_MAX_WAITING": "0", "PATH": "/usr/bin:/bin"})

    def setUp(self):
        super().setUp()
        for mark in os.listdir(self.marks):
            os.remove(os.path.join(self.marks, mark))
        self.descriptors = settled(lambda: descriptor_count(self.service.pid))

    def tearDown(self):
        open(os.path.join(self.marks, "release"), "w").close()
        pid = self.service.pid
        self.assertTrue(wait_until(lambda: not children(pid)), children(pid))
        self.assertTrue(wait_until(lambda: self.service.tmp_files() == self.files_before),
                        self.service.tmp_files() - self.files_before)
        self.assertEqual(settled(lambda: descriptor_count(pid)), self.descriptors)
        super().tearDown()

    def started(self):
        return sum(mark.startswith("started.") for mark in os.listdir(self.marks))

    def session(self, **options):
        return Session(self.service.port, **options)

    async def held_turn(self, session):
        """A committed turn whose whisper run has started and is held."""
        await session.read_until("session.created")
        await session.send(MANUAL)
        await session.read_until("session.updated")
        await session.speak(self.turn, realtime=False)
        await session.send({"type": "input_audio_buffer.commit"})
        await session.read_until("input_audio_buffer.committed")
        self.assertTrue(await asyncio.to_thread(wait_until, lambda: self.started() == 1), "no run started")

    def test_every_bad_event_is_an_error_event_and_the_session_goes_on(self):
        unsupported = transcription_session(format={"type": "audio/flac"})
        unsupported["event_id"] = "evt_format"
        cases = (
            ("not JSON", "{not json", None),
            ("not an object", "[1, 2]", None),
            ("no type", {"event_id": "evt_none"}, "evt_none"),
            ("an unknown type", {"type": "input_audio_buffer.nonsense", "event_id": "evt_unknown"}, "evt_unknown"),
            ("audio that is not base64", {"type": "input_audio_buffer.append", "audio": "*not base64*",
                                          "event_id": "evt_base64"}, "evt_base64"),
            ("audio that is not text", {"type": "input_audio_buffer.append", "audio": 42, "event_id": "evt_42"},
             "evt_42"),
            ("an unsupported format", unsupported, "evt_format"),
            ("an unsupported beta format", {"type": "transcription_session.update", "event_id": "evt_beta",
                                            "session": {"input_audio_format": "mp3"}}, "evt_beta"),
            ("a commit of an empty buffer", {"type": "input_audio_buffer.commit", "event_id": "evt_empty"},
             "evt_empty"),
        )

        async def check():
            async with self.session() as session:
                await session.read_until("session.created")
                await session.send(MANUAL)
                await session.read_until("session.updated")
                for name, event, event_id in cases:
                    with self.subTest(name):
                        await session.send(event)
                        read = await session.read_until("error", "session.updated")
                        is_error_event(self, read[-1], event_id)
                        self.assertTrue(await session.is_open())

        run(check())
        self.assertEqual(self.started(), 0)

    def test_audio_past_the_buffer_bound_is_an_error_event(self):
        async def check():
            async with self.session() as session:
                await session.read_until("session.created")
                await session.send(MANUAL)
                await session.read_until("session.updated")
                # The bound's worth in pieces of a second, then one more.
                await session.speak(silence(BUFFER_BOUND_SECONDS + 1), realtime=False, ms=1000)
                [error] = await session.read_until("error")
                is_error_event(self, error)
                self.assertEqual((error["error"]["code"], error["error"]["param"]), ("input_audio_buffer_full", "audio"))
                self.assertTrue(await session.is_open())

        run(check())

    def test_a_plain_get_is_told_to_upgrade(self):
        status, headers, body = self.service.request("GET", "/v1/realtime?intent=transcription")
        self.assertEqual((status, headers.get("upgrade")), (426, "websocket"))
        error = json.loads(body)["error"]
        self.assertEqual(error["type"], "invalid_request_error")
        self.assertTrue(error["message"], error)

    def test_a_client_that_leaves_mid_turn_ends_its_run(self):
        async def leave():
            async with self.session() as session:
                await self.held_turn(session)

        run(leave())
        pid = self.service.pid
        self.assertTrue(wait_until(lambda: not children(pid)), f"a program outlived its client: {children(pid)}")
        self.assertEqual(self.started(), 1)

    def test_a_turn_beyond_the_full_waiting_line_is_an_error_event(self):
        async def check():
            async with self.session() as running, self.session() as refused:
                await self.held_turn(running)
                await refused.read_until("session.created")
                await refused.send(MANUAL)
                await refused.read_until("session.updated")
                await refused.speak(self.turn, realtime=False)
                await refused.send({"type": "input_audio_buffer.commit"})
                [committed, failed, error] = await refused.read_until("error", TRANSCRIBED)
                self.assertEqual((committed["type"], failed["type"], failed["item_id"], failed["content_index"]),
                                 ("input_audio_buffer.committed", FAILED, committed["item_id"], 0))
                is_error_event(self, error)
                self.assertEqual(failed["error"], error["error"])
                self.assertTrue(await refused.is_open())
                open(os.path.join(self.marks, "release"), "w").close()
                [*_, completed] = await running.read_until(TRANSCRIBED, FAILED)
                self.assertEqual(completed["transcript"].strip(), "standin transcript")

        run(check())
        self.assertEqual(self.started(), 1)

    def test_idle_sessions_hold_no_thread(self):
        pid = self.service.pid
        # Threads of the earlier tests' runs may still be ending: none is added, some may go.
        threads = settled(lambda: status_of(pid, "Threads"))

        async def hold():
            sessions = [self.session() for _ in range(IDLE_SESSIONS)]
            await asyncio.gather(*(session.__aenter__() for session in sessions))
            try:
                await asyncio.gather(*(session.read_until("session.created") for session in sessions))
                return len(os.listdir(f"/proc/{pid}/task"))
            finally:
                await asyncio.gather(*(session.__aexit__() for session in sessions))

        self.assertLessEqual(run(hold()), threads)
        self.assertLessEqual(settled(lambda: status_of(pid, "Threads")), threads)


class Guarded(StandInServiceCase):
    """A key and listed origins: an upgrade without the key, or with another, or from a page of
    another origin, is refused before any session."""

    key = "sk-realtime-inputs"

    @classmethod
    def start_service(cls, tmp):
        return Zorvane(env={"WHISPER_BINARY": WHISPER_STANDIN, "WHISPER_MODEL": os.devnull, "ZORVANE_API_KEY": cls.key,
                            "ZORVANE_CORS_ORIGINS": "https://app.example", "PATH": "/usr/bin:/bin"})

    def opens(self, **options):
        async def first_event():
            async with Session(self.service.port, **options) as session:
                return (await session.read())["type"]

        try:
            return run(first_event())
        except Refused as refused:
            return refused.status

    def test_no_key_or_another_is_refused_with_401(self):
        for name, options, expected in (
                ("no key", {}, 401),
                ("another key", {"key": "sk-other"}, 401),
                ("another key as a subprotocol", {"key": "sk-other", "key_by": "subprotocol"}, 401),
                ("the key", {"key": self.key}, "session.created"),
                ("the key as a subprotocol", {"key": self.key, "key_by": "subprotocol"}, "session.created")):
            with self.subTest(name):
                self.assertEqual(self.opens(**options), expected)
        status, _, body = self.service.request("GET", "/v1/realtime", headers=UPGRADE)
        error = json.loads(body)["error"]
        self.assertEqual((status, error["type"], error["code"]), (401, "invalid_request_error", "invalid_api_key"))

    def test_a_page_of_an_origin_not_listed_is_refused_with_403(self):
        for origin, expected in (("https://app.example", "session.created"),
                                 (f"http://127.0.0.1:{self.service.port}", "session.created"),
                                 ("https://other.example", 403)):
            with self.subTest(origin):
                self.assertEqual(self.opens(key=self.key, origin=origin), expected)
