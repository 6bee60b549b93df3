// Drives the try-it page in headless Chromium (puppeteer-core, pinned in tests/package.json)
// and prints what it saw as JSON. The microphone is Chromium's fake device, fed from a WAV file.
//
//   node ui_browser.mjs '{"url": "...", "scenario": "full"|"degraded"|"key"|"live", "wav": "...", "screenshot": "...",
//                         "key": "...", "language": "..."}'
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import puppeteer from "puppeteer-core";

const request = JSON.parse(process.argv[2]);

function onPath(name) {
  for (const dir of (process.env.PATH || "").split(":")) {
    const candidate = path.join(dir || ".", name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // not in this entry
    }
  }
  throw new Error(name + " is not on PATH");
}

const profile = fs.mkdtempSync(path.join(os.tmpdir(), "zorvane-chromium-"));
const args = [
  "--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
  "--disable-component-update", "--disable-sync", `--user-data-dir=${profile}`,
  "--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream",
];
if (request.wav) args.push(`--use-file-for-fake-audio-capture=${request.wav}`);
if (process.getuid?.() === 0) args.push("--no-sandbox");

// What the page's sockets do, from the browser's own network events: each handshake's offered
// and chosen subprotocols and status, the events the page sent, and the closes. The sockets and
// the microphone tracks the page makes are kept, to send on one and to see the others end.
async function watchSockets(page) {
  const sockets = { handshakes: [], sent: [], closed: 0 };
  const client = await page.createCDPSession();
  await client.send("Network.enable");
  client.on("Network.webSocketWillSendHandshakeRequest", ({ request: handshake }) =>
    sockets.handshakes.push({ offered: handshake.headers["Sec-WebSocket-Protocol"] }));
  client.on("Network.webSocketHandshakeResponseReceived", ({ response }) =>
    Object.assign(sockets.handshakes.at(-1), { status: response.status,
      chosen: response.headers["Sec-WebSocket-Protocol"] ?? response.headers["sec-websocket-protocol"] }));
  client.on("Network.webSocketFrameSent", ({ response }) => sockets.sent.push(JSON.parse(response.payloadData)));
  client.on("Network.webSocketClosed", () => ++sockets.closed);
  await page.evaluateOnNewDocument(() => {
    // Every text an interim line shows, in order.
    window.interimTexts = [];
    document.addEventListener("DOMContentLoaded", () => {
      new MutationObserver(() => {
        for (const line of document.querySelectorAll("#live-lines .interim"))
          if (line.textContent && line.textContent !== window.interimTexts.at(-1)) window.interimTexts.push(line.textContent);
      }).observe(document.querySelector("#live-lines"), { childList: true, characterData: true, subtree: true });
    });
    window.sockets = [];
    window.WebSocket = class extends window.WebSocket {
      constructor(...args) {
        super(...args);
        window.sockets.push(this);
      }
    };
    window.microphoneTracks = [];
    const open = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
    navigator.mediaDevices.getUserMedia = async (constraints) => {
      const stream = await open(constraints);
      window.microphoneTracks.push(...stream.getTracks());
      return stream;
    };
  });
  return sockets;
}

const liveState = (page) => page.$eval("#live-state", (element) => element.textContent);

// Live from the fake microphone until the first final line; an event the service does not know,
// sent on the page's socket; then stopped by keyboard. With a key, first once without it, which
// the service refuses.
async function goLive(page, sockets) {
  const result = {};
  if (request.language) await page.select("#stt-language", request.language);
  if (request.key) {
    await page.waitForSelector("#key-section:not([hidden])", { timeout: 10000 });
    await page.click("#live-toggle");
    await page.waitForFunction(() => document.querySelector("#live-toggle").getAttribute("aria-pressed") === "false",
      { timeout: 15000 });
    result.refusedState = await liveState(page);
    await page.type("#api-key", request.key);
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelector("#key-state").textContent === "Key accepted.",
      { timeout: 15000 });
  }
  await page.focus("#live-toggle");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.querySelector("#live-lines .final") ||
    document.querySelector("#live-toggle").getAttribute("aria-pressed") === "false", { timeout: 90000 });
  result.liveFinals = await page.$$eval("#live-lines .final", (lines) => lines.map((line) => line.textContent));
  result.liveStateBefore = await liveState(page);
  result.interims = await page.evaluate(() => window.interimTexts);
  const sent = [...sockets.sent];
  await page.evaluate(() => window.sockets.at(-1).send(JSON.stringify({ type: "page.probe" })));
  await page.waitForFunction(() => document.querySelector("#live-state").textContent.startsWith("Error"),
    { timeout: 5000 });
  result.errorState = await liveState(page);
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.querySelector("#live-state").textContent === "Stopped.", { timeout: 5000 });
  await page.waitForFunction(() => window.microphoneTracks.every((track) => track.readyState === "ended"),
    { timeout: 5000 });
  result.liveState = await liveState(page);
  result.microphones = await page.evaluate(() => window.microphoneTracks.length);
  // The service answers the page's close before the browser reports the socket closed.
  for (let waited = 0; sockets.closed < sockets.handshakes.length && waited < 5000; waited += 100)
    await new Promise((resolve) => setTimeout(resolve, 100));
  result.socketsOpen = sockets.handshakes.length - sockets.closed;
  result.handshakes = sockets.handshakes;
  result.sentTypes = [...new Set(sent.map((event) => event.type))];
  result.sessionUpdate = sent[0];
  const appends = sent.filter((event) => event.type === "input_audio_buffer.append");
  result.appendSizes = [...new Set(appends.map((event) => Buffer.from(event.audio, "base64").length))];
  result.appends = appends.length;
  return result;
}

const browser = await puppeteer.launch({ executablePath: onPath("chromium"), headless: true, args, pipe: true });
const seen = { consoleErrors: [] };
try {
  const page = await browser.newPage();
  page.on("console", (message) => {
    if (message.type() === "error") seen.consoleErrors.push(message.text());
  });
  page.on("pageerror", (error) => seen.consoleErrors.push(String(error)));
  await page.setViewport({ width: 900, height: 1200 });
  const sockets = request.scenario === "live" ? await watchSockets(page) : null;
  await page.goto(request.url, { waitUntil: "load" });

  const overall = () => page.$eval("#overall", (badge) => badge.textContent);
  await page.waitForFunction(() => ["ready", "degraded"].includes(document.querySelector("#overall").textContent),
    { timeout: 15000 });
  seen.status = await overall();
  seen.statusList = await page.$eval("#status-list", (list) => list.innerText);
  // Every control has a name a screen reader can say.
  seen.unlabelled = await page.$$eval("input, select, textarea, button", (controls) =>
    controls.filter((control) => !(control.labels?.length || control.textContent.trim() || control.ariaLabel))
      .map((control) => control.id));

  if (request.scenario === "full") {
    // Speech to text: record from the fake microphone, by keyboard, then transcribe.
    await page.focus("#record");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelector("#record").getAttribute("aria-pressed") === "true");
    await new Promise((resolve) => setTimeout(resolve, 2500));
    await page.keyboard.press("Enter");
    await page.waitForSelector("#transcribe:not([disabled])", { timeout: 10000 });
    await page.click("#transcribe");
    await page.waitForFunction(() => document.querySelector("#transcript").textContent ||
      document.querySelector("#stt-error").textContent, { timeout: 60000 });
    seen.transcript = await page.$eval("#transcript", (element) => element.textContent);
    seen.sttError = await page.$eval("#stt-error", (element) => element.textContent);
    seen.segments = await page.$$eval("#segments tbody tr", (rows) =>
      rows.map((row) => [...row.cells].map((cell) => cell.textContent)));
    seen.sttTook = await page.$eval("#stt-took", (element) => element.textContent);

    // Text to speech: a voice from the list, played in the page.
    await page.waitForFunction(() => document.querySelector("#tts-voice").options.length > 0, { timeout: 15000 });
    await page.select("#tts-voice", "alloy");
    await page.select("#tts-format", "wav");
    await page.click("#speak");
    await page.waitForFunction(() => {
      const player = document.querySelector("#speech");
      return document.querySelector("#tts-error").textContent || (player.duration > 0 && player.currentTime > 0);
    }, { timeout: 30000 });
    seen.ttsError = await page.$eval("#tts-error", (element) => element.textContent);
    seen.speechDuration = await page.$eval("#speech", (player) => player.duration);
    seen.download = await page.$eval("#download", (link) => link.download);

    if (request.screenshot) await page.screenshot({ path: request.screenshot, fullPage: true });
  }

  if (request.scenario === "key") {
    await page.waitForSelector("#key-section:not([hidden])", { timeout: 10000 });
    seen.keyStateBefore = await page.$eval("#key-state", (element) => element.textContent);
    await page.type("#api-key", request.key);
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelector("#tts-voice").options.length > 0, { timeout: 15000 });
    seen.keyState = await page.$eval("#key-state", (element) => element.textContent);
    seen.storedKey = await page.evaluate(() => sessionStorage.getItem("zorvane-api-key"));
  }

  if (request.scenario === "live") Object.assign(seen, await goLive(page, sockets));

  // At phone width nothing reaches past the screen's edge.
  await page.setViewport({ width: 360, height: 740 });
  seen.phoneOverflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
} finally {
  await browser.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
process.stdout.write(JSON.stringify(seen));
