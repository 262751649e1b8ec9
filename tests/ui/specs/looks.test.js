// Looks: choosing, saving with a thumbnail, deleting, and sharing, exporting and importing
// through the dialog queue; names from files stay text.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { eventually, tempDir } = require("../lib/fixture");
const { openSession, callsOf, waitToast, clearToasts } = require("../lib/session");

let session;
let files;
before(async () => {
  session = await openSession();
  files = tempDir("tintavo-ui-files-");
});
after(async () => {
  await session.close();
  fs.rmSync(files, { recursive: true, force: true });
});

const KEYS = ["brightness", "contrast", "saturation", "hue", "night", "visibilitySaturation", "motionBlur", "shadowLift", "sharpen", "colorPop"];

async function sliderValues(page) {
  const out = {};
  for (const k of KEYS) out[k] = Number(await page.inputValue(`#f-${k}`));
  return out;
}

test("choosing a look sets both the baseline and the sliders", async () => {
  const { page, calls } = await session.open();
  await page.click('#builtin-list .card[data-id="winter"] .card-main');
  const state = await eventually(async () => {
    const s = await session.bridge.api("get_state");
    return s.baselineId === "winter" ? s : null;
  });
  const winter = state.builtins.find((b) => b.id === "winter").filters;
  assert.deepEqual(state.baseline, winter);
  assert.deepEqual(state.filters, winter);
  const call = callsOf({ calls }, "remember_baseline").at(-1);
  assert.equal(call.args[0], "winter");

  await page.click("#tab-filters");
  const values = await sliderValues(page);
  for (const k of KEYS) assert.ok(Math.abs(values[k] - winter[k]) < 1e-9, `${k} slider shows ${winter[k]}, has ${values[k]}`);
  assert.equal(await page.textContent("#baseline-name"), "Winter");
  await page.click("#tab-looks");
  assert.equal(await page.getAttribute('#builtin-list .card[data-id="winter"] .card-main', "aria-pressed"), "true");
  assert.equal(await page.getAttribute('#builtin-list .card[data-id="custom"] .card-main', "aria-pressed"), "false");
  assert.equal(await page.textContent("#current-look-name"), "Winter");
});

test("saving the current look makes a profile with a rendered thumbnail, and its crosshair comes back with it", async () => {
  const { page } = await session.open();
  await session.bridge.api("set_crosshair", { enabled: true, style: "circle", color: "#00e5ff" });
  await page.reload();
  await page.waitForSelector('html[data-ready="true"]');
  await page.fill("#profile-name", "  Dusk patrol ");
  await page.click("#btn-save");
  await waitToast(page, /Saved \u201cDusk patrol\u201d\./);
  const state = await session.bridge.api("get_state");
  const made = state.userProfiles.at(-1);
  assert.equal(made.name, "Dusk patrol");
  assert.match(made.thumbnail, /^data:image\/jpeg;base64,/);
  assert.ok(made.thumbnail.length < 180000 && made.thumbnail.length > 1000);
  assert.equal(state.baselineId, made.id);
  const card = page.locator(`#profile-list .card[data-id="${made.id}"]`);
  assert.equal(await card.locator(".card-name").textContent(), "Dusk patrol");
  assert.equal(await card.locator("img").getAttribute("src"), made.thumbnail);
  assert.equal(await page.inputValue("#profile-name"), "");

  // Another crosshair, another look; choosing the profile brings both of its own back.
  await session.bridge.api("set_crosshair", { style: "dot", color: "#ff0000" });
  await page.click('#builtin-list .card[data-id="desert"] .card-main');
  await eventually(async () => (await session.bridge.api("get_state")).baselineId === "desert");
  await card.locator(".card-main").click();
  const back = await eventually(async () => {
    const s = await session.bridge.api("get_state");
    return s.baselineId === made.id ? s : null;
  });
  assert.equal(back.crosshair.style, "circle");
  assert.equal(back.crosshair.color, "#00e5ff");
  assert.deepEqual(back.filters, made.filters);
});

test("sharing writes the picture through the save dialog, or says it was cancelled", async () => {
  const { page } = await session.open();
  await clearToasts(page);
  const target = path.join(files, "summer-share");
  await session.bridge.dialog({ path: target });
  await page.click('#builtin-list .card[data-id="summer"] .icon-btn[aria-label="Share Summer as PNG"]');
  const message = await waitToast(page, /Preset saved to /);
  assert.equal(message, `Preset saved to ${target}.png`);
  const bytes = fs.readFileSync(target + ".png");
  assert.deepEqual([...bytes.subarray(1, 4)], [0x50, 0x4e, 0x47]);

  await session.bridge.dialog({ cancel: true });
  await page.click("#btn-share-current");
  await waitToast(page, /^Sharing cancelled\.$/);
  // Nothing queued counts as cancelled too.
  await clearToasts(page);
  await page.click("#btn-share-current");
  await waitToast(page, /^Sharing cancelled\.$/);
});

test("export writes every look, import adds them back and reports how many", async () => {
  const { page } = await session.open();
  await clearToasts(page);
  const target = path.join(files, "backup.json");
  await session.bridge.dialog({ path: target });
  await page.click("#btn-export");
  await waitToast(page, new RegExp("exported to " + target.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")));
  const backup = JSON.parse(fs.readFileSync(target, "utf8"));
  const before = (await session.bridge.api("get_state")).userProfiles.length;
  assert.equal(backup.userProfiles.length, before);

  await session.bridge.dialog({ path: target });
  await page.click("#btn-import");
  await waitToast(page, before === 1 ? /^Added 1 look\.$/ : new RegExp(`^Added ${before} looks\\.$`));
  assert.equal(await page.locator("#profile-list .card").count(), before * 2);
  assert.equal(await page.textContent("#profiles-count"), String(before * 2));

  await session.bridge.dialog({ cancel: true });
  await page.click("#btn-export");
  await waitToast(page, /^Export cancelled\.$/);
});

test("importing a shared preset adds it and switches to it; a bad file gets the program's sentence", async () => {
  const { page } = await session.open();
  await clearToasts(page);
  const target = path.join(files, "night.png");
  await session.bridge.dialog({ path: target });
  await page.click('#builtin-list .card[data-id="night"] .icon-btn');
  await waitToast(page, /Preset saved to /);

  await page.click('#builtin-list .card[data-id="custom"] .card-main');
  await eventually(async () => (await session.bridge.api("get_state")).baselineId === "custom");
  await session.bridge.dialog({ path: target });
  await page.click("#btn-import");
  await waitToast(page, /^Imported \u201cNight Vision\u201d and switched to it\.$/);
  const state = await session.bridge.api("get_state");
  const made = state.userProfiles.find((p) => p.id === state.baselineId);
  assert.equal(made.name, "Night Vision");
  assert.equal(made.filters.night, 1.85);
  assert.equal(await page.getAttribute(`#profile-list .card[data-id="${made.id}"] .card-main`, "aria-pressed"), "true");

  const junk = path.join(files, "notes.txt");
  fs.writeFileSync(junk, "just some words");
  await session.bridge.dialog({ path: junk });
  await page.click("#btn-import");
  await waitToast(page, /^That file could not be read as a preset\.$/);

  const empty = path.join(files, "empty.json");
  fs.writeFileSync(empty, "[1, 2, 3]");
  await session.bridge.dialog({ path: empty });
  await page.click("#btn-import");
  await waitToast(page, /^That file had no looks to add\.$/);

  const hollow = path.join(files, "hollow.json");
  fs.writeFileSync(hollow, JSON.stringify({ version: 1, app: "Tintavo", preset: { name: "x" } }));
  await session.bridge.dialog({ path: hollow });
  await page.click("#btn-import");
  await waitToast(page, /That file does not contain a preset\./);

  await session.bridge.dialog({ cancel: true });
  await page.click("#btn-import");
  await waitToast(page, /^Import cancelled\.$/);
});

test("an imported profile named like markup shows as text and runs nothing", async () => {
  const { page, problems } = await session.open();
  const hostile = "<img src=x onerror=alert(1)>";
  const file = path.join(files, "hostile.json");
  fs.writeFileSync(file, JSON.stringify({
    version: 1, app: "Tintavo",
    userProfiles: [{ name: hostile, thumbnail: "javascript:alert(2)", filters: { contrast: 1.3 }, crosshair: {} }],
  }));
  await page.evaluate(() => {
    window.__ran = 0;
    window.alert = () => (window.__ran += 1);
  });
  await session.bridge.dialog({ path: file });
  await page.click("#btn-import");
  await waitToast(page, /^Added 1 look\.$/);
  const card = page.locator("#profile-list .card").filter({ hasText: hostile });
  assert.equal(await card.count(), 1);
  assert.equal(await card.locator(".card-name").textContent(), hostile);
  assert.equal(await card.locator(".card-name").innerHTML(), "&lt;img src=x onerror=alert(1)&gt;");
  assert.equal(await page.locator('img[src="x"]').count(), 0);
  await card.locator(".card-main").click();
  await eventually(async () => (await page.textContent("#current-look-name")) === hostile);
  await page.click("#tab-filters");
  assert.equal(await page.textContent("#baseline-name"), hostile);
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => window.__ran), 0);
  assert.deepEqual(problems.filter((p) => !/favicon/.test(p)), []);
});

test("deleting asks first, and cancelling keeps the look", async () => {
  const { page } = await session.open();
  await clearToasts(page);
  const state = await session.bridge.api("get_state");
  const victim = state.userProfiles[0];
  const card = page.locator(`#profile-list .card[data-id="${victim.id}"]`);

  await card.locator(".icon-danger").click();
  assert.equal(await page.isVisible("#confirm-dialog"), true);
  assert.match(await page.textContent("#confirm-text"), new RegExp(`\u201c${victim.name}\u201d will be removed`));
  await page.keyboard.press("Escape");
  assert.equal(await page.isVisible("#confirm-dialog"), false);
  assert.equal(await card.count(), 1);

  await card.locator(".icon-danger").click();
  await page.click("#confirm-ok");
  await waitToast(page, new RegExp(`^Deleted \u201c${victim.name}\u201d\\.$`));
  const after = await session.bridge.api("get_state");
  assert.equal(after.userProfiles.some((p) => p.id === victim.id), false);
  assert.equal(await page.locator(`#profile-list .card[data-id="${victim.id}"]`).count(), 0);
});
