"""The live transcription socket (GET /v1/realtime) from the client's side: speech to send, made by
the real espeak-ng as 24 kHz PCM16 mono, and a raw client of the socket on the websockets
library (Debian's python3-websockets), which speaks the protocol event by event."""

import asyncio
import base64
import json
import subprocess
import time

try:
    import websockets
except ImportError:
    raise RuntimeError("the websockets library is missing: run bash scripts/install-deps.sh (python3-websockets), and "
                       "the tests with the python3 it is installed for") from None

RATE = 24000
SAMPLE_BYTES = 2
APPEND_MS = 50
TIMEOUT = 60


def speech(text, before=0.5, after=1.5, rate=RATE):
    """`text` spoken by espeak-ng with `before` and `after` seconds of silence around it."""
    voice = subprocess.run(["espeak-ng", "-v", "en", "--stdout", text], check=True, capture_output=True).stdout
    spoken = subprocess.run(["sox", "-t", "wav", "-", "-t", "raw", "-r", str(rate), "-e", "signed", "-b", "16",
                             "-c", "1", "-"], input=voice, check=True, capture_output=True).stdout
    return silence(before, rate) + spoken + silence(after, rate)


def silence(seconds, rate=RATE):
    return bytes(int(seconds * rate) * SAMPLE_BYTES)


def appends(audio, ms=APPEND_MS, rate=RATE):
    """The audio as the base64 pieces of input_audio_buffer.append events, `ms` each."""
    step = rate * ms // 1000 * SAMPLE_BYTES
    return [base64.b64encode(audio[at:at + step]).decode() for at in range(0, len(audio), step)]


def audio_append(piece):
    return {"type": "input_audio_buffer.append", "audio": piece}


def transcription_session(turn_detection="server_vad", format=None, **transcription):
    """A session.update of a transcription session; turn_detection None for manual commits."""
    detection = {"type": "server_vad"} if turn_detection == "server_vad" else turn_detection
    return {"type": "session.update", "session": {"type": "transcription", "audio": {"input": {
        "format": format or {"type": "audio/pcm", "rate": RATE},
        "transcription": {"model": "whisper-1", **transcription},
        "turn_detection": detection}}}}


class Refused(Exception):
    """The service answered the upgrade with an HTTP status instead."""

    def __init__(self, status):
        super().__init__(status)
        self.status = status


class Session:
    """One socket; `key_by` "header" sends the key as a bearer token, "subprotocol" beside
    `realtime` as the browsers must. Every event read is kept in `events`."""

    def __init__(self, port, key=None, key_by="header", query="intent=transcription", origin=None):
        self.url = f"ws://127.0.0.1:{port}/v1/realtime" + (f"?{query}" if query else "")
        self.headers = {"Authorization": f"Bearer {key}"} if key and key_by == "header" else {}
        self.subprotocols = ["realtime", f"openai-insecure-api-key.{key}"] if key_by == "subprotocol" else None
        self.origin = origin
        self.events = []
        self.socket = None

    async def __aenter__(self):
        try:
            self.socket = await websockets.connect(self.url, extra_headers=self.headers, subprotocols=self.subprotocols,
                                                   origin=self.origin, max_size=None, open_timeout=TIMEOUT)
        except websockets.exceptions.InvalidStatusCode as refused:
            raise Refused(refused.status_code) from None
        return self

    async def __aexit__(self, *exc):
        await self.socket.close()

    async def send(self, event):
        await self.socket.send(event if isinstance(event, str) else json.dumps(event))

    async def read(self, timeout=TIMEOUT):
        event = json.loads(await asyncio.wait_for(self.socket.recv(), timeout))
        self.events.append(event)
        return event

    async def read_until(self, *types, timeout=TIMEOUT):
        """The events up to and including the first of one of `types`."""
        read = []
        while not read or read[-1]["type"] not in types:
            read.append(await self.read(timeout))
        return read

    async def speak(self, audio, realtime=True, on_sent=None, ms=APPEND_MS, rate=RATE):
        """Sends the audio in appends of `ms`, in real time unless told otherwise: each piece once
        its last sample would have been recorded. `on_sent(index, time)` after each."""
        began = time.monotonic()
        for index, piece in enumerate(appends(audio, ms, rate)):
            if realtime:
                await asyncio.sleep(max(0.0, began + (index + 1) * ms / 1000 - time.monotonic()))
            await self.send(audio_append(piece))
            if on_sent:
                on_sent(index, time.monotonic())

    async def is_open(self):
        """True when the socket still answers: a clear gets its cleared."""
        await self.send({"type": "input_audio_buffer.clear"})
        return (await self.read_until("input_audio_buffer.cleared", "error"))[-1]["type"] == "input_audio_buffer.cleared"


def run(coroutine):
    return asyncio.run(coroutine)
