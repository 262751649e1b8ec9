// The update notice with a newer build in a file: feed, the one-click update, and the
// diagnostics report copied to the clipboard.
"use strict";

const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { openSession, callsOf, waitToast } = require("../lib/session");
const { screenshot } = require("../lib/fixture");

const feed = fs.mkdtempSync(path.join(os.tmpdir(), "tintavo-ui-feed-"));
const opener = fs.mkdtempSync(path.join(os.tmpdir(), "tintavo-ui-opener-"));
const opened = path.join(opener, "opened.txt");

let session;
before(async () => {
  fs.writeFileSync(path.join(feed, "stable.json"), JSON.stringify({
    build: 8, version: "1.0.8", url: "missing.zip", sha256: "ab".repeat(32),
    notes: "Sharper trails.\n<img src=x onerror=alert(1)>",
  }));
  fs.writeFileSync(path.join(opener, "xdg-open"), `#!/bin/sh\nprintf '%s' "$1" > '${opened}'\n`, { mode: 0o755 });
  session = await openSession({
    localFiles: { "Programs/Tintavo/feed-url.txt": "file://" + feed },
    env: { TINTAVO_UPDATE_CHECK_DELAY_MS: "0", PATH: opener + path.delimiter + process.env.PATH },
  });
});
after(async () => {
  await session.close();
  fs.rmSync(feed, { recursive: true, force: true });
  fs.rmSync(opener, { recursive: true, force: true });
});

test("a newer build shows the title bar badge and the About section, notes as text", async () => {
  const { page, problems } = await session.open();
  const badge = page.locator("#update-badge");
  await badge.waitFor({ state: "visible", timeout: 20000 });
  assert.equal(await badge.textContent(), "Update");
  await badge.click();
  assert.equal(await page.locator("#tab-settings").getAttribute("aria-selected"), "true");
  assert.equal(await page.locator("#update-title").textContent(), "Tintavo 1.0.8 is available");
  assert.equal(await page.locator("#update-notes").textContent(), "Sharper trails.\n<img src=x onerror=alert(1)>");
  assert.equal(await page.locator("#update-notes img").count(), 0, "no markup from the feed");
  const button = page.locator("#btn-update-now");
  assert.equal(await button.textContent(), "Update now");
  assert.ok(await button.evaluate((b) => b === document.activeElement), "the badge leads to the button");
  const fit = await page.evaluate(() => {
    const panel = document.getElementById("panel-settings");
    const row = document.querySelector(".setting-about");
    return {
      overflows: panel.scrollHeight > panel.clientHeight + 1,
      inside: row.getBoundingClientRect().bottom <= 590.5 && row.getBoundingClientRect().right <= 940.5,
      cut: [...row.querySelectorAll("button, .setting-title")].filter((b) => b.scrollWidth > b.clientWidth + 1).map((b) => b.id),
    };
  });
  assert.deepEqual(fit, { overflows: false, inside: true, cut: [] }, "About still fits with the update shown");
  await screenshot(page, "settings-update");
  assert.deepEqual(problems, []);
});

test("Update now starts the updater and says so", async () => {
  const panel = await session.open();
  const { page } = panel;
  await page.locator("#update-badge").waitFor({ state: "visible", timeout: 20000 });
  await page.locator("#tab-settings").click();
  await page.locator("#btn-update-now").click();
  await waitToast(page, /^The updater is starting\./);
  assert.equal(callsOf(panel, "update_now").length, 1);
  assert.ok(await page.locator("#btn-update-now").isDisabled(), "one start per click");
});

test("Copy diagnostics puts the report on the clipboard; Open log folder opens it", async () => {
  const panel = await session.open();
  const { page } = panel;
  await session.browser.context.grantPermissions(["clipboard-read", "clipboard-write"]);
  await page.locator("#tab-settings").click();
  await page.locator("#btn-copy-diagnostics").click();
  await waitToast(page, /^Diagnostics copied to the clipboard\.$/, 15000);
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.equal(copied, await session.bridge.api("diagnostics"));
  assert.match(copied, /^Tintavo diagnostics\n/);
  assert.match(copied, /\nComposition brush: OK\n/);
  assert.equal(callsOf(panel, "diagnostics").length, 1);

  await page.locator("#btn-open-log").click();
  for (let i = 0; i < 100 && !fs.existsSync(opened); i++) await page.waitForTimeout(50);
  assert.equal(fs.readFileSync(opened, "utf8"), path.join(session.bridge.appdata, "Tintavo"));
  assert.equal(callsOf(panel, "open_log_folder").length, 1);
});
