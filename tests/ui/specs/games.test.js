// The Games view: bindings from Recently played and by file name, their looks and modes, and
// text from other programs shown as text.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { eventually, screenshot } = require("../lib/fixture");
const { openSession, callsOf, waitToast } = require("../lib/session");

let session;
before(async () => {
  session = await openSession();
});
after(async () => {
  await session.close();
});

const HOSTILE = '<img src=x onerror="window.__hit=1">';

function gameWindow(process, pid, title) {
  return { title, process: "C:\\Games\\" + process, pid, x: 0, y: 0, width: 1920, height: 1080 };
}

test("a game from Recently played gets a look, changes it and is removed", async () => {
  const { page, calls } = await session.open();
  // Two games played while the panel was behind them; one with a hostile title.
  await session.bridge.sim("foreground", gameWindow("cs2.exe", 700, "Counter-Strike 2"));
  const played = async (name) =>
    (await session.bridge.api("get_state")).recentGames.some((g) => g.process === name);
  assert.ok(await eventually(() => played("cs2.exe"), 10000));
  await session.bridge.sim("foreground", gameWindow("evil.exe", 701, HOSTILE));
  assert.ok(await eventually(() => played("evil.exe"), 10000));
  await session.bridge.sim("foreground", { panel: true });

  await page.click("#tab-games");
  const cs2 = '#recent-list li[data-process="cs2.exe"]';
  await page.waitForSelector(cs2);
  // The hostile title is text: no image element, nothing ran.
  const evil = '#recent-list li[data-process="evil.exe"] .recent-title';
  assert.equal(await page.textContent(evil), HOSTILE);
  assert.equal(await page.locator("#recent-list img").count(), 0);
  assert.equal(await page.evaluate(() => window.__hit), undefined);

  await page.click(cs2 + " .recent-give");
  const row = '#game-list li[data-process="cs2.exe"]';
  await page.waitForSelector(row);
  let state = await session.bridge.api("get_state");
  assert.deepEqual(state.games, [{ process: "cs2.exe", look: "custom", mode: null }]);
  assert.equal(await page.textContent(cs2 + " .recent-bound"), "Has a look");

  // Another look and a stretched mode from the row's pickers.
  await page.selectOption(row + " .game-look", "summer");
  await waitToast(page, /cs2\.exe is now Summer/);
  await page.selectOption(row + " .game-mode", "1440x1080");
  state = await eventually(async () => {
    const s = await session.bridge.api("get_state");
    return s.games[0].mode === "1440x1080" ? s : null;
  });
  assert.deepEqual(state.games, [{ process: "cs2.exe", look: "summer", mode: "1440x1080" }]);
  assert.ok(callsOf({ calls }, "set_game").length >= 3);

  // In front, the title bar names the game.
  await session.bridge.sim("foreground", gameWindow("cs2.exe", 700, "Counter-Strike 2"));
  assert.ok(await eventually(async () => (await page.textContent("#active-game")) === "Playing cs2.exe"));
  assert.match(await page.textContent("#engine-status-text"), /Summer for cs2\.exe/);
  await screenshot(page, "games-active");
  await session.bridge.sim("process-exit", { pid: 700 });
  await session.bridge.sim("foreground", { panel: true });
  assert.ok(await eventually(async () => await page.isHidden("#active-game")));

  await page.click(row + " .game-remove");
  await page.waitForSelector(row, { state: "detached" });
  assert.deepEqual((await session.bridge.api("get_state")).games, []);
  assert.equal(await page.isVisible("#games-empty"), true);
});

test("a game added by its file name; a path is refused with the program's message", async () => {
  const { page } = await session.open();
  await page.click("#tab-games");
  await page.fill("#game-add-name", "C:\\Games\\valorant.exe");
  await page.click("#btn-game-add");
  await waitToast(page, /file name alone, such as cs2\.exe/);
  assert.deepEqual((await session.bridge.api("get_state")).games, []);

  await page.fill("#game-add-name", "Valorant.exe");
  await page.click("#btn-game-add");
  const row = '#game-list li[data-process="valorant.exe"]';
  await page.waitForSelector(row);
  assert.equal(await page.inputValue(row + " .game-look"), "");
  assert.equal(await page.inputValue(row + " .game-mode"), "");
  assert.equal(await page.textContent("#game-add-status"), "Valorant.exe added. Pick its look below.");
  await session.bridge.api("remove_game", "valorant.exe");
});
