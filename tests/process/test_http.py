import unittest

from zorvane_process import DefaultServiceCase, connect, read_reply


class RouterReplies(DefaultServiceCase):
    def test_unknown_paths_get_the_plain_not_found_reply(self):
        for method, path in (("GET", "/"), ("POST", "/api/v1/nothing"), ("PUT", "/API/V1/HEALTH"),
                             ("GET", "/api/v1/health/x/")):
            with self.subTest(method=method, path=path):
                status, headers, body = self.service.request(method, path)
                self.assertEqual(status, 404)
                self.assertEqual(headers["content-type"], "text/plain; charset=utf-8")
                self.assertEqual(headers["x-content-type-options"], "nosniff")
                self.assertEqual(body, b"404 page not found\n")
                self.assertIn("date", headers)

    def test_unclean_paths_are_redirected_with_the_query_kept(self):
        for path, location in (("/api//v1/health", "/api/v1/health"),
                               ("/api/./v1/health?lang=zh&x=%20", "/api/v1/health?lang=zh&x=%20"),
                               ("/a/../api/v1/health/", "/api/v1/health/")):
            with self.subTest(path=path):
                status, headers, _ = self.service.request("GET", path)
                self.assertEqual(status, 301)
                self.assertEqual(headers["location"], location)

    def test_keep_alive_serves_several_requests_on_one_connection(self):
        for version, extra in (("HTTP/1.1", ""), ("HTTP/1.0", "Connection: keep-alive\r\n")):
            with self.subTest(version=version), connect(self.service.port) as s, s.makefile("rb") as reader:
                for _ in range(3):
                    s.sendall(f"GET /x {version}\r\nHost: a\r\n{extra}\r\n".encode())
                    status, headers, body = read_reply(reader)
                    self.assertIn(" 404 ", status)
                    self.assertEqual(body, b"404 page not found\n")

    def test_http10_without_keep_alive_is_closed_after_the_reply(self):
        reply = self.service.raw(b"GET /x HTTP/1.0\r\n\r\n")
        self.assertTrue(reply.endswith(b"404 page not found\n"))

    def test_head_replies_carry_no_body(self):
        with connect(self.service.port) as s, s.makefile("rb") as reader:
            s.sendall(b"HEAD /x HTTP/1.1\r\nHost: a\r\n\r\nGET /y HTTP/1.1\r\nHost: a\r\n\r\n")
            status, headers, _ = read_reply(reader, head_only=True)
            self.assertIn(" 404 ", status)
            self.assertEqual(headers["content-length"], "19")
            status, headers, body = read_reply(reader)
            self.assertEqual(body, b"404 page not found\n")

    def test_chunked_request_body_is_understood(self):
        with connect(self.service.port) as s, s.makefile("rb") as reader:
            s.sendall(b"POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
                      b"GET /y HTTP/1.1\r\nHost: a\r\n\r\n")
            for _ in range(2):
                status, _, body = read_reply(reader)
                self.assertIn(" 404 ", status)

    def test_what_is_not_http_gets_400_and_a_closed_connection(self):
        for garbage in (b"hello there\r\n\r\n", b"GET / HTTP/1.1\r\nBad Header\r\n\r\n", b"\x16\x03\x01\x02\x00\x01"):
            with self.subTest(garbage=garbage):
                reply = self.service.raw(garbage)
                self.assertTrue(reply.startswith(b"HTTP/1.1 400 Bad Request\r\n"), reply)

    def test_oversized_header_gets_431(self):
        reply = self.service.raw(b"GET / HTTP/1.1\r\nX-Big: " + b"a" * 200000 + b"\r\n\r\n")
        self.assertTrue(reply.startswith(b"HTTP/1.1 431 "), reply[:40])


if __name__ == "__main__":
    unittest.main()
