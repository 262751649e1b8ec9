// One bridge, one browser and the panel open in it, for a group of tests; records which bridge
// methods the page called so the run can check that every one is reachable.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const { startBridge, startBrowser, openPanel, ARTIFACTS } = require("./fixture");

const called = new Set();

async function openSession(options = {}) {
  const bridge = await startBridge(options);
  const browser = await startBrowser();
  const session = { bridge, browser, pages: [] };
  session.open = async (query = "") => {
    const panel = await openPanel(browser, bridge, query);
    session.pages.push(panel);
    return panel;
  };
  session.close = async () => {
    for (const p of session.pages) for (const c of p.calls) called.add(c.method);
    await browser.close().catch(() => {});
    await bridge.stop();
  };
  return session;
}

// Written at exit, read by the run script: the union over all test files must be complete.
process.on("exit", () => {
  if (!called.size) return;
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  const name = path.basename(process.argv[1] || "tests", ".js");
  fs.writeFileSync(path.join(ARTIFACTS, `calls-${name}-${process.pid}.json`), JSON.stringify([...called].sort()));
});

// Bridge calls the page made, by method name.
function callsOf(panel, method) {
  return panel.calls.filter((c) => c.method === method);
}

async function toastTexts(page) {
  return page.$$eval("#toasts .toast-text", (nodes) => nodes.map((n) => n.textContent));
}

async function waitToast(page, pattern, timeout = 5000) {
  const end = Date.now() + timeout;
  for (;;) {
    const texts = await toastTexts(page);
    const hit = texts.find((t) => pattern.test(t));
    if (hit) return hit;
    if (Date.now() > end) throw new Error(`no message matching ${pattern}; saw ${JSON.stringify(texts)}`);
    await page.waitForTimeout(50);
  }
}

async function clearToasts(page) {
  await page.$$eval("#toasts .toast", (nodes) => nodes.forEach((n) => n.remove()));
}

// An element's text once it matches: the page draws when a call's reply is in, which may be
// after the program already holds the value. After the wait, the text as it is (for the message).
async function settledText(page, selector, pattern, timeout = 3000) {
  const end = Date.now() + timeout;
  for (;;) {
    const text = await page.textContent(selector);
    if (pattern.test(text) || Date.now() > end) return text;
    await page.waitForTimeout(50);
  }
}

module.exports = { openSession, callsOf, toastTexts, waitToast, clearToasts, settledText };
