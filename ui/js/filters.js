// The filters view: a slider and a number for each numeric key, the holo switch, what differs
// from the look's baseline, auto-apply and "Apply now", and the live preview.
(function () {
  "use strict";

  var T = window.Tintavo;

  var GROUPS = [
    {
      title: "Tone",
      keys: [
        { key: "brightness", label: "Brightness", min: -0.5, max: 0.5, step: 0.01 },
        { key: "contrast", label: "Contrast", min: 0.45, max: 2.2, step: 0.01 },
        { key: "saturation", label: "Saturation", min: 0, max: 2.5, step: 0.01 },
        { key: "hue", label: "Hue", min: -180, max: 180, step: 1, unit: "°" },
        { key: "visibilitySaturation", label: "Visibility boost", min: 0, max: 2.5, step: 0.01 },
      ],
    },
    {
      title: "Enhance",
      keys: [
        { key: "night", label: "Night vision", min: 0, max: 3, step: 0.05 },
        { key: "shadowLift", label: "Shadow lift", min: 0, max: 0.4, step: 0.01 },
        { key: "colorPop", label: "Color pop", min: 0, max: 1, step: 0.01 },
      ],
    },
    {
      title: "Clarity",
      keys: [
        { key: "sharpen", label: "Sharpen", min: 0, max: 1, step: 0.01 },
        { key: "motionBlur", label: "Motion blur", min: 0, max: 1, step: 0.01 },
      ],
    },
  ];
  var NEUTRAL = {
    brightness: 0, contrast: 1, saturation: 1, hue: 0, night: 0, visibilitySaturation: 1,
    motionBlur: 0, shadowLift: 0, sharpen: 0, colorPop: 0,
  };
  var KEYS = [];
  GROUPS.forEach(function (g) {
    g.keys.forEach(function (k) {
      k.origin = NEUTRAL[k.key];
      KEYS.push(k);
    });
  });

  function decimals(step) {
    var s = String(step);
    return s.indexOf(".") < 0 ? 0 : s.length - s.indexOf(".") - 1;
  }

  function number(value, fallback) {
    var n = typeof value === "number" ? value : parseFloat(value);
    return isFinite(n) ? n : fallback;
  }

  T.format = function (def, value) {
    return number(value, 0).toFixed(decimals(def.step));
  };

  // One labelled slider with its number box. onInput(value) runs while it moves; the number
  // box commits on change. Returns {row, set(value), setBase(value|null)}.
  T.slider = function (def, idPrefix, onInput) {
    var id = idPrefix + def.key;
    var range = T.el("input", {
      type: "range", id: id, min: def.min, max: def.max, step: def.step, className: "range",
    });
    var box = T.el("input", {
      type: "number", id: id + "-value", min: def.min, max: def.max, step: def.step,
      className: "num", "aria-label": def.label + " value", inputmode: "decimal",
    });
    var tick = T.el("span", { className: "base-tick", "aria-hidden": "true" });
    var reset = T.el("button", { type: "button", className: "diff-dot", hidden: true });
    var row = T.el("div", { className: "slider-row", "data-key": def.key }, [
      T.el("label", { className: "slider-label", for: id, text: def.label }),
      T.el("div", { className: "range-wrap" }, [range, tick]),
      box,
      reset,
    ]);
    var current = 0;

    // The filled part of the track runs from the key's neutral value to the current one.
    function pct(v) {
      return ((Math.min(def.max, Math.max(def.min, v)) - def.min) / (def.max - def.min)) * 100;
    }
    function paint(value) {
      var origin = "origin" in def ? def.origin : def.min;
      range.style.setProperty("--from", pct(Math.min(origin, value)).toFixed(2) + "%");
      range.style.setProperty("--to", pct(Math.max(origin, value)).toFixed(2) + "%");
    }

    function set(value) {
      current = number(value, 0);
      range.value = String(current);
      if (document.activeElement !== box) box.value = T.format(def, current);
      range.setAttribute("aria-valuetext", T.format(def, current) + (def.unit || ""));
      paint(current);
    }

    range.addEventListener("input", function () {
      var value = number(range.value, current);
      set(value);
      box.value = T.format(def, value);
      onInput(value);
    });
    box.addEventListener("change", function () {
      var value = number(box.value, NaN);
      if (!isFinite(value)) {
        box.value = T.format(def, current);
        return;
      }
      value = Math.min(def.max, Math.max(def.min, value));
      set(value);
      box.value = T.format(def, value);
      onInput(value);
    });
    box.addEventListener("blur", function () { box.value = T.format(def, current); });

    return {
      row: row,
      range: range,
      reset: reset,
      set: set,
      setBase: function (base, differs, lookName) {
        if (base === null) {
          tick.hidden = true;
        } else {
          tick.hidden = false;
          var at = pct(base);
          tick.style.setProperty("left", "calc(" + at.toFixed(2) + "% + " + (8 - at * 0.16).toFixed(2) + "px)");
        }
        row.classList.toggle("differs", !!differs);
        reset.hidden = !differs;
        if (differs) {
          var label = "Reset " + def.label + " to " + T.format(def, base) + " of " + lookName;
          reset.setAttribute("aria-label", label);
          reset.title = label;
        }
      },
    };
  };

  // --- state of this view -----------------------------------------------------------------

  var rows = {};
  var holo;
  var unapplied = false;
  var comparing = false;
  var lastMatrix = null;

  function sameNumber(a, b) {
    return Math.abs(number(a, 0) - number(b, 0)) < 1e-6;
  }

  // Keys where the edited set and the look it started from part ways.
  T.differences = function (state) {
    var f = state.filters || {};
    var b = state.baseline || {};
    var out = [];
    KEYS.forEach(function (def) {
      var fv = def.key in f ? f[def.key] : NEUTRAL[def.key];
      var bv = def.key in b ? b[def.key] : NEUTRAL[def.key];
      if (!sameNumber(fv, bv)) out.push(def.label);
    });
    if (!!f.holo !== !!b.holo) out.push("Holo rings");
    return out;
  };

  function svgValues(m) {
    // The program's 5x4 block has a row per input (R, G, B, A, 1); feColorMatrix wants a row
    // per output channel, so the same 20 numbers are read column by column.
    var out = [];
    for (var j = 0; j < 4; j++) for (var k = 0; k < 5; k++) out.push(m[4 * k + j]);
    return out.join(" ");
  }

  var CAPTION = "Live preview: the sample scene through the exact color matrix the engine uses.";
  var IDENTITY = "1 0 0 0 0 0 1 0 0 0 0 0 1 0 0 0 0 0 1 0";

  function showMatrix() {
    var node = T.$("preview-matrix");
    node.setAttribute("values", comparing || !lastMatrix ? IDENTITY : svgValues(lastMatrix));
  }

  T.matrixOf = function (result) {
    var m = Array.isArray(result) ? result : T.isRecord(result) ? result.matrix : null;
    if (!Array.isArray(m) || m.length !== 20) return null;
    for (var i = 0; i < 20; i++) if (typeof m[i] !== "number" || !isFinite(m[i])) return null;
    return m;
  };

  // A preview that cannot be drawn says so in its caption rather than in a stream of messages.
  var requestPreview = T.coalesced(function (filters) {
    var caption = T.$("preview-caption");
    return T.ask("preview_matrix", filters).then(
      function (result) {
        var m = T.matrixOf(result);
        if (!m) throw new Error("no matrix");
        lastMatrix = m;
        T.$("preview-svg").setAttribute("data-matrix", m.join(","));
        caption.classList.remove("warn");
        caption.textContent = CAPTION;
        showMatrix();
      }
    ).catch(function () {
      previewed = null;
      caption.classList.add("warn");
      caption.textContent = "The preview is not available right now.";
    });
  });

  var previewed = null;
  function refreshPreview() {
    if (!T.state) return;
    var key = JSON.stringify(T.state.filters);
    if (key === previewed) return;
    previewed = key;
    requestPreview(JSON.parse(key));
  }

  var sendFilters = T.coalesced(function (partial) {
    return T.call("set_filters", partial, false).then(function () {
      if (T.state && !T.state.autoApply) {
        unapplied = true;
        paintApply(T.state);
      }
    });
  });

  function edit(partial) {
    if (!T.state) return;
    Object.keys(partial).forEach(function (key) {
      T.state.filters[key] = partial[key];
    });
    paintBaseline(T.state);
    refreshPreview();
    sendFilters(partial, function (a, b) {
      var merged = {};
      Object.keys(a).forEach(function (k) { merged[k] = a[k]; });
      Object.keys(b).forEach(function (k) { merged[k] = b[k]; });
      return merged;
    });
    document.dispatchEvent(new CustomEvent("tintavo-filters"));
  }

  function paintBaseline(state) {
    var name = T.lookName(state, state.baselineId);
    var diffs = T.differences(state);
    var base = state.baseline || {};
    KEYS.forEach(function (def) {
      var bv = def.key in base ? number(base[def.key], NEUTRAL[def.key]) : NEUTRAL[def.key];
      var fv = def.key in state.filters ? number(state.filters[def.key], NEUTRAL[def.key]) : NEUTRAL[def.key];
      rows[def.key].setBase(bv, !sameNumber(fv, bv), name);
    });
    holo.row.classList.toggle("differs", !!state.filters.holo !== !!base.holo);
    T.$("baseline-name").textContent = name;
    var summary = T.$("diff-summary");
    if (diffs.length === 0) {
      summary.textContent = "Matches the look.";
    } else {
      summary.textContent =
        (diffs.length === 1 ? "1 change: " : diffs.length + " changes: ") + diffs.join(", ") + ".";
    }
    var revert = T.$("btn-revert");
    revert.disabled = diffs.length === 0;
    revert.textContent = "Back to " + name;
  }

  function paintApply(state) {
    var auto = !!state.autoApply;
    T.$("auto-apply").checked = auto;
    var note = T.$("apply-note");
    var button = T.$("btn-apply-now");
    if (auto) {
      unapplied = false;
      note.textContent = "Edits apply at once.";
    } else {
      note.textContent = unapplied ? "Edits not applied yet." : "Edits wait for Apply now.";
    }
    note.classList.toggle("warn", !auto && unapplied);
    button.classList.toggle("btn-primary", !auto);
  }

  function render(state) {
    var f = state.filters;
    KEYS.forEach(function (def) {
      var row = rows[def.key];
      if (document.activeElement !== row.range) row.set(def.key in f ? f[def.key] : NEUTRAL[def.key]);
    });
    holo.input.checked = !!f.holo;
    paintBaseline(state);
    paintApply(state);
    refreshPreview();
  }

  T.markUnapplied = function () {
    unapplied = true;
    if (T.state) paintApply(T.state);
  };

  T.pushedFilters = function () {
    unapplied = false;
    if (T.state) paintApply(T.state);
  };

  function build() {
    var column = T.$("filter-sliders");
    GROUPS.forEach(function (group, index) {
      var titleId = "filter-group-" + index;
      var box = T.el("div", { className: "slider-group", role: "group", "aria-labelledby": titleId }, [
        T.el("h2", { className: "group-title", id: titleId, text: group.title }),
      ]);
      group.keys.forEach(function (def) {
        var slider = T.slider(def, "f-", function (value) {
          var partial = {};
          partial[def.key] = value;
          edit(partial);
        });
        slider.reset.addEventListener("click", function () {
          var base = T.state.baseline || {};
          var partial = {};
          partial[def.key] = def.key in base ? base[def.key] : NEUTRAL[def.key];
          slider.set(partial[def.key]);
          edit(partial);
          slider.range.focus();
        });
        rows[def.key] = slider;
        box.appendChild(slider.row);
      });
      if (index === GROUPS.length - 1) {
        var input = T.el("input", { type: "checkbox", role: "switch", id: "f-holo" });
        var row = T.el("label", { className: "switch switch-row holo-row" }, [
          T.el("span", { className: "switch-text", text: "Holo rings" }),
          T.el("span", { className: "switch-hint", text: "around the aim point" }),
          input,
          T.el("span", { className: "switch-track", "aria-hidden": "true" }),
        ]);
        input.addEventListener("change", function () { edit({ holo: input.checked }); });
        holo = { row: row, input: input };
        box.appendChild(row);
      }
      column.appendChild(box);
    });

    T.$("preview-image").setAttribute("href", window.samplePicture.url(640, 360));

    T.$("btn-compare").addEventListener("click", function () {
      comparing = !comparing;
      this.setAttribute("aria-pressed", comparing ? "true" : "false");
      this.textContent = comparing ? "Original" : "Compare";
      showMatrix();
    });

    T.$("btn-revert").addEventListener("click", function () {
      var s = T.state;
      T.call("remember_baseline", s.baselineId, s.baseline)
        .then(function (record) {
          T.adopt(record);
          document.dispatchEvent(new CustomEvent("tintavo-filters"));
        })
        .catch(T.fail);
    });

    T.$("auto-apply").addEventListener("change", function () {
      var on = this.checked;
      T.call("set_options", on, !!T.state.engineEnabled)
        .then(function (record) {
          if (on) unapplied = false;
          T.adopt(record);
        })
        .catch(function (e) {
          T.fail(e);
          T.render();
        });
    });

    T.$("btn-apply-now").addEventListener("click", function () {
      T.call("apply_now")
        .then(function (record) {
          unapplied = false;
          T.adopt(record);
          T.$("apply-note").textContent = "Applied.";
        })
        .catch(T.fail);
    });
  }

  T.refreshPreview = refreshPreview;
  T.filterKeys = KEYS;
  T.views.push(render);
  document.addEventListener("tintavo-built", build);
})();
