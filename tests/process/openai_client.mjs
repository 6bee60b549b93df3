// Calls of the official OpenAI client against the service, for the process tests: each line of
// standard input is one call, {"baseURL": ..., "apiKey": ..., "call": ..., ...}, answered in
// order by one JSON line: {"ok": true, "value": ...} with what the client returned, or
// {"ok": false, "errorClass", "status", "error"} with the error the client raised.
import fs from "node:fs";
import path from "node:path";
import readline from "node:readline";
import OpenAI, { toFile } from "openai";

function calls(request) {
  const client = new OpenAI({ baseURL: request.baseURL, apiKey: request.apiKey ?? "no-key", maxRetries: 0, timeout: 120000 });
  const upload = () => toFile(fs.readFileSync(request.file), request.filename ?? path.basename(request.file));
  return {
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
}

async function answer(request) {
  try {
    return { ok: true, value: await calls(request)[request.call]() };
  } catch (error) {
    return { ok: false, errorClass: error.constructor.name, status: error.status ?? null, error: error.error ?? String(error) };
  }
}

for await (const line of readline.createInterface({ input: process.stdin })) {
  console.log(JSON.stringify(await answer(JSON.parse(line))));
}
