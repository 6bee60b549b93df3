// The live mode's capture, an AudioWorklet module: the microphone's blocks, mixed down to one
// channel, resampled to the socket's rate and posted to the page as little-endian PCM16 chunks of
// a fixed length (an ArrayBuffer each, transferred).
"use strict";

// Zero crossings of the windowed sinc on each side, counted at the lower of the two rates.
const LOBES = 16;
// The pass band ends this far below the lower Nyquist frequency, so the window's roll-off
// happens before it and nothing above it folds back.
const PASS_FRACTION = 0.9;

function sinc(x) {
  return x === 0 ? 1 : Math.sin(Math.PI * x) / (Math.PI * x);
}

function greatestCommonDivisor(a, b) {
  return b === 0 ? a : greatestCommonDivisor(b, a % b);
}

// A streaming band-limited resampler: each output sample is the input convolved with a
// Hann-windowed low-pass sinc centred on its position in input time. Rates are whole numbers,
// so an output sample falls at one of `up` fractions between two input samples: the weights of
// each fraction are worked out once.
class Resampler {
  constructor(inputRate, outputRate) {
    const common = greatestCommonDivisor(inputRate, outputRate);
    this.up = outputRate / common;
    this.down = inputRate / common; // an output sample is down / up input samples from the last
    const cutoff = 0.5 * Math.min(1, outputRate / inputRate) * PASS_FRACTION; // cycles per input sample
    this.half = Math.ceil(LOBES * Math.max(1, inputRate / outputRate)); // taps on each side
    this.weights = Array.from({ length: this.up }, (_, phase) => {
      const row = Float64Array.from({ length: 2 * this.half }, (_, tap) => {
        const distance = this.half - 1 - tap + phase / this.up;
        const window = 0.5 * (1 + Math.cos((Math.PI * distance) / this.half));
        return 2 * cutoff * sinc(2 * cutoff * distance) * window;
      });
      const gain = row.reduce((sum, weight) => sum + weight, 0);
      return row.map((weight) => weight / gain);
    });
    // The first `half` samples are the silence before the stream, so the first output sample
    // sits on the first input sample.
    this.pending = new Float32Array(4 * this.half + 256);
    this.filled = this.half;
    this.centre = this.half;
    this.phase = 0;
  }

  // Feeds `input` (Float32Array) and calls `emit(sample)` for every output sample it completes.
  push(input, emit) {
    if (this.filled + input.length > this.pending.length) {
      const grown = new Float32Array(2 * (this.filled + input.length));
      grown.set(this.pending.subarray(0, this.filled));
      this.pending = grown;
    }
    this.pending.set(input, this.filled);
    this.filled += input.length;

    while (this.centre + this.half < this.filled) {
      const row = this.weights[this.phase];
      const first = this.centre - this.half + 1;
      let sum = 0;
      for (let tap = 0; tap < row.length; ++tap) sum += row[tap] * this.pending[first + tap];
      emit(sum);
      this.phase += this.down;
      this.centre += Math.floor(this.phase / this.up);
      this.phase %= this.up;
    }
    // Keep only what the next output samples still reach.
    const keepFrom = this.centre - this.half + 1;
    this.pending.copyWithin(0, keepFrom, this.filled);
    this.filled -= keepFrom;
    this.centre -= keepFrom;
  }
}

class LiveCapture extends AudioWorkletProcessor {
  // processorOptions: {rate: the output's samples a second, chunkSamples: samples a chunk}
  constructor({ processorOptions }) {
    super();
    this.resampler = new Resampler(Math.round(sampleRate), processorOptions.rate);
    this.chunkSamples = processorOptions.chunkSamples;
    this.startChunk();
    this.emit = (sample) => {
      const clamped = Math.max(-1, Math.min(1, sample));
      this.chunk.setInt16(2 * this.used++, Math.round(clamped < 0 ? clamped * 0x8000 : clamped * 0x7fff), true);
      if (this.used === this.chunkSamples) {
        this.port.postMessage(this.chunk.buffer, [this.chunk.buffer]);
        this.startChunk();
      }
    };
  }

  startChunk() {
    this.chunk = new DataView(new ArrayBuffer(2 * this.chunkSamples));
    this.used = 0;
  }

  process([channels]) {
    if (channels && channels.length > 0) {
      const mixed = new Float32Array(channels[0].length);
      for (const channel of channels)
        for (let i = 0; i < mixed.length; ++i) mixed[i] += channel[i] / channels.length;
      this.resampler.push(mixed, this.emit);
    }
    return true;
  }
}

registerProcessor("live-capture", LiveCapture);
