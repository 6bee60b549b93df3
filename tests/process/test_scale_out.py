"""Three instances behind the real nginx, started by scripts/scale-demo.sh with the shipped
deploy/nginx/zorvane.conf: one instance is killed while 16 clients send a mix of requests."""

import ctypes
import http.client
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from zorvane_process import BINARY, ROOT, free_port, make_audio, multipart
from test_whisper_real import TRANSCRIPT, WHISPER, make_tiny_model, require_whisper

INSTANCES = 3
CLIENTS = 16
REQUESTS = 300
KILL_AFTER = REQUESTS // 2
PR_SET_CHILD_SUBREAPER = 36


def consecutive_free_ports(count):
    """The first of `count` consecutive ports that are free on loopback."""
    while True:
        first = free_port()
        probes = []
        try:
            for port in range(first, first + count):
                probes.append(socket.socket())
                probes[-1].bind(("127.0.0.1", port))
            return first
        except (OSError, OverflowError):
            continue
        finally:
            for probe in probes:
                probe.close()


def demo_dirs():
    return {name for name in os.listdir("/tmp") if name.startswith("zorvane-scale-demo.")}


def tavrin_files():
    """The instances of the demo use the machine's /tmp."""
    return {name for name in os.listdir("/tmp") if name.startswith("tavrin-")}


def nginx_program():
    return shutil.which("nginx", path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")


class Exchange:
    """One request through nginx as the client saw it."""

    def __init__(self, number, method, path, body=b"", headers=None):
        self.number, self.method, self.path = number, method, path
        self.body, self.headers = body, dict(headers or {}, **{"X-Request-Id": str(number)})
        self.status = self.reply = self.error = None
        self.started = self.ended = None

    def send(self, port):
        self.started = time.time()
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        try:
            conn.request(self.method, self.path, body=self.body, headers=self.headers)
            reply = conn.getresponse()
            self.status, self.reply = reply.status, reply.read()
        except OSError as error:
            self.error = error
        finally:
            conn.close()
            self.ended = time.time()

    @property
    def succeeded(self):
        return self.status == 200


class ScaleOutBehindNginx(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_whisper()
        if nginx_program() is None:
            raise RuntimeError("nginx is not installed: apt-get install nginx-light (scripts/install-deps.sh does)")
        # The programs of the instance that is killed are handed to this process, which waits
        # for them before it cleans up after them.
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
        cls.tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.tmp.cleanup)
        model = os.path.join(cls.tmp.name, "tiny.bin")
        make_tiny_model(model)
        uploads = [multipart([("audio", "speech" + ext, make_audio(os.path.join(cls.tmp.name, "tone" + ext)))])
                   for ext in (".wav", ".mp3")]
        cls.mix = [("GET", "/api/v1/health", b"", {}),
                   ("GET", "/api/v1/status", b"", {}),
                   ("GET", "/api/v1/tts/voices", b"", {}),
                   ("GET", "/api/v1/tts/status", b"", {}),
                   *(("POST", "/api/v1/transcribe", body, {"Content-Type": content_type})
                     for body, content_type in uploads),
                   ("POST", "/api/v1/tts/synthesize", '{"text":"你好"}'.encode(), {"Content-Type": "application/json"})]
        cls.files_before, cls.demo_dirs_before = tavrin_files(), demo_dirs()
        cls.start_demo(WHISPER_BINARY=WHISPER, WHISPER_MODEL=model, PATH="/usr/bin:/bin")
        cls.exchanges, cls.killed_port, cls.kill_window = cls.run_load()
        cls.log_lines = cls.read_access_log()
        cls.demo_status = cls.stop_demo()

    @classmethod
    def start_demo(cls, **service_env):
        cls.first_port, cls.proxy_port = consecutive_free_ports(INSTANCES), free_port()
        env = dict(os.environ, FIRST_PORT=str(cls.first_port), PROXY_PORT=str(cls.proxy_port),
                   ZORVANE_BINARY=os.path.abspath(BINARY), **service_env)
        cls.demo = subprocess.Popen(["bash", os.path.join(ROOT, "scripts", "scale-demo.sh"), str(INSTANCES)],
                                    env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        cls.addClassCleanup(cls.stop_demo)
        cls.demo_output = []
        cls.instances, cls.nginx_pid, cls.access_log = {}, None, None
        for line in cls.demo.stdout:
            cls.demo_output.append(line)
            if match := re.search(r"instance \d+ on port (\d+) \(pid (\d+)\)", line):
                cls.instances[int(match[1])] = int(match[2])
            elif match := re.search(r"nginx on \S+ \(pid (\d+)\)", line):
                cls.nginx_pid = int(match[1])
            elif match := re.search(r"access log (\S+)", line):
                cls.access_log = match[1]
            elif "ready" in line:
                return
        raise RuntimeError("scale-demo.sh ended early:\n" + "".join(cls.demo_output))

    @classmethod
    def run_load(cls):
        """The requests from CLIENTS threads; one instance is killed when half are answered."""
        exchanges = [Exchange(n, *cls.mix[n % len(cls.mix)]) for n in range(REQUESTS)]
        pending = iter(exchanges)
        lock = threading.Lock()
        answered = threading.Semaphore(0)

        def client():
            while True:
                with lock:
                    exchange = next(pending, None)
                if exchange is None:
                    return
                exchange.send(cls.proxy_port)
                answered.release()

        clients = [threading.Thread(target=client) for _ in range(CLIENTS)]
        for thread in clients:
            thread.start()
        for _ in range(KILL_AFTER):
            answered.acquire()
        killed_port = cls.first_port + 1
        cls.require_instances_alive()
        before = time.time()
        os.kill(cls.instances[killed_port], signal.SIGKILL)
        # Until its listening socket is gone, a dying instance still takes connections into
        # its backlog and resets them; the window ends once connecting is refused.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", killed_port), timeout=0.1).close()
            except ConnectionRefusedError:
                break
            except OSError:
                pass
            time.sleep(0.001)
        kill_window = (before, time.time())
        for thread in clients:
            thread.join(300)
        return exchanges, killed_port, kill_window

    @classmethod
    def require_instances_alive(cls):
        for number, (port, pid) in enumerate(sorted(cls.instances.items()), 1):
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                with open(os.path.join(os.path.dirname(cls.access_log), f"instance-{number}.log")) as log:
                    raise RuntimeError(f"instance {number} (port {port}) ended before the kill:\n" + log.read()[-3000:])

    @classmethod
    def read_access_log(cls, timeout=10):
        """Request number -> (method, status, upstream addresses tried, bytes sent to each) from
        nginx's log, which nginx writes just after each reply."""
        deadline = time.monotonic() + timeout
        while True:
            entries = {}
            with open(cls.access_log) as log:
                for line in log:
                    match = re.match(r'\S+ (\S+) \S+ (\d+) "([^"]*)" "[^"]*" "([^"]*)" (\d+)$', line.strip())
                    if match:
                        entries[int(match[5])] = (match[1], int(match[2]), match[3].split(", "),
                                                  [int(sent) for sent in match[4].split(", ")])
            if len(entries) == REQUESTS or time.monotonic() > deadline:
                return entries
            time.sleep(0.05)

    @classmethod
    def stop_demo(cls):
        """Ctrl-C, as an operator stops it; then the programs the killed instance left behind."""
        if cls.demo.stdout.closed:
            return cls.demo.returncode
        cls.demo.send_signal(signal.SIGINT)
        status = cls.demo.wait(60)
        cls.demo_output.extend(cls.demo.stdout)
        cls.demo.stdout.close()
        while True:
            try:
                os.waitpid(-1, 0)
            except ChildProcessError:
                break
        for name in tavrin_files() - cls.files_before:
            os.remove(os.path.join("/tmp", name))
        return status

    def test_every_get_succeeds(self):
        failed = [(e.number, e.path, e.status, e.error) for e in self.exchanges if e.method == "GET" and not e.succeeded]
        self.assertEqual(failed, [])

    def test_only_posts_in_flight_on_the_killed_instance_fail(self):
        killed = f"127.0.0.1:{self.killed_port}"
        for exchange in self.exchanges:
            if exchange.succeeded:
                continue
            with self.subTest(request=exchange.number, path=exchange.path, status=exchange.status):
                self.assertEqual(exchange.method, "POST")
                self.assertLessEqual(exchange.started, self.kill_window[1])
                self.assertGreaterEqual(exchange.ended, self.kill_window[0])
                method, status, upstreams, _ = self.log_lines[exchange.number]
                self.assertEqual((method, status, upstreams), ("POST", exchange.status, [killed]))

    def test_successful_replies_are_the_services_own(self):
        for exchange in self.exchanges:
            if exchange.succeeded and exchange.path == "/api/v1/transcribe":
                self.assertIn(TRANSCRIPT.encode(), exchange.reply)
            elif exchange.succeeded and exchange.path == "/api/v1/tts/synthesize":
                self.assertEqual(exchange.reply[:4], b"RIFF")

    def test_requests_are_only_retried_away_from_the_killed_instance(self):
        killed = f"127.0.0.1:{self.killed_port}"
        retried = [upstreams for _, _, upstreams, _ in self.log_lines.values() if len(upstreams) > 1]
        for upstreams in retried:
            self.assertEqual(upstreams[0], killed)
            self.assertNotIn(killed, upstreams[1:])

    def test_a_post_is_only_tried_again_when_nothing_of_it_was_sent(self):
        for number, (method, _, upstreams, sent) in self.log_lines.items():
            if method == "POST" and len(upstreams) > 1:
                with self.subTest(request=number, upstreams=upstreams, sent=sent):
                    self.assertEqual(sent[:-1], [0] * (len(sent) - 1))

    def test_every_instance_served_before_the_kill_and_the_killed_one_none_after(self):
        served = {}
        for exchange in self.exchanges:
            if exchange.succeeded:
                upstreams = self.log_lines[exchange.number][2]
                served.setdefault(upstreams[-1], []).append(exchange)
        self.assertEqual(set(served), {f"127.0.0.1:{port}" for port in self.instances})
        killed = served[f"127.0.0.1:{self.killed_port}"]
        self.assertTrue(all(e.started <= self.kill_window[1] for e in killed))

    def test_ctrl_c_stops_nginx_and_every_instance(self):
        self.assertEqual(self.demo_status, 0, "".join(self.demo_output))
        for pid in [*self.instances.values(), self.nginx_pid]:
            with self.subTest(pid=pid):
                with self.assertRaises(ProcessLookupError):
                    os.kill(pid, 0)
        self.assertEqual(demo_dirs(), self.demo_dirs_before, "the demo's scratch directory is left")


if __name__ == "__main__":
    unittest.main()
