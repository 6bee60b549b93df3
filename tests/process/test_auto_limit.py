"""WHISPER_MAX_CONCURRENCY=auto weighs memory as well as cores: the runs a model leaves room for
in the memory there is, the start-up line saying which decided, and a model placed or changed
while the service runs weighed again by the next transcription.

The stand-in whisper program sleeps for one round and records how many runs were under way when
it started; the models are sparse files of the size to weigh."""

import os
import re
import tempfile
import unittest

from test_run_limit import BURST, ROUND, Uploads, auto_limit, runs_seen
from zorvane_process import WHISPER_STANDIN, Zorvane, make_audio

GIB = 1024 ** 3
LIMIT_LINE = re.compile(r"   识别并发上限: (\d+) \(auto: 由(内存|核心数)决定，核心允许 (\d+)，(内存允许 (\d+)|内存未计入)\)")
CHANGED = "识别并发上限改为 "


def sparse_file(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


def memory_control_group(limit):
    """A new memory control group under this process's own with `limit` bytes, or None where this
    machine gives none (no memory controller, or no right to make a group)."""
    with open("/proc/self/cgroup") as f:
        lines = [line.rstrip("\n").split(":", 2) for line in f]
    for _, controllers, path in lines:
        root = ("/sys/fs/cgroup/memory" if "memory" in controllers.split(",") else
                "/sys/fs/cgroup" if controllers == "" else None)
        limit_file = "memory.limit_in_bytes" if controllers else "memory.max"
        if root is None or not os.path.exists(os.path.join(root + path, limit_file)):
            continue
        group = tempfile.mkdtemp(prefix="zorvane-auto-", dir=root + path) if os.access(root + path, os.W_OK) else None
        if group is None:
            continue
        try:
            with open(os.path.join(group, limit_file), "w") as f:
                f.write(str(limit))
            return group
        except OSError:
            os.rmdir(group)
    return None


class AutoWeighsMemory(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.wav = make_audio(os.path.join(self.tmp.name, "tone.wav"))
        self.runs = tempfile.mkdtemp(dir=self.tmp.name)
        self.model = os.path.join(self.tmp.name, "model.bin")

    def tearDown(self):
        self.tmp.cleanup()

    def service(self, **more):
        env = {"WHISPER_BINARY": WHISPER_STANDIN, "WHISPER_MODEL": self.model, "WHISPER_MAX_CONCURRENCY": "auto",
               "FAKE_WHISPER_SLEEP": str(ROUND), "FAKE_WHISPER_RUNS": self.runs}
        return Zorvane(env=env, **more)

    def limit_line(self, messages):
        found = [LIMIT_LINE.fullmatch(line) for line in messages]
        found = [match for match in found if match]
        self.assertEqual(len(found), 1, messages)
        return found[0]

    def most_at_once(self, service):
        replies = Uploads(service, ["a.wav"] * BURST, self.wav).finish()
        self.assertEqual(replies, [(200, "standin transcript")] * BURST)
        seen = runs_seen(self.runs)
        os.remove(os.path.join(self.runs, "seen"))
        return max(seen)

    def test_a_model_placed_or_changed_is_weighed_by_the_next_transcription(self):
        cores = auto_limit()
        with self.service() as service:
            line = self.limit_line(service.messages())
            self.assertEqual(line.group(1, 2, 3, 4), (str(cores), "核心数", str(cores), "内存未计入"))
            # No machine of these tests holds one run of a 4 TiB model.
            sparse_file(self.model, 4096 * GIB)
            self.assertEqual(self.most_at_once(service), 1)
            sparse_file(self.model, 1024)
            self.assertEqual(self.most_at_once(service), min(cores, BURST))
            changes = [line for line in service.messages() if CHANGED in line]
            service.stop()
        if cores > 1:
            self.assertEqual(len(changes), 2, changes)
            self.assertTrue(changes[0].endswith(CHANGED + "1 (auto: 由内存决定，核心允许 %d，内存允许 1)" % cores), changes)
            self.assertRegex(changes[1], re.escape(CHANGED + "%d (auto: 由核心数决定，核心允许 %d，内存允许 " % (cores, cores)))
        else:
            self.assertEqual(changes, [], "one run at once already: nothing changes")

    def test_a_control_groups_limit_counts_as_the_memory_there_is(self):
        # A run of a 1 GiB model takes about 1.5 GiB, so 4 GiB hold two, with room for a
        # sanitized build's own memory.
        group = memory_control_group(4 * GIB)
        if group is None:
            self.skipTest("no memory control group can be made here")
        try:
            sparse_file(self.model, GIB)
            launcher = ("sh", "-c", 'echo $$ > "$0/cgroup.procs" && exec "$@"', group)
            with self.service(launcher=launcher) as service:
                line = self.limit_line(service.messages())
                expected = min(auto_limit(), 2)
                self.assertEqual(line.group(1, 5), (str(expected), "2"), line.group(0))
                self.assertEqual(line.group(2), "内存" if auto_limit() > 2 else "核心数")
                self.assertEqual(self.most_at_once(service), expected)
                service.stop()
        finally:
            os.rmdir(group)


if __name__ == "__main__":
    unittest.main()
