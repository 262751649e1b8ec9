// A notice the program gives once: an unreadable settings file was kept aside. Shown as an
// alert that stays until dismissed, even on a quiet start, and only once.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { openSession, toastTexts, waitToast } = require("../lib/session");

let session;
before(async () => {
  session = await openSession({ state: '{"userProfiles": [{"id": "a", "name": "<b>Mine</b>"}],}' });
});
after(async () => {
  await session.close();
});

test("an unreadable settings file is told once, as text, and stays until dismissed", async () => {
  const { page } = await session.open("?quiet=1");
  const pattern = /^Your settings file could not be read; it was kept as state\.json\.unreadable-\d{4}-\d{2}-\d{2}$/;
  await waitToast(page, pattern);
  const toast = page.locator("#toasts .toast", { hasText: "could not be read" });
  assert.equal(await toast.count(), 1);
  assert.equal(await toast.getAttribute("role"), "alert");
  assert.equal(await toast.getAttribute("data-stay"), "true");
  assert.equal(await toast.locator(".toast-text *").count(), 0, "plain text, no markup");
  await page.waitForTimeout(1000); // four more polls
  assert.equal((await toastTexts(page)).filter((t) => pattern.test(t)).length, 1);
  await toast.locator(".toast-close").click();
  assert.equal(await toast.count(), 0);
});
