// Sessions of the live transcription socket driven by the client libraries, for the process
// tests: the newest major of the official OpenAI client's OpenAIRealtimeWS ("openai.session")
// and the AI SDK's streamTranscription with its OpenAI provider ("ai.stream"), on Node.js 22.
//
// Each line of standard input is one call, {"call", "baseURL", "apiKey", "audio": a file of
// 24 kHz PCM16 mono, ...}; the audio goes out in 50 ms pieces in real time. Each is answered
// in order by one JSON line: {"ok": true, ...what the session gave} or {"ok": false, "error"}.
import fs from "node:fs";
import readline from "node:readline";
import WebSocket from "ws";
import OpenAI from "openai-newest";
import { OpenAIRealtimeWS } from "openai-newest/realtime/ws";
import { createOpenAI } from "@ai-sdk/openai";
import { streamTranscription } from "ai";

const PIECE_BYTES = 24000 / 20 * 2;
const TIMEOUT_MS = 60000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The audio in 50 ms pieces, each handed over once its last sample would have been recorded.
async function* pieces(path) {
  const audio = fs.readFileSync(path);
  const began = performance.now();
  for (let at = 0, index = 1; at < audio.length; at += PIECE_BYTES, index += 1) {
    await sleep(began + index * 50 - performance.now());
    yield new Uint8Array(audio.subarray(at, at + PIECE_BYTES));
  }
}

// OpenAIRealtimeWS: the session.update given (none: the service's defaults), the audio, a
// commit when asked, then every server event until `turns` transcriptions have ended.
async function openaiSession(request) {
  const client = new OpenAI({ baseURL: request.baseURL, apiKey: request.apiKey });
  const rt = new OpenAIRealtimeWS({ intent: "transcription" }, client);
  const events = [];
  const errors = [];
  let ended = 0;
  const done = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`timed out after ${events.length} events`)), TIMEOUT_MS);
    rt.on("event", (event) => {
      events.push(event);
      if (event.type.startsWith("conversation.item.input_audio_transcription.") && !event.type.endsWith(".delta")
          && ++ended === request.turns) {
        clearTimeout(timer);
        resolve();
      }
    });
    rt.on("error", (error) => {
      errors.push(error.message);
      if (!error.error) {  // not an error event of the service: the connection failed
        clearTimeout(timer);
        reject(error);
      }
    });
  });
  done.catch(() => {});
  try {
    await new Promise((resolve, reject) => {
      rt.socket.once("open", resolve);
      rt.socket.once("close", () => reject(new Error(errors.join("; ") || "closed before it opened")));
    });
    if (request.session) rt.send(request.session);
    for await (const piece of pieces(request.audio)) {
      rt.send({ type: "input_audio_buffer.append", audio: Buffer.from(piece).toString("base64") });
    }
    if (request.commit) rt.send({ type: "input_audio_buffer.commit" });
    await done;
    return { ok: true, events, errors };
  } catch (error) {
    return { ok: false, error: error.message, events, errors };
  } finally {
    rt.close();
  }
}

// streamTranscription: its own session.update (no turn detection), the audio, its own commit.
async function aiStream(request) {
  const provider = createOpenAI({ baseURL: request.baseURL, apiKey: request.apiKey, webSocket: WebSocket });
  const source = pieces(request.audio);
  const audio = new ReadableStream({
    async pull(controller) {
      const { done, value } = await source.next();
      if (done) controller.close();
      else controller.enqueue(value);
    },
  });
  const parts = [];
  try {
    const result = streamTranscription({
      model: provider.transcription(request.model ?? "whisper-1"),
      audio,
      inputAudioFormat: { type: "audio/pcm", rate: 24000 },
      abortSignal: AbortSignal.timeout(TIMEOUT_MS),
    });
    for await (const part of result.fullStream) parts.push(part);
    return { ok: true, parts, text: await result.text };
  } catch (error) {
    return { ok: false, error: error.message, errorClass: error.constructor.name, parts };
  }
}

const calls = { "openai.session": openaiSession, "ai.stream": aiStream };

for await (const line of readline.createInterface({ input: process.stdin })) {
  const request = JSON.parse(line);
  console.log(JSON.stringify(await calls[request.call](request)));
}
