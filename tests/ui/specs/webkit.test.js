// The page in a real WebKitGTK window under a virtual X display, loaded from file:// the way
// the Linux shell loads it, answering its first get_state over WebKit script messages.
"use strict";

const path = require("node:path");
const fs = require("node:fs");
const { execFile, execFileSync } = require("node:child_process");
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const { startBridge, ROOT, ARTIFACTS } = require("../lib/fixture");

const SHELL = path.join(__dirname, "..", "webkit", "shell.py");

function available() {
  try {
    execFileSync("/usr/bin/python3", ["-c", "import gi; gi.require_version('WebKit2', '4.1'); gi.require_version('Gtk', '3.0'); from gi.repository import WebKit2, Gtk"], { stdio: "ignore" });
    execFileSync("sh", ["-c", "command -v xvfb-run"], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

let bridge;
after(async () => {
  if (bridge) await bridge.stop();
});

test("WebKitGTK loads the page from file:// and gets its first state", { skip: !available() && "WebKitGTK or xvfb-run is missing" }, async () => {
  bridge = await startBridge();
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  const shot = path.join(ARTIFACTS, "webkitgtk-window.png");
  const page = "file://" + path.join(ROOT, "ui", "index.html");
  const out = await new Promise((resolve, reject) => {
    execFile("xvfb-run", ["-a", "-s", "-screen 0 1280x800x24", "/usr/bin/python3", SHELL, page, bridge.url().replace(/#.*$/, ""), bridge.token, shot],
      { timeout: 60000, env: { ...process.env, NO_AT_BRIDGE: "1" } },
      (error, stdout, stderr) => (error ? reject(new Error(`${error.message}\n${stderr}`)) : resolve(stdout)));
  });
  const result = JSON.parse(out.trim().split("\n").pop());
  assert.equal(result.ready, true, "the page finished loading its state");
  assert.equal(result.kind, "webkit");
  assert.equal(result.calls[0], "get_state");
  assert.ok(result.calls.includes("poll"));
  assert.deepEqual(result.size, [940, 590]);
  assert.deepEqual(result.errors, []);
  assert.ok(fs.statSync(shot).size > 10000, "a snapshot of the window");
});
