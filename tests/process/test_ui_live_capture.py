"""The try-it page's live capture worklet, run by node on tones it makes: whatever the audio
context's rate and channels, one channel of PCM16 at the socket's 24 kHz in 50 ms chunks, with the
tone's level and pitch kept and nothing above the new Nyquist frequency folded back."""

import json
import math
import os
import subprocess
import unittest

RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "live_capture_run.mjs")
RATE = 24000
CHUNK = 1200
SECONDS = 2


def captured(input_rate, *channels):
    """The samples the worklet posts for `channels`, each (frequency, amplitude), at `input_rate`."""
    request = {"inputRate": input_rate, "rate": RATE, "chunkSamples": CHUNK, "seconds": SECONDS,
               "channels": [{"frequency": f, "amplitude": a} for f, a in channels]}
    done = subprocess.run(["node", RUNNER, json.dumps(request)], capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def level(samples):
    """The RMS level as a fraction of full scale."""
    return math.sqrt(sum(s * s for s in samples) / len(samples)) / 32767


def pitch(samples):
    """The frequency of a tone, from its zero crossings."""
    crossings = sum(1 for a, b in zip(samples, samples[1:]) if (a < 0) != (b < 0))
    return crossings * RATE / (2 * len(samples))


class LiveCapture(unittest.TestCase):
    def test_a_tone_keeps_its_level_and_pitch_at_every_context_rate(self):
        tone_level = 0.5 / math.sqrt(2)
        for input_rate in (48000, 44100, 24000, 16000):
            with self.subTest(input_rate):
                samples = captured(input_rate, (1000, 0.5))
                # Whole chunks only; the last part of the input is still in the filter's reach.
                self.assertEqual(len(samples) % CHUNK, 0)
                self.assertGreater(len(samples), SECONDS * RATE - 2 * CHUNK)
                self.assertLessEqual(len(samples), SECONDS * RATE)
                steady = samples[CHUNK:]
                self.assertAlmostEqual(level(steady) / tone_level, 1, delta=0.01)
                self.assertAlmostEqual(pitch(steady), 1000, delta=5)

    def test_a_tone_above_the_new_nyquist_frequency_is_filtered_not_folded(self):
        # Folded, 15 kHz would come back at full level as 9 kHz (from 48 kHz) or 9.1 kHz (44.1 kHz).
        for input_rate in (48000, 44100):
            with self.subTest(input_rate):
                self.assertLess(level(captured(input_rate, (15000, 0.5))[CHUNK:]), 0.001)

    def test_channels_are_mixed_to_their_mean(self):
        cases = (("in phase", ((1000, 0.5), (1000, 0.5)), 0.5), ("opposed", ((1000, 0.5), (1000, -0.5)), 0),
                 ("one silent", ((1000, 0.5), (1000, 0)), 0.25))
        for name, channels, amplitude in cases:
            with self.subTest(name):
                self.assertAlmostEqual(level(captured(48000, *channels)[CHUNK:]), amplitude / math.sqrt(2), delta=0.002)


if __name__ == "__main__":
    unittest.main()
