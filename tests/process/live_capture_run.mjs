// Runs the page's capture worklet (src/handler/ui/page/live_capture.js) outside a browser, on
// tones it makes, and prints the PCM16 samples it posted as a JSON list.
//
//   node live_capture_run.mjs '{"inputRate": 48000, "rate": 24000, "chunkSamples": 1200, "seconds": 1,
//                               "channels": [{"frequency": 1000, "amplitude": 0.5}, ...]}'
import fs from "node:fs";
import path from "node:path";
import vm from "node:vm";

const request = JSON.parse(process.argv[2]);
const source = fs.readFileSync(path.join(import.meta.dirname, "..", "..", "src", "handler", "ui", "page",
  "live_capture.js"), "utf8");

const posted = [];
let Processor = null;
class AudioWorkletProcessor {
  constructor() {
    this.port = { postMessage: (buffer) => posted.push(buffer) };
  }
}
vm.runInNewContext(source, {
  sampleRate: request.inputRate,
  AudioWorkletProcessor,
  registerProcessor: (name, processor) => { Processor = processor; },
  Math, Float32Array, ArrayBuffer, DataView,
});

const capture = new Processor({ processorOptions: { rate: request.rate, chunkSamples: request.chunkSamples } });
const BLOCK = 128; // a render quantum
const total = Math.round(request.seconds * request.inputRate);
for (let start = 0; start < total; start += BLOCK) {
  const channels = request.channels.map(({ frequency, amplitude }) => Float32Array.from({ length: BLOCK },
    (_, i) => amplitude * Math.sin((2 * Math.PI * frequency * (start + i)) / request.inputRate)));
  if (capture.process([channels]) !== true) throw new Error("the processor asked to stop");
}

const samples = [];
for (const buffer of posted) {
  if (buffer.byteLength !== 2 * request.chunkSamples) throw new Error("a chunk of " + buffer.byteLength + " bytes");
  const view = new DataView(buffer);
  for (let i = 0; i < buffer.byteLength; i += 2) samples.push(view.getInt16(i, true));
}
process.stdout.write(JSON.stringify(samples));
