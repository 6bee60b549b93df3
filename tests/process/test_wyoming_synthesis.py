"""Text-to-speech over the Wyoming listener on the real espeak-ng, whole and streamed."""

import time

from wyoming_client import WyomingClient, audio_groups, with_wyoming
from zorvane_process import StandInServiceCase, children, program_dir, wait_until

ESPEAK = "/usr/bin/espeak-ng"
TEXT = "The quick brown fox jumps over the lazy dog."
SENTENCES = ["Hello there, this is the first sentence. ", "Here comes the second one, a little longer. ",
             "And this is the third and last."]


def layout(data):
    return data["rate"], data["width"], data["channels"]


def seconds_of(group):
    start, audio, _ = group
    return len(audio) / (start["rate"] * start["width"] * start["channels"])


class OverWyoming(StandInServiceCase):
    @classmethod
    def start_service(cls, tmp):
        return with_wyoming({"PATH": program_dir(tmp, espeak_ng=ESPEAK, ffmpeg="/usr/bin/ffmpeg")})

    def client(self, **options):
        return WyomingClient(self.service.wyoming_port, **options)

    def spoken(self, events, text):
        """The one audio group of `events`, checked for its format and a length `text` could take."""
        self.assertEqual([event.type for event in events[:1] + events[-1:]], ["audio-start", "audio-stop"], events)
        [group] = audio_groups(events)
        start, audio, chunks = group
        self.assertEqual((start["width"], start["channels"]), (2, 1))
        for chunk in chunks:
            self.assertEqual(layout(chunk.data), layout(start))
            self.assertEqual(len(chunk.payload) % 2, 0, "a chunk of part of a frame")
        # espeak-ng says some 12 to 20 characters a second.
        self.assertTrue(len(text) / 40 < seconds_of(group) < len(text) / 5, seconds_of(group))
        return group

    def test_each_kind_of_voice_is_spoken(self):
        with self.client() as client:
            voices = client.describe()["tts"][0]["voices"]
            english = next(voice for voice in voices if any(lang.startswith("en") for lang in voice["languages"]))
            for what, voice in (("no voice", None), ("a named voice", {"name": english["name"]}),
                                ("an unknown voice", {"name": "no-such-voice", "language": None, "speaker": None}),
                                ("a language alone", {"name": None, "language": "en", "speaker": None})):
                with self.subTest(what):
                    self.spoken(client.synthesize(TEXT, voice), TEXT)

    def test_every_way_of_writing_the_event_is_read(self):
        text = "Café crème, naïve façade, déjà vu."
        cases = [  # (what, the data, send() options)
            ("data as a block, counted in UTF-8 bytes", {"text": text, "voice": None}, {}),
            ("data inside the header", {"text": text}, {"inline": True}),
            ("null lengths and unknown keys in the header", {"text": text},
             {"inline": True, "data_length": None, "payload_length": None, "extra": {"a": [1]}}),
        ]
        with self.client() as client:
            for what, data, options in cases:
                with self.subTest(what):
                    client.send("synthesize", data, **options)
                    self.spoken(client.read_until("audio-stop", "error"), text)
            with self.subTest("the block over the header's data"):
                block = b'{"text":"Hello there, my friend."}'
                client.send_raw(b'{"type":"synthesize","data":{"text":""},"data_length":%d}\n' % len(block) + block)
                self.spoken(client.read_until("audio-stop", "error"), "Hello there, my friend.")

    def test_empty_text_is_an_error(self):
        with self.client() as client:
            [error] = client.synthesize("")
            self.assertEqual(error.type, "error")
            self.assertTrue(error.data["text"])

    def test_a_client_that_leaves_mid_synthesis_ends_the_program(self):
        pid = self.service.process.pid
        with self.client() as client:
            # Just under the most one argument of a program may hold: over 10 s of work for
            # espeak-ng here, two hours of speech.
            client.send("synthesize", {"text": "A long text to speak, " * 5900, "voice": None})
            client.read_until("audio-chunk")
            self.assertTrue(children(pid))
        self.assertTrue(wait_until(lambda: not children(pid)), f"a program outlived its client: {children(pid)}")

    def test_a_client_that_stops_reading_is_cut_after_the_write_limit(self):
        with with_wyoming({"PATH": self.service.env["PATH"], "ZORVANE_WRITE_TIMEOUT": "1"}) as service:
            with WyomingClient(service.wyoming_port) as client:
                client.send("synthesize", {"text": "A long text to speak, " * 5900})
                client.read_until("audio-chunk")
                # Read no more: the service holds what it cannot send, and the program waits.
                self.assertTrue(wait_until(lambda: not children(service.pid), 30),
                                f"a program outlived the limit: {children(service.pid)}")
                with self.assertRaises((AssertionError, ConnectionResetError)):
                    client.read_until("audio-stop")

    def test_streamed_sentences_are_spoken_as_they_complete_and_once(self):
        with self.client() as client:
            alone = [seconds_of(audio_groups(client.synthesize(sentence))[0]) for sentence in SENTENCES]
        with self.client(timeout=20) as client:
            client.send("synthesize-start", {"voice": None})
            for sentence in SENTENCES[:-1]:
                client.send("synthesize-chunk", {"text": sentence})
                time.sleep(0.2)
            early = client.read_until("audio-start")
            client.send("synthesize-chunk", {"text": SENTENCES[-1]})
            client.send("synthesize", {"text": "".join(SENTENCES), "voice": None})
            client.send("synthesize-stop")
            events = early + client.read_until("synthesize-stopped")
            client.send("describe")
            self.assertEqual(client.read().type, "info", "something came after synthesize-stopped")
        self.assertEqual({event.type for event in events} - {"audio-start", "audio-chunk", "audio-stop"},
                         {"synthesize-stopped"}, [event.type for event in events])
        groups = audio_groups(events)
        self.assertEqual(len(groups), len(SENTENCES))
        self.assertEqual(len({layout(start) for start, _, _ in groups}), 1, "groups differ in format")
        total = sum(seconds_of(group) for group in groups)
        self.assertAlmostEqual(total, sum(alone), delta=0.25 * sum(alone))
