// A streamed transcription through the OpenAI client, for the process tests.
//
//   node openai_stream_client.mjs '{"baseURL": ..., "file": ..., "params": {...}}'
//
// Prints one JSON line: {"ok": true, "events": [...]} with every event the client's stream
// yielded, or {"ok": false, "errorClass", "status", "error"} with the error it raised.
import fs from "node:fs";
import path from "node:path";
import OpenAI, { toFile } from "openai";

const request = JSON.parse(process.argv[2]);
const client = new OpenAI({ baseURL: request.baseURL, apiKey: "no-key", maxRetries: 0, timeout: 120000 });

try {
  const file = await toFile(fs.readFileSync(request.file), path.basename(request.file));
  const stream = await client.audio.transcriptions.create({ model: "whisper-1", ...request.params, file, stream: true });
  const events = [];
  for await (const event of stream) events.push(event);
  console.log(JSON.stringify({ ok: true, events }));
} catch (error) {
  console.log(JSON.stringify({ ok: false, errorClass: error.constructor.name, status: error.status ?? null,
                               error: error.error ?? String(error) }));
}
