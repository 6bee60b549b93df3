"""The live transcription socket with the client libraries that speak it, as clients of the real
binary: the newest major of the official OpenAI client (OpenAIRealtimeWS, which sends the key as
a bearer token) and the AI SDK's streamTranscription (which sends it as a subprotocol), on the
real whisper program with the tiny model, with speech from the real espeak-ng sent in real time
in 50 ms pieces; and the first event of LiveKit Agents' speech-to-text in both its shapes, sent by
the raw client as LiveKit sends it."""

import os

from realtime_session import Session, run, speech, transcription_session
from test_openai_clients import NODE, require_clients
from test_whisper_real import TRANSCRIPT, on_real_whisper
from zorvane_process import LineCalls, StandInServiceCase

CLIENT = LineCalls(NODE, os.path.join(os.path.dirname(os.path.abspath(__file__)), "realtime_clients.mjs"))
KEY = "sk-zorvane-realtime-clients"
TRANSCRIPTION = "conversation.item.input_audio_transcription."
SPOKEN = "the quick brown fox jumps over the lazy dog"
LIVEKIT_DETECTION = {"type": "server_vad", "threshold": 0.5, "prefix_padding_ms": 600, "silence_duration_ms": 350}
# The first event of LiveKit Agents' OpenAI speech-to-text, in its current and its older releases.
LIVEKIT_SESSIONS = {
    "session.update": {"type": "session.update", "session": {"type": "transcription", "audio": {"input": {
        "format": {"type": "audio/pcm", "rate": 24000}, "transcription": {"model": "gpt-4o-mini-transcribe",
                                                                          "language": "en"},
        "turn_detection": LIVEKIT_DETECTION}}}},
    "transcription_session.update": {"type": "transcription_session.update", "session": {
        "input_audio_format": "pcm16",
        "input_audio_transcription": {"model": "gpt-4o-mini-transcribe", "prompt": "", "language": "en"},
        "turn_detection": LIVEKIT_DETECTION}},
}


def of_type(events, type):
    return [event for event in events if event["type"] == type]


class RealtimeClients(StandInServiceCase):
    @classmethod
    def start_service(cls, tmp):
        require_clients()
        turn = speech(SPOKEN)
        cls.audio = {}
        for name, audio in (("turn", turn), ("two turns", turn + turn)):
            cls.audio[name] = os.path.join(tmp, name.replace(" ", "-") + ".pcm")
            with open(cls.audio[name], "wb") as f:
                f.write(audio)
        return on_real_whisper(tmp, ZORVANE_API_KEY=KEY)

    def openai(self, audio, session=None, commit=False, turns=1, key=KEY):
        """Every server event of an OpenAIRealtimeWS session, and the client's own errors."""
        reply = CLIENT.call({"call": "openai.session", "baseURL": f"ws://127.0.0.1:{self.service.port}/v1",
                             "apiKey": key, "audio": self.audio[audio], "session": session, "commit": commit,
                             "turns": turns})
        self.assertTrue(reply["ok"], reply)
        self.assertEqual(reply["errors"], [])
        return reply["events"]

    def ai_stream(self, audio, key=KEY):
        return CLIENT.call({"call": "ai.stream", "baseURL": f"http://127.0.0.1:{self.service.port}/v1",
                            "apiKey": key, "audio": self.audio[audio]})

    def assert_turns(self, events, turns):
        """Each turn committed once and transcribed once, its partials before its transcript, in
        the order of the turns; every event with an id of its own."""
        self.assertEqual(events[0]["type"], "session.created")
        ids = [event["event_id"] for event in events]
        self.assertEqual(len(set(ids)), len(ids), "event ids repeat")
        committed = of_type(events, "input_audio_buffer.committed")
        completed = of_type(events, TRANSCRIPTION + "completed")
        self.assertEqual([event["item_id"] for event in completed], [event["item_id"] for event in committed])
        self.assertEqual([event["previous_item_id"] for event in committed],
                         [None] + [event["item_id"] for event in committed[:-1]])
        self.assertEqual(len(committed), turns)
        for event in completed:
            self.assertEqual((event["transcript"], event["content_index"], event["usage"]["type"]),
                             (TRANSCRIPT, 0, "duration"))
            self.assertGreater(event["usage"]["seconds"], 0)
            deltas = [e for e in events[:events.index(event)]
                      if e["type"] == TRANSCRIPTION + "delta" and e["item_id"] == event["item_id"]]
            for delta in deltas:
                self.assertEqual(delta["content_index"], 0)
                self.assertIsInstance(delta["delta"], str)
        return completed

    def test_server_vad_finds_a_turn_in_speech_sent_in_real_time(self):
        events = self.openai("turn")
        [completed] = self.assert_turns(events, 1)
        types = [event["type"] for event in events]
        item = completed["item_id"]
        self.assertLess(types.index("input_audio_buffer.speech_started"), types.index("input_audio_buffer.speech_stopped"))
        self.assertLess(types.index("input_audio_buffer.speech_stopped"), types.index("input_audio_buffer.committed"))
        [started] = of_type(events, "input_audio_buffer.speech_started")
        [stopped] = of_type(events, "input_audio_buffer.speech_stopped")
        self.assertEqual((started["item_id"], stopped["item_id"]), (item, item))
        self.assertLess(started["audio_start_ms"], stopped["audio_end_ms"])
        self.assertTrue(of_type(events, TRANSCRIPTION + "delta"), "no partial while the speech went on")

    def test_two_turns_in_one_session(self):
        events = self.openai("two turns", turns=2)
        first, second = self.assert_turns(events, 2)
        self.assertNotEqual(first["item_id"], second["item_id"])
        self.assertEqual(len(of_type(events, "input_audio_buffer.speech_started")), 2)

    def test_a_manual_commit_without_turn_detection(self):
        events = self.openai("turn", session=transcription_session(turn_detection=None), commit=True)
        self.assert_turns(events, 1)
        [updated] = of_type(events, "session.updated")
        self.assertIsNone(updated["session"]["audio"]["input"]["turn_detection"])
        self.assertEqual(of_type(events, "input_audio_buffer.speech_started"), [])

    def test_the_ai_sdk_streams_a_turn_with_the_key_as_a_subprotocol(self):
        reply = self.ai_stream("turn")
        self.assertTrue(reply["ok"], reply)
        self.assertEqual(reply["text"], TRANSCRIPT)
        *deltas, final = reply["parts"]
        self.assertEqual((final["type"], final["text"]), ("transcript-final", TRANSCRIPT))
        self.assertEqual({(part["type"], part["id"]) for part in deltas} - {("transcript-delta", final["id"])}, set())

    def test_livekits_sessions_in_both_shapes(self):
        with open(self.audio["turn"], "rb") as f:
            turn = f.read()

        async def session(update):
            async with Session(self.service.port, key=KEY, query="intent=transcription&model=gpt-4o-mini-transcribe") \
                    as session:
                await session.send(update)
                await session.speak(turn)
                return await session.read_until(TRANSCRIPTION + "completed", "error")

        for shape, update in LIVEKIT_SESSIONS.items():
            with self.subTest(shape):
                events = run(session(update))
                self.assertEqual(len(of_type(events, shape + "d")), 1)
                self.assertEqual(of_type(events, "error"), [])
                self.assertEqual(events[-1]["transcript"], TRANSCRIPT)

    def test_without_the_key_both_clients_are_refused(self):
        reply = CLIENT.call({"call": "openai.session", "baseURL": f"ws://127.0.0.1:{self.service.port}/v1",
                             "apiKey": "sk-other", "audio": self.audio["turn"], "turns": 1})
        self.assertEqual((reply["ok"], reply["events"], reply["error"]),
                         (False, [], "Unexpected server response: 401"))
        reply = self.ai_stream("turn", key="sk-other")
        self.assertEqual((reply["ok"], reply["parts"], reply["error"]),
                         (False, [], "OpenAI realtime transcription error"))
