"""Shared helpers for the Python benchmarks: start the service, talk to it, read its memory."""

import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH_DIR)
STANDIN = os.path.join(ROOT, "tests", "fixtures", "whisper-standin")
MIB = 1024 * 1024
GENERATOR = os.path.join(ROOT, "tests", "fixtures", "make_tiny_whisper_model.py")
MODELS = os.path.join(BENCH_DIR, ".models")


def service_binary():
    binary = os.environ.get("ZORVANE_BINARY") or os.path.join(ROOT, "build", "zorvane")
    if not os.access(binary, os.X_OK):
        sys.exit(f"no service program at {binary}: run `bash scripts/build.sh` or set ZORVANE_BINARY")
    return binary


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


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fake_model():
    """A file to stand for the model: the service only checks that it exists."""
    fd, path = tempfile.mkstemp(prefix="zorvane-bench-model-", suffix=".bin")
    os.close(fd)
    return path


def wait_for_port(port, deadline_s=5.0):
    end = time.monotonic() + deadline_s
    while time.monotonic() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
            return True
        except OSError:
            time.sleep(0.001)
    return False


class Service:
    """The service on a free port with the given environment additions, stopped on exit."""

    def __init__(self, extra_env=None, model=None, launcher=()):
        self.port = free_port()
        self.own_model = model is None  # a stand-in model file is removed with the service
        self.model = model or fake_model()
        env = {k: v for k, v in os.environ.items() if not k.startswith("FAKE_WHISPER_")}
        env.update({"PORT": str(self.port), "WHISPER_BINARY": STANDIN, "WHISPER_MODEL": self.model})
        env.update(extra_env or {})
        self.log = tempfile.TemporaryFile()
        # A launcher is a command that ends by running its last argument, the binary, in place.
        self.proc = subprocess.Popen([*launcher, service_binary()], env=env, stdout=subprocess.DEVNULL,
                                     stderr=self.log)
        if not wait_for_port(self.port):
            self.stop()
            sys.exit("the service did not start listening")

    @property
    def pid(self):
        return self.proc.pid

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        if self.own_model and os.path.exists(self.model):
            os.unlink(self.model)


def status_kib(pid, field):
    """A number from /proc/PID/status: a size in KiB such as VmRSS or VmHWM, or a count such as Threads."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise KeyError(field)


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
    head = (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"{filename}\"\r\n"
            "Content-Type: audio/wav\r\n\r\n").encode()
    return head + wav + f"\r\n--{BOUNDARY}--\r\n".encode()


class Connection:
    """One kept-alive HTTP/1.1 connection that sends a request's head and body without copying them."""

    def __init__(self, port, timeout=60):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.pending = b""

    def request(self, method, path, body=b"", headers=()):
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
        return self.read_reply()

    def read_reply(self):
        """Returns (status, body) of one reply that carries a Content-Length."""
        while b"\r\n\r\n" not in self.pending:
            self.pending += self._receive()
        head, self.pending = self.pending.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split()[1])
        length = 0
        for line in lines[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "content-length":
                length = int(value)
        while len(self.pending) < length:
            self.pending += self._receive()
        body, self.pending = self.pending[:length], self.pending[length:]
        return status, body

    def _receive(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise ConnectionError("the service closed the connection")
        return chunk

    def close(self):
        self.sock.close()


def transcribe(conn, body):
    """POSTs an upload body (from upload_body) on a Connection; returns (status, reply bytes)."""
    return conn.request("POST", "/api/v1/transcribe", body,
                        [("Content-Type", f"multipart/form-data; boundary={BOUNDARY}")])


def median(values):
    ordered = sorted(values)
    n = len(ordered)
    return ordered[n // 2] if n % 2 else (ordered[n // 2 - 1] + ordered[n // 2]) / 2
