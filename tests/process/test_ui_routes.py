"""GET /ui/ serves the try-it page's files compiled into the binary, the choices that come from the
service's tables and the Wyoming listener's port filled in; every other path answers as before."""

import os
import re
import unittest

from zorvane_process import DefaultServiceCase, ROOT, Zorvane, free_port

UI_SOURCES = os.path.join(ROOT, "src", "handler", "ui", "page")
# What each marker of index.html is served as, one a line, indented as the marker.
CHOICES = {
    "<!--speech formats-->": ['<option value="mp3">mp3</option>', '<option value="opus">opus</option>',
                              '<option value="aac">aac</option>', '<option value="flac">flac</option>',
                              '<option value="wav" selected>wav</option>'],
    "<!--synthesis programs-->": ['<option value="edge_tts">edge-tts</option>',
                                  '<option value="espeak_ng">espeak-ng</option>'],
}


def served(name, wyoming_port=""):
    with open(os.path.join(UI_SOURCES, name), encoding="utf-8") as f:
        text = f.read()
    if name == "index.html":
        choices = {**CHOICES, "<!--wyoming port-->": [f'<meta name="wyoming-port" content="{wyoming_port}">']}
        for marker, lines in choices.items():
            indent = re.search(r"\n( *)" + re.escape(marker) + r"\n", text).group(1)
            text = text.replace(marker, ("\n" + indent).join(lines))
    return text.encode()


class UIRoutes(DefaultServiceCase):
    def test_each_file_is_served_as_written_with_its_type(self):
        cases = (("/ui/", "index.html", "text/html; charset=utf-8"),
                 ("/ui/index.html", "index.html", "text/html; charset=utf-8"),
                 ("/ui/style.css", "style.css", "text/css; charset=utf-8"),
                 ("/ui/app.js", "app.js", "text/javascript; charset=utf-8"),
                 ("/ui/live_capture.js", "live_capture.js", "text/javascript; charset=utf-8"))
        for path, name, media_type in cases:
            with self.subTest(path):
                status, headers, body = self.service.request("GET", path)
                self.assertEqual((status, headers["content-type"], body), (200, media_type, served(name)))
                self.assertIn("default-src 'self'", headers["content-security-policy"])
                status, headers, body = self.service.request("HEAD", path)
                self.assertEqual((status, body), (200, b""))

    def test_the_page_shows_the_wyoming_port_only_when_it_names_one(self):
        port = str(free_port())
        for setting, shown in ((port, port), ("wyoming", ""), ("65536", ""), ("0", "")):
            with self.subTest(setting), Zorvane(env={"ZORVANE_WYOMING_PORT": setting}) as service:
                status, _, body = service.request("GET", "/ui/")
                self.assertEqual((status, body), (200, served("index.html", shown)))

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
