// Screenshots of the main views in a lived-in state, saved under build/ui-artifacts/, and the
// repair of a stored look id that names no look.
"use strict";

const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const { eventually, screenshot } = require("../lib/fixture");
const { openSession, callsOf, waitToast, clearToasts } = require("../lib/session");

const sessions = [];
after(async () => {
  for (const s of sessions) await s.close();
});

test("screenshots of the main views", async () => {
  const session = await openSession();
  sessions.push(session);
  const { page, problems } = await session.open();

  for (const [name, filters] of [
    ["Ranked night", { brightness: 0.08, contrast: 1.22, saturation: 1.3, night: 0.6, shadowLift: 0.12 }],
    ["Desert dust", { hue: 18, saturation: 1.15, colorPop: 0.45, contrast: 1.1 }],
    ["Crisp", { sharpen: 0.35, contrast: 1.08, saturation: 1.12 }],
  ]) {
    await session.bridge.api("set_filters", filters, false);
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');
    await page.fill("#profile-name", name);
    await page.click("#btn-save");
    await waitToast(page, /^Saved /);
    await session.bridge.api("remember_baseline", "custom", null);
  }
  await page.reload();
  await page.waitForSelector('html[data-ready="true"]');
  await page.click('#builtin-list .card[data-id="summer"] .card-main');
  await page.click("#tab-filters");
  await page.fill("#f-contrast-value", "1.25");
  await page.press("#f-contrast-value", "Tab");
  await page.fill("#f-shadowLift-value", "0.08");
  await page.press("#f-shadowLift-value", "Tab");
  await eventually(async () => (await page.textContent("#diff-summary")).startsWith("2 changes"));
  await page.waitForTimeout(300);
  await clearToasts(page);
  await page.focus("#f-saturation");
  await screenshot(page, "filters");

  await page.click("#tab-looks");
  await clearToasts(page);
  await page.mouse.move(5, 300);
  await screenshot(page, "looks");
  await page.focus('#builtin-list .card[data-id="winter"] .card-main');
  await page.keyboard.press("Tab");
  await page.keyboard.press("Shift+Tab");
  await screenshot(page, "looks-keyboard-focus");
  await page.locator("#profile-list .card .icon-danger").first().click();
  await screenshot(page, "delete-confirmation");
  await page.click("#confirm-cancel");

  await page.click("#tab-crosshair");
  await page.click("#xh-enabled");
  await page.fill("#xh-size-value", "14");
  await page.press("#xh-size-value", "Tab");
  await eventually(async () => (await page.getAttribute("#reticle-stage", "data-drawn")) === "true");
  await page.waitForTimeout(200);
  await page.mouse.move(5, 300);
  await screenshot(page, "crosshair");

  await page.click("#tab-display");
  await page.click('#mode-list [data-mode="1440x1080"]');
  await eventually(async () => /^Now at/.test(await page.textContent("#mode-message")));
  await page.mouse.move(5, 300);
  await screenshot(page, "resolution");
  await page.click('#mode-list [data-mode="native"]');
  await eventually(async () => /own resolution/.test(await page.textContent("#mode-message")));

  await page.click("#tab-settings");
  await page.click("#btn-hotkey-set");
  await page.keyboard.press("F9");
  await eventually(async () => (await page.textContent("#hotkey-value")) === "F9");
  await clearToasts(page);
  await page.mouse.move(5, 300);
  await screenshot(page, "settings");
  assert.deepEqual(problems, []);
});

test("a stored look id that names no look goes back to Custom", async () => {
  const session = await openSession({ state: { baselineId: "0badf00d", filters: { contrast: 1.2 } } });
  sessions.push(session);
  const { page, calls } = await session.open("?quiet=1");
  const state = await eventually(async () => {
    const s = await session.bridge.api("get_state");
    return s.baselineId === "custom" ? s : null;
  });
  assert.ok(state, "the id was repaired");
  assert.deepEqual(callsOf({ calls }, "note_identity").map((c) => c.args), [[""]]);
  assert.equal(state.filters.contrast, 1.2, "the values are kept");
  await eventually(async () => (await page.getAttribute('#builtin-list .card[data-id="custom"] .card-main', "aria-pressed")) === "true");
  await clearToasts(page);
});

// A topmost overlay is not drawn over a game in exclusive full screen: both views that put one
// on the game say so, visibly and as a note the accessibility tree carries.
test("the filters and crosshair views say which game mode the overlay needs", async () => {
  const session = await openSession();
  sessions.push(session);
  const { page, problems } = await session.open();
  const line = "Use borderless or windowed mode in the game";
  for (const [tab, note] of [["#tab-filters", "#filters-fullscreen-note"], ["#tab-crosshair", "#crosshair-fullscreen-note"]]) {
    await page.click(tab);
    const shown = page.locator(note);
    assert.ok(await shown.isVisible(), note);
    assert.equal((await shown.textContent()).trim(), line);
    assert.ok((await page.locator("body").ariaSnapshot()).includes(`note: ${line}`), note);
  }
  await page.click("#tab-looks");
  assert.equal(await page.locator(".fullscreen-note:visible").count(), 0, "only where an overlay is set up");
  assert.deepEqual(problems, []);
});
