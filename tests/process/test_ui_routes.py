"""GET /ui/ serves the try-it page's files compiled into the binary; every other path answers as before."""

import os
import unittest

from zorvane_process import DefaultServiceCase, ROOT

UI_SOURCES = os.path.join(ROOT, "src", "handler", "ui", "page")


class UIRoutes(DefaultServiceCase):
    def test_each_file_is_served_as_written_with_its_type(self):
        cases = (("/ui/", "index.html", "text/html; charset=utf-8"),
                 ("/ui/index.html", "index.html", "text/html; charset=utf-8"),
                 ("/ui/style.css", "style.css", "text/css; charset=utf-8"),
                 ("/ui/app.js", "app.js", "text/javascript; charset=utf-8"))
        for path, name, media_type in cases:
            with self.subTest(path):
                status, headers, body = self.service.request("GET", path)
                with open(os.path.join(UI_SOURCES, name), "rb") as f:
                    self.assertEqual((status, headers["content-type"], body), (200, media_type, f.read()))
                self.assertIn("default-src 'self'", headers["content-security-policy"])
                status, headers, body = self.service.request("HEAD", path)
                self.assertEqual((status, body), (200, b""))

    def test_other_paths_answer_as_before(self):
        not_found = (404, "text/plain; charset=utf-8", b"404 page not found\n")
        for path in ("/", "/ui", "/ui/missing.js", "/ui/sub/index.html", "/uix/"):
            with self.subTest(path):
                status, headers, body = self.service.request("GET", path)
                self.assertEqual((status, headers["content-type"], body), not_found)
        status, headers, _ = self.service.request("GET", "/ui/./app.js")
        self.assertEqual((status, headers["location"]), (301, "/ui/app.js"))
        status, _, _ = self.service.request("POST", "/ui/")
        self.assertEqual(status, 405)


if __name__ == "__main__":
    unittest.main()
