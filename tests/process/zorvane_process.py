"""Starts the real service binary for process-level tests and talks HTTP to it."""

import atexit
import functools
import http.client
import json
import os
import resource
import select
import shutil
import tempfile
import unittest
import signal
import socket
import subprocess
import threading
import time

BINARY = os.environ.get("ZORVANE_BINARY", os.path.join(os.path.dirname(__file__), "../../build/zorvane"))
ROOT = os.path.abspath(os.environ.get("ZORVANE_ROOT", os.path.join(os.path.dirname(__file__), "../..")))
PRIVATE_TMP = os.path.join(ROOT, "tests", "private_tmp.sh")
# Every service gets a /tmp of its own (see private_tmp.sh), so the tests' own files live
# elsewhere, where each service still reaches them; open to all, since some services run as
# another user.
SCRATCH = tempfile.mkdtemp(prefix="zorvane-tests-", dir="/var/tmp")
os.chmod(SCRATCH, 0o755)
tempfile.tempdir = SCRATCH
atexit.register(shutil.rmtree, SCRATCH, True)
ISOLATED = os.geteuid() == 0


@functools.cache
def sanitized():
    """True for a build with AddressSanitizer or ThreadSanitizer, whose own bookkeeping (freed
    memory held in quarantine, shadow memory) makes the process's memory figures meaningless."""
    with open(BINARY, "rb") as f:
        image = f.read()
    return b"__asan_init" in image or b"__tsan_init" in image


@functools.cache
def binary_any_user_runs():
    """A copy of the service binary that any user can run, for services started as another
    user: the checkout may sit where only its owner can enter."""
    path = os.path.join(SCRATCH, "zorvane")
    shutil.copy(BINARY, path)
    os.chmod(path, 0o755)
    return path


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Zorvane:
    """One running service process; use as a context manager."""

    def __init__(self, env=None, cwd=None, port=None, wait=True, max_descriptors=None, launcher=(), tmp_size=None,
                 binary=BINARY):
        """`tmp_size`: the service's /tmp is a tmpfs of that size, seen only through tmp_path."""
        self.port = free_port() if port is None else port
        full_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "PORT": str(self.port)}
        # A sanitized build reads its settings (report files, halting) from these.
        full_env.update({k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")})
        full_env.update(env or {})
        self.env = full_env
        self.stderr_lines = []
        self.stdout_lines = []
        # Its /tmp, as this process finds it.
        self.tmp = tempfile.mkdtemp(prefix="tmp-") if ISOLATED else "/tmp"
        binary = os.path.abspath(binary)
        private = [PRIVATE_TMP, *(["-s", tmp_size] if tmp_size else []), self.tmp, ROOT, os.path.dirname(binary), "--"]
        # A launcher is a command that ends by running its last argument, the binary, in place.
        self.process = subprocess.Popen(
            [*private, *launcher, binary], env=full_env, cwd=cwd or ROOT,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            preexec_fn=None if max_descriptors is None else
            lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (max_descriptors, max_descriptors)))
        self._readers = [threading.Thread(target=self._collect, args=(self.process.stderr, self.stderr_lines)),
                         threading.Thread(target=self._collect, args=(self.process.stdout, self.stdout_lines))]
        for reader in self._readers:
            reader.start()
        if wait:
            self.wait_listening()

    @property
    def pid(self):
        return self.process.pid

    @staticmethod
    def _collect(stream, lines):
        for raw in stream:
            lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def wait_listening(self, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("service ended early:\n" + "\n".join(self.stderr_lines))
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.02)
        raise RuntimeError("service did not listen")

    def tmp_path(self, path):
        """Where this process finds a path under the service's /tmp."""
        if self.tmp == "/tmp" or not path.startswith("/tmp/"):
            return path
        return os.path.join(f"/proc/{self.process.pid}/root/tmp" if self.process.poll() is None else self.tmp,
                            path[len("/tmp/"):])

    def tmp_files(self):
        """The names of the service's own temporary files in its /tmp."""
        return {name for name in os.listdir(self.tmp_path("/tmp/")) if name.startswith("tavrin-")}

    def messages(self):
        """Log lines without their date, time and source prefix."""
        self.wait_for_output()
        return [line.split(": ", 1)[1] if line[:4].isdigit() and ": " in line else line
                for line in self.stderr_lines]

    def wait_for_output(self, settle=0.05):
        time.sleep(settle)

    def stop(self, sig=signal.SIGTERM, timeout=10):
        if self.process.poll() is None:
            self.process.send_signal(sig)
        return self.wait_exit(timeout)

    def wait_exit(self, timeout=10):
        code = self.process.wait(timeout)
        for reader in self._readers:
            reader.join(timeout)
        self.process.stdout.close()
        self.process.stderr.close()
        return code

    def connection(self, timeout=60):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def request(self, method, path, body=None, headers=None, timeout=120):
        """One request on a fresh connection: (status, headers dict with lower-case names, body bytes)."""
        conn = self.connection(timeout)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            reply = conn.getresponse()
            return reply.status, {k.lower(): v for k, v in reply.getheaders()}, reply.read()
        finally:
            conn.close()

    def raw(self, data, timeout=10):
        """Sends raw bytes and returns everything the service answers until it closes."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as s:
            s.sendall(data)
            s.shutdown(socket.SHUT_WR)
            chunks = []
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    return b"".join(chunks)
                chunks.append(chunk)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.kill()
        if not self.process.stdout.closed:
            self.wait_exit()


FIXTURES = os.path.join(ROOT, "tests", "fixtures")
EDGE_TTS_STANDIN = os.path.join(FIXTURES, "edge-tts")
EDGE_TTS_ARGPARSE = os.path.join(FIXTURES, "edge-tts-argparse")
WHISPER_STANDIN = os.path.join(FIXTURES, "whisper-standin")


def program_dir(tmp, **programs):
    """A directory to use as the whole PATH, holding only the named programs.

    Each keyword maps a program name to the file it should run, e.g. ffmpeg="/usr/bin/ffmpeg".
    """
    path = os.path.join(tmp, "bin")
    os.makedirs(path, exist_ok=True)
    for name, target in programs.items():
        os.symlink(target, os.path.join(path, name.replace("_", "-")))
    return path


def json_of_size(size, opening, item, closing):
    """`opening`, `item`s separated by commas, `closing`, then spaces: exactly `size` bytes of JSON."""
    count = (size - len(opening) - len(closing) + 1) // (len(item) + 1)
    body = opening + b",".join([item] * count) + closing
    return body + b" " * (size - len(body))


def multipart(parts, boundary="zorvaneBoundary42"):
    """A multipart/form-data body: parts are (name, filename or None, content bytes)."""
    body = b""
    for name, filename, content in parts:
        disposition = f'form-data; name="{name}"'
        if filename is not None:
            disposition += f'; filename="{filename}"'
        body += f"--{boundary}\r\nContent-Disposition: {disposition}\r\n".encode()
        if filename is not None:
            body += b"Content-Type: application/octet-stream\r\n"
        body += b"\r\n" + content + b"\r\n"
    body += f"--{boundary}--\r\n".encode()
    return body, f"multipart/form-data; boundary={boundary}"


def make_audio(path, seconds=1):
    """A tone in the container the file name's extension names, made by the real ffmpeg."""
    codec = {".ogg": ["-c:a", "libvorbis"], ".m4a": ["-c:a", "aac"], ".wav": ["-ar", "16000", "-ac", "1"]}
    ext = os.path.splitext(path)[1]
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"sine=frequency=440:duration={seconds}",
                    *codec.get(ext, []), path], check=True)
    with open(path, "rb") as f:
        return f.read()


def tones(directory, extensions, seconds=1):
    """A tone in each container, made by the real ffmpeg: {extension: path}."""
    paths = {ext: os.path.join(directory, "tone" + ext) for ext in extensions}
    for path in paths.values():
        make_audio(path, seconds)
    return paths


def logged_calls(log):
    """The argument lists a stand-in program logged, one list per run."""
    if not os.path.exists(log):
        return []
    with open(log) as f:
        return [call.strip("\n").split("\n") for call in f.read().split("--end--\n") if call.strip()]


class DefaultServiceCase(unittest.TestCase):
    """One service with the default configuration for the whole test class."""

    @classmethod
    def setUpClass(cls):
        cls.service = Zorvane()
        cls.addClassCleanup(cls.service.__exit__)

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()


class StandInServiceCase(unittest.TestCase):
    """One service per test class, a stand-in argument log emptied before each test, and a
    check after each test that no file of its calls is left in /tmp."""

    log_name = "arguments"

    @classmethod
    def start_service(cls, env):
        raise NotImplementedError

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.log = os.path.join(cls.tmp.name, cls.log_name)
        cls.service = cls.start_service(cls.tmp.name)
        # Also when a subclass's own set-up fails after this, which skips tearDownClass.
        cls.addClassCleanup(cls.service.__exit__)

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        cls.tmp.cleanup()

    def setUp(self):
        self.files_before = self.service.tmp_files()
        self.clear_log()

    def clear_log(self):
        if os.path.exists(self.log):
            os.remove(self.log)

    def tearDown(self):
        self.assertEqual(self.service.tmp_files() - self.files_before, set(), "files of the call left in /tmp")

    def calls(self):
        return logged_calls(self.log)


class LineCalls:
    """A client program that answers each JSON line on its standard input with one JSON line,
    kept running from its first call to the end of the tests: a client library loads once."""

    def __init__(self, *command):
        self.command = command
        self.process = None

    def call(self, request, timeout=180):
        if self.process is None:
            self.process = subprocess.Popen(self.command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            atexit.register(self.close)
        self.process.stdin.write(json.dumps(request) + "\n")
        self.process.stdin.flush()
        answered = select.select([self.process.stdout], [], [], timeout)[0] and self.process.stdout.readline()
        if not answered:
            self.close()
            raise RuntimeError(f"{self.command[-1]} gave no answer to {request}")
        return json.loads(answered)

    def close(self):
        if self.process is not None:
            self.process.kill()
            self.process.wait()
            self.process = None


def connect(port, timeout=30):
    return socket.create_connection(("127.0.0.1", port), timeout=timeout)


def read_reply(reader, head_only=False):
    """One reply from a socket's buffered reader: (status line, headers with lower-case names, body)."""
    status = reader.readline().decode().rstrip("\r\n")
    headers = {}
    while (line := reader.readline().decode().rstrip("\r\n")):
        name, value = line.split(":", 1)
        headers[name.lower()] = value.strip()
    body = b"" if head_only else reader.read(int(headers.get("content-length", 0)))
    return status, headers, body


def stand_in(directory, name, script):
    """Writes an executable shell script `name` into `directory` and returns its path."""
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + script)
    os.chmod(path, 0o755)
    return path


def held_stand_in(directory, name, marks, program):
    """A stand-in `name` that leaves a mark "started.PID" in `marks` as it starts, holds until the
    file "release" is there, then runs `program` with its arguments."""
    return stand_in(directory, name,
                    f': >"{marks}/started.$$"\n'
                    f'while [ ! -e "{marks}/release" ]; do /bin/sleep 0.02; done\n'
                    f'exec {program} "$@"\n')


def wait_until(condition, timeout=10, step=0.02):
    """Polls `condition` until it gives a true value or the time is up; returns its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


def settled(read, quiet=0.3, timeout=10):
    """What `read` gives once it has not changed for `quiet` seconds, or when the time is up: the
    service lets go of a finished connection only after its client has."""
    deadline = time.monotonic() + timeout
    value, since = read(), time.monotonic()
    while time.monotonic() - since < quiet and time.monotonic() < deadline:
        time.sleep(0.02)
        if (now := read()) != value:
            value, since = now, time.monotonic()
    return value


def descriptor_count(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def status_of(pid, field):
    """A number from /proc/PID/status: "Threads", or a size in KiB such as "VmRSS" or "VmHWM"."""
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field + ":"))


def children(pid):
    """The processes whose parent is `pid`, as (pid, command name, state letter)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        state, parent = stat[stat.rindex(")") + 2:].split()[:2]
        if int(parent) == pid:
            found.append((int(entry), name, state))
    return found


def process_state(pid):
    """The state letter of `pid` ("Z" for a zombie), None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return None
    return stat[stat.rindex(")") + 2]


def is_running(pid):
    """True while `pid` exists and is not a zombie."""
    return process_state(pid) not in (None, "Z")
