// The try-it page: status from the native JSON routes, speech-to-text (uploads and live) and
// text-to-speech through the OpenAI-compatible routes under /v1/. No library, no build step.
"use strict";

const REFRESH_MS = 4000;
const KEY_STORE = "zorvane-api-key";
const $ = (id) => document.getElementById(id);
// The Wyoming listener's port as the service was started with, filled in when the page is served.
const WYOMING_PORT = document.querySelector('meta[name="wyoming-port"]').content;

let apiKey = sessionStorage.getItem(KEY_STORE) || "";
let chosenAudio = null; // {blob, name}
let recorder = null;
let speechUrl = null;
let clipUrl = null;

function withKey(headers = {}) {
  return apiKey ? { ...headers, Authorization: "Bearer " + apiKey } : headers;
}

// The message of an error reply of either shape, or the status line.
async function failureOf(reply) {
  try {
    const body = await reply.json();
    if (typeof body.error === "string") return body.error;
    if (body.error && body.error.message) return body.error.message;
  } catch {
    // not JSON: the status says enough
  }
  return reply.status + " " + reply.statusText;
}

function elapsedSince(start) {
  return ((performance.now() - start) / 1000).toFixed(2) + " s";
}

// --- status -------------------------------------------------------------------------------

function entry(list, term, value, state) {
  const dt = document.createElement("dt");
  dt.textContent = term;
  const dd = document.createElement("dd");
  dd.textContent = value;
  if (state !== undefined) dd.className = state ? "yes" : "no";
  list.append(dt, dd);
}

function showStatus(health, voices) {
  const overall = $("overall");
  const ready = health.status === "ok";
  overall.textContent = ready ? "ready" : "degraded";
  overall.className = "badge " + (ready ? "ready" : "degraded");

  const list = document.createElement("dl");
  list.id = "status-list";
  const stt = health.stt || {};
  const tts = health.tts || {};
  entry(list, "Speech to text", stt.available ? "ready" : "not ready", !!stt.available);
  entry(list, "whisper program", stt.binary_available ? "installed" : "missing: " + stt.binary_path,
    !!stt.binary_available);
  entry(list, "Model", (stt.model_loaded ? "" : "missing: ") + (stt.model_name || ""), !!stt.model_loaded);
  entry(list, "Languages", (stt.supported_languages || []).join(", ") +
    (stt.default_language ? " (default " + stt.default_language + ")" : ""));
  entry(list, "Text to speech", tts.available ? "ready, engine " + tts.engine : "not ready", !!tts.available);
  for (const { text: program, value: flag } of $("synthesis-programs").options)
    entry(list, program, tts[flag] ? "installed" : "not installed", !!tts[flag]);
  if (voices) entry(list, "Voices", voices.map((v) => v.name).join(", "));
  entry(list, "Wyoming", WYOMING_PORT ? "port " + WYOMING_PORT : "off");
  $("status-list").replaceWith(list);
  $("refreshed").textContent = "Last: " + new Date().toLocaleTimeString();
  fillLanguages(stt.supported_languages || []);
}

function fillLanguages(languages) {
  const select = $("stt-language");
  if (select.options.length > 1) return;
  for (const code of languages) {
    if (code === "auto") continue; // the /v1/ route takes ISO-639-1 codes only
    select.add(new Option(code, code));
  }
}

async function refreshStatus() {
  try {
    const [health, voices] = await Promise.all([
      fetch("/api/v1/health").then((r) => r.json()),
      fetch("/api/v1/tts/voices").then((r) => r.json()).then((v) => v.voices).catch(() => null),
    ]);
    showStatus(health, voices);
  } catch {
    $("overall").textContent = "unreachable";
    $("overall").className = "badge degraded";
  } finally {
    setTimeout(refreshStatus, REFRESH_MS);
  }
}

// --- the key and the voice list -----------------------------------------------------------

// Asks a /v1/ route whether the key (or none) is accepted; shows the key field when one is wanted.
async function checkKey() {
  const reply = await fetch("/v1/audio/voices", { headers: withKey() });
  const wanted = reply.status === 401;
  if (wanted || apiKey) $("key-section").hidden = false;
  $("key-state").textContent = wanted ? (apiKey ? "That key was refused." : "A key is needed.") : (apiKey ? "Key accepted." : "");
  if (reply.ok) fillVoices((await reply.json()).voices || []);
}

function fillVoices(voices) {
  const select = $("tts-voice");
  const current = select.value;
  select.replaceChildren(...voices.map((name) => new Option(name, name)));
  if (voices.includes(current)) select.value = current;
}

$("key-form").addEventListener("submit", (event) => {
  event.preventDefault();
  apiKey = $("api-key").value.trim();
  if (apiKey) sessionStorage.setItem(KEY_STORE, apiKey);
  else sessionStorage.removeItem(KEY_STORE);
  checkKey().catch(() => {});
});

// --- speech to text -----------------------------------------------------------------------

function chooseAudio(blob, name) {
  chosenAudio = { blob, name };
  if (clipUrl) URL.revokeObjectURL(clipUrl);
  clipUrl = URL.createObjectURL(blob);
  $("clip").src = clipUrl;
  $("clip").hidden = false;
  $("transcribe").disabled = false;
}

// A container both the browser records and the service reads, with the file name it goes by.
function recordingType() {
  const types = [["audio/webm;codecs=opus", "webm"], ["audio/ogg;codecs=opus", "ogg"], ["audio/webm", "webm"],
    ["audio/ogg", "ogg"]];
  return types.find(([type]) => MediaRecorder.isTypeSupported(type)) || ["", "webm"];
}

async function startRecording() {
  if (!navigator.mediaDevices || !window.MediaRecorder) {
    $("record-state").textContent = "This browser cannot record here (a microphone needs https or localhost).";
    return;
  }
  let stream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({ audio: true });
  } catch (failure) {
    $("record-state").textContent = "No microphone: " + failure.message;
    return;
  }
  const [type, extension] = recordingType();
  const chunks = [];
  recorder = new MediaRecorder(stream, type ? { mimeType: type } : {});
  recorder.addEventListener("dataavailable", (event) => chunks.push(event.data));
  recorder.addEventListener("stop", () => {
    stream.getTracks().forEach((track) => track.stop());
    chooseAudio(new Blob(chunks, { type: recorder.mimeType || type }), "recording." + extension);
    $("record-state").textContent = "Recorded.";
    recorder = null;
  });
  recorder.start();
  $("record").textContent = "Stop";
  $("record").setAttribute("aria-pressed", "true");
  $("record-state").textContent = "Recording…";
}

$("record").addEventListener("click", () => {
  if (recorder) {
    recorder.stop();
    $("record").textContent = "Record";
    $("record").setAttribute("aria-pressed", "false");
  } else {
    startRecording();
  }
});

$("audio-file").addEventListener("change", (event) => {
  const file = event.target.files[0];
  if (file) chooseAudio(file, file.name);
});

function seconds(value) {
  const minutes = Math.floor(value / 60);
  return minutes + ":" + (value - minutes * 60).toFixed(2).padStart(5, "0");
}

function showTranscript(format, reply) {
  const rows = $("segments").tBodies[0];
  rows.replaceChildren();
  $("segments").hidden = true;
  $("stt-raw").hidden = true;
  if (format === "verbose_json" || format === "json") {
    $("transcript").textContent = reply.text;
    for (const segment of reply.segments || []) {
      const row = rows.insertRow();
      row.insertCell().textContent = seconds(segment.start);
      row.insertCell().textContent = seconds(segment.end);
      row.insertCell().textContent = segment.text.trim();
    }
    $("segments").hidden = rows.rows.length === 0;
  } else {
    $("transcript").textContent = "";
    $("stt-raw").textContent = reply;
    $("stt-raw").hidden = false;
  }
}

$("stt-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  if (!chosenAudio) return;
  const format = $("stt-format").value;
  const form = new FormData();
  form.append("file", chosenAudio.blob, chosenAudio.name);
  form.append("model", "whisper-1");
  form.append("response_format", format);
  if ($("stt-language").value) form.append("language", $("stt-language").value);

  $("stt-error").textContent = "";
  $("stt-took").textContent = "Transcribing…";
  $("transcribe").disabled = true;
  const start = performance.now();
  try {
    const reply = await fetch("/v1/audio/transcriptions", { method: "POST", headers: withKey(), body: form });
    if (!reply.ok) throw new Error(await failureOf(reply));
    const isJson = format === "json" || format === "verbose_json";
    showTranscript(format, isJson ? await reply.json() : await reply.text());
    $("stt-took").textContent = "Took " + elapsedSince(start) + ".";
  } catch (failure) {
    $("stt-took").textContent = "";
    $("stt-error").textContent = failure.message;
  } finally {
    $("transcribe").disabled = false;
  }
});

// --- live transcription -------------------------------------------------------------------
// The microphone, mixed down and resampled in an AudioWorklet (live_capture.js), streamed to
// /v1/realtime as input_audio_buffer.append events; the service's turn detection ends each line.

const LIVE_RATE = 24000; // the rate of the socket's audio/pcm
const LIVE_CHUNK_MS = 50;
let live = null; // the running session: {lines, stream, context, socket, opened, stopped}

function setLiveState(text) {
  $("live-state").textContent = text;
}

function liveSocket() {
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  // A browser cannot set headers on a socket: the key travels as a second subprotocol.
  const protocols = apiKey ? ["realtime", "openai-insecure-api-key." + apiKey] : ["realtime"];
  return new WebSocket(scheme + "//" + location.host + "/v1/realtime?intent=transcription", protocols);
}

function liveSessionUpdate() {
  const language = $("stt-language").value;
  const transcription = language ? { model: "whisper-1", language } : { model: "whisper-1" };
  return {
    type: "session.update",
    session: {
      type: "transcription",
      audio: {
        input: {
          format: { type: "audio/pcm", rate: LIVE_RATE },
          transcription,
          turn_detection: { type: "server_vad" },
        },
      },
    },
  };
}

function base64Of(buffer) {
  return btoa(String.fromCharCode(...new Uint8Array(buffer)));
}

// The line of a turn still being spoken. Screen readers hear the line once it is final.
function interimLine(itemId) {
  let line = live.lines.get(itemId);
  if (!line) {
    line = document.createElement("p");
    line.className = "interim";
    line.setAttribute("aria-hidden", "true");
    $("live-lines").append(line);
    live.lines.set(itemId, line);
  }
  return line;
}

// Puts the turn's final text in place of its interim line; a turn with no words leaves none.
function finishLine(itemId, text, className) {
  const interim = live.lines.get(itemId);
  live.lines.delete(itemId);
  if (!text) return interim?.remove();
  const line = document.createElement("p");
  line.className = className;
  line.textContent = text;
  if (interim) interim.replaceWith(line);
  else $("live-lines").append(line);
}

const liveEvents = {
  "session.updated": () => setLiveState("Listening…"),
  "input_audio_buffer.speech_started": ({ item_id }) => interimLine(item_id),
  "conversation.item.input_audio_transcription.delta": ({ item_id, delta }) => {
    interimLine(item_id).textContent += delta;
  },
  "conversation.item.input_audio_transcription.completed": ({ item_id, transcript }) =>
    finishLine(item_id, transcript.trim(), "final"),
  "conversation.item.input_audio_transcription.failed": ({ item_id, error }) =>
    finishLine(item_id, "Not transcribed: " + error.message, "error"),
  error: ({ error }) => setLiveState("Error: " + error.message),
};

function closeMessage(session, { code, reason }) {
  const what = session.opened ? "The live connection closed" : "The live connection could not be opened";
  return what + " (" + code + (reason ? ": " + reason : "") + ").";
}

// Lets go of whatever the session holds so far; safe to call again as more arrives.
function releaseLive(session) {
  session.stopped = true;
  session.socket?.close(1000);
  session.stream?.getTracks().forEach((track) => track.stop());
  if (session.context?.state !== "closed") session.context?.close().catch(() => {});
}

// Ends the session; the status and the button change only if it is still the page's.
function endLive(session, message) {
  releaseLive(session);
  if (session !== live) return;
  live = null;
  $("live-toggle").textContent = "Live";
  $("live-toggle").setAttribute("aria-pressed", "false");
  setLiveState(message);
}

function streamMicrophone(session) {
  const socket = liveSocket();
  session.socket = socket;
  socket.addEventListener("open", () => {
    session.opened = true;
    socket.send(JSON.stringify(liveSessionUpdate()));
    const capture = new AudioWorkletNode(session.context, "live-capture", {
      numberOfOutputs: 0,
      processorOptions: { rate: LIVE_RATE, chunkSamples: (LIVE_RATE * LIVE_CHUNK_MS) / 1000 },
    });
    capture.port.onmessage = ({ data }) => {
      if (socket.readyState === WebSocket.OPEN)
        socket.send(JSON.stringify({ type: "input_audio_buffer.append", audio: base64Of(data) }));
    };
    session.context.createMediaStreamSource(session.stream).connect(capture);
  });
  socket.addEventListener("message", ({ data }) => {
    let event;
    try {
      event = JSON.parse(data);
    } catch {
      return; // every event of the service is JSON
    }
    if (session === live) liveEvents[event.type]?.(event);
  });
  socket.addEventListener("close", (event) => endLive(session, closeMessage(session, event)));
}

async function startLive() {
  if (!navigator.mediaDevices || !window.AudioWorkletNode) {
    setLiveState("This browser cannot capture here (a microphone needs https or localhost).");
    return;
  }
  const session = { lines: new Map(), opened: false, stopped: false };
  live = session;
  $("live-toggle").textContent = "Stop";
  $("live-toggle").setAttribute("aria-pressed", "true");
  $("live-lines").replaceChildren();
  setLiveState("Starting…");
  try {
    session.stream = await navigator.mediaDevices.getUserMedia({ audio: true });
  } catch (failure) {
    return endLive(session, "No microphone: " + failure.message);
  }
  try {
    session.context = new AudioContext();
    await session.context.audioWorklet.addModule("live_capture.js");
  } catch (failure) {
    return endLive(session, "Cannot capture: " + failure.message);
  }
  if (session.stopped) return releaseLive(session); // stopped while the microphone was coming
  streamMicrophone(session);
}

$("live-toggle").addEventListener("click", () => {
  if (live) endLive(live, "Stopped.");
  else startLive();
});

// A language chosen while live applies from the next turn.
$("stt-language").addEventListener("change", () => {
  if (live?.socket?.readyState === WebSocket.OPEN) live.socket.send(JSON.stringify(liveSessionUpdate()));
});

// --- text to speech -----------------------------------------------------------------------

$("tts-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  const format = $("tts-format").value;
  const request = {
    model: "tts-1",
    input: $("tts-text").value,
    voice: $("tts-voice").value,
    response_format: format,
    speed: Number($("tts-speed").value) || 1,
  };
  $("tts-error").textContent = "";
  $("tts-took").textContent = "Synthesizing…";
  $("speak").disabled = true;
  const start = performance.now();
  try {
    const reply = await fetch("/v1/audio/speech", {
      method: "POST",
      headers: withKey({ "Content-Type": "application/json" }),
      body: JSON.stringify(request),
    });
    if (!reply.ok) throw new Error(await failureOf(reply));
    const audio = await reply.blob();
    $("tts-took").textContent = "Took " + elapsedSince(start) + ".";
    if (speechUrl) URL.revokeObjectURL(speechUrl);
    speechUrl = URL.createObjectURL(audio);
    const player = $("speech");
    player.src = speechUrl;
    player.hidden = false;
    const download = $("download");
    download.href = speechUrl;
    download.download = "speech." + format;
    download.textContent = "Download speech." + format;
    download.hidden = false;
    player.play().catch(() => {
      // Autoplay refused: the controls are there to press.
    });
  } catch (failure) {
    $("tts-took").textContent = "";
    $("tts-error").textContent = failure.message;
  } finally {
    $("speak").disabled = false;
  }
});

$("api-key").value = apiKey;
refreshStatus();
checkKey().catch(() => {});
