import signal
import socket
import time
import unittest

from zorvane_process import Zorvane, wait_until

BANNER = "🎤 Zorvane (STT + TTS) 启动中..."


def config_line(port):
    return (f"配置: 端口={port}, WhisperBinary=./whisper.cpp/main, "
            "WhisperModel=./whisper.cpp/models/ggml-small.bin, Language=zh")


class StartAndStop(unittest.TestCase):
    def test_stop_signals_log_both_lines_and_exit_zero(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(sig=sig), Zorvane() as service:
                self.assertEqual(service.stop(sig), 0)
                lines = service.messages()
                self.assertEqual(lines[0], BANNER)
                self.assertEqual(lines[1], config_line(service.port))
                self.assertIn(f"🚀 Zorvane 已启动在端口 {service.port}", lines)
                self.assertEqual(lines[-2:], ["正在关闭 Zorvane...", "Zorvane 已关闭"])
                self.assertFalse(any(line.startswith("服务启动失败") for line in lines))

    def test_log_lines_carry_date_time_and_source_location(self):
        with Zorvane() as service:
            service.stop()
        first = service.stderr_lines[0]
        time.strptime(first[:19], "%Y/%m/%d %H:%M:%S")
        self.assertRegex(first[19:], r"^ main\.cpp:\d+: ")

    def test_second_signal_during_shutdown_changes_nothing(self):
        with Zorvane() as service:
            service.process.send_signal(signal.SIGTERM)
            service.process.send_signal(signal.SIGINT)
            self.assertEqual(service.wait_exit(), 0)
            self.assertEqual(service.messages().count("Zorvane 已关闭"), 1)

    def test_busy_port_ends_with_the_fatal_line_and_status_one(self):
        with socket.socket(socket.AF_INET6) as taken:
            taken.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
            taken.bind(("::", 0))
            taken.listen()
            port = taken.getsockname()[1]
            with Zorvane(port=port, wait=False) as service:
                self.assertEqual(service.wait_exit(), 1)
                lines = service.messages()
        self.assertEqual(lines[:2], [BANNER, config_line(port)])
        self.assertEqual(lines[-2], f"🚀 Zorvane 已启动在端口 {port}")
        self.assertTrue(lines[-1].startswith("服务启动失败: "), lines[-1])

    def test_port_texts_the_listener_rejects_are_fatal(self):
        for port in (" 8093", "8093 ", "99999", "no-such-service-name", "1:2"):
            with self.subTest(port=port), Zorvane(port=port, wait=False) as service:
                self.assertEqual(service.wait_exit(), 1)
                lines = service.messages()
                self.assertEqual(lines[-2], f"🚀 Zorvane 已启动在端口 {port}")
                self.assertTrue(lines[-1].startswith("服务启动失败: "), lines[-1])

    def test_port_zero_picks_a_free_port_and_the_line_still_says_zero(self):
        with Zorvane(port="0", wait=False) as service:
            time.sleep(0.3)
            self.assertIsNone(service.process.poll())
            self.assertIn("🚀 Zorvane 已启动在端口 0", service.messages())
            self.assertEqual(service.stop(), 0)

    def test_listens_on_ipv4_and_ipv6(self):
        with Zorvane() as service:
            for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
                with socket.socket(family) as s:
                    s.connect((host, service.port))

    def test_running_out_of_descriptors_is_survived(self):
        with Zorvane(max_descriptors=300) as service:
            crowd = []
            for _ in range(360):
                try:
                    crowd.append(socket.create_connection(("127.0.0.1", service.port), timeout=2))
                except OSError:
                    break
            # The crowd stays until the service has met the limit, however long its accepts take.
            out_of_descriptors = wait_until(
                lambda: any(line.startswith("http: Accept error: ") for line in service.messages()))
            for s in crowd:
                s.close()
            status, _, body = service.request("GET", "/api/v1/tts/status", timeout=10)
            self.assertEqual(status, 200)
            self.assertEqual(service.stop(), 0)
        self.assertTrue(out_of_descriptors)

    def test_stop_drops_a_connection_in_the_middle_of_a_request(self):
        with Zorvane() as service:
            busy = socket.create_connection(("127.0.0.1", service.port))
            busy.sendall(b"GET /api/v1/health HTTP/1.1\r\nHost: x\r\n")
            self.assertEqual(service.stop(), 0)
            busy.settimeout(5)
            try:
                self.assertEqual(busy.recv(100), b"")
            except ConnectionResetError:
                pass
            busy.close()


if __name__ == "__main__":
    unittest.main()
