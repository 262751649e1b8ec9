// Crosshair, hotkey, settings and stretched modes.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { eventually } = require("../lib/fixture");
const { openSession, callsOf, waitToast, clearToasts, settledText } = require("../lib/session");

let session;
before(async () => {
  session = await openSession();
});
after(async () => {
  await session.close();
});

test("crosshair controls edit the stored crosshair and the preview is the program's own picture", async () => {
  const { page, calls } = await session.open();
  await page.click("#tab-crosshair");
  assert.equal(await page.isVisible("#reticle-off"), true, "nothing drawn while off");

  await page.click("#xh-enabled");
  await page.click('label[for="xh-style-chevron"]');
  await page.fill("#xh-color-text", "ff3b5c");
  await page.press("#xh-color-text", "Tab");
  await page.fill("#xh-size-value", "24");
  await page.press("#xh-size-value", "Tab");
  await page.focus("#xh-thickness");
  await page.keyboard.press("ArrowRight");
  await page.fill("#xh-gap-value", "7");
  await page.press("#xh-gap-value", "Tab");
  await page.fill("#xh-opacity-value", "0.5");
  await page.press("#xh-opacity-value", "Tab");
  await page.click("#xh-center-dot");

  const want = { enabled: true, style: "chevron", color: "#ff3b5c", size: 24, thickness: 3, gap: 7, opacity: 0.5, centerDot: false };
  const state = await eventually(async () => {
    const s = await session.bridge.api("get_state");
    return Object.keys(want).every((k) => s.crosshair[k] === want[k]) ? s : null;
  });
  assert.ok(state, "every crosshair key reached the program");
  assert.ok(callsOf({ calls }, "set_crosshair").every((c) => Object.keys(c.args[0]).length <= 2), "partial updates");

  const picture = await session.bridge.api("preview_reticle", state.crosshair, false);
  assert.match(picture, /^data:image\/png;base64,/);
  assert.ok(await eventually(async () => (await page.getAttribute("#reticle-image", "src")) === picture));
  assert.equal(await page.isVisible("#reticle-off"), false);
  // The crosshair stays hidden while the panel is in front; with a game in front the engine
  // shows it on its next pass.
  await session.bridge.sim("foreground", { title: "Game", process: "game.exe", x: 0, y: 0, width: 1920, height: 1080 });
  assert.ok(await eventually(async () => (await session.bridge.simState()).crosshair.shown === true),
            "the crosshair is on the simulated screen");
  await session.bridge.sim("foreground", { panel: true });

  // The swatch and the colour picker agree with the text.
  await page.click('#xh-swatches .swatch[data-color="#00e5ff"]');
  await eventually(async () => (await session.bridge.api("get_state")).crosshair.color === "#00e5ff");
  assert.equal(await page.inputValue("#xh-color"), "#00e5ff");
  assert.equal(await page.getAttribute('#xh-swatches .swatch[data-color="#00e5ff"]', "aria-pressed"), "true");

  await page.fill("#xh-color-text", "#12345g");
  await page.press("#xh-color-text", "Tab");
  await waitToast(page, /six hex digits/);
  assert.equal((await session.bridge.api("get_state")).crosshair.color, "#00e5ff");
});

test("holo rings from the filters show in the crosshair preview", async () => {
  const { page } = await session.open();
  await page.click("#tab-filters");
  await page.click("#f-holo");
  await page.click("#tab-crosshair");
  assert.match(await settledText(page, "#holo-note", /on/), /on/);
  const s = await eventually(async () => {
    const r = await session.bridge.api("get_state");
    return r.filters.holo ? r : null;
  });
  const picture = await session.bridge.api("preview_reticle", s.crosshair, true);
  assert.ok(await eventually(async () => (await page.getAttribute("#reticle-image", "src")) === picture));
  await page.click("#tab-filters");
  await page.click("#f-holo");
});

test("the hotkey is captured from a key press, flips the engine when pressed, and clears", async () => {
  const { page } = await session.open();
  await page.click("#tab-settings");
  await page.click("#btn-hotkey-set");
  assert.equal(await page.textContent("#btn-hotkey-set"), "Press a key…");
  await page.keyboard.press("Escape");
  assert.equal(await page.textContent("#hotkey-status"), "Hotkey unchanged.");
  assert.equal((await session.bridge.api("get_state")).hotkey.vk, 0);

  await page.click("#btn-hotkey-set");
  await page.keyboard.press("F9");
  const state = await eventually(async () => {
    const s = await session.bridge.api("get_state");
    return s.hotkey.vk === 120 ? s : null;
  });
  assert.deepEqual(state.hotkey, { vk: 120, label: "F9" });
  await eventually(async () => (await page.textContent("#hotkey-value")) === "F9");
  assert.equal(await page.textContent("#sidebar-hotkey"), "F9");

  const wasOn = await page.isChecked("#engine-switch");
  await clearToasts(page);
  await session.bridge.sim("key", { vk: 120, down: true });
  await page.waitForTimeout(300);
  await session.bridge.sim("key", { vk: 120, down: false });
  assert.ok(await eventually(async () => (await page.isChecked("#engine-switch")) === !wasOn, 3000), "the poll shows the flip");
  await waitToast(page, /turned (on|off) by the hotkey/);
  await page.waitForTimeout(600);
  assert.equal(await page.isChecked("#engine-switch"), !wasOn, "one press flips once");
  await page.click("#engine-switch");
  await eventually(async () => (await session.bridge.api("get_state")).engineEnabled === wasOn);

  await page.click("#btn-hotkey-set");
  await page.keyboard.press("Shift+KeyK");
  await eventually(async () => (await session.bridge.api("get_state")).hotkey.vk === 160);

  await page.click("#btn-hotkey-clear");
  await eventually(async () => (await session.bridge.api("get_state")).hotkey.vk === 0);
  await eventually(async () => (await page.textContent("#hotkey-value")) === "None");
  assert.equal(await page.textContent("#hotkey-value"), "None");
  assert.equal((await session.bridge.api("get_state")).hotkey.label, "");
});

test("settings reach the program: monitor, apply with game, start with Windows, channel, version", async () => {
  const { page } = await session.open();
  await page.click("#tab-settings");
  assert.equal(await page.textContent("#version-label"), (await session.bridge.api("get_state")).versionLabel);
  const options = await page.$$eval("#set-monitor option", (o) => o.map((x) => [x.value, x.textContent]));
  const monitors = (await session.bridge.api("get_state")).monitors;
  assert.deepEqual(options, monitors.map((m) => [m.id, m.label]));

  await page.selectOption("#set-monitor", "\\\\.\\DISPLAY2");
  await eventually(async () => (await session.bridge.api("get_state")).monitorId === "\\\\.\\DISPLAY2");
  await page.click("#tab-display");
  assert.match(await settledText(page, "#qr-monitor", /^Display 2/), /^Display 2/);
  assert.ok(await page.isVisible('#mode-list [data-mode="1920x1440"]'));

  await page.click("#tab-settings");
  await page.click("#set-game");
  await eventually(async () => (await session.bridge.api("get_state")).applyWithGame === true);
  await page.click("#set-game");
  await eventually(async () => (await session.bridge.api("get_state")).applyWithGame === false);

  await page.click("#set-start");
  await eventually(async () => (await session.bridge.api("get_state")).startWithWindows === false);
  assert.equal("Tintavo" in (await session.bridge.simState()).run, false);
  await page.click("#set-start");
  await eventually(async () => (await session.bridge.api("get_state")).startWithWindows === true);
  assert.equal("Tintavo" in (await session.bridge.simState()).run, true);

  await page.selectOption("#set-channel", "beta");
  await eventually(async () => (await session.bridge.api("get_state")).updateChannel === "beta");
  await page.selectOption("#set-channel", "stable");
  await eventually(async () => (await session.bridge.api("get_state")).updateChannel === "stable");

  await page.selectOption("#set-monitor", "\\\\.\\DISPLAY1");
  await eventually(async () => (await session.bridge.api("get_state")).monitorId === "\\\\.\\DISPLAY1");
});

test("the color method choice reaches the program, and the filters say when the trail is off", async () => {
  const { page } = await session.open();
  await page.click("#tab-settings");
  assert.equal(await page.inputValue("#set-method"), "monitor");
  const hint = await page.textContent("#set-method-hint");
  assert.match(hint, /One monitor/);
  assert.match(hint, /All displays/);
  assert.equal(await page.getAttribute("#set-method", "aria-describedby"), "set-method-hint set-method-status");

  await page.selectOption("#set-method", "screen");
  await eventually(async () => {
    const s = await session.bridge.api("get_state");
    return s.colorMethod === "screen" && s.colorMethodInUse === "screen";
  });
  await page.click("#tab-filters");
  await eventually(async () => page.isVisible("#trail-off-note"));
  assert.match(await page.textContent("#trail-off-note"), /stay off in compatibility mode/);

  await page.click("#tab-settings");
  await page.selectOption("#set-method", "monitor");
  await eventually(async () => (await session.bridge.api("get_state")).colorMethodInUse === "monitor");
  await page.click("#tab-filters");
  await eventually(async () => !(await page.isVisible("#trail-off-note")));
});

test("a stretched mode switch marks the active mode, and a failed one shows the switcher's sentence", async () => {
  const { page } = await session.open();
  await page.click("#tab-display");
  const modes = await page.$$eval("#mode-list .mode", (b) => b.map((x) => x.getAttribute("data-mode")));
  const listed = (await session.bridge.api("get_state")).quickres.modes.map((m) => m.id);
  assert.deepEqual(modes, listed);

  await page.click('#mode-list [data-mode="1440x1080"]');
  await eventually(async () => (await page.textContent("#mode-message")) === "Now at 1440\u00d71080.");
  const sim = await session.bridge.simState();
  const primary = sim.monitors.find((m) => m.primary);
  assert.deepEqual([primary.width, primary.height], [1440, 1080]);
  assert.equal(await page.getAttribute('#mode-list [data-mode="1440x1080"]', "aria-pressed"), "true");
  assert.equal(await page.getAttribute('#mode-list [data-mode="native"]', "aria-pressed"), "false");

  await page.click('#mode-list [data-mode="native"]');
  await eventually(async () => /back at its own resolution/.test(await page.textContent("#mode-message")));
  assert.equal((await session.bridge.simState()).monitors.find((m) => m.primary).width, 1920);

  // Unavailable sizes cannot be chosen.
  await page.click("#tab-settings");
  await page.selectOption("#set-monitor", "\\\\.\\DISPLAY2");
  await eventually(async () => (await session.bridge.api("get_state")).monitorId === "\\\\.\\DISPLAY2");
  await page.click("#tab-display");
  const unavailable = page.locator('#mode-list [data-mode="1280x960"]');
  assert.equal(await unavailable.getAttribute("aria-disabled"), "true");
  assert.match(await unavailable.textContent(), /Add this size in the graphics driver/);

  // The chosen monitor goes away while the page still lists its modes.
  const { DESKTOP } = require("../lib/fixture");
  await session.bridge.sim("monitors", { monitors: [DESKTOP.monitors[0]] });
  await page.click('#mode-list [data-mode="1440x1080"]');
  await eventually(async () => (await page.textContent("#mode-message")) === "That monitor is not available.");
  assert.match(await page.getAttribute("#mode-message", "class"), /error/);
  assert.equal(await page.textContent("#qr-monitor"), "The monitor chosen in Settings");
});

test("the look hotkeys are captured like the toggle key, a taken key is refused, and a press redraws the page", async () => {
  const { page } = await session.open();
  await page.click("#tab-settings");
  assert.equal(await page.textContent("#look-next-value"), "None");
  assert.equal(await page.isDisabled("#btn-look-next-clear"), true);

  await page.click("#btn-look-next-set");
  assert.equal(await page.textContent("#btn-look-next-set"), "Press a key…");
  await page.keyboard.press("Escape");
  assert.equal(await page.textContent("#look-next-status"), "Hotkey unchanged.");

  await page.click("#btn-look-next-set");
  await page.keyboard.press("PageUp");
  await eventually(async () => (await session.bridge.api("get_state")).lookHotkeys.next.vk === 33);
  await eventually(async () => (await page.textContent("#look-next-value")) === "Page Up");
  assert.equal(await page.textContent("#look-next-status"), "Hotkey set to Page Up.");
  assert.equal(await page.isDisabled("#btn-look-next-clear"), false);

  // Listening on one control ends the other's listening.
  await page.click("#btn-look-previous-set");
  await page.click("#btn-look-next-set");
  assert.equal(await page.textContent("#btn-look-previous-set"), "Set key…");
  await page.keyboard.press("Escape");

  // The key the next look has cannot go to the previous look or the toggle.
  await clearToasts(page);
  await page.click("#btn-look-previous-set");
  await page.keyboard.press("PageUp");
  await eventually(async () => /already picks the next look/.test(await page.textContent("#look-previous-status")));
  await waitToast(page, /That key already picks the next look; choose another one\./);
  assert.equal(await page.textContent("#look-previous-value"), "None");
  assert.equal((await session.bridge.api("get_state")).lookHotkeys.previous.vk, 0);
  await page.click("#btn-hotkey-set");
  await page.keyboard.press("PageUp");
  await eventually(async () => /already picks the next look/.test(await page.textContent("#hotkey-status")));
  assert.equal((await session.bridge.api("get_state")).hotkey.vk, 0);

  await page.click("#btn-look-previous-set");
  await page.keyboard.press("PageDown");
  await eventually(async () => (await session.bridge.api("get_state")).lookHotkeys.previous.vk === 34);

  // A press acts in the program; the page's poll sees it happened and redraws the looks.
  await session.bridge.api("remember_baseline", "custom", null);
  await page.click("#tab-looks");
  await clearToasts(page);
  await session.bridge.sim("key", { vk: 33, down: true });
  await page.waitForTimeout(300);
  await session.bridge.sim("key", { vk: 33, down: false });
  assert.ok(await eventually(async () => (await page.textContent("#current-look-name")) === "Summer", 3000));
  await eventually(async () => (await page.getAttribute('.card[data-id="summer"]', "class")).includes("current"));
  await waitToast(page, /Summer applied by the hotkey\./);
  await session.bridge.sim("key", { vk: 34, down: true });
  await page.waitForTimeout(300);
  await session.bridge.sim("key", { vk: 34, down: false });
  assert.ok(await eventually(async () => (await page.textContent("#current-look-name")) === "Custom", 3000));

  await page.click("#tab-settings");
  await page.click("#btn-look-next-clear");
  await page.click("#btn-look-previous-clear");
  await eventually(async () => {
    const keys = (await session.bridge.api("get_state")).lookHotkeys;
    return keys.next.vk === 0 && keys.previous.vk === 0;
  });
  await eventually(async () => (await page.textContent("#look-next-value")) === "None");
  assert.equal(await page.textContent("#look-next-status"), "Hotkey cleared.");
});

test("the notification-area switch keeps the program running, and a menu change reaches the page", async () => {
  const { page } = await session.open();
  await page.click("#tab-settings");
  assert.equal(await page.isChecked("#set-tray"), false);
  await page.click("#set-tray");
  await eventually(async () => (await session.bridge.api("get_state")).closeToTray === true);

  // The icon's menu turns the engine off: the page's switch follows without a hotkey notice.
  await clearToasts(page);
  const on = await page.isChecked("#engine-switch");
  await session.bridge.sim("tray", { item: "Color engine" });
  await eventually(async () => (await page.isChecked("#engine-switch")) === !on);
  const toasts = await page.$$eval(".toast", (t) => t.map((x) => x.textContent));
  assert.equal(toasts.some((t) => /hotkey/.test(t)), false, toasts.join(" | "));
  await session.bridge.sim("tray", { item: "Color engine" });
  await eventually(async () => (await page.isChecked("#engine-switch")) === on);

  // The close button now only puts the panel away.
  await page.click("#btn-close");
  await waitToast(page, /keeps running in the notification area/);
  assert.equal((await session.bridge.api("get_state")).closeToTray, true);
  await page.click("#set-tray");
  await eventually(async () => (await session.bridge.api("get_state")).closeToTray === false);
});
