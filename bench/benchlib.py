"""What the Python benchmarks add to the tests' own helpers (tests/process/zorvane_process.py,
which starts the service, talks to it and reads its figures): the programs and models they run
on, kept-alive connections that send uploads without copying them, and the figures' arithmetic."""

import math
import os
import socket
import subprocess
import sys
import tempfile

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH_DIR)
sys.path.insert(0, os.path.join(ROOT, "tests", "process"))
# The benchmarks take these from here, with the rest of this module.
from zorvane_process import (BINARY, WHISPER_STANDIN as STANDIN, Zorvane, free_port, json_of_size,  # noqa: E402,F401
                             multipart, program_dir, read_reply, status_of, wait_until)
from wyoming_client import WyomingClient, audio_groups, can_connect, tone  # noqa: E402,F401

MIB = 1024 * 1024
GENERATOR = os.path.join(ROOT, "tests", "fixtures", "make_tiny_whisper_model.py")
MODELS = os.path.join(BENCH_DIR, ".models")


def service_binary():
    if not os.access(BINARY, os.X_OK):
        sys.exit(f"no service program at {BINARY}: run `bash scripts/build.sh` or set ZORVANE_BINARY")
    return BINARY


def whisper_binary():
    binary = os.environ.get("WHISPER_BINARY") or os.path.join(ROOT, "whisper.cpp", "main")
    if not os.access(binary, os.X_OK):
        sys.exit(f"no whisper program at {binary}: run `bash scripts/setup-whisper.sh --no-model`")
    return binary


def model_file(size):
    path = os.path.join(MODELS, f"ggml-{size}-fixed-transcript.bin")
    if not os.path.exists(path):
        os.makedirs(MODELS, exist_ok=True)
        print(f"writing the {size}-size model to {os.path.relpath(path, ROOT)} ...", flush=True)
        subprocess.run([sys.executable, GENERATOR, path + ".part", "--size", size], check=True)
        os.replace(path + ".part", path)
    return path


def fake_model():
    """A file to stand for the model: the service only checks that it exists."""
    fd, path = tempfile.mkstemp(prefix="zorvane-bench-model-", suffix=".bin")
    os.close(fd)
    return path


class Service(Zorvane):
    """The service on a free port with this process's environment, the whisper stand-in, a
    stand-in model unless `model` is given, and `extra_env`; stopped on exit."""

    def __init__(self, extra_env=None, model=None, launcher=()):
        service_binary()
        self.own_model = model is None  # a stand-in model file is removed with the service
        self.model = model or fake_model()
        env = {k: v for k, v in os.environ.items() if not k.startswith("FAKE_WHISPER_") and k != "PORT"}
        env.update({"WHISPER_BINARY": STANDIN, "WHISPER_MODEL": self.model})
        env.update(extra_env or {})
        super().__init__(env=env, launcher=launcher)

    def __exit__(self, *exc):
        self.stop()
        super().__exit__(*exc)
        if self.own_model and os.path.exists(self.model):
            os.unlink(self.model)


class WyomingService(Service):
    """A Service with its Wyoming listener on `wyoming_port` too."""

    def __init__(self, extra_env=None, model=None):
        self.wyoming_port = free_port()
        super().__init__({"ZORVANE_WYOMING_PORT": str(self.wyoming_port), **(extra_env or {})}, model)
        if not wait_until(lambda: can_connect(self.wyoming_port)):
            self.__exit__()
            sys.exit("the Wyoming listener did not listen")


def make_wav(size):
    """A WAV file of exactly `size` bytes: a 44-byte header, then silence (16 kHz mono 16-bit)."""
    data = size - 44
    header = (b"RIFF" + (size - 8).to_bytes(4, "little") + b"WAVEfmt " + (16).to_bytes(4, "little")
              + (1).to_bytes(2, "little") + (1).to_bytes(2, "little") + (16000).to_bytes(4, "little")
              + (32000).to_bytes(4, "little") + (2).to_bytes(2, "little") + (16).to_bytes(2, "little")
              + b"data" + data.to_bytes(4, "little"))
    return header + bytes(data)


BOUNDARY = "zorvane-bench-boundary"


def upload_body(wav, filename="speech.wav"):
    return multipart([("audio", filename, wav)], BOUNDARY)[0]


class Connection:
    """One kept-alive HTTP/1.1 connection that sends a request's head and body without copying them."""

    def __init__(self, port, timeout=60):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.reader = self.sock.makefile("rb")

    def request(self, method, path, body=b"", headers=()):
        """Returns (status, body) of the reply, which must carry a Content-Length."""
        head = f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: {len(body)}\r\n"
        head += "".join(f"{name}: {value}\r\n" for name, value in headers) + "\r\n"
        parts = [memoryview(head.encode()), memoryview(body)]
        while parts:
            sent = self.sock.sendmsg(parts)
            while parts and sent >= len(parts[0]):
                sent -= len(parts[0])
                parts.pop(0)
            if parts:
                parts[0] = parts[0][sent:]
        status, _, reply = read_reply(self.reader)
        if not status:
            raise ConnectionError("the service closed the connection")
        return int(status.split()[1]), reply

    def close(self):
        self.reader.close()
        self.sock.close()


def transcribe(conn, body):
    """POSTs an upload body (from upload_body) on a Connection; returns (status, reply bytes)."""
    return conn.request("POST", "/api/v1/transcribe", body,
                        [("Content-Type", f"multipart/form-data; boundary={BOUNDARY}")])


def percentile(values, p):
    """The p-th percentile of `values`, by nearest rank."""
    ordered = sorted(values)
    return ordered[max(0, math.ceil(p / 100 * len(ordered)) - 1)]


def median(values):
    ordered = sorted(values)
    n = len(ordered)
    return ordered[n // 2] if n % 2 else (ordered[n // 2 - 1] + ordered[n // 2]) / 2
