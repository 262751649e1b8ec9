// The bridge methods of the double, by name, with positional arguments as the page sends them.
"use strict";

const fs = require("node:fs");
const pictures = require("./pictures");
const {
  NEUTRAL, DEFAULT_CROSSHAIR, NUMERIC_FILTERS, NUMERIC_CROSSHAIR, isRecord, truthy, merged, text, clone, checkNumbers,
} = require("./model");

function fileName(name) {
  let s = text(name).trim().replace(/[\\/:*?"<>|]/g, "");
  s = s.replace(/^[ .]+|[ .]+$/g, "").slice(0, 40);
  return (s || "Custom preset") + ".png";
}

function methods(model) {
  const s = () => model.store;
  const state = () => model.state();

  return {
    get_state: () => state(),

    set_filters(filters, applyNow) {
      checkNumbers(filters, NUMERIC_FILTERS);
      s().filters = merged(s().filters, filters);
      if (applyNow === true || s().autoApply) model._push(s().filters);
      model._saveSoon();
      return { ok: true };
    },

    set_options(autoApply, engineEnabled) {
      s().autoApply = truthy(autoApply);
      s().engineEnabled = truthy(engineEnabled);
      model._push(s().autoApply ? s().filters : null);
      model._saveSoon();
      return state();
    },

    apply_now() {
      model._push(s().filters);
      model._saveSoon();
      return state();
    },

    note_identity(id) {
      s().baselineId = truthy(id) ? text(id) : "custom";
      model.save();
      return state();
    },

    remember_baseline(id, filters) {
      checkNumbers(filters, NUMERIC_FILTERS);
      s().baselineId = truthy(id) ? text(id) : "custom";
      s().baseline = merged(s().filters, filters);
      s().filters = clone(s().baseline);
      if (s().autoApply) model._push(s().filters);
      model._saveSoon();
      return state();
    },

    set_crosshair(crosshair) {
      checkNumbers(crosshair, NUMERIC_CROSSHAIR);
      s().crosshair = merged(s().crosshair, crosshair);
      model._push();
      model._saveSoon();
      return { ok: true };
    },

    set_hotkey(vk, label) {
      const code = vk === null || vk === false ? 0 : Number(vk);
      if (!Number.isFinite(code)) throw new Error("vk must be a number");
      s().hotkey = { vk: Math.trunc(code), label: truthy(label) ? text(label) : "" };
      model._push();
      model._saveSoon();
      return state();
    },

    poll() {
      if (model.pressed) {
        model.pressed = false;
        s().engineEnabled = !s().engineEnabled;
        model._push();
        model.save();
      }
      return { engineEnabled: s().engineEnabled, engineStatus: model.status };
    },

    minimize() {
      model.minimized = (model.minimized || 0) + 1;
      return null;
    },

    close() {
      model.closing = true;
      return null;
    },

    set_settings(payload) {
      const p = isRecord(payload) ? payload : {};
      if ("monitorId" in p) {
        const id = truthy(p.monitorId) ? text(p.monitorId) : "";
        if (id && id !== s().monitorId) model.restoreResolution();
        s().monitorId = id;
      }
      if ("applyWithGame" in p) s().applyWithGame = truthy(p.applyWithGame);
      if ("startWithWindows" in p) {
        s().startWithWindows = truthy(p.startWithWindows);
        if (s().startWithWindows) model.run.Tintavo = '"/opt/tintavo/tintavo" --background';
        else delete model.run.Tintavo;
      }
      if ("updateChannel" in p) {
        model.channel = p.updateChannel === "beta" ? "beta" : "stable";
        s().updateChannel = model.channel;
      }
      model._push(s().filters);
      model._saveSoon();
      return state();
    },

    apply_resolution(modeId) {
      const device = s().monitorId || model.primaryId();
      const [native, active, message] = model.useMode(device, truthy(modeId) ? text(modeId) : "native", s().quickresNative, s().quickresActive);
      s().quickresNative = native;
      s().quickresActive = active || "native";
      model.save();
      model._push(s().filters);
      const r = state();
      if (message) {
        r.message = message;
        r.ok = false;
      } else {
        r.ok = true;
      }
      return r;
    },

    create_profile(name, thumbnail) {
      const n = text(name).trim().slice(0, 32) || "Preset";
      const p = model._profile(n, thumbnail === undefined ? "" : thumbnail, clone(s().filters), clone(s().crosshair));
      s().userProfiles.push(p);
      s().baselineId = p.id;
      s().baseline = clone(s().filters);
      model.save();
      return state();
    },

    delete_profile(id) {
      s().userProfiles = s().userProfiles.filter((p) => p.id !== id);
      if (s().baselineId === id) {
        s().baselineId = "custom";
        s().baseline = clone(NEUTRAL);
      }
      model.save();
      return state();
    },

    share_preset(payload) {
      const p = isRecord(payload) ? payload : {};
      const name = text(p.name).trim().slice(0, 32) || "Custom preset";
      const packed = {
        version: 1, app: "Tintavo",
        preset: {
          name, thumbnail: text(p.thumbnail),
          filters: truthy(p.filters) ? p.filters : s().filters,
          crosshair: truthy(p.crosshair) ? p.crosshair : s().crosshair,
        },
      };
      let chosen = model._dialog();
      model.lastSuggested = fileName(name);
      if (!chosen) return { ok: false, cancelled: true };
      if (!chosen.toLowerCase().endsWith(".png")) chosen += ".png";
      try {
        fs.writeFileSync(chosen, pictures.presetPng(packed));
      } catch {
        return { ok: false, message: "Could not save that preset." };
      }
      return { ok: true, path: chosen };
    },

    export_profiles() {
      const chosen = model._dialog();
      if (!chosen) return { ok: false, cancelled: true };
      const out = { version: 1, app: "Tintavo", userProfiles: s().userProfiles, filters: s().filters, crosshair: s().crosshair };
      fs.writeFileSync(chosen, JSON.stringify(out, null, 2).replace(/\n/g, "\r\n"));
      return { ok: true, path: chosen };
    },

    import_profiles() {
      const chosen = model._dialog();
      if (!chosen) return { ok: false, cancelled: true };
      let value;
      try {
        const bytes = fs.readFileSync(chosen);
        if (bytes.subarray(0, 8).equals(Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]))) {
          value = JSON.parse(pictures.presetText(bytes));
        } else {
          const t = bytes.toString("utf8").replace(/^\ufeff/, "").trimStart();
          if (!t.startsWith("{") && !t.startsWith("[")) throw new Error("not a preset");
          value = JSON.parse(t);
        }
      } catch {
        return { ok: false, message: "That file could not be read as a preset." };
      }
      if (isRecord(value) && isRecord(value.preset)) {
        const item = value.preset;
        if (!isRecord(item.filters)) throw new Error("That file does not contain a preset.");
        const name = (truthy(item.name) ? text(item.name) : "Custom preset").trim().slice(0, 32) || "Custom preset";
        const p = model._profile(name, item.thumbnail, merged(NEUTRAL, item.filters), merged(DEFAULT_CROSSHAIR, item.crosshair));
        s().userProfiles.push(p);
        s().baselineId = p.id;
        s().baseline = clone(p.filters);
        s().filters = clone(p.filters);
        s().crosshair = clone(p.crosshair);
        model.save();
        model._push(s().filters);
        return state();
      }
      const data = isRecord(value) ? value : {};
      const incoming = truthy(data.userProfiles) ? data.userProfiles : truthy(data.profiles) ? data.profiles : null;
      let added = 0;
      if (Array.isArray(incoming)) {
        for (const e of incoming) {
          if (!isRecord(e) || !truthy(e.filters)) continue;
          const name = (truthy(e.name) ? text(e.name) : "Imported").slice(0, 32);
          s().userProfiles.push(model._profile(name, e.thumbnail, merged(NEUTRAL, e.filters), merged(DEFAULT_CROSSHAIR, e.crosshair)));
          added += 1;
        }
      }
      model.save();
      return { ok: true, added, ...state() };
    },

    // Added for the page's previews: the engine's own numbers and picture.
    preview_matrix(filters) {
      return pictures.matrix5x4(pictures.buildMatrix(merged(NEUTRAL, isRecord(filters) ? filters : {})));
    },

    preview_reticle(crosshair, holo) {
      const px = pictures.renderReticle({ holo: truthy(holo) }, merged(DEFAULT_CROSSHAIR, isRecord(crosshair) ? crosshair : {}));
      return px ? "data:image/png;base64," + pictures.reticlePng(px).toString("base64") : "";
    },
  };
}

module.exports = { methods };
