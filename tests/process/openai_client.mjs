// One call of the official OpenAI client against the service, for the process tests.
//
//   node openai_client.mjs '{"baseURL": ..., "apiKey": ..., "call": ..., ...}'
//
// Prints one JSON line: {"ok": true, "value": ...} with what the client returned, or
// {"ok": false, "errorClass", "status", "error"} with the error the client raised.
import fs from "node:fs";
import path from "node:path";
import OpenAI, { toFile } from "openai";

const request = JSON.parse(process.argv[2]);
const client = new OpenAI({ baseURL: request.baseURL, apiKey: request.apiKey ?? "no-key", maxRetries: 0, timeout: 120000 });

async function upload() {
  const bytes = fs.readFileSync(request.file);
  return toFile(bytes, request.filename ?? path.basename(request.file));
}

const calls = {
  async transcriptions() {
    return client.audio.transcriptions.create({ model: "whisper-1", ...request.params, ...(request.file ? { file: await upload() } : {}) });
  },
  async translations() {
    return client.audio.translations.create({ model: "whisper-1", ...request.params, file: await upload() });
  },
  async speech() {
    const reply = await client.audio.speech.create({ model: "tts-1", ...request.params });
    fs.writeFileSync(request.out, Buffer.from(await reply.arrayBuffer()));
    return { contentType: reply.headers.get("content-type"), bytes: fs.statSync(request.out).size };
  },
  async models() {
    const list = await client.models.list();
    return list.data;
  },
  async model() {
    return client.models.retrieve(request.id);
  },
  async get() {
    return client.get(request.path);
  },
};

try {
  const value = await calls[request.call]();
  console.log(JSON.stringify({ ok: true, value }));
} catch (error) {
  console.log(JSON.stringify({ ok: false, errorClass: error.constructor.name, status: error.status ?? null, error: error.error ?? String(error) }));
}
