// The crosshair's offset, its hold-to-hide key or button, and a picture of the player's own.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const zlib = require("node:zlib");
const { eventually, screenshot } = require("../lib/fixture");
const { openSession, waitToast, clearToasts } = require("../lib/session");

let session;
before(async () => {
  session = await openSession();
});
after(async () => {
  await session.close();
});

function crc32(bytes) {
  let c = ~0;
  for (const b of bytes) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(4);
  head.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
  const tail = Buffer.alloc(4);
  tail.writeUInt32BE(crc32(body));
  return Buffer.concat([head, body, tail]);
}

// An 8-bit RGBA PNG whose pixel (x, y) is pixel(x, y) = [r, g, b, a].
function png(width, height, pixel) {
  const rows = [];
  for (let y = 0; y < height; y++) {
    rows.push(0);
    for (let x = 0; x < width; x++) rows.push(...pixel(x, y));
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from("\x89PNG\r\n\x1a\n", "latin1"), chunk("IHDR", header),
    chunk("IDAT", zlib.deflateSync(Buffer.from(rows))), chunk("IEND", Buffer.alloc(0))]);
}

const crosshairOf = async () => (await session.bridge.api("get_state")).crosshair;

test("the offset fields, their arrows and the nudge buttons move the aim point", async () => {
  const { page } = await session.open();
  await page.click("#tab-crosshair");
  await page.click("#xh-enabled");
  await page.fill("#xh-offset-x", "12");
  await page.press("#xh-offset-x", "Tab");
  await page.focus("#xh-offset-y");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  assert.ok(await eventually(async () => {
    const x = await crosshairOf();
    return x.offsetX === 12 && x.offsetY === -2;
  }), "typed and stepped values reached the program");

  await page.click("#xh-nudge-right");
  await page.click("#xh-nudge-right");
  await page.click("#xh-nudge-down");
  assert.ok(await eventually(async () => {
    const x = await crosshairOf();
    return x.offsetX === 14 && x.offsetY === -1;
  }), "each nudge moves one pixel");
  assert.equal(await page.inputValue("#xh-offset-x"), "14");

  await page.fill("#xh-offset-x", "900");
  await page.press("#xh-offset-x", "Tab");
  assert.ok(await eventually(async () => (await crosshairOf()).offsetX === 500), "held to the limit");
  assert.equal(await page.inputValue("#xh-offset-x"), "500");

  await page.click("#xh-nudge-centre");
  assert.ok(await eventually(async () => {
    const x = await crosshairOf();
    return x.offsetX === 0 && x.offsetY === 0;
  }));
  await page.click("#xh-nudge-left");
  await session.bridge.sim("foreground", { title: "Game", process: "game.exe", x: 0, y: 0, width: 1920, height: 1080 });
  assert.ok(await eventually(async () => {
    const c = (await session.bridge.simState()).crosshair;
    return c.shown && c.x === 960 - 90 - 1 && c.y === 540 - 90;
  }), "the engine draws the crosshair at the moved point");
  await session.bridge.sim("foreground", { panel: true });
});

test("the hold-to-hide control takes a mouse button or a key, and clears", async () => {
  const { page } = await session.open();
  await page.click("#tab-crosshair");
  assert.equal(await page.textContent("#xh-hold-value"), "None");

  await page.click("#xh-hold-set");
  assert.match(await page.textContent("#xh-hold-status"), /Escape cancels/);
  const box = await page.locator("#xh-hold-set").boundingBox();
  await page.mouse.move(box.x + 5, box.y + 5);
  await page.mouse.down({ button: "right" });
  await page.mouse.up({ button: "right" });
  assert.ok(await eventually(async () => {
    const h = (await crosshairOf()).hideWhileHeld;
    return h && h.vk === 2 && h.label === "Right button";
  }), "the right button is vk 2");
  assert.equal(await page.textContent("#xh-hold-value"), "Right button");

  // The side buttons, which the automation cannot press, as the events a mouse sends.
  await page.click("#xh-hold-set");
  await page.dispatchEvent("#xh-hold-set", "mousedown", { button: 4 });
  assert.ok(await eventually(async () => (await crosshairOf()).hideWhileHeld.vk === 6), "side button 2 is vk 6");

  await page.click("#xh-hold-set");
  await page.keyboard.press("KeyQ");
  assert.ok(await eventually(async () => {
    const h = (await crosshairOf()).hideWhileHeld;
    return h.vk === 81 && h.label === "Q";
  }), "a key by its virtual-key code");

  await page.click("#xh-hold-set");
  await page.keyboard.press("Escape");
  assert.match(await page.textContent("#xh-hold-status"), /unchanged/);
  assert.equal(await page.textContent("#xh-hold-value"), "Q");

  await page.click("#xh-hold-clear");
  assert.ok(await eventually(async () => (await crosshairOf()).hideWhileHeld.vk === 0));
  assert.equal(await page.textContent("#xh-hold-value"), "None");
  assert.equal(await page.isDisabled("#xh-hold-clear"), true);
});

test("a picture of one's own is chosen with the file picker, previewed by the program, refused when too large, and the shapes come back", async () => {
  const { page } = await session.open();
  await page.click("#tab-crosshair");
  await page.click('label[for="xh-style-circle"]');
  assert.ok(await eventually(async () => (await crosshairOf()).style === "circle"));
  const picture = png(30, 30, (x, y) => [255, 120, 0, (x + y) % 2 ? 255 : 60]);
  const url = "data:image/png;base64," + picture.toString("base64");

  const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.click("#xh-picture-use")]);
  await chooser.setFiles({ name: "ring.png", mimeType: "image/png", buffer: picture });
  const state = await eventually(async () => {
    const x = await crosshairOf();
    return x.style === "image" && x.image === url ? x : null;
  });
  assert.ok(state, "the picture reached the program");
  const drawn = await session.bridge.api("preview_reticle", state, false);
  assert.ok(await eventually(async () => (await page.getAttribute("#reticle-image", "src")) === drawn),
            "the preview is the program's drawing of the picture");
  assert.equal(await page.isVisible("#xh-styles"), false, "the shapes' controls give way");
  assert.equal(await page.isVisible("#xh-opacity"), true, "opacity still applies");
  await screenshot(page, "crosshair-picture");

  for (const [file, message] of [
    [{ name: "big.png", mimeType: "image/png", buffer: png(200, 200, () => [9, 9, 0, 255]) }, /at most 180×180 pixels and 64 KiB \(it is 200x200 pixels\)/],
    [{ name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("not a picture") }, /must be a PNG image/],
  ]) {
    await clearToasts(page);
    await page.setInputFiles("#xh-picture-file", file);
    await waitToast(page, message);
    const after = await crosshairOf();
    assert.equal(after.image, url, "a refused picture changes nothing");
    assert.equal(after.style, "image");
  }

  await page.click("#xh-picture-back");
  assert.ok(await eventually(async () => (await crosshairOf()).style === "circle"), "back to the shape in use before");
  assert.equal(await page.isVisible("#xh-styles"), true);
  assert.equal(await page.isVisible("#xh-picture-back"), false);
});
