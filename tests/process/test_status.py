import json
import os
import tempfile
import unittest

from zorvane_process import EDGE_TTS_STANDIN, WHISPER_STANDIN, Zorvane, program_dir

ESPEAK = "/usr/bin/espeak-ng"
LANGUAGES = '"supported_languages":["zh","en","ja","ko","auto"]'


def tts_status(available, edge, espeak, engine):
    flag = lambda value: "true" if value else "false"
    return (f'{{"available":{flag(available)},"builtin_voices":3,"default_voice":"zh-CN-XiaoxiaoNeural",'
            f'"edge_tts":{flag(edge)},"engine":"{engine}","espeak_ng":{flag(espeak)}}}')


TTS_COMBINATIONS = [
    ({"edge_tts": EDGE_TTS_STANDIN, "espeak_ng": ESPEAK}, tts_status(True, True, True, "edge-tts"), "edge-tts"),
    ({"edge_tts": EDGE_TTS_STANDIN}, tts_status(True, True, False, "edge-tts"), "edge-tts"),
    ({"espeak_ng": ESPEAK}, tts_status(True, False, True, "espeak-ng"), "espeak-ng"),
    ({}, tts_status(False, False, False, "fallback (silent WAV)"), None),
]


class Status(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.model = os.path.join(self.tmp.name, "models", "ggml-small.bin")
        os.makedirs(os.path.dirname(self.model))

    def tearDown(self):
        self.tmp.cleanup()

    def start(self, programs, binary=WHISPER_STANDIN, model=None):
        path = program_dir(tempfile.mkdtemp(dir=self.tmp.name), **programs)
        return Zorvane(env={"PATH": path, "WHISPER_BINARY": binary, "WHISPER_MODEL": model or self.model})

    def get(self, service, path):
        status, headers, body = service.request("GET", path)
        self.assertEqual((status, headers["content-type"]), (200, "application/json"))
        self.assertTrue(body.endswith(b"}\n"))
        return body.decode()

    def test_health_and_status_bodies_for_each_set_of_installed_programs(self):
        open(self.model, "w").close()
        stt = (f'{{"available":true,"binary_available":true,"binary_path":"{WHISPER_STANDIN}",'
               f'"default_language":"zh","model_loaded":true,"model_name":"ggml-small.bin",'
               f'"model_path":"{self.model}",{LANGUAGES}}}')
        for programs, tts, engine in TTS_COMBINATIONS:
            with self.subTest(engine=engine), self.start(programs) as service:
                self.assertEqual(self.get(service, "/api/v1/health?x=1"),
                                 f'{{"service":"zorvane","status":"ok","stt":{stt},"tts":{tts}}}\n')
                self.assertEqual(self.get(service, "/api/v1/status"), f'{{"service":"zorvane","stt":{stt},"tts":{tts}}}\n')
                self.assertEqual(self.get(service, "/api/v1/tts/status"), f'{{"service":"zorvane","tts":{tts}}}\n')
                expected = f"✅ TTS 引擎已就绪 (引擎: {engine})" if engine else "⚠️  TTS 引擎不可用 (请安装: pip install edge-tts)"
                messages = service.messages()
                self.assertEqual(messages[2:4], ["✅ Whisper 引擎已就绪", expected])

    def test_missing_model_or_program_degrades_health(self):
        missing = os.path.join(self.tmp.name, "missing")
        for binary, model, binary_ok, model_ok in ((WHISPER_STANDIN, missing, True, False),
                                                   (missing, self.tmp.name, False, True)):
            with self.subTest(binary=binary), self.start({"espeak_ng": ESPEAK}, binary, model) as service:
                health = json.loads(self.get(service, "/api/v1/health"))
                self.assertEqual(health["status"], "degraded")
                self.assertEqual((health["stt"]["available"], health["stt"]["binary_available"],
                                  health["stt"]["model_loaded"]), (False, binary_ok, model_ok))
                self.assertTrue(health["tts"]["available"])

    def test_start_up_report_for_a_missing_whisper_program(self):
        missing = os.path.join(self.tmp.name, "no", "main")
        with self.start({}, binary=missing) as service:
            self.assertEqual(service.messages()[2:5], [
                f"⚠️  Whisper 引擎未安装 ({missing})，STT 功能不可用",
                "   请运行: bash scripts/setup-whisper.sh",
                "⚠️  TTS 引擎不可用 (请安装: pip install edge-tts)",
            ])

    def test_voice_list_from_edge_tts_or_built_in(self):
        builtin = ('{"count":3,"voices":[{"name":"zh-CN-XiaoxiaoNeural","display_name":"晓晓 (女声)","gender":"Female",'
                   '"locale":"zh-CN"},{"name":"zh-CN-YunxiNeural","display_name":"云希 (男声)","gender":"Male",'
                   '"locale":"zh-CN"},{"name":"zh-CN-XiaoyiNeural","display_name":"晓伊 (女声)","gender":"Female",'
                   '"locale":"zh-CN"}]}\n')
        listed = ('{"count":2,"voices":[{"name":"zh-CN-XiaoxiaoNeural","display_name":"zh-CN-XiaoxiaoNeural",'
                  '"gender":"Female","locale":"zh-CN"},{"name":"zh-CN-YunjianNeural",'
                  '"display_name":"zh-CN-YunjianNeural","gender":"Male","locale":"zh-CN"}]}\n')
        for programs, expected in (({"espeak_ng": ESPEAK}, builtin), ({"edge_tts": EDGE_TTS_STANDIN}, listed)):
            with self.subTest(programs=list(programs)), self.start(programs) as service:
                self.assertEqual(self.get(service, "/api/v1/tts/voices"), expected)

    def test_every_route_checks_its_method_first(self):
        routes = {"/api/v1/transcribe": "POST", "/api/v1/health": "GET", "/api/v1/status": "GET",
                  "/api/v1/tts/synthesize": "POST", "/api/v1/tts/voices": "GET", "/api/v1/tts/status": "GET"}
        with self.start({}) as service:
            for path, allowed in routes.items():
                for method in ("GET", "POST", "PUT", "HEAD", "OPTIONS", "get"):
                    if method == allowed:
                        continue
                    with self.subTest(path=path, method=method):
                        status, headers, body = service.request(method, path, body=b"{}")
                        self.assertEqual((status, headers["content-type"]), (405, "application/json"))
                        self.assertNotIn("allow", headers)
                        self.assertEqual(body, b"" if method == "HEAD" else b'{"error":"method not allowed"}\n')


if __name__ == "__main__":
    unittest.main()
