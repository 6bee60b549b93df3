import time
import unittest

from zorvane_process import DefaultServiceCase, connect, read_reply

HEALTH = b"GET /api/v1/health HTTP/1.1\r\nHost: a\r\n\r\n"


class Framing(DefaultServiceCase):
    def exchange(self, *sends, replies=1, pause=0.0, then_closed=False):
        """Sends each piece on one connection, pausing after each, and reads `replies` replies (fewer if
        the service closes first); with then_closed, also checks that nothing follows but the close."""
        got = []
        with connect(self.service.port, timeout=10) as s, s.makefile("rb") as reader:
            for piece in sends:
                s.sendall(piece)
                time.sleep(pause)
            closed = False
            while len(got) < replies and not closed:
                status, headers, body = read_reply(reader)
                if not status:
                    break
                if "content-length" not in headers:  # a canned refusal: its body runs to the close
                    body, closed = reader.read(), True
                got.append((status, headers, body))
            if then_closed and not closed:
                self.assertEqual(reader.read(1), b"", "the connection stayed open")
        return [status for status, _, _ in got], got

    def test_an_unread_body_of_up_to_256_kib_is_drained_and_the_connection_kept(self):
        head = b"POST /api/v1/health HTTP/1.1\r\nHost: a\r\nContent-Length: %d\r\n\r\n"
        chunked = (b"POST /api/v1/health HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
                   b"100\r\n" + b"x" * 256 + b"\r\n0\r\n\r\n")
        cases = {
            "small body sent at once": [head % 300 + b"b" * 300 + HEALTH],
            "body arriving after the reply": [head % 300, b"b" * 300 + HEALTH],
            "exactly 256 KiB": [head % (256 * 1024) + b"b" * (256 * 1024) + HEALTH],
            "chunked": [chunked + HEALTH],
        }
        for name, sends in cases.items():
            with self.subTest(name):
                statuses, replies = self.exchange(*sends, replies=2, pause=0.2)
                self.assertEqual(statuses, ["HTTP/1.1 405 Method Not Allowed", "HTTP/1.1 200 OK"])
                self.assertNotEqual(replies[0][1].get("connection"), "close")

    def test_a_larger_unread_remainder_closes_the_connection(self):
        chunk = b"10000\r\n" + b"x" * 0x10000 + b"\r\n"
        cases = {
            "announced": b"POST /api/v1/health HTTP/1.1\r\nHost: a\r\nContent-Length: 263169\r\n\r\n" + b"b" * 1024,
            "chunked": b"POST /api/v1/health HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk * 5,
        }
        for name, request in cases.items():
            with self.subTest(name):
                statuses, replies = self.exchange(request, then_closed=True)
                self.assertEqual(statuses, ["HTTP/1.1 405 Method Not Allowed"])
                self.assertEqual(replies[0][1].get("connection"), "close", "the reply says it closes")

    def test_a_coding_other_than_one_final_chunked_gets_501_and_smuggles_nothing(self):
        smuggled = b"GET /api/v1/tts/status HTTP/1.1\r\nHost: a\r\n\r\n"
        for coding in (b"gzip", b"chunked, identity", b"xchunked"):
            with self.subTest(coding=coding):
                request = (b"POST /api/v1/health HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: " + coding +
                           b"\r\nContent-Length: %d\r\n\r\n" % len(smuggled) + smuggled)
                statuses, _ = self.exchange(request, replies=2, then_closed=True)
                self.assertEqual(statuses, ["HTTP/1.1 501 Not Implemented"])

    def test_bad_heads_are_refused_and_closed(self):
        cases = {
            b"GET /api/v1/health HTTP/1.1\r\n\r\n": "400 Bad Request",
            b"GET /api/v1/health HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n": "400 Bad Request",
            b"POST /api/v1/health HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"
            b"\r\n0\r\n\r\n": "400 Bad Request",
            b"POST /api/v1/health HTTP/1.1\r\nHost: a\r\nContent-Length: 5, 5\r\n\r\nabcde": "400 Bad Request",
            b"POST /api/v1/health HTTP/1.1\r\nHost: a\r\nExpect: 200-ok\r\nContent-Length: 1\r\n\r\nx":
                "417 Expectation Failed",
        }
        for request, status in cases.items():
            with self.subTest(request=request):
                statuses, _ = self.exchange(request + HEALTH, replies=2, then_closed=True)
                self.assertEqual(statuses, ["HTTP/1.1 " + status])

    def test_http10_with_a_transfer_coding_is_answered_then_closed(self):
        request = (b"POST /x HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
                   b"3\r\nabc\r\n0\r\n\r\n")
        statuses, _ = self.exchange(request, replies=2, then_closed=True)
        self.assertEqual(statuses, ["HTTP/1.0 404 Not Found"])

    def test_request_targets_and_later_minor_versions(self):
        cases = {
            b"GET HTTP://host/api/v1/health HTTP/1.1\r\nHost: host\r\n\r\n": ("HTTP/1.1 200 OK", b'"status"'),
            b"GET http://host?x=1 HTTP/1.1\r\nHost: host\r\n\r\n": ("HTTP/1.1 404 Not Found", b"404 page not found"),
            b"GET /api/v1/health HTTP/1.2\r\nHost: a\r\n\r\n": ("HTTP/1.1 200 OK", b'"status"'),
            b"GET /x HTTP/1.0\r\n\r\n": ("HTTP/1.0 404 Not Found", b"404 page not found"),
        }
        for request, (status, content) in cases.items():
            with self.subTest(request=request):
                statuses, replies = self.exchange(request)
                self.assertEqual(statuses, [status])
                self.assertIn(content, replies[0][2])


if __name__ == "__main__":
    unittest.main()
