#!/usr/bin/env python3
"""How soon the live transcription socket answers a spoken turn, on the real whisper program with
the generated test model.

A turn of about 3 s of espeak-ng speech with silence around it, sent in real time in 50 ms
appends under server VAD (silence_duration_ms 500), a session per round:
  (a) from the end of speech (when the piece holding the last speech sample was sent, plus
      silence_duration_ms) to the `completed` event, less one run of the whisper program on the
      same turn as a 16 kHz WAV file, run directly: what the service adds to ending a turn.
      Target <= 50 ms.
  (b) from sending the piece holding the first speech sample to the first `delta`.
      Target <= 1.5 s.
The session names its language, as the direct run does. Also printed: the end of speech to
speech_stopped and to committed, where (a) goes. Medians of --rounds; the direct runs alternate
with the sessions. --rate sends the audio at another rate (16000: no conversion before the speech
detector). Needs python3-websockets.

    python3 bench/realtime.py [--rounds 10] [--rate 24000]
"""

import argparse
import asyncio
import os
import subprocess
import sys
import tempfile
import time
from array import array

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b
from realtime_session import APPEND_MS, RATE, Session, speech, transcription_session  # noqa: E402

SPOKEN = "the quick brown fox jumps over the lazy dog at noon"
SILENCE_MS = 500
PREFIX_PADDING_MS = 300  # the service's default
LOUD = 328  # 1 % of full scale: quieter samples are the silence around the speech
WARMUP = 2
COMPLETED = "conversation.item.input_audio_transcription.completed"
DELTA = "conversation.item.input_audio_transcription.delta"
# What the end of speech is timed to, the last the figure of the target.
ENDING = {"speech_stopped": "input_audio_buffer.speech_stopped", "committed": "input_audio_buffer.committed",
          "completed": COMPLETED}


def speech_pieces(audio, rate):
    """The indexes of the 50 ms pieces holding the first and the last speech sample."""
    samples = array("h", audio)
    loud = [i for i, sample in enumerate(samples) if abs(sample) > LOUD]
    per_piece = rate * APPEND_MS // 1000
    return loud[0] // per_piece, loud[-1] // per_piece, (loud[-1] - loud[0]) / rate


def write_wav(path, audio, rate):
    subprocess.run(["sox", "-t", "raw", "-r", str(rate), "-e", "signed", "-b", "16", "-c", "1", "-", "-r", "16000",
                    path], input=audio, check=True)


def time_direct(whisper, model, wav):
    prefix = wav[: -len(".wav")]
    began = time.perf_counter()
    subprocess.run([whisper, "-m", model, "-l", "en", "-f", wav, "-otxt", "-of", prefix], stdin=subprocess.DEVNULL,
                   capture_output=True, check=True)
    elapsed = time.perf_counter() - began
    os.unlink(prefix + ".txt")
    return elapsed


async def time_session(port, audio, rate, first_piece, last_piece):
    """Seconds from the end of speech to speech_stopped, to committed and to completed, and from
    the first speech to the first delta."""
    sent = {}
    async with Session(port) as session:
        await session.read_until("session.created")
        await session.send(transcription_session(turn_detection={"type": "server_vad", "silence_duration_ms": SILENCE_MS},
                                                 format={"type": "audio/pcm", "rate": rate}, language="en"))
        await session.read_until("session.updated")
        arrived = {}

        async def listen():
            while True:
                event = await session.read()
                arrived.setdefault(event["type"], time.monotonic())
                if event["type"] in (COMPLETED, "error", "conversation.item.input_audio_transcription.failed"):
                    return event

        listening = asyncio.create_task(listen())
        await session.speak(audio, on_sent=lambda index, at: sent.setdefault(index, at), rate=rate)
        last = await listening
    if last["type"] != COMPLETED:
        sys.exit(f"the turn failed: {last}")
    ended = sent[last_piece] + SILENCE_MS / 1000
    times = {name: arrived[event] - ended for name, event in ENDING.items()}
    times["first delta"] = arrived.get(DELTA, float("nan")) - sent[first_piece]
    return times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--rate", type=int, default=RATE, help="of the audio sent, 8000 to 48000 Hz")
    args = parser.parse_args()
    whisper = b.whisper_binary()
    audio = speech(SPOKEN, before=1.0, after=2.0, rate=args.rate)
    first_piece, last_piece, spoken = speech_pieces(audio, args.rate)

    def byte_at(ms):
        return ms * args.rate // 1000 * 2

    direct, served = [], []
    with tempfile.TemporaryDirectory() as tmp:
        model = os.path.join(tmp, "test-model.bin")
        subprocess.run([sys.executable, b.GENERATOR, model], check=True, stdout=subprocess.DEVNULL)
        wav = os.path.join(tmp, "turn.wav")
        # The turn as the service hands it on: from its padding before the speech to the end of its silence.
        turn_ms = (max(0, first_piece * APPEND_MS - PREFIX_PADDING_MS), (last_piece + 1) * APPEND_MS + SILENCE_MS)
        write_wav(wav, audio[byte_at(turn_ms[0]):byte_at(turn_ms[1])], args.rate)
        with b.Service({"WHISPER_BINARY": whisper, "PATH": "/usr/bin:/bin"}, model) as service:
            for i in range(WARMUP + args.rounds):
                d = time_direct(whisper, model, wav)
                times = asyncio.run(time_session(service.port, audio, args.rate, first_piece, last_piece))
                if i >= WARMUP:
                    direct.append(d)
                    served.append(times)
    alone = b.median(direct) * 1e3
    median = {name: b.median([times[name] for times in served]) * 1e3 for name in served[0]}
    print(f"Live transcription of a {spoken:.2f} s spoken turn sent in real time at {args.rate} Hz,"
          f" silence_duration_ms {SILENCE_MS}, medians of {args.rounds} sessions")
    print("  from the end of speech to " + ", ".join(f"{name} {median[name]:.2f} ms" for name in ENDING))
    print(f"  the whisper program alone {alone:.2f} ms: added to ending a turn {median['completed'] - alone:.2f} ms"
          f"   target <= 50 ms")
    print(f"  first speech sent to first delta {median['first delta']:.2f} ms   target <= 1500 ms")


if __name__ == "__main__":
    main()
