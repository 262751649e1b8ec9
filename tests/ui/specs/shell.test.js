// The panel as a whole: fits 940 x 590, every control named and reachable by keyboard with a
// visible focus, "?quiet=1", the three bridge carriers, the drag region, minimise and close.
"use strict";

const path = require("node:path");
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { eventually, ROOT } = require("../lib/fixture");
const { openSession, callsOf, toastTexts, clearToasts } = require("../lib/session");

let session;
before(async () => {
  session = await openSession();
});
after(async () => {
  await session.close();
});

const TABS = ["tab-looks", "tab-filters", "tab-crosshair", "tab-display", "tab-games", "tab-settings"];

// Everything the panel shows stays inside 940 x 590 and no control's text is cut off.
async function layoutProblems(page) {
  return page.evaluate(() => {
    const out = [];
    const name = (el) => el.id || el.className || el.tagName;
    const de = document.documentElement;
    if (de.scrollWidth > 940 || de.scrollHeight > 590) out.push(`page scrolls: ${de.scrollWidth}x${de.scrollHeight}`);
    const scrollers = [...document.querySelectorAll(".looks-scroll, .settings-list")];
    for (const el of document.querySelectorAll(".app *")) {
      if (el.closest("[hidden]") || el.closest(".visually-hidden") || el.closest("svg")) continue;
      const r = el.getBoundingClientRect();
      if (!r.width || !r.height) continue;
      const inScroller = scrollers.some((scroller) => scroller.contains(el));
      if (!inScroller && (r.right > 940.5 || r.bottom > 590.5 || r.left < -0.5 || r.top < -0.5)) out.push(`outside: ${name(el)}`);
      if (el.matches("button, .slider-label, .setting-title, .mode-name, .switch-text, .eyebrow, label, legend, h1, h2") &&
          el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflow !== "visible") {
        out.push(`text cut: ${name(el)} "${el.textContent.trim()}"`);
      }
    }
    for (const panel of document.querySelectorAll(".panel:not([hidden])")) {
      if (panel.scrollHeight > panel.clientHeight + 1) out.push(`panel overflows: ${panel.id}`);
    }
    return out;
  });
}

test("every view fits 940 x 590 with nothing cut off", async () => {
  const { page, problems } = await session.open();
  assert.deepEqual(page.viewportSize(), { width: 940, height: 590 });
  for (const tab of TABS) {
    await page.click(`#${tab}`);
    await page.waitForTimeout(150);
    assert.deepEqual(await layoutProblems(page), [], tab);
  }
  assert.deepEqual(problems, []);
});

test("every control has a name", async () => {
  const { page } = await session.open();
  for (const tab of TABS) {
    await page.click(`#${tab}`);
    const tree = await page.locator("body").ariaSnapshot();
    const roles = "button|checkbox|switch|slider|spinbutton|textbox|combobox|radio|tab|link";
    const unnamed = tree.split("\n").filter((l) => new RegExp(`^\\s*- '?(${roles})(?! ")(\\s|$|\\[|:)`).test(l));
    assert.ok(tree.includes('button "Close"'), "the tree carries names");
    assert.deepEqual(unnamed, [], tab);
  }
});

test("the keyboard reaches every control of each view, and focus is visible", async () => {
  const { page } = await session.open();
  for (const tab of TABS) {
    await page.click(`#${tab}`);
    await page.waitForTimeout(100);
    const expected = await page.evaluate(() => {
      let n = 0;
      const list = [];
      const focusable = 'button:not([disabled]), input:not([disabled]), select:not([disabled]), [tabindex="0"]';
      for (const el of document.querySelectorAll(focusable)) {
        if (el.closest("[hidden]") || el.closest("dialog") || el.tabIndex < 0) continue;
        if (el.type === "radio" && !el.checked) continue;
        if (!el.getClientRects().length && el.type !== "checkbox" && el.type !== "radio") continue;
        el.setAttribute("data-probe", String(++n));
        list.push(String(n));
      }
      return list;
    });
    await page.focus(`#${tab}`);
    const seen = new Set();
    const unseenOutline = [];
    for (let i = 0; i < expected.length + 6; i++) {
      await page.keyboard.press("Tab");
      const info = await page.evaluate(() => {
        const el = document.activeElement;
        if (!el) return null;
        const target = el.matches(".switch input, .style-option input") ? el.nextElementSibling : el;
        const cs = getComputedStyle(target);
        const visible = (cs.outlineStyle !== "none" && parseFloat(cs.outlineWidth) >= 2) || el.matches(".range");
        return { probe: el.getAttribute("data-probe"), visible, name: el.id || el.className };
      });
      if (info && info.probe) seen.add(info.probe);
      if (info && info.probe && !info.visible) unseenOutline.push(info.name);
    }
    const missed = expected.filter((p) => !seen.has(p));
    const names = await page.evaluate((ps) => ps.map((p) => {
      const el = document.querySelector(`[data-probe="${p}"]`);
      return el.id || el.getAttribute("aria-label") || el.className;
    }), missed);
    assert.deepEqual(names, [], `${tab}: not reached by Tab`);
    assert.deepEqual(unseenOutline, [], `${tab}: focus without a visible ring`);
    await page.evaluate(() => document.querySelectorAll("[data-probe]").forEach((e) => e.removeAttribute("data-probe")));
  }

  // The section list moves with the arrow keys.
  await page.focus("#tab-looks");
  await page.keyboard.press("ArrowDown");
  assert.equal(await page.evaluate(() => document.activeElement.id), "tab-filters");
  assert.equal(await page.isVisible("#panel-filters"), true);
  await page.keyboard.press("End");
  assert.equal(await page.evaluate(() => document.activeElement.id), "tab-settings");
  await page.keyboard.press("Home");
  assert.equal(await page.isVisible("#panel-looks"), true);
});

test("without ?quiet=1 the page welcomes the player; with it, it stays quiet", async () => {
  const loud = await session.open();
  assert.ok((await toastTexts(loud.page)).some((t) => /^Welcome to Tintavo/.test(t)));

  await session.bridge.api("set_hotkey", 121, "F10");
  const quiet = await session.open("?quiet=1");
  await quiet.page.waitForTimeout(600);
  assert.deepEqual(await toastTexts(quiet.page), []);
  const wasOn = await quiet.page.isChecked("#engine-switch");
  await session.bridge.sim("key", { vk: 121, down: true });
  await quiet.page.waitForTimeout(300);
  await session.bridge.sim("key", { vk: 121, down: false });
  assert.ok(await eventually(async () => (await quiet.page.isChecked("#engine-switch")) !== wasOn, 3000));
  await quiet.page.waitForTimeout(300);
  assert.deepEqual(await toastTexts(quiet.page), [], "no message about the hotkey when quiet");
  await session.bridge.api("set_options", true, wasOn);
  await session.bridge.api("set_hotkey", 0, "");
});

test("the engine status is polled about four times a second and shown", async () => {
  const { page, calls } = await session.open();
  const start = callsOf({ calls }, "poll").length;
  await page.waitForTimeout(1500);
  const polls = callsOf({ calls }, "poll").length - start;
  assert.ok(polls >= 3 && polls <= 9, `${polls} polls in 1.5 s`);
  await session.bridge.api("set_options", true, false);
  assert.ok(await eventually(async () => (await page.textContent("#engine-status-text")) === "Off"));
  assert.equal(await page.isChecked("#engine-switch"), false);
  await page.click("#engine-switch");
  await eventually(async () => (await session.bridge.api("get_state")).engineEnabled === true);
});

// A stand-in shell for the message carriers: the page's messages go to the bridge through
// an exposed function, the answers come back the way the carrier under test answers.
async function openWithCarrier(kind, url) {
  const page = await session.browser.context.newPage();
  const calls = [];
  const problems = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
  await page.exposeFunction("__forward", async (method, params) => {
    calls.push({ method, args: params });
    const r = await session.bridge.raw("POST", "/api/" + method, params, { Authorization: "Bearer " + session.bridge.token });
    return r.status === 200 ? { result: r.body } : { error: (r.body && r.body.error) || String(r.status) };
  });
  await page.addInitScript((carrier) => {
    window.__drags = [];
    const answer = (msg) => window.__forward(msg.method, msg.params).then((r) => Object.assign({ id: msg.id }, r));
    if (carrier === "webkit-reply") {
      window.webkit = { messageHandlers: {
        tintavo: { postMessage: (msg) => answer(msg).then((r) => JSON.stringify(r)) },
        tintavoDrag: { postMessage: (m) => window.__drags.push(m) },
      } };
    } else if (carrier === "webkit-resolve") {
      window.webkit = { messageHandlers: {
        tintavo: { postMessage: (msg) => { answer(msg).then((r) => window.bridge.resolve(JSON.stringify(r))); } },
      } };
    } else if (carrier === "webview") {
      const listeners = [];
      window.chrome = window.chrome || {};
      window.chrome.webview = {
        postMessage: (msg) => {
          if (msg.drag) return window.__drags.push(msg.drag);
          answer(msg).then((r) => listeners.forEach((fn) => fn({ data: r })));
        },
        addEventListener: (type, fn) => type === "message" && listeners.push(fn),
      };
    }
  }, kind);
  await page.goto(url);
  await page.waitForSelector('html[data-ready="true"]', { timeout: 10000 });
  return { page, calls, problems };
}

const FILE_PAGE = "file://" + path.join(ROOT, "ui", "index.html");

for (const kind of ["webkit-reply", "webkit-resolve", "webview"]) {
  test(`the page works from file:// over ${kind} messages`, async () => {
    const { page, calls, problems } = await openWithCarrier(kind, FILE_PAGE + "?quiet=1");
    assert.equal(await page.evaluate(() => window.bridge.kind()), kind.startsWith("webkit") ? "webkit" : "webview");
    assert.equal(calls[0].method, "get_state");
    assert.match(await page.textContent("#version-label"), /^Version /);
    await page.click('#builtin-list .card[data-id="desert"] .card-main');
    await eventually(async () => (await session.bridge.api("get_state")).baselineId === "desert");
    // A failed call carries the program's message.
    const message = await page.evaluate(() => window.bridge.call("no_such_method").then(() => "", (e) => e.message));
    assert.ok(message.length > 0);
    assert.ok(calls.some((c) => c.method === "poll"));
    assert.deepEqual(problems, []);
    await page.close();
  });
}

for (const kind of ["webkit-reply", "webview"]) test(`the title bar is the drag region and its buttons are not (${kind})`, async () => {
  const { page } = await openWithCarrier(kind, FILE_PAGE + "?quiet=1");
  const regions = await page.evaluate(() => {
    const region = (el) => {
      const cs = getComputedStyle(el);
      return cs.getPropertyValue("app-region") || cs.getPropertyValue("-webkit-app-region");
    };
    return {
      bar: region(document.querySelector("[data-drag-region]")),
      close: region(document.getElementById("btn-close")),
      engine: region(document.getElementById("engine-switch")),
      marked: [...document.querySelectorAll("[data-drag-region] button, [data-drag-region] input")].every((b) => b.closest("[data-no-drag]")),
    };
  });
  assert.deepEqual(regions, { bar: "drag", close: "no-drag", engine: "no-drag", marked: true });
  const brand = await page.locator(".brand").boundingBox();
  await page.mouse.move(brand.x + 30, brand.y + 8);
  await page.mouse.down();
  await page.mouse.up();
  const minimize = await page.locator("#btn-minimize").boundingBox();
  await page.mouse.move(minimize.x + 5, minimize.y + 5);
  await page.mouse.down();
  await page.mouse.up();
  const drags = await page.evaluate(() => window.__drags);
  assert.equal(drags.length, 1, "only the bar itself starts a move");
  assert.equal(drags[0].button, 0);
  await page.close();
});

test("the HTTP bridge refuses a page without the token", async () => {
  const r = await session.bridge.raw("POST", "/api/get_state", []);
  assert.equal(r.status, 401);
  const page = await session.browser.context.newPage();
  await page.goto(session.bridge.url().replace(/#.*$/, "#wrong"));
  await eventually(async () => (await page.textContent("#engine-status-text")) === "Not connected", 3000);
  assert.ok((await toastTexts(page)).some((t) => /not allowed/.test(t)));
  await page.close();
});

test("minimize and close go to the program", async () => {
  const { page, calls } = await session.open();
  await clearToasts(page);
  const minimized = page.waitForResponse((r) => r.url().endsWith("/api/minimize"));
  await page.click("#btn-minimize");
  assert.equal((await minimized).status(), 200);
  const closed = page.waitForResponse((r) => r.url().endsWith("/api/close"));
  await page.click("#btn-close");
  assert.equal((await closed).status(), 200);
  assert.equal(await session.bridge.exited, 0);
  assert.ok(callsOf({ calls }, "close").length === 1);
});
