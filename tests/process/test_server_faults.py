"""The server's own faults: no thread to be had for a handler, and connections reset just as
their closing drain reaches its deadline."""

import json
import os
import selectors
import shutil
import socket
import struct
import tempfile
import time
import unittest

from zorvane_process import Zorvane, binary_any_user_runs, children, connect, read_reply, stand_in, status_of, wait_until

# The process limit binds only users without privileges; this one runs nothing else.
UNPRIVILEGED = ["/usr/bin/setpriv", "--reuid=47123", "--regid=47123", "--clear-groups"]
SYNTHESIS_HEAD = b"POST /api/v1/tts/synthesize HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 11\r\n\r\n"
EMPTY_TEXT = b'{"text":""}'
SPEAK = b"POST /api/v1/tts/synthesize HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 12\r\n\r\n" + b'{"text":"a"}'
# Waits, without starting any other process, until the test opens the FIFO it names.
BLOCKING_ESPEAK = """read -r go < %s
while [ $# -gt 0 ]; do [ "$1" = -w ] && out=$2; shift; done
printf 'RIFFspoken' > "$out"
"""


class NoThreadForAHandler(unittest.TestCase):
    def test_is_a_503_and_a_log_line_and_the_service_goes_on(self):
        # A world-readable place, since the service runs as another user: an espeak-ng that
        # speaks only once the test lets it, so that two syntheses hold the two threads.
        scratch = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, scratch)
        os.chmod(scratch, 0o755)
        release = os.path.join(scratch, "release")
        os.mkfifo(release, 0o666)
        stand_in(scratch, "espeak-ng", BLOCKING_ESPEAK % release)
        env = {"PATH": scratch + ":/usr/bin:/bin"}
        with Zorvane(launcher=UNPRIVILEGED, env=env, binary=binary_any_user_runs()) as service:
            service.request("GET", "/api/v1/health", timeout=10)  # served once every loop runs
            threads = status_of(service.process.pid, "Threads")
            service.stop()
        # Room for two handler threads and the two programs they start.
        limited = ["/usr/bin/prlimit", f"--nproc={threads + 4}", *UNPRIVILEGED]
        with Zorvane(launcher=limited, env=env, binary=binary_any_user_runs()) as service:
            pid = service.process.pid
            service.request("GET", "/api/v1/health", timeout=10)
            self.assertEqual(status_of(pid, "Threads"), threads)

            speaking = [connect(service.port) for _ in range(2)]
            for s in speaking:
                s.sendall(SPEAK)
            both_speak = lambda: status_of(pid, "Threads") == threads + 2 and len(children(pid)) == 2
            self.assertTrue(wait_until(both_speak, 10))

            with connect(service.port) as third:
                third.sendall(SYNTHESIS_HEAD + EMPTY_TEXT)
                status, headers, body = read_reply(third.makefile("rb"))
            self.assertEqual((status, headers["content-type"], headers["connection"]),
                             ("HTTP/1.1 503 Service Unavailable", "application/json", "close"))
            self.assertEqual(json.loads(body), {"error": "no thread for the request: Resource temporarily unavailable"})
            logged = "http: No thread for the handler of /api/v1/tts/synthesize: Resource temporarily unavailable"
            self.assertTrue(wait_until(lambda: logged in service.messages(), 5), service.messages())
            self.assertEqual(service.request("GET", "/api/v1/health", timeout=10)[0], 200)

            # Finished calls leave their threads idle, and the next calls take those.
            while children(pid):
                try:
                    os.close(os.open(release, os.O_WRONLY | os.O_NONBLOCK))
                except OSError:  # no program has it open yet
                    time.sleep(0.01)
            for s in speaking:
                self.assertEqual(read_reply(s.makefile("rb"))[0], "HTTP/1.1 200 OK")
                s.close()
            for _ in range(3):
                status, _, body = service.request("POST", "/api/v1/tts/synthesize", EMPTY_TEXT, timeout=10)
                self.assertEqual((status, json.loads(body)), (400, {"error": "text 字段不能为空"}))
            self.assertIsNone(service.process.poll())


class NoThreadForAnEventLoop(unittest.TestCase):
    def test_is_a_start_up_failure_with_status_one(self):
        with Zorvane(launcher=["/usr/bin/prlimit", "--nproc=3", *UNPRIVILEGED], env={"PATH": "/usr/bin:/bin"},
                     wait=False, binary=binary_any_user_runs()) as service:
            self.assertEqual(service.wait_exit(), 1)
            self.assertRegex(service.messages()[-1],
                             r"^服务启动失败: listen tcp :\d+: start event loops: Resource temporarily unavailable$")


class ResetAtTheDrainDeadline(unittest.TestCase):
    CONNECTIONS = 800
    DRAIN = 0.5

    def test_800_connections_reset_as_their_drain_ends(self):
        with Zorvane() as service:
            # Bursts of resets just before, at and just after the deadline, so that some meet
            # its expiry within one turn of an event loop.
            for offset in (-0.01, -0.005, 0, 0.005, 0.01, 0):
                with self.subTest(offset=offset):
                    replied = self.read_replies_to_the_end(service.port)
                    delay = min(at for at, _ in replied) + self.DRAIN + offset - time.monotonic()
                    time.sleep(max(delay, 0))
                    for _, s in replied:
                        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                        s.close()
                    time.sleep(self.DRAIN + 0.2)
                    self.assertIsNone(service.process.poll(), "the service ended")
                    self.assertEqual(service.request("GET", "/api/v1/health", timeout=10)[0], 200)
            self.assertFalse([line for line in service.stderr_lines if "Sanitizer" in line])

    def test_a_client_that_keeps_the_connection_open_is_closed_at_the_deadline(self):
        with Zorvane() as service, connect(service.port, timeout=10) as s:
            s.sendall(b"GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            reader = s.makefile("rb")
            self.assertEqual(read_reply(reader)[0], "HTTP/1.1 200 OK")
            self.assertEqual(reader.read(), b"")  # end of stream, not the 10 s time-out

    def read_replies_to_the_end(self, port):
        """Sends a closing health request on each connection and reads until the service has sent
        all it will; returns (when that was, the socket)."""
        selector = selectors.DefaultSelector()
        request = b"GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
        for _ in range(self.CONNECTIONS):
            s = connect(port)
            s.sendall(request)
            s.setblocking(False)
            selector.register(s, selectors.EVENT_READ)
        replied = []
        deadline = time.monotonic() + 30
        while len(replied) < self.CONNECTIONS and time.monotonic() < deadline:
            for key, _ in selector.select(1):
                if not key.fileobj.recv(65536):
                    selector.unregister(key.fileobj)
                    replied.append((time.monotonic(), key.fileobj))
        self.assertEqual(len(replied), self.CONNECTIONS)
        return replied


if __name__ == "__main__":
    unittest.main()
