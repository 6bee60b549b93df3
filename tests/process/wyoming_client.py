"""A Wyoming client as the published protocol has clients write: each event a JSON header line
with a "version" key, its data as a separate block whose data_length counts UTF-8 bytes, then
its payload; and the service's side of the tests: a service with its Wyoming listener on."""

import json
import math
import socket
import struct
import time
from dataclasses import dataclass, field

from zorvane_process import Zorvane, free_port, wait_until

VERSION = "1.5.4"
# Far above any header the service writes; a longer line is a fault of the service.
HEADER_LIMIT = 1 << 20


@dataclass
class Event:
    type: str
    data: dict = field(default_factory=dict)
    payload: bytes = b""


class WyomingClient:
    """One connection; every read waits at most `timeout` seconds, then raises socket.timeout."""

    def __init__(self, port, timeout=60):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.reader = self.sock.makefile("rb")

    def send(self, type, data=None, payload=b"", inline=False, **header):
        """Writes one event: `data` as a block after the header, or inside it when `inline`;
        `header` adds keys to the header line as they are (None is written as null)."""
        head = {"type": type, "version": VERSION, **header}
        block = b""
        if data is not None and inline:
            head["data"] = data
        elif data is not None:
            block = json.dumps(data, ensure_ascii=False).encode()
            head["data_length"] = len(block)
        if payload:
            head["payload_length"] = len(payload)
        self.send_raw(json.dumps(head, ensure_ascii=False).encode() + b"\n" + block + payload)

    def send_raw(self, data):
        self.sock.sendall(data)

    def read(self):
        """The next event, or None once the service has closed the connection."""
        line = self.reader.readline(HEADER_LIMIT)
        if not line:
            return None
        if not line.endswith(b"\n"):
            raise AssertionError(f"a header line without its end: {line[:200]!r}")
        head = json.loads(line)
        data = dict(head.get("data") or {})
        if head.get("data_length"):
            data.update(json.loads(self._exactly(head["data_length"])))
        payload = self._exactly(head["payload_length"]) if head.get("payload_length") else b""
        return Event(head["type"], data, payload)

    def read_until(self, *types):
        """The events up to and including the first of one of `types`."""
        events = []
        while True:
            event = self.read()
            if event is None:
                raise AssertionError(f"connection closed before {types}; read {[e.type for e in events]}")
            events.append(event)
            if event.type in types:
                return events

    def closed(self):
        """True once the service closes the connection with nothing more to read."""
        try:
            return self.reader.read(1) == b""
        except ConnectionResetError:
            return True

    def _exactly(self, length):
        block = self.reader.read(length)
        if len(block) != length:
            raise AssertionError(f"connection closed inside a block: {len(block)} of {length} bytes")
        return block

    def close(self):
        self.reader.close()
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # The conversations the tests hold, each on this connection.

    def describe(self):
        self.send("describe")
        [info] = self.read_until("info")
        return info.data

    def send_audio(self, audio, rate, width, channels, chunk_bytes, pace=False):
        """audio-start, the audio in chunks of `chunk_bytes`, audio-stop; with `pace`, each chunk
        no sooner than its own length of time after the one before, as a microphone sends."""
        audio_format = {"rate": rate, "width": width, "channels": channels}
        self.send("audio-start", {**audio_format, "timestamp": None})
        began = time.monotonic()
        for at in range(0, len(audio), chunk_bytes):
            if pace:
                time.sleep(max(0.0, began + at / (rate * width * channels) - time.monotonic()))
            self.send("audio-chunk", {**audio_format, "timestamp": None}, audio[at:at + chunk_bytes])
        self.send("audio-stop", {"timestamp": None})

    def transcribe(self, audio, rate=16000, width=2, channels=1, chunk_bytes=320, pace=False,
                   transcribe={"language": None, "name": None, "context": None}):
        """The events answering one transcription, up to transcript-stop or an error."""
        if transcribe is not None:
            self.send("transcribe", transcribe)
        self.send_audio(audio, rate, width, channels, chunk_bytes, pace)
        return self.read_until("transcript-stop", "error")

    def synthesize(self, text, voice=None):
        """The events answering one synthesize, up to audio-stop or an error."""
        self.send("synthesize", {"text": text, "voice": voice})
        return self.read_until("audio-stop", "error")


def audio_groups(events):
    """The audio-start/audio-chunk.../audio-stop groups among `events`: [(start data, audio bytes,
    chunk events)]."""
    groups = []
    for event in events:
        if event.type == "audio-start":
            groups.append((event.data, bytearray(), []))
        elif event.type == "audio-chunk":
            groups[-1][1].extend(event.payload)
            groups[-1][2].append(event)
    return [(start, bytes(audio), chunks) for start, audio, chunks in groups]


def tone(seconds, rate=16000, width=2, channels=1, frequency=440):
    """A sine tone at half scale as PCM of that layout: 8-bit unsigned, 16- or 32-bit signed."""
    frames = round(seconds * rate)
    packing = {1: ("B", 127, 128), 2: ("<h", 16383, 0), 4: ("<i", 1073741823, 0)}[width]
    code, scale, offset = packing
    out = bytearray()
    for i in range(frames):
        sample = struct.pack(code, offset + round(scale * math.sin(2 * math.pi * frequency * i / rate)))
        out += sample * channels
    return bytes(out)


def can_connect(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def with_wyoming(env=None, **options):
    """A service with its Wyoming listener on a free port, `wyoming_port`, once that accepts."""
    port = free_port()
    service = Zorvane(env={"ZORVANE_WYOMING_PORT": str(port), **(env or {})}, **options)
    service.wyoming_port = port
    if not wait_until(lambda: can_connect(port)):
        service.__exit__()
        raise RuntimeError("the Wyoming listener did not listen:\n" + "\n".join(service.stderr_lines))
    return service
