"""The resident recognition engine (WHISPER_ENGINE=library) beside the whisper program, both on
generated models and the real ffmpeg: every route, format and socket answers alike; the model
file may come, change and go while the service runs; runs at once, the waiting line, clients
that leave and an idle model let go of behave as the program's runs do.

A build without the whisper library says so at start-up, and these tests skip."""

import functools
import json
import os
import re
import tempfile
import threading
import time
import unittest

from realtime_session import RATE, Session, run, transcription_session
from test_metrics import samples, value
from test_run_limit import LINE_FULL
from test_streaming import events
from test_whisper_real import TRANSCRIPT, WHISPER, make_tiny_model, require_whisper
from wyoming_client import WyomingClient, tone, with_wyoming
from zorvane_process import (SCRATCH, Zorvane, children, connect, descriptor_count, make_audio, multipart, settled,
                             wait_until)

IN_PROCESS = "   识别引擎: 进程内 whisper 库，"
LOADED = IN_PROCESS + "模型已加载 ("
LOADS_AT_FIRST_USE = IN_PROCESS + "模型将在首次识别时加载"
NOT_BUILT_IN = "此构建未包含 whisper 库"
ABORTED = "whisper 转录已中止"
LEFT_WHILE_WAITING = "[stt-handler] 转录失败: 客户端已断开，未运行 whisper"
SECONDS = 3.3  # a short recording: one segment of the test model
# Ten windows of the tiny-size model, seconds of work to act in; as 16 kHz PCM still under the
# 10 MiB an upload may hold.
LONG_SECONDS = 300
LIVE_TRANSCRIBED = "conversation.item.input_audio_transcription.completed"
LIVE_FAILED = "conversation.item.input_audio_transcription.failed"
NATIVE = "/api/v1/transcribe"
TRANSCRIPTIONS = "/v1/audio/transcriptions"
TRANSLATIONS = "/v1/audio/translations"


@functools.cache
def engine_line():
    """What a library service says at start-up about its engine."""
    with Zorvane(env={"WHISPER_ENGINE": "library", "WHISPER_MODEL": os.path.join(SCRATCH, "absent.bin")}) as service:
        messages = service.messages()
        service.stop()
    if any(NOT_BUILT_IN in line for line in messages):
        return None
    return next((line for line in messages if line.startswith(IN_PROCESS)), "\n".join(messages))


def require_library():
    line = engine_line()
    if line is None:
        raise unittest.SkipTest("this build has no whisper library")
    if not line.startswith(IN_PROCESS):
        raise AssertionError("a library service named no engine:\n" + line)


def on_engine(engine, model, wyoming=False, **env):
    """A service on the built whisper program or on the library, with `model`."""
    require_whisper()
    env = {"WHISPER_BINARY": WHISPER, "WHISPER_MODEL": model, "PATH": "/usr/bin:/bin", "WHISPER_ENGINE": engine, **env}
    return with_wyoming(env) if wyoming else Zorvane(env=env)


def metric(service, name):
    return value(samples(service.request("GET", "/metrics")[2].decode()), name)


def aborted_runs(service):
    return sum(ABORTED in line for line in service.messages())


def model_loads(service):
    return metric(service, "zorvane_whisper_model_load_duration_seconds_count")


def engine_report(service, path):
    """Health or status, checked to name where recognition runs, without that name."""
    report = json.loads(service.request("GET", path)[2])
    where = report["stt"].pop("binary_path")
    if where != {"library": "(whisper.cpp library, in process)", "program": WHISPER}[service.env["WHISPER_ENGINE"]]:
        raise AssertionError(f"{service.env['WHISPER_ENGINE']} runs recognition in {where}")
    return report


def transcribe(service, filename, audio, path=NATIVE, fields=()):
    """(status, reply) of an upload: the native route's JSON without the time it took, which no
    two runs share; a compatible route's text, or its events when it streams."""
    upload = ("audio" if path.startswith(NATIVE) else "file", filename, audio)
    body, content_type = multipart([*((name, None, field.encode()) for name, field in fields), upload])
    conn = service.connection()
    try:
        conn.request("POST", path, body=body, headers={"Content-Type": content_type})
        reply = conn.getresponse()
        if reply.getheader("Content-Type") == "text/event-stream":
            return reply.status, list(events(reply))
        if path.startswith(NATIVE):
            return reply.status, {k: v for k, v in json.loads(reply.read()).items() if k != "duration_ms"}
        return reply.status, reply.read().decode()
    finally:
        conn.close()


def without_temp_names(reply):
    """A reply with the names of the service's temporary files, which no two calls share, made
    one."""
    return json.loads(re.sub(r"tavrin-[a-z]+-\w+", "tavrin-NAME", json.dumps(reply)))


def transcribe_wyoming(service, pcm):
    with WyomingClient(service.wyoming_port) as client:
        return [(event.type, event.data) for event in client.transcribe(pcm, chunk_bytes=3200)]


async def transcribe_live(service, pcm):
    """The events of one committed turn on the live socket from its commit on, without their ids."""
    async with Session(service.port) as session:
        await session.read_until("session.created")
        await session.send(transcription_session(turn_detection=None))
        await session.read_until("session.updated")
        await session.speak(pcm, realtime=False)
        await session.send({"type": "input_audio_buffer.commit"})
        events = await session.read_until(LIVE_TRANSCRIBED, LIVE_FAILED)
    return [(event["type"], event.get("delta"), event.get("transcript")) for event in events]


class Untouched:
    """Checks after each test that the services keep no file of its calls in /tmp and run no
    program any more."""

    services = ()

    @classmethod
    def scratch(cls):
        """A directory for the class's files, gone with the class; the class needs the library."""
        require_library()
        cls.tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.tmp.cleanup)
        return cls.tmp.name

    @classmethod
    def serve(cls, engines, model, wyoming=False):
        """A service on each engine, in order, stopped with the class; they are the ones checked."""
        started = []
        for engine in engines:
            started.append(on_engine(engine, model, wyoming=wyoming))
            cls.addClassCleanup(started[-1].__exit__)
        cls.services = tuple(started)
        return cls.services

    def setUp(self):
        self.files_before = [service.tmp_files() for service in self.services]

    def tearDown(self):
        for service, before in zip(self.services, self.files_before):
            self.assertEqual(service.tmp_files() - before, set(), "files of the call left in /tmp")
            self.assertEqual(settled(lambda: children(service.pid)), [], "programs left running")


class SameReplies(Untouched, unittest.TestCase):
    """One service of each engine on the same test model."""

    @classmethod
    def setUpClass(cls):
        tmp = cls.scratch()
        model = os.path.join(tmp, "tiny.bin")
        make_tiny_model(model)
        cls.audio = {ext: make_audio(os.path.join(tmp, "tone" + ext), SECONDS) for ext in (".wav", ".mp3", ".ogg")}
        cls.program, cls.library = cls.serve(("program", "library"), model, wyoming=True)

    def test_the_start_up_line_names_the_library_and_the_time_the_model_took(self):
        lines = [line for line in self.library.messages() if line.startswith(LOADED)]
        self.assertEqual(len(lines), 1, self.library.messages())
        self.assertRegex(lines[0], r"\(\d+ ms\)$")
        self.assertFalse(any(line.startswith("   识别引擎") for line in self.program.messages()))

    def test_every_route_and_format_answers_as_the_program_does(self):
        verbose = ("response_format", "verbose_json")
        cases = (  # (what, route, form fields)
            ("native", NATIVE, ()),
            ("native, English", NATIVE + "?language=en", ()),
            ("text", TRANSCRIPTIONS, (("response_format", "text"),)),
            ("json", TRANSCRIPTIONS, ()),
            ("verbose_json", TRANSCRIPTIONS, (verbose,)),
            ("verbose_json with words and segments", TRANSCRIPTIONS,
             (verbose, ("timestamp_granularities[]", "word"), ("timestamp_granularities[]", "segment"))),
            ("verbose_json, Japanese, a prompt and a temperature", TRANSCRIPTIONS,
             (verbose, ("language", "ja"), ("prompt", "zorvane"), ("temperature", "0.4"))),
            ("srt", TRANSCRIPTIONS, (("response_format", "srt"),)),
            ("vtt", TRANSCRIPTIONS, (("response_format", "vtt"),)),
            ("streamed", TRANSCRIPTIONS, (("stream", "true"),)),
            ("translation", TRANSLATIONS, ()),
            ("translation, verbose_json", TRANSLATIONS, (verbose,)),
            ("translation, streamed", TRANSLATIONS, (("stream", "true"),)),
        )
        for what, path, fields in cases:
            for ext, audio in self.audio.items():
                with self.subTest(what, ext=ext):
                    expected = transcribe(self.program, "speech" + ext, audio, path, fields)
                    self.assertEqual(expected[0], 200, expected)
                    self.assertIn(TRANSCRIPT, json.dumps(expected[1]))
                    self.assertEqual(transcribe(self.library, "speech" + ext, audio, path, fields), expected)

    def test_wyoming_transcripts_are_the_programs(self):
        for layout in (dict(rate=16000, width=2, channels=1), dict(rate=44100, width=2, channels=2)):
            with self.subTest(**layout):
                pcm = tone(SECONDS, **layout)
                expected = transcribe_wyoming(self.program, pcm)
                self.assertIn(("transcript", {"text": TRANSCRIPT, "language": "zh"}), expected)
                self.assertEqual(transcribe_wyoming(self.library, pcm), expected)

    def test_a_live_turn_is_transcribed_as_with_the_program(self):
        pcm = tone(SECONDS, rate=RATE)
        expected = run(transcribe_live(self.program, pcm))
        self.assertEqual(expected[-1], (LIVE_TRANSCRIBED, None, TRANSCRIPT))
        self.assertEqual(run(transcribe_live(self.library, pcm)), expected)

    def test_undecodable_uploads_fail_as_with_the_program(self):
        noise = os.urandom(4096)
        for name in ("noise.wav", "noise.mp3"):
            for path in (NATIVE, TRANSCRIPTIONS):
                with self.subTest(name, path=path):
                    expected = without_temp_names(transcribe(self.program, name, noise, path))
                    self.assertGreaterEqual(expected[0], 400, expected)
                    got = without_temp_names(transcribe(self.library, name, noise, path))
                    # The native route hands the program an upload ffmpeg could not convert, which
                    # leaves it no output file to name; the library says what is wrong instead,
                    # with the same status.
                    if path == NATIVE:
                        self.assertEqual(got, [expected[0], {"error": "无法解码音频文件", "success": False}])
                    else:
                        self.assertEqual(got, expected)

    def test_eight_uploads_at_once_all_succeed_on_states_of_their_own_and_give_them_back(self):
        replies = [None] * 8
        exts = list(self.audio) * 3

        def one(index):
            replies[index] = transcribe(self.library, "speech" + exts[index], self.audio[exts[index]])

        threads = [threading.Thread(target=one, args=(i,)) for i in range(len(replies))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        expected = (200, {"language": "zh", "success": True, "text": TRANSCRIPT})
        self.assertEqual(replies, [expected] * len(replies))
        self.assertEqual(metric(self.library, "zorvane_whisper_states_in_use"), 0)
        # Loaded at start-up, and never again for any run.
        self.assertEqual(model_loads(self.library), 1)

    def test_health_and_status_differ_only_in_where_recognition_runs(self):
        for path in ("/api/v1/health", "/api/v1/status"):
            with self.subTest(path):
                self.assertEqual(engine_report(self.library, path), engine_report(self.program, path))


class ModelFileComesChangesAndGoes(Untouched, unittest.TestCase):
    """Both engines started before their model file is there."""

    @classmethod
    def setUpClass(cls):
        tmp = cls.scratch()
        cls.model = os.path.join(tmp, "model.bin")
        cls.wav = make_audio(os.path.join(tmp, "tone.wav"), SECONDS)
        cls.program, cls.library = cls.serve(("program", "library"), cls.model)

    maxDiff = None

    def without_a_model(self, service):
        """A transcription's reply and health."""
        return transcribe(service, "a.wav", self.wav), engine_report(service, "/api/v1/health")

    def assert_both_fail_alike(self):
        expected = self.without_a_model(self.program)
        self.assertEqual((expected[0][0], expected[1]["status"], expected[1]["stt"]["model_loaded"]),
                         (500, "degraded", False), expected)
        reply, health = self.without_a_model(self.library)
        # The program can only exit with its status; the library names what is missing.
        self.assertEqual(reply, (500, {"error": "whisper 转录失败: whisper 模型文件不存在", "success": False}))
        self.assertEqual(health, expected[1])

    def test_a_model_put_in_place_is_loaded_at_first_use_a_new_one_for_the_next_run_and_a_gone_one_fails(self):
        self.assertIn(LOADS_AT_FIRST_USE, self.library.messages())
        self.assertEqual(model_loads(self.library), 0)
        with self.subTest("not there yet"):
            self.assert_both_fail_alike()

        transcribed = (200, {"language": "zh", "success": True, "text": TRANSCRIPT})
        steps = (  # (what, how the file changes, model loads after the next transcription)
            ("placed", lambda: make_tiny_model(self.model), 1),
            ("used again", lambda: None, 1),
            ("replaced by a larger one", lambda: make_tiny_model(self.model, "tiny"), 2),
        )
        for what, change, loads in steps:
            with self.subTest(what):
                change()
                self.assertEqual(transcribe(self.library, "a.wav", self.wav), transcribed)
                self.assertEqual(model_loads(self.library), loads)
                health = engine_report(self.library, "/api/v1/health")
                self.assertEqual((health["status"], health["stt"]["model_loaded"]), ("ok", True))

        os.remove(self.model)
        with self.subTest("removed"):
            self.assert_both_fail_alike()


class LeavingClients(Untouched, unittest.TestCase):
    """The library on the tiny-size model, with minutes of audio to work on."""

    @classmethod
    def setUpClass(cls):
        tmp = cls.scratch()
        model = os.path.join(tmp, "tiny-size.bin")
        make_tiny_model(model, "tiny")
        cls.long = make_audio(os.path.join(tmp, "long.mp3"), LONG_SECONDS)
        cls.wav = make_audio(os.path.join(tmp, "tone.wav"), SECONDS)
        (cls.library,) = cls.serve(("library",), model, wyoming=True)

    def streamed_upload(self):
        """A streamed transcription whose client has read the first delta."""
        body, content_type = multipart([("stream", None, b"true"), ("file", "long.mp3", self.long)])
        conn = self.library.connection()
        conn.request("POST", "/v1/audio/transcriptions", body=body, headers={"Content-Type": content_type})
        self.assertEqual(next(events(conn.getresponse()))["type"], "transcript.text.delta")
        return conn.sock

    def wyoming_audio(self):
        """A Wyoming transcription whose client has sent all its audio; a second of a 440 Hz tone
        ends on a whole wave, so seconds of it join seamlessly."""
        client = WyomingClient(self.library.wyoming_port)
        client.send("transcribe", {"language": "en"})
        client.send_audio(tone(1) * LONG_SECONDS, 16000, 2, 1, 1 << 16)
        return client

    def test_a_client_that_leaves_mid_run_ends_the_run_and_its_state(self):
        for what, start in (("streamed", self.streamed_upload), ("Wyoming", self.wyoming_audio)):
            with self.subTest(what):
                descriptors = settled(lambda: descriptor_count(self.library.pid))
                aborted = aborted_runs(self.library)
                client = start()
                self.assertTrue(wait_until(lambda: metric(self.library, "zorvane_whisper_states_in_use") == 1,
                                           timeout=60), "the run did not start")
                client.close()
                self.assertTrue(wait_until(lambda: aborted_runs(self.library) == aborted + 1, timeout=30),
                                self.library.messages()[-5:])
                self.assertEqual(metric(self.library, "zorvane_whisper_states_in_use"), 0)
                self.assertEqual(settled(lambda: descriptor_count(self.library.pid)), descriptors)
        # The state an aborted run left half way is not one the next run gets.
        self.assertEqual(transcribe(self.library, "a.wav", self.wav)[1]["text"], TRANSCRIPT)


class OneRunAtATime(unittest.TestCase):
    """WHISPER_MAX_CONCURRENCY=1 with room for one waiting upload, on each engine."""

    def test_the_waiting_line_fills_and_refuses_as_with_the_program(self):
        require_library()
        with tempfile.TemporaryDirectory() as tmp:
            model = os.path.join(tmp, "tiny-size.bin")
            make_tiny_model(model, "tiny")
            # The held runs go on to their end after their clients leave: long enough to act in.
            long = make_audio(os.path.join(tmp, "long.mp3"), 2 * LONG_SECONDS)
            wav = make_audio(os.path.join(tmp, "tone.wav"), SECONDS)
            for engine in ("library", "program"):
                with self.subTest(engine), on_engine(engine, model, WHISPER_MAX_CONCURRENCY="1",
                                                     WHISPER_MAX_WAITING="1") as service:
                    self.fill_the_line(service, long, wav)

    def fill_the_line(self, service, long, wav):
        """Holds the one run and the one waiting place with long uploads, then gives the reply to
        one more; both long uploads' clients leave, the waiting one before its turn, and the short
        one is transcribed."""
        def levels():
            found = samples(service.request("GET", "/metrics")[2].decode())
            return tuple(value(found, name) or 0 for name in ("zorvane_whisper_running", "zorvane_whisper_waiting",
                                                              "zorvane_whisper_states_in_use"))

        library = service.env["WHISPER_ENGINE"] == "library"
        body, content_type = multipart([("audio", "long.mp3", long)])
        head = (f"POST /api/v1/transcribe HTTP/1.1\r\nHost: x\r\nContent-Type: {content_type}\r\n"
                f"Content-Length: {len(body)}\r\n\r\n").encode()
        holders = []
        for held in ((1, 0, int(library)), (1, 1, int(library))):
            holders.append(connect(service.port))
            holders[-1].sendall(head + body)
            self.assertTrue(wait_until(lambda: levels() == held, timeout=60), levels())
        stored = service.tmp_files()
        body, content_type = multipart([("audio", "a.wav", wav)])
        status, headers, reply = service.request("POST", "/api/v1/transcribe", body, {"Content-Type": content_type})
        self.assertEqual((status, headers.get("retry-after"), json.loads(reply)),
                         (503, "1", {"error": LINE_FULL, "success": False}))
        self.assertEqual(service.tmp_files(), stored, "a refused upload was stored")
        for holder in reversed(holders):
            holder.close()
        self.assertTrue(wait_until(lambda: levels() == (0, 0, 0), timeout=180), levels())
        self.assertTrue(wait_until(lambda: LEFT_WHILE_WAITING in service.messages()))
        self.assertEqual(transcribe(service, "a.wav", wav)[1]["text"], TRANSCRIPT)
        self.assertEqual(settled(service.tmp_files), set())


class IdleModelLetGo(unittest.TestCase):
    def test_with_keep_loaded_an_idle_model_is_loaded_again_for_the_next_run(self):
        require_library()
        with tempfile.TemporaryDirectory() as tmp:
            model = os.path.join(tmp, "tiny.bin")
            make_tiny_model(model)
            wav = make_audio(os.path.join(tmp, "tone.wav"), SECONDS)
            with on_engine("library", model, WHISPER_KEEP_LOADED="1") as service:
                self.assertEqual(transcribe(service, "a.wav", wav)[1]["text"], TRANSCRIPT)
                self.assertEqual(model_loads(service), 1)
                # Well past the second the model may stay idle.
                time.sleep(2.5)
                # Its file is still there for the next run to load.
                self.assertTrue(engine_report(service, "/api/v1/status")["stt"]["model_loaded"])
                self.assertEqual(transcribe(service, "a.wav", wav)[1]["text"], TRANSCRIPT)
                self.assertEqual(model_loads(service), 2)


if __name__ == "__main__":
    unittest.main()
