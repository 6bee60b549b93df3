#!/usr/bin/env python3
"""Time the Wyoming listener adds to a spoken command beyond the whisper program's own run.

A 3 s command, sent as Home Assistant sends it (16 kHz mono 16-bit in 320-byte chunks) but
without waiting between chunks, on the real whisper program with the generated test model:
the time from sending audio-stop to the transcript event, alternating with the same program
run directly on the same audio as a 16 kHz WAV file. The medians' difference is the time the
service adds; the same command as 44.1 kHz stereo in 8 KiB chunks shows what converting it costs
on top. The same again with the whisper stand-in. Target: added <= 5 ms.

    python3 bench/wyoming_transcribe_overhead.py [--rounds 20]
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b

SECONDS = 3
WARMUP = 2
HOME_ASSISTANT = "16 kHz mono"
LAYOUTS = {HOME_ASSISTANT: dict(rate=16000, width=2, channels=1, chunk_bytes=320),
           "44.1 kHz stereo": dict(rate=44100, width=2, channels=2, chunk_bytes=8192)}


def write_wav(path, audio):
    with wave.open(path, "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(16000)
        f.writeframes(audio)


def time_direct(whisper, model, wav):
    prefix = wav[: -len(".wav")]
    command = [whisper, "-m", model, "-l", "en", "-f", wav, "-otxt", "-of", prefix]
    began = time.perf_counter()
    subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, check=True)
    elapsed = time.perf_counter() - began
    os.unlink(prefix + ".txt")
    return elapsed


def time_served(port, audio, layout):
    """Seconds from sending audio-stop to the transcript event, on a new connection per command."""
    with b.WyomingClient(port, timeout=120) as client:
        client.send("transcribe", {"language": "en", "name": None, "context": None})
        audio_format = {key: layout[key] for key in ("rate", "width", "channels")}
        client.send("audio-start", audio_format)
        for at in range(0, len(audio), layout["chunk_bytes"]):
            client.send("audio-chunk", audio_format, audio[at:at + layout["chunk_bytes"]])
        began = time.perf_counter()
        client.send("audio-stop")
        events = client.read_until("transcript", "error")
        elapsed = time.perf_counter() - began
    if events[-1].type != "transcript":
        sys.exit(f"transcription failed: {events[-1].data}")
    return elapsed


def measure(whisper, model, wav, audio, rounds):
    """Medians in ms: the program run directly, and audio-stop to transcript for each layout."""
    direct, served = [], {name: [] for name in LAYOUTS}
    with b.WyomingService({"WHISPER_BINARY": whisper, "PATH": "/usr/bin:/bin"}, model) as service:
        for i in range(WARMUP + rounds):
            d = time_direct(whisper, model, wav)
            s = {name: time_served(service.wyoming_port, audio[name], layout) for name, layout in LAYOUTS.items()}
            if i >= WARMUP:
                direct.append(d)
                for name, seconds in s.items():
                    served[name].append(seconds)
    return b.median(direct) * 1e3, {name: b.median(seconds) * 1e3 for name, seconds in served.items()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=20)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        model = os.path.join(tmp, "test-model.bin")
        subprocess.run([sys.executable, b.GENERATOR, model], check=True, stdout=subprocess.DEVNULL)
        wav = os.path.join(tmp, "command.wav")
        write_wav(wav, b.tone(SECONDS))
        audio = {name: b.tone(SECONDS, layout["rate"], layout["width"], layout["channels"])
                 for name, layout in LAYOUTS.items()}
        # The stand-in, whose run hardly varies, shows the service's own cost where the real
        # program's spread on a busy machine hides it.
        programs = {"whisper.cpp, test model": b.whisper_binary(), "stand-in": b.STANDIN}
        results = {name: measure(program, model, wav, audio, args.rounds) for name, program in programs.items()}
    print(f"Wyoming transcription of a {SECONDS} s command, medians of {args.rounds} alternating rounds"
          f"   target added <= 5 ms")
    for program, (alone, served) in results.items():
        print(f"  {program}: the program alone on a 16 kHz WAV {alone:8.2f} ms")
        for name, through in served.items():
            over = through - served[HOME_ASSISTANT]
            extra = "" if name == HOME_ASSISTANT else f", {over:+.2f} ms over {HOME_ASSISTANT}"
            print(f"    {name:<16} audio-stop to transcript {through:8.2f} ms, added {through - alone:6.2f} ms{extra}")


if __name__ == "__main__":
    main()
