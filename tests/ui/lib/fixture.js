// Starts build/bin/tintavo --headless on a simulated desktop with fresh app-data folders, and a
// headless Chromium showing the panel at 940 x 590.
"use strict";

const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { spawn } = require("node:child_process");
const { chromium } = require("playwright-core");

const ROOT = path.resolve(__dirname, "..", "..", "..");
const PROGRAM = path.join(ROOT, "build", "bin", "tintavo");
const ARTIFACTS = path.join(ROOT, "build", "ui-artifacts");

// Two monitors, so the monitor choice and the mode list have something to show.
const DESKTOP = {
  monitors: [
    {
      device: "\\\\.\\DISPLAY1", x: 0, y: 0, width: 1920, height: 1080, hz: 144, bits: 32, primary: true, dpi: 96,
      modes: [[1920, 1080, [60, 144]], [1440, 1080, [60, 144]], [1280, 960, [60, 144]], [1280, 1024, [60, 75]],
        [1024, 768, [60]], [1600, 1200, [60]]],
      preferred: [1920, 1080, 60], orientation: 0, scaling: 1,
    },
    {
      device: "\\\\.\\DISPLAY2", x: 1920, y: 0, width: 2560, height: 1440, hz: 165, bits: 32, primary: false, dpi: 96,
      modes: [[2560, 1440, [60, 165]], [1920, 1440, [60, 120]], [1440, 1080, [60, 120, 165]]],
      preferred: [2560, 1440, 60], orientation: 0, scaling: 1,
    },
  ],
  compositor: true, captureExclusion: true, nvidia: false,
  foreground: { title: "Game", process: "game.exe", x: 0, y: 0, width: 1920, height: 1080 },
};

function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// Spawns a bridge process and resolves with its address once it prints the bridge line.
function launch(command, args, env, waitMs) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { env, stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    let err = "";
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`${path.basename(command)} printed no bridge line in ${waitMs} ms`));
    }, waitMs);
    child.stdout.on("data", (d) => {
      out += d;
      const m = /bridge: (http:\/\/127\.0\.0\.1:(\d+)\/)#(\S+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({ child, base: m[1], token: m[3], stderr: () => err });
      }
    });
    child.stderr.on("data", (d) => (err += d));
    child.on("error", (e) => {
      clearTimeout(timer);
      reject(e);
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`${path.basename(command)} ended (${code}) before its bridge line: ${err.trim()}`));
    });
  });
}

let announced = false;
async function startBridge(options = {}) {
  const appdata = tempDir("tintavo-ui-appdata-");
  const localdata = tempDir("tintavo-ui-local-");
  const desktopFile = path.join(appdata, "desktop.json");
  fs.writeFileSync(desktopFile, JSON.stringify(options.desktop || DESKTOP));
  if (options.state) {
    fs.mkdirSync(path.join(appdata, "Tintavo"), { recursive: true });
    // Text is written as it is (a spoiled file); anything else as its JSON.
    const text = typeof options.state === "string" ? options.state : JSON.stringify(options.state);
    fs.writeFileSync(path.join(appdata, "Tintavo", "state.json"), text);
  }
  // Files of the local app-data folder (the install folder's feed-url.txt, say), by path.
  for (const [name, text] of Object.entries(options.localFiles || {})) {
    fs.mkdirSync(path.dirname(path.join(localdata, name)), { recursive: true });
    fs.writeFileSync(path.join(localdata, name), text);
  }
  const env = {
    ...process.env, APPDATA: appdata, LOCALAPPDATA: localdata, HOME: appdata,
    TINTAVO_SIM_DESKTOP: desktopFile, TINTAVO_KEEP_DISPLAY: "1", ...(options.env || {}),
  };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;

  if (!fs.existsSync(PROGRAM)) throw new Error(`${PROGRAM} is missing: build it first (scripts/build)`);
  const bridge = await launch(PROGRAM, ["--headless"], env, 15000);
  if (!announced) {
    announced = true;
    console.log(`# ui: driving ${PROGRAM} --headless`);
  }
  const exited = new Promise((resolve) => bridge.child.on("exit", (code) => resolve(code)));

  const request = async (method, urlPath, body, headers = {}) => {
    const res = await fetch(bridge.base.replace(/\/$/, "") + urlPath, {
      method, headers: { "Content-Type": "application/json", ...headers },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    return { status: res.status, body: text ? JSON.parse(text) : null };
  };

  const api = async (method, ...args) => {
    const r = await request("POST", "/api/" + method, args, { Authorization: "Bearer " + bridge.token });
    if (r.status !== 200) throw new Error(`${method}: ${r.status} ${JSON.stringify(r.body)}`);
    return r.body;
  };

  return {
    appdata,
    url: (query = "") => `${bridge.base}${query}#${bridge.token}`,
    token: bridge.token,
    exited,
    api,
    // preview_matrix answers with the 20 numbers (a record holding them as `matrix` is read too).
    matrix: async (filters) => {
      const r = await api("preview_matrix", filters);
      return Array.isArray(r) ? r : r.matrix;
    },
    raw: request,
    simState: async () => (await request("GET", "/sim/state")).body,
    sim: async (what, body) => request("POST", "/sim/" + what, body),
    dialog: async (answer) => request("POST", "/sim/dialog", answer),
    statePath: path.join(appdata, "Tintavo", "state.json"),
    stop: async () => {
      if (bridge.child.exitCode === null) {
        bridge.child.kill("SIGTERM");
        await Promise.race([exited, new Promise((r) => setTimeout(r, 3000))]);
        if (bridge.child.exitCode === null) bridge.child.kill("SIGKILL");
      }
      fs.rmSync(appdata, { recursive: true, force: true });
      fs.rmSync(localdata, { recursive: true, force: true });
    },
  };
}

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const p = path.join(dir, name);
      if (fs.existsSync(p)) return p;
    }
  }
  return "/usr/bin/chromium";
}

async function startBrowser() {
  const profile = tempDir("tintavo-ui-chromium-");
  const args = [
    "--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--force-device-scale-factor=1", "--force-color-profile=srgb",
  ];
  if (typeof process.getuid === "function" && process.getuid() === 0) args.push("--no-sandbox");
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath(),
    headless: true,
    args,
    viewport: { width: 940, height: 590 },
    deviceScaleFactor: 1,
    colorScheme: "dark",
    reducedMotion: "reduce",
  });
  return {
    context,
    close: async () => {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens the panel and waits for its first state record. Records every bridge call it makes.
async function openPanel(browser, bridge, query = "") {
  const page = await browser.context.newPage();
  const calls = [];
  const problems = [];
  page.on("request", (req) => {
    const m = /\/api\/([^/?#]+)$/.exec(req.url());
    if (m && req.method() === "POST") calls.push({ method: decodeURIComponent(m[1]), args: JSON.parse(req.postData() || "[]") });
  });
  page.on("pageerror", (e) => problems.push(String(e)));
  page.on("console", (msg) => {
    if (msg.type() === "error") problems.push(msg.text());
  });
  page.on("dialog", (d) => {
    problems.push("browser dialog: " + d.message());
    d.dismiss().catch(() => {});
  });
  await page.goto(bridge.url(query));
  await page.waitForSelector('html[data-ready="true"]', { timeout: 10000 });
  return { page, calls, problems };
}

async function screenshot(page, name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  const file = path.join(ARTIFACTS, name + ".png");
  await page.screenshot({ path: file });
  return file;
}

// Polls fn until it returns a truthy value or the time is up.
async function eventually(fn, timeoutMs = 3000, stepMs = 50) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await fn();
    if (last) return last;
    if (Date.now() > end) return last;
    await new Promise((r) => setTimeout(r, stepMs));
  }
}

module.exports = { startBridge, startBrowser, openPanel, screenshot, eventually, tempDir, ROOT, ARTIFACTS, DESKTOP };
