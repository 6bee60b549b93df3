"""The Wyoming listener's framing: what it refuses and closes, what it skips, and thousands of
idle connections that hold no thread."""

import json
import resource
import socket
import unittest

from wyoming_client import WyomingClient, with_wyoming
from zorvane_process import Zorvane, children, descriptor_count, settled, status_of, wait_until

MIB = 1024 * 1024
IDLE = 2000


def header(**fields):
    return json.dumps(fields).encode() + b"\n"


# Each is refused with an error event, then the connection closes; only a little of what a
# header announces is sent.
REFUSED = [
    ("a header line that is not JSON", b"describe please\n"),
    ("a header line that is JSON but not an object", b'["describe"]\n'),
    ("a header line over 64 KiB, with no end", b'{"type":"describe","pad":"' + b"x" * (64 * 1024)),
    ("a payload over its cap", header(type="audio-chunk", version="1.5.4", payload_length=10 * MIB + 1,
                                      data={"rate": 16000, "width": 2, "channels": 1}) + bytes(1000)),
    ("a data block over its cap", header(type="synthesize", version="1.5.4", data_length=MIB + 1) + b'{"text":"'),
]

# Each is skipped or read, and the describe after them on the same connection is answered.
SKIPPED = [
    header(type="no-such-event", version="1.5.4", data_length=len('{"a":"é"}'.encode()), payload_length=5)
    + '{"a":"é"}'.encode() + b"\0" * 5,
    header(type="no-such-event", data={"a": [1, {}]}, payload_length=3) + b"abc",
    header(type="describe", version="1.5.4", data=None, data_length=None, payload_length=None, extra=True),
]


class Framing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 3 * IDLE)), hard))
        cls.service = with_wyoming()
        cls.addClassCleanup(cls.service.__exit__)
        cls.pid = cls.service.process.pid

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def client(self, **options):
        return WyomingClient(self.service.wyoming_port, **options)

    def describe(self):
        """Fails unless a new client's describe is answered with info."""
        with self.client(timeout=30) as client:
            client.describe()

    def test_bad_framing_is_an_error_then_the_connection_closes(self):
        self.describe()
        descriptors = settled(lambda: descriptor_count(self.pid))
        for what, sent in REFUSED:
            with self.subTest(what), self.client(timeout=10) as client:
                client.send_raw(sent)
                error = client.read()
                self.assertEqual(error.type if error else None, "error", error)
                self.assertTrue(error.data["text"], error.data)
                self.assertTrue(client.closed(), "the connection stayed open")
                self.describe()
        self.assertEqual(settled(lambda: descriptor_count(self.pid)), descriptors)
        self.assertEqual((children(self.pid), self.service.tmp_files()), ([], set()))

    def test_unknown_events_are_skipped_and_every_header_form_read(self):
        with self.client(timeout=10) as client:
            for sent in SKIPPED:
                client.send_raw(sent)
            client.send("describe")
            self.assertEqual([client.read().type, client.read().type], ["info", "info"])

    def test_idle_connections_hold_no_thread(self):
        self.describe()
        threads, descriptors = status_of(self.pid, "Threads"), settled(lambda: descriptor_count(self.pid))
        stalls = [b"", b'{"type":"audio-ch', header(type="audio-chunk", payload_length=3200) + bytes(100),
                  header(type="synthesize", data_length=50) + b'{"te']
        clients = []
        try:
            for i in range(IDLE):
                s = socket.create_connection(("127.0.0.1", self.service.wyoming_port), timeout=10)
                clients.append(s)
                s.sendall(stalls[i % len(stalls)])
            self.assertTrue(wait_until(lambda: descriptor_count(self.pid) >= descriptors + IDLE, 20))
            # At most as many: a thread that ran earlier jobs may have ended meanwhile.
            self.assertLessEqual(status_of(self.pid, "Threads"), threads, "an idle connection holds a thread")
            self.describe()
        finally:
            for s in clients:
                s.close()
        self.assertTrue(wait_until(lambda: descriptor_count(self.pid) == descriptors, 60))


class ListenerSetting(unittest.TestCase):
    def test_a_port_starts_the_listener_and_anything_else_is_named_in_a_warning(self):
        with with_wyoming() as service:
            with WyomingClient(service.wyoming_port) as client:
                self.assertEqual(client.describe()["asr"][0]["name"], "zorvane")
            self.assertIn(f"🏠 Wyoming 已启动在端口 {service.wyoming_port}", service.messages())
        for setting in ("wyoming", "65536", "0"):
            with self.subTest(setting), Zorvane(env={"ZORVANE_WYOMING_PORT": setting}) as service:
                self.assertEqual(service.request("GET", "/api/v1/health")[0], 200)
                self.assertIn(f"⚠️  ZORVANE_WYOMING_PORT 无效 ({setting})，Wyoming 未启动", service.messages())


if __name__ == "__main__":
    unittest.main()
