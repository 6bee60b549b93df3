// Calls of a current client library against the service, for the process tests: the newest
// major of the official OpenAI client ("openai.*" calls) or the AI SDK with its OpenAI provider
// ("ai.*" calls). Both need Node.js 22, which the tests install beside them.
//
// Each line of standard input is one call, {"baseURL": ..., "apiKey": ..., "call": ..., ...};
// a file to upload is {"path", "name", "type"}, a missing name the client's own default. Each is
// answered in order by one JSON line: {"ok": true, "value", "requests"} with what the client
// returned, or {"ok": false, "errorClass", "status", "error", "shouldRetry", "requests"} with the
// error it raised; "requests" counts the HTTP requests it sent, retries included.
import fs from "node:fs";
import readline from "node:readline";
import OpenAI, { toFile } from "openai-newest";
import { createOpenAI } from "@ai-sdk/openai";
import { generateSpeech, transcribe } from "ai";

// The AI SDK wraps the API's error, after its retries, in errors of its own.
function apiError(error) {
  for (let e = error; e; e = e.lastError ?? e.cause) if (e.statusCode || e.status) return e;
  return error;
}

async function answer(request) {
  let requests = 0;
  const countingFetch = (url, init) => {
    if (String(url).startsWith("http")) requests += 1;  // not the client's own data: probes
    return fetch(url, init);
  };
  const apiKey = request.apiKey ?? "no-key";
  // Retries as in an application: only what the service says makes them stop.
  const client = new OpenAI({ baseURL: request.baseURL, apiKey, fetch: countingFetch, timeout: 120000 });
  const provider = createOpenAI({ baseURL: request.baseURL, apiKey, fetch: countingFetch });

  async function upload(file) {
    const bytes = fs.readFileSync(file.path);
    return toFile(bytes, file.name, file.type ? { type: file.type } : undefined);
  }

  function saved(bytes) {
    fs.writeFileSync(request.out, bytes);
    return fs.statSync(request.out).size;
  }

  const calls = {
    async "openai.transcriptions"() {
      return client.audio.transcriptions.create({ model: "whisper-1", ...request.params, file: await upload(request.file) });
    },
    async "openai.translations"() {
      return client.audio.translations.create({ model: "whisper-1", ...request.params, file: await upload(request.file) });
    },
    async "openai.speech"() {
      const reply = await client.audio.speech.create({ model: "tts-1", ...request.params });
      return { contentType: reply.headers.get("content-type"), bytes: saved(Buffer.from(await reply.arrayBuffer())) };
    },
    async "openai.models"() {
      return (await client.models.list()).data;
    },
    async "ai.transcribe"() {
      const result = await transcribe({
        model: provider.transcription(request.model ?? "whisper-1"),
        audio: fs.readFileSync(request.file.path),
        providerOptions: { openai: request.providerOptions ?? {} },
        maxRetries: 2,
      });
      return { text: result.text, segments: result.segments, language: result.language,
               durationInSeconds: result.durationInSeconds, warnings: result.warnings };
    },
    async "ai.speech"() {
      const result = await generateSpeech({ model: provider.speech(request.model ?? "tts-1"), maxRetries: 2, ...request.params });
      return { mediaType: result.audio.mediaType, bytes: saved(result.audio.uint8Array) };
    },
  };

  try {
    const value = await calls[request.call]();
    return { ok: true, value, requests };
  } catch (thrown) {
    const error = apiError(thrown);
    const headers = error.headers ?? error.responseHeaders ?? {};
    const shouldRetry = typeof headers.get === "function" ? headers.get("x-should-retry") : headers["x-should-retry"];
    let body = error.error ?? error.responseBody ?? String(thrown);
    if (typeof body === "string") try { body = JSON.parse(body).error ?? body; } catch {}
    return { ok: false, errorClass: thrown.constructor.name, status: error.status ?? error.statusCode ?? null,
             error: body, shouldRetry: shouldRetry ?? null, requests };
  }
}

for await (const line of readline.createInterface({ input: process.stdin })) {
  console.log(JSON.stringify(await answer(JSON.parse(line))));
}
