"""A web page on another origin calls the /v1/ routes from a real browser: headless Chromium
(Debian's chromium, driven by puppeteer-core under the Node.js 22 that
scripts/install-test-client.sh installs) loads a page from a second loopback server; the page
sends an upload and a speech request with fetch and a bearer key, decodes the returned audio
with the Web Audio API and posts what it got back to the server it came from."""

import http.server
import json
import os
import shutil
import subprocess
import tempfile
import threading
import unittest

from test_openai_clients import NODE, require_clients
from test_whisper_real import TRANSCRIPT, WHISPER, make_tiny_model, require_whisper
from zorvane_process import Zorvane, make_audio

PAGE_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "browser_page.mjs")
KEY = "browser-test-key"

# The page: both calls, each reported as its result or the error the browser raised.
PAGE = """<!doctype html>
<meta charset="utf-8">
<title>zorvane from another origin</title>
<script type="module">
const api = new URLSearchParams(location.search).get("api") + "/v1";
const auth = { Authorization: "Bearer %(key)s" };
const report = {};
async function attempt(name, call) {
  try { report[name] = { ok: true, ...(await call()) }; }
  catch (error) { report[name] = { ok: false, error: String(error) }; console.log(name + ": " + error); }
}
await attempt("transcription", async () => {
  // A recording as a web page holds it: a Blob with no type, which FormData names "blob".
  const recording = new Blob([await (await fetch("/tone.wav")).arrayBuffer()]);
  const form = new FormData();
  form.append("file", recording);
  form.append("model", "whisper-1");
  form.append("response_format", "verbose_json");
  const reply = await fetch(api + "/audio/transcriptions", { method: "POST", headers: auth, body: form });
  return { status: reply.status, body: await reply.json() };
});
await attempt("speech", async () => {
  const reply = await fetch(api + "/audio/speech", {
    method: "POST",
    headers: { ...auth, "Content-Type": "application/json" },
    body: JSON.stringify({ model: "tts-1", voice: "marin", input: "Hello from the browser." }),
  });
  const audio = await new AudioContext().decodeAudioData(await reply.arrayBuffer());
  return { status: reply.status, contentType: reply.headers.get("content-type"), seconds: audio.duration,
           channels: audio.numberOfChannels };
});
await fetch("/report", { method: "POST", body: JSON.stringify(report) });
window.reportSent = true;
</script>
"""


class PageServer:
    """The second origin: serves the page and the recording, and takes the page's report."""

    def __init__(self, recording):
        self.report = None
        owner = self
        page = (PAGE % {"key": KEY}).encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                files = {"/": ("text/html; charset=utf-8", page), "/tone.wav": ("audio/wav", recording)}
                if self.path.split("?")[0] not in files:
                    return self.send_error(404)
                content_type, body = files[self.path.split("?")[0]]
                self.send_response(200)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                owner.report = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = f"http://127.0.0.1:{self.server.server_port}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def require_chromium():
    if shutil.which("chromium") is None:
        raise RuntimeError("chromium is missing: run bash scripts/install-deps.sh")


class BrowserAccess(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_clients()
        require_whisper()
        require_chromium()
        cls.tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.tmp.cleanup)
        cls.model = os.path.join(cls.tmp.name, "tiny.bin")
        make_tiny_model(cls.model)
        cls.recording = make_audio(os.path.join(cls.tmp.name, "tone.wav"), seconds=2)

    def page_report(self, cors_setting):
        """The page's report, with the service's stdout lines, under one ZORVANE_CORS_ORIGINS;
        "PAGE" in the setting stands for the page's origin."""
        page = PageServer(self.recording)
        env = {"WHISPER_BINARY": WHISPER, "WHISPER_MODEL": self.model, "PATH": "/usr/bin:/bin",
               "ZORVANE_API_KEY": KEY, "ZORVANE_CORS_ORIGINS": cors_setting.replace("PAGE", page.origin)}
        try:
            with Zorvane(env=env) as service:
                url = f"{page.origin}/?api=http://127.0.0.1:{service.port}"
                done = subprocess.run([NODE, PAGE_SCRIPT, url], capture_output=True, text=True, timeout=120)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertIsNotNone(page.report, done.stdout)
                return page.report, list(service.stdout_lines)
        finally:
            page.close()

    def test_a_page_on_an_allowed_origin_transcribes_and_plays_speech(self):
        for setting in ("", "http://elsewhere.test, PAGE"):
            with self.subTest(setting=setting):
                report, _ = self.page_report(setting)
                transcription, speech = report["transcription"], report["speech"]
                self.assertTrue(transcription["ok"], transcription)
                self.assertEqual((transcription["status"], transcription["body"]["text"]), (200, TRANSCRIPT))
                self.assertEqual(transcription["body"]["usage"], {"type": "duration", "seconds": 2})
                self.assertTrue(speech["ok"], speech)
                self.assertEqual((speech["status"], speech["contentType"]), (200, "audio/mpeg"))
                self.assertGreater(speech["seconds"], 0.5)
                self.assertEqual(speech["channels"], 1)

    def test_the_browser_refuses_for_a_page_not_allowed_before_any_engine_runs(self):
        for setting in ("none", "http://elsewhere.test"):
            with self.subTest(setting=setting):
                report, stdout = self.page_report(setting)
                for call in ("transcription", "speech"):
                    self.assertFalse(report[call]["ok"], report[call])
                    self.assertIn("Failed to fetch", report[call]["error"])
                self.assertEqual([line for line in stdout if line.startswith("[stt-debug]")], [])


class CorsHeaders(unittest.TestCase):
    """What the service sends, seen on the wire, under each setting."""

    def replies(self, setting, origin="http://app.test"):
        asks = (
            ("preflight", "OPTIONS", "/v1/audio/transcriptions",
             {"Access-Control-Request-Method": "POST", "Access-Control-Request-Headers": "authorization,content-type"}),
            ("no key", "GET", "/v1/models", {}),
            ("unknown path", "GET", "/v1/nothing", {"Authorization": "Bearer " + KEY}),
            ("wrong method", "DELETE", "/v1/models", {"Authorization": "Bearer " + KEY}),
            ("native route", "GET", "/api/v1/health", {}),
            ("native preflight", "OPTIONS", "/api/v1/transcribe", {"Access-Control-Request-Method": "POST"}),
        )
        with Zorvane(env={"ZORVANE_API_KEY": KEY, "ZORVANE_CORS_ORIGINS": setting, "PATH": "/usr/bin:/bin"}) as service:
            return {name: service.request(method, path, headers={"Origin": origin, **headers})[:2]
                    for name, method, path, headers in asks}

    def test_every_v1_reply_carries_the_allowed_origin_and_native_ones_none(self):
        for setting, allowed in (("", "*"), ("http://app.test,http://other.test", "http://app.test")):
            with self.subTest(setting=setting):
                replies = self.replies(setting)
                status, headers = replies["preflight"]
                self.assertEqual((status, headers.get("access-control-allow-origin")), (204, allowed))
                self.assertEqual(headers["access-control-allow-headers"], "authorization,content-type")
                self.assertIn("POST", headers["access-control-allow-methods"])
                for name, status in (("no key", 401), ("unknown path", 404), ("wrong method", 405)):
                    self.assertEqual((replies[name][0], replies[name][1].get("access-control-allow-origin")),
                                     (status, allowed), name)
                    self.assertEqual(replies[name][1].get("vary"), None if allowed == "*" else "Origin")
                self.assertEqual(replies["native route"][0], 200)
                self.assertEqual(replies["native preflight"][0], 405)
                for name in ("native route", "native preflight"):
                    self.assertFalse([h for h in replies[name][1] if h.startswith("access-control-")], name)

    def test_an_origin_not_listed_and_cors_off_get_no_allowed_origin(self):
        for setting, origin in (("http://app.test", "http://evil.test"), ("none", "http://app.test")):
            with self.subTest(setting=setting):
                replies = self.replies(setting, origin)
                self.assertEqual(replies["preflight"][0], 204)
                for name, (status, headers) in replies.items():
                    self.assertNotIn("access-control-allow-origin", headers, name)


if __name__ == "__main__":
    unittest.main()
