// The bridge double's model: the settings store, the simulated desktop and the methods the
// page calls, with the documented records. A test fixture only; it is never shipped.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const crypto = require("node:crypto");
const pictures = require("./pictures");

const NEUTRAL = {
  brightness: 0.0, contrast: 1.0, saturation: 1.0, hue: 0.0, night: 0.0, visibilitySaturation: 1.0,
  holo: false, motionBlur: 0.0, shadowLift: 0.0, sharpen: 0.0, colorPop: 0.0,
};
const DEFAULT_CROSSHAIR = {
  enabled: false, style: "cross", color: "#d7ff57", size: 10, thickness: 2, gap: 4, opacity: 0.95, centerDot: true,
};
const look = (id, name, b, c, s, h, n, v) => ({
  id, name, kind: id,
  filters: { ...NEUTRAL, brightness: b, contrast: c, saturation: s, hue: h, night: n, visibilitySaturation: v },
});
const BUILTINS = [
  look("custom", "Custom", 0.0, 1.0, 1.0, 0.0, 0.0, 1.0),
  look("summer", "Summer", 0.04, 1.06, 1.28, 12.0, 0.0, 1.08),
  look("winter", "Winter", 0.06, 1.14, 0.82, -16.0, 0.25, 0.95),
  look("desert", "Desert", 0.05, 1.2, 1.08, 22.0, 0.0, 1.0),
  look("night", "Night Vision", 0.04, 1.18, 1.4, -14.0, 1.85, 1.2),
];

const PRESETS = [["1440x1080", 1440, 1080], ["1280x960", 1280, 960], ["1280x1024", 1280, 1024], ["1024x768", 1024, 768]];
const NUMERIC_FILTERS = Object.keys(NEUTRAL).filter((k) => k !== "holo");
const NUMERIC_CROSSHAIR = ["size", "thickness", "gap", "opacity"];

const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
const isRecord = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
const truthy = (v) =>
  !(v === undefined || v === null || v === false || v === 0 || v === "" ||
    (Array.isArray(v) && v.length === 0) || (isRecord(v) && Object.keys(v).length === 0));
const merged = (a, b) => {
  const out = { ...a };
  if (isRecord(b)) for (const k of Object.keys(b)) out[k] = clone(b[k]);
  return out;
};
const text = (v) => (v === undefined || v === null ? "" : typeof v === "string" ? v : JSON.stringify(v));
const label = (w, h, hz) => `${w}\u00d7${h}` + (hz ? ` \u00b7 ${hz} Hz` : "");
const gcd = (a, b) => (b ? gcd(b, a % b) : a);

function cleanThumbnail(v) {
  return typeof v === "string" && v.length <= 180000 &&
    ["data:image/jpeg;base64,", "data:image/png;base64,", "data:image/webp;base64,"].some((p) => v.startsWith(p))
    ? v : "";
}

function pickHz(options, prefer) {
  if (options.includes(prefer)) return prefer;
  const below = options.filter((r) => r <= prefer);
  return below.length ? Math.max(...below) : Math.max(...options);
}

function checkNumbers(record, keys) {
  if (!isRecord(record)) return;
  for (const key of keys) {
    if (!(key in record)) continue;
    const v = record[key];
    if (typeof v === "boolean" || v === null || !Number.isFinite(typeof v === "number" ? v : Number(v)) || (typeof v === "string" && !v.trim()))
      throw new Error(`${key} must be a number`);
  }
}

class Model {
  constructor(options) {
    this.appdata = options.appdata;
    this.desktop = options.desktop || {};
    this.monitors = this._loadMonitors(this.desktop.monitors);
    this.foreground = this.desktop.foreground || null;
    this.dialogs = [];
    this.keys = {};
    this.pressed = false;
    this.held = false;
    this.run = {};
    this.colorLayer = { shown: false, rect: null, matrix: null, brushBuilds: 0 };
    this.crosshairWindow = { shown: false, x: 0, y: 0, digest: "" };
    this.store = this._load();
    this.applied = clone(this.store.filters);
    this.channel = "stable";
    this._push();
    this.run.Tintavo = '"/opt/tintavo/tintavo" --background';
  }

  // --- files --------------------------------------------------------------------------

  get statePath() {
    return path.join(this.appdata, "Tintavo", "state.json");
  }

  _load() {
    const s = {
      filters: clone(NEUTRAL), baseline: clone(NEUTRAL), baselineId: "custom", userProfiles: [],
      crosshair: clone(DEFAULT_CROSSHAIR), autoApply: true, engineEnabled: true, hotkey: { vk: 0, label: "" },
      monitorId: "", quickresNative: null, quickresActive: "native", updateChannel: "stable",
      startWithWindows: true, applyWithGame: false, window: { x: null, y: null, width: 900, height: 600 },
    };
    let data;
    try {
      data = JSON.parse(fs.readFileSync(this.statePath, "utf8"));
    } catch {
      return s;
    }
    if (!isRecord(data)) return s;
    if (isRecord(data.filters)) s.filters = merged(NEUTRAL, data.filters);
    if (isRecord(data.baseline)) s.baseline = merged(NEUTRAL, data.baseline);
    s.baselineId = truthy(data.baselineId) ? text(data.baselineId) : "custom";
    if (Array.isArray(data.userProfiles)) {
      s.userProfiles = data.userProfiles.filter((p) => isRecord(p) && truthy(p.name)).map((p) => {
        const q = clone(p);
        if (isRecord(q.filters)) q.filters = merged(NEUTRAL, q.filters);
        return q;
      });
    }
    if (isRecord(data.crosshair)) s.crosshair = merged(DEFAULT_CROSSHAIR, data.crosshair);
    for (const k of ["autoApply", "engineEnabled", "startWithWindows"]) if (k in data) s[k] = truthy(data[k]);
    if ("applyWithGame" in data) s.applyWithGame = truthy(data.applyWithGame);
    if (isRecord(data.hotkey)) s.hotkey = { vk: Math.trunc(Number(data.hotkey.vk) || 0), label: truthy(data.hotkey.label) ? text(data.hotkey.label) : "" };
    s.monitorId = truthy(data.monitorId) ? text(data.monitorId) : "";
    s.updateChannel = data.updateChannel === "beta" ? "beta" : "stable";
    return s;
  }

  save() {
    fs.mkdirSync(path.dirname(this.statePath), { recursive: true });
    const s = this.store;
    const out = { version: 1, ...s, quickresActive: s.quickresActive || "native" };
    fs.writeFileSync(this.statePath + ".tmp", JSON.stringify(out, null, 2).replace(/\n/g, "\r\n"));
    fs.renameSync(this.statePath + ".tmp", this.statePath);
  }

  _saveSoon() {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.save(), 400);
  }

  // --- desktop ------------------------------------------------------------------------

  _loadMonitors(list) {
    const given = Array.isArray(list) && list.length ? list : [{
      device: "\\\\.\\DISPLAY1", x: 0, y: 0, width: 1920, height: 1080, hz: 144, bits: 32, primary: true,
      modes: [[1920, 1080, [60, 144]], [1440, 1080, [60, 144]], [1280, 1024, [60, 75]], [1024, 768, [60]]],
    }];
    return given.map((m) => ({ ...clone(m), modes: clone(m.modes || [[m.width, m.height, [m.hz || 60]]]) }));
  }

  listMonitors() {
    const sorted = [...this.monitors].sort((a, b) => (b.primary ? 1 : 0) - (a.primary ? 1 : 0) || (a.device < b.device ? -1 : a.device > b.device ? 1 : 0));
    return sorted.map((m, i) => {
      const digits = /(\d+)$/.exec(m.device);
      const n = digits ? digits[1] : String(i + 1);
      return {
        id: m.device, label: `Display ${n} \u00b7 ${m.width}\u00d7${m.height}` + (m.primary ? " \u00b7 Primary" : ""),
        primary: !!m.primary, x: m.x, y: m.y, width: m.width, height: m.height,
      };
    });
  }

  primaryId() {
    const list = this.listMonitors();
    const p = list.find((m) => m.primary) || list[0];
    return p ? p.id : "";
  }

  _device() {
    return this.store.monitorId || this.primaryId();
  }

  // --- engine -------------------------------------------------------------------------

  _push(filters) {
    if (filters) this.applied = clone(filters);
    const s = this.store;
    const device = this._device();
    const monitor = this.listMonitors().find((m) => m.id === device) || this.listMonitors().find((m) => m.primary);
    const game = !s.applyWithGame || (this.foreground && this.foreground.width > 0);
    const want = s.engineEnabled && !pictures.isNeutral(this.applied) && !!device && game;
    if (want && monitor) {
      const matrix = pictures.matrix5x4(pictures.buildMatrix(this.applied)).map((v) => Math.round(v * 1e5) / 1e5);
      if (JSON.stringify(matrix) !== JSON.stringify(this.colorLayer.matrix)) this.colorLayer.brushBuilds += 1;
      this.colorLayer = { ...this.colorLayer, shown: true, rect: [monitor.x, monitor.y, monitor.width, monitor.height], matrix };
      this.status = `On ${monitor.label.split(" \u00b7 ")[0]}`;
    } else {
      this.colorLayer = { ...this.colorLayer, shown: false };
      this.status = s.applyWithGame && s.engineEnabled && !pictures.isNeutral(this.applied) ? "Waiting for a game" : s.engineEnabled ? "Idle" : "Off";
    }
    const px = s.engineEnabled ? pictures.renderReticle(this.applied, s.crosshair) : null;
    if (px) {
      const p = this.listMonitors().find((m) => m.primary) || { width: 1920, height: 1080 };
      this.crosshairWindow = { shown: true, x: Math.floor(p.width / 2) - 90, y: Math.floor(p.height / 2) - 90, digest: pictures.digest(px) };
    } else {
      this.crosshairWindow = { ...this.crosshairWindow, shown: false };
    }
  }

  key(vk, down) {
    if (vk === this.store.hotkey.vk && vk) {
      if (down && !this.held) this.pressed = true;
      this.held = !!down;
    }
  }

  // --- modes --------------------------------------------------------------------------

  _monitor(device) {
    return this.monitors.find((m) => m.device === device) || null;
  }

  _table(m) {
    return m ? m.modes.map(([w, h, rates]) => ({ w, h, rates: [...new Set(rates)] })) : [];
  }

  describe(device, native, active) {
    const m = this._monitor(device);
    const cur = m ? { width: m.width, height: m.height, hz: m.hz } : null;
    const table = this._table(m);
    const home = isRecord(native) && native.device === device ? native : cur;
    const modes = [];
    if (home) modes.push({ id: "native", name: "Native", detail: label(home.width, home.height, home.hz || 0), width: home.width, height: home.height, available: true, active: false });
    const prefer = (home && home.hz) || (cur && cur.hz) || 60;
    for (const [id, w, h] of PRESETS) {
      const row = table.find((t) => t.w === w && t.h === h);
      modes.push(row
        ? { id, name: label(w, h, 0), detail: label(w, h, pickHz(row.rates, prefer)), width: w, height: h, available: true, active: false }
        : { id, name: label(w, h, 0), detail: "Add this size in the graphics driver", width: w, height: h, available: false, active: false });
    }
    const extras = table.filter((t) => !(home && t.w === home.width && t.h === home.height) &&
      !PRESETS.some(([, w, h]) => w === t.w && h === t.h) && t.w >= 1024 &&
      ["4:3", "5:4"].includes(`${t.w / gcd(t.w, t.h)}:${t.h / gcd(t.w, t.h)}`))
      .map((t) => ({ ...t, hz: pickHz(t.rates, (home && home.hz) || 60) }))
      .sort((a, b) => b.w * b.h - a.w * a.h || b.w - a.w || b.h - a.h || b.hz - a.hz).slice(0, 4);
    for (const t of extras) modes.push({ id: `${t.w}x${t.h}`, name: label(t.w, t.h, 0), detail: label(t.w, t.h, t.hz), width: t.w, height: t.h, available: true, active: false });
    if (cur) for (const e of modes) e.active = e.available && e.width === cur.width && e.height === cur.height;
    else if (!active || active === "native") if (modes[0]) modes[0].active = true;
    return { modes };
  }

  useMode(device, id, native, active) {
    const m = this._monitor(device);
    if (!m) return [native, active || "native", "That monitor is not available."];
    const home = isRecord(native) && native.device === device ? native : null;
    if (id === "native") {
      if (!home) return [null, "native", ""];
      m.width = home.width; m.height = home.height; m.hz = home.hz || m.hz;
      return [null, "native", ""];
    }
    const record = home || { device, width: m.width, height: m.height, hz: m.hz, bits: m.bits || 32, layout: [] };
    const preset = PRESETS.find((p) => p[0] === id);
    const parts = /^(\d+)x(\d+)$/.exec(id || "");
    const size = preset ? [preset[1], preset[2]] : parts ? [Number(parts[1]), Number(parts[2])] : null;
    const row = size && this._table(m).find((t) => t.w === size[0] && t.h === size[1]);
    if (!row) return [active && active !== "native" ? home : native, active || "native", "That size is not on this monitor yet."];
    if (m.width === row.w && m.height === row.h) return [record, id, ""];
    m.width = row.w; m.height = row.h; m.hz = pickHz(row.rates, record.hz || 60);
    return [record, id, ""];
  }

  restoreResolution() {
    const s = this.store;
    if (!s.quickresNative || !s.quickresActive || s.quickresActive === "native") return;
    const m = this._monitor(s.quickresNative.device);
    if (!m) return;
    m.width = s.quickresNative.width; m.height = s.quickresNative.height;
    s.quickresNative = null; s.quickresActive = "native";
  }

  // --- the records --------------------------------------------------------------------

  snapshot() {
    const s = this.store;
    return clone({
      filters: s.filters, baseline: s.baseline, baselineId: s.baselineId, builtins: BUILTINS,
      userProfiles: s.userProfiles, crosshair: s.crosshair, autoApply: s.autoApply,
      engineEnabled: s.engineEnabled, hotkey: s.hotkey, monitorId: s.monitorId,
      quickresActive: s.quickresActive || "native", startWithWindows: s.startWithWindows,
      applyWithGame: s.applyWithGame,
    });
  }

  state() {
    const r = this.snapshot();
    r.engineStatus = this.status;
    r.monitors = this.listMonitors();
    if (!r.monitorId) r.monitorId = this.primaryId();
    const q = this.describe(r.monitorId, this.store.quickresNative, this.store.quickresActive);
    const mon = r.monitors.find((m) => m.id === r.monitorId);
    q.monitor = mon ? mon.label : "The monitor chosen in Settings";
    r.quickres = q;
    r.versionLabel = "Version 1.0.7";
    r.updateChannel = this.channel;
    return r;
  }

  _profile(name, thumbnail, filters, crosshair) {
    return { id: crypto.randomUUID().replace(/-/g, "").slice(0, 8), name, thumbnail: cleanThumbnail(thumbnail), filters, crosshair };
  }

  _dialog() {
    const next = this.dialogs.shift();
    return next && !next.cancel && next.path ? String(next.path) : null;
  }
}

module.exports = { Model, NEUTRAL, DEFAULT_CROSSHAIR, NUMERIC_FILTERS, NUMERIC_CROSSHAIR, isRecord, truthy, merged, text, clone, checkNumbers };
