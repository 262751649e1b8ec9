// Filters: sliders reach the engine, the preview shows the engine's own matrix, auto-apply and
// "Apply now", and the way back to the look's baseline.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { eventually } = require("../lib/fixture");
const { openSession, callsOf, settledText } = require("../lib/session");

let session;
before(async () => {
  session = await openSession();
});
after(async () => {
  await session.close();
});

const close = (a, b, tol) => a.length === b.length && a.every((v, i) => Math.abs(v - b[i]) <= tol);

async function setNumber(page, id, value) {
  await page.fill(`#${id}-value`, String(value));
  await page.press(`#${id}-value`, "Tab");
}

test("moving a slider changes the matrix on the simulated monitor within a poll", async () => {
  const { page } = await session.open();
  await page.click("#tab-filters");
  await page.focus("#f-brightness");
  for (let i = 0; i < 12; i++) await page.keyboard.press("ArrowRight");

  const want = await session.bridge.matrix({ brightness: 0.12 });
  const sim = await eventually(async () => {
    const s = await session.bridge.simState();
    return s.colorLayer.shown && s.colorLayer.matrix && close(s.colorLayer.matrix, want, 1e-4) ? s : null;
  }, 2000);
  assert.ok(sim, "the colour layer shows the slider's matrix");
  assert.equal(await page.inputValue("#f-brightness-value"), "0.12");
  const stored = await session.bridge.api("get_state");
  assert.equal(stored.filters.brightness, 0.12);
});

test("the preview draws the sample through exactly the engine's matrix", async () => {
  const { page } = await session.open();
  await page.click("#tab-filters");
  await setNumber(page, "f-hue", 50);
  await setNumber(page, "f-saturation", 1.6);
  await setNumber(page, "f-brightness", 0.1);
  const filters = (await session.bridge.api("get_state")).filters;
  const m = await session.bridge.matrix(filters);
  await eventually(async () => (await page.getAttribute("#preview-svg", "data-matrix")) === m.join(","), 3000);

  // The preview must apply the 5x4 block the way the compositor does: compare rendered pixels
  // against the unfiltered picture pushed through the matrix here.
  const frame = page.locator(".preview-frame svg");
  await page.click("#btn-compare");
  await page.waitForTimeout(100);
  const plain = await frame.screenshot();
  await page.click("#btn-compare");
  await page.waitForTimeout(100);
  const tinted = await frame.screenshot();
  const diffs = await page.evaluate(
    async ([a, b, matrix]) => {
      const load = (bytes) =>
        new Promise((resolve) => {
          const img = new Image();
          img.onload = () => {
            const c = document.createElement("canvas");
            c.width = img.width;
            c.height = img.height;
            const ctx = c.getContext("2d");
            ctx.drawImage(img, 0, 0);
            resolve(ctx.getImageData(0, 0, c.width, c.height));
          };
          img.src = "data:image/png;base64," + bytes;
        });
      const [p, q] = await Promise.all([load(a), load(b)]);
      const out = [];
      for (let y = 10; y < p.height - 40; y += 17) {
        for (let x = 10; x < p.width - 10; x += 23) {
          const i = (y * p.width + x) * 4;
          const rgb = [p.data[i] / 255, p.data[i + 1] / 255, p.data[i + 2] / 255];
          for (let j = 0; j < 3; j++) {
            const v = rgb[0] * matrix[j] + rgb[1] * matrix[4 + j] + rgb[2] * matrix[8 + j] + matrix[12 + j] + matrix[16 + j];
            const want = Math.round(Math.min(1, Math.max(0, v)) * 255);
            out.push(Math.abs(want - q.data[i + j]));
          }
        }
      }
      return out;
    },
    [plain.toString("base64"), tinted.toString("base64"), m]
  );
  diffs.sort((a, b) => a - b);
  assert.ok(diffs.length > 200, `sampled ${diffs.length}`);
  assert.ok(diffs[Math.floor(diffs.length * 0.95)] <= 4, `95% of channels within 4 levels, worst ${diffs[diffs.length - 1]}`);
});

test("with auto-apply off edits wait for Apply now", async () => {
  const { page, calls } = await session.open();
  await page.click("#tab-filters");
  await page.click("#auto-apply");
  await eventually(async () => (await session.bridge.api("get_state")).autoApply === false);
  const before = (await session.bridge.simState()).colorLayer.matrix;

  await setNumber(page, "f-contrast", 1.4);
  await eventually(async () => (await session.bridge.api("get_state")).filters.contrast === 1.4);
  assert.match(await settledText(page, "#apply-note", /not applied yet/), /not applied yet/);
  assert.deepEqual((await session.bridge.simState()).colorLayer.matrix, before, "the engine keeps the applied set");
  assert.ok(callsOf({ calls }, "set_filters").every((c) => c.args[1] === false));

  await page.click("#btn-apply-now");
  const want = await session.bridge.matrix((await session.bridge.api("get_state")).filters);
  assert.ok(await eventually(async () => close((await session.bridge.simState()).colorLayer.matrix || [], want, 1e-4)));
  assert.equal(callsOf({ calls }, "apply_now").length, 1);

  await page.click("#auto-apply");
  await eventually(async () => (await session.bridge.api("get_state")).autoApply === true);
  assert.match(await settledText(page, "#apply-note", /at once/), /at once/);
});

test("what differs from the look is shown, one key or all of it can go back", async () => {
  const { page } = await session.open();
  await page.click("#tab-looks");
  await page.click('#builtin-list .card[data-id="summer"] .card-main');
  await eventually(async () => (await session.bridge.api("get_state")).baselineId === "summer");
  await page.click("#tab-filters");
  assert.match(await settledText(page, "#diff-summary", /Matches/), /Matches/);
  assert.equal(await page.isDisabled("#btn-revert"), true);

  await setNumber(page, "f-contrast", 1.5);
  await page.click("#f-holo");
  assert.match(await settledText(page, "#diff-summary", /2 changes: Contrast, Holo rings/), /2 changes: Contrast, Holo rings/);
  assert.equal(await page.textContent("#btn-revert"), "Back to Summer");
  const dot = page.locator('.slider-row[data-key="contrast"] .diff-dot');
  assert.equal(await dot.isVisible(), true);
  assert.match(await dot.getAttribute("aria-label"), /Reset Contrast to 1.06 of Summer/);
  assert.equal(await page.textContent('#builtin-list .card[data-id="summer"] .card-badges'), "CurrentEdited");

  await dot.click();
  await eventually(async () => (await session.bridge.api("get_state")).filters.contrast === 1.06);
  // The page draws once the call's reply is in, which may come after the program has the value.
  assert.match(await settledText(page, "#diff-summary", /1 change: Holo rings/), /1 change: Holo rings/);

  await page.click("#btn-revert");
  const s = await eventually(async () => {
    const r = await session.bridge.api("get_state");
    return r.filters.holo === false ? r : null;
  });
  assert.deepEqual(s.filters, s.baseline);
  assert.equal(s.baselineId, "summer");
  assert.match(await settledText(page, "#diff-summary", /Matches/), /Matches/);
});

test("number boxes take typed values within the slider's range and refuse text", async () => {
  const { page } = await session.open();
  await page.click("#tab-filters");
  await setNumber(page, "f-night", 9);
  await eventually(async () => (await session.bridge.api("get_state")).filters.night === 3);
  assert.equal(await page.inputValue("#f-night-value"), "3.00");
  await page.fill("#f-hue-value", "");
  await page.press("#f-hue-value", "Tab");
  assert.equal(await page.inputValue("#f-hue-value"), String((await session.bridge.api("get_state")).filters.hue));
});
