// Opens one page in headless Chromium (Debian's, found on PATH) through puppeteer-core and
// waits until the page has sent its report to the server it came from, or until a minute is up.
//
//   node browser_page.mjs URL
//
// Prints what the page logged to its console, one line each, for the test's failure messages.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import puppeteer from "puppeteer-core";

function onPath(name) {
  for (const dir of (process.env.PATH ?? "").split(":")) {
    const candidate = path.join(dir, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {}
  }
  throw new Error(`${name} is not on PATH: run bash scripts/install-deps.sh`);
}

const profile = fs.mkdtempSync(path.join(os.tmpdir(), "zorvane-chromium-"));
const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", `--user-data-dir=${profile}`];
// Chromium's sandbox cannot start as root; as anyone else it stays on.
if (process.getuid() === 0) args.push("--no-sandbox");

const browser = await puppeteer.launch({ executablePath: onPath("chromium"), ignoreDefaultArgs: true, args, pipe: true });
try {
  const page = await browser.newPage();
  page.on("console", (message) => console.log(message.text()));
  await page.goto(process.argv[2]);
  await page.waitForFunction("window.reportSent === true", { timeout: 60000 });
} finally {
  await browser.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
