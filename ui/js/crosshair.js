// The crosshair view: on/off, the six styles, colour, size, thickness, gap, opacity and the
// centre dot, or a picture of the player's own; the aim point's offset and the key or mouse
// button that hides the crosshair while held; with a preview that the program draws itself.
(function () {
  "use strict";

  var T = window.Tintavo;

  var STYLES = [
    { id: "cross", label: "Cross", paths: ["M12 3v6M12 15v6M3 12h6M15 12h6"] },
    { id: "crossdot", label: "Cross dot", paths: ["M12 3v6M12 15v6M3 12h6M15 12h6"], dot: true },
    { id: "t", label: "T", paths: ["M12 15v6M3 12h6M15 12h6"] },
    { id: "dot", label: "Dot", dot: 3 },
    { id: "circle", label: "Circle", circle: true },
    { id: "chevron", label: "Chevron", paths: ["M10 14l-5 5M14 14l5 5"] },
  ];
  var SLIDERS = [
    { key: "size", label: "Size", min: 2, max: 40, step: 1 },
    { key: "thickness", label: "Thickness", min: 1, max: 8, step: 1 },
    { key: "gap", label: "Gap", min: 0, max: 20, step: 1 },
    { key: "opacity", label: "Opacity", min: 0, max: 1, step: 0.05 },
  ];
  var DEFAULTS = { enabled: false, style: "cross", color: "#d7ff57", size: 10, thickness: 2, gap: 4, opacity: 0.95, centerDot: true };
  var SWATCHES = [
    ["#d7ff57", "Lime"], ["#00e5ff", "Cyan"], ["#ff3b5c", "Red"],
    ["#ffd400", "Yellow"], ["#ff5cf0", "Magenta"], ["#ffffff", "White"],
  ];

  var SHAPE_SLIDERS = { size: true, thickness: true, gap: true };
  var OFFSET_LIMIT = 500;
  var PICTURE_BYTES = 64 * 1024;
  var PICTURE_TOO_LARGE = "The crosshair picture must be at most 180×180 pixels and 64 KiB.";
  // Mouse buttons (MouseEvent.button) as Windows virtual-key codes. The left button is not
  // offered: it is the one that clicks the panel.
  var MOUSE_BUTTONS = {
    1: { vk: 4, label: "Middle button" },
    2: { vk: 2, label: "Right button" },
    3: { vk: 5, label: "Side button 1" },
    4: { vk: 6, label: "Side button 2" },
  };

  var sliders = {};
  var styleInputs = {};
  var lastShape = "cross";
  var holdCapturing = false;
  var swallowMenu = false;

  function styleIcon(style) {
    var ns = "http://www.w3.org/2000/svg";
    var svg = document.createElementNS(ns, "svg");
    svg.setAttribute("viewBox", "0 0 24 24");
    svg.setAttribute("width", "24");
    svg.setAttribute("height", "24");
    svg.setAttribute("aria-hidden", "true");
    (style.paths || []).forEach(function (d) {
      var p = document.createElementNS(ns, "path");
      p.setAttribute("d", d);
      p.setAttribute("stroke", "currentColor");
      p.setAttribute("stroke-width", "2");
      p.setAttribute("fill", "none");
      svg.appendChild(p);
    });
    if (style.dot) {
      var c = document.createElementNS(ns, "circle");
      c.setAttribute("cx", "12");
      c.setAttribute("cy", "12");
      c.setAttribute("r", style.dot === true ? "1.6" : String(style.dot));
      c.setAttribute("fill", "currentColor");
      svg.appendChild(c);
    }
    if (style.circle) {
      var ring = document.createElementNS(ns, "circle");
      ring.setAttribute("cx", "12");
      ring.setAttribute("cy", "12");
      ring.setAttribute("r", "7");
      ring.setAttribute("stroke", "currentColor");
      ring.setAttribute("stroke-width", "2");
      ring.setAttribute("fill", "none");
      svg.appendChild(ring);
    }
    return svg;
  }

  // "#rrggbb" for the colour picker, or null when the text is not six hex digits.
  function hexColor(value) {
    var s = T.text(value).trim().replace(/^#+/, "");
    return /^[0-9a-fA-F]{6}$/.test(s) ? "#" + s.toLowerCase() : null;
  }

  function current() {
    var out = {};
    Object.keys(DEFAULTS).forEach(function (k) { out[k] = DEFAULTS[k]; });
    var x = T.state && T.isRecord(T.state.crosshair) ? T.state.crosshair : {};
    Object.keys(x).forEach(function (k) { out[k] = x[k]; });
    return out;
  }

  function holoOn() {
    return !!(T.state && T.state.filters && T.state.filters.holo);
  }

  var requestReticle = T.coalesced(function (args) {
    return T.ask("preview_reticle", args[0], args[1]).then(
      function (url) {
        var img = T.$("reticle-image");
        var safe = T.safeImage(url);
        T.$("reticle-off").hidden = !!safe;
        img.hidden = !safe;
        if (safe) img.src = safe;
        else img.removeAttribute("src");
        T.$("reticle-stage").setAttribute("data-drawn", safe ? "true" : "false");
      },
      function () {
        var off = T.$("reticle-off");
        off.hidden = false;
        off.textContent = "The preview is not available right now.";
      }
    );
  });

  var lastAsked = null;
  function refreshReticle() {
    if (!T.state) return;
    var args = [current(), holoOn()];
    var key = JSON.stringify(args);
    if (key === lastAsked) return;
    lastAsked = key;
    requestReticle(args);
  }

  var sendCrosshair = T.coalesced(function (partial) {
    return T.call("set_crosshair", partial);
  });

  function edit(partial) {
    if (!T.state) return;
    if (!T.isRecord(T.state.crosshair)) T.state.crosshair = {};
    Object.keys(partial).forEach(function (k) { T.state.crosshair[k] = partial[k]; });
    render(T.state);
    sendCrosshair(partial, function (a, b) {
      var merged = {};
      Object.keys(a).forEach(function (k) { merged[k] = a[k]; });
      Object.keys(b).forEach(function (k) { merged[k] = b[k]; });
      return merged;
    });
  }

  function render(state) {
    var x = current();
    T.$("xh-enabled").checked = !!x.enabled;
    T.$("xh-center-dot").checked = !!x.centerDot;
    var style = T.text(x.style);
    Object.keys(styleInputs).forEach(function (id) {
      styleInputs[id].checked = id === style;
    });
    var hex = hexColor(x.color);
    var picker = T.$("xh-color");
    picker.value = hex || "#ffffff";
    var text = T.$("xh-color-text");
    if (document.activeElement !== text) text.value = hex || T.text(x.color);
    Array.prototype.forEach.call(document.querySelectorAll("#xh-swatches .swatch"), function (b) {
      b.setAttribute("aria-pressed", b.getAttribute("data-color") === hex ? "true" : "false");
    });
    SLIDERS.forEach(function (def) {
      var s = sliders[def.key];
      if (document.activeElement !== s.range) s.set(x[def.key]);
    });
    var picture = style === "image";
    if (!picture && STYLES.some(function (st) { return st.id === style; })) lastShape = style;
    T.$("xh-controls").setAttribute("data-mode", picture ? "image" : "shapes");
    T.$("xh-picture-back").hidden = !picture;
    ["x", "y"].forEach(function (axis) {
      var field = T.$("xh-offset-" + axis);
      if (document.activeElement !== field) field.value = String(offsetOf(x, axis));
    });
    if (!holdCapturing) T.$("xh-hold-value").textContent = holdLabel(x);
    T.$("xh-hold-clear").disabled = !holdVk(x);
    T.$("holo-note").textContent = state.filters && state.filters.holo
      ? "Holo rings are on (Filters)."
      : "Holo rings are off (Filters).";
    refreshReticle();
  }

  // --- offset ----------------------------------------------------------------------------

  function clampOffset(value) {
    var n = Math.trunc(Number(value));
    if (!isFinite(n)) return 0;
    return Math.max(-OFFSET_LIMIT, Math.min(OFFSET_LIMIT, n));
  }

  function offsetOf(x, axis) {
    return clampOffset(axis === "x" ? x.offsetX : x.offsetY);
  }

  function setOffset(axis, value) {
    var partial = {};
    partial[axis === "x" ? "offsetX" : "offsetY"] = clampOffset(value);
    edit(partial);
  }

  function nudge(axis, by) {
    setOffset(axis, offsetOf(current(), axis) + by);
  }

  // --- hold to hide ----------------------------------------------------------------------

  function holdVk(x) {
    return T.isRecord(x.hideWhileHeld) ? Number(x.hideWhileHeld.vk) || 0 : 0;
  }

  function holdLabel(x) {
    var vk = holdVk(x);
    return vk ? T.text(x.hideWhileHeld.label) || "Key " + vk : "None";
  }

  function stopHoldCapture() {
    holdCapturing = false;
    var button = T.$("xh-hold-set");
    button.classList.remove("capturing");
    button.setAttribute("aria-pressed", "false");
    button.textContent = "Set key…";
    document.removeEventListener("keydown", onHoldKey, true);
    document.removeEventListener("mousedown", onHoldButton, true);
    if (T.state) T.$("xh-hold-value").textContent = holdLabel(current());
  }

  function chooseHold(key) {
    stopHoldCapture();
    edit({ hideWhileHeld: { vk: key.vk, label: key.label } });
    T.$("xh-hold-status").textContent = "Hidden while " + key.label + " is held.";
  }

  function onHoldKey(event) {
    if (!holdCapturing) return;
    if (event.key === "Tab") {
      stopHoldCapture();
      return;
    }
    event.preventDefault();
    event.stopPropagation();
    if (event.key === "Escape") {
      stopHoldCapture();
      T.$("xh-hold-status").textContent = "Hold key unchanged.";
      return;
    }
    var key = window.virtualKeys.fromEvent(event);
    if (!key) {
      T.$("xh-hold-status").textContent = "That key cannot be used. Try another one.";
      return;
    }
    chooseHold(key);
  }

  function onHoldButton(event) {
    if (!holdCapturing) return;
    var button = MOUSE_BUTTONS[event.button];
    if (!button) return;  // the left button clicks as usual (and so ends the capture)
    event.preventDefault();
    event.stopPropagation();
    // The right button's menu and the side buttons' back and forward come after the press.
    swallowMenu = true;
    setTimeout(function () { swallowMenu = false; }, 1000);
    chooseHold(button);
  }

  function startHoldCapture() {
    if (holdCapturing) {
      stopHoldCapture();
      return;
    }
    holdCapturing = true;
    var button = T.$("xh-hold-set");
    button.classList.add("capturing");
    button.setAttribute("aria-pressed", "true");
    button.textContent = "Press…";
    T.$("xh-hold-value").textContent = "…";
    T.$("xh-hold-status").textContent = "Press the key or mouse button to use. Escape cancels.";
    document.addEventListener("keydown", onHoldKey, true);
    document.addEventListener("mousedown", onHoldButton, true);
  }

  // --- picture ---------------------------------------------------------------------------

  function usePicture(file) {
    if (!file || !T.state) return;
    if (file.size > PICTURE_BYTES) {
      T.say(PICTURE_TOO_LARGE, "error");
      return;
    }
    var reader = new FileReader();
    reader.onload = function () {
      var partial = { style: "image", image: String(reader.result) };
      // Sent at once and kept only when the program takes it: a refused picture changes nothing.
      T.call("set_crosshair", partial).then(
        function () {
          if (!T.isRecord(T.state.crosshair)) T.state.crosshair = {};
          T.state.crosshair.style = partial.style;
          T.state.crosshair.image = partial.image;
          render(T.state);
          T.say("The crosshair is your picture now.", "success");
        },
        function (error) {
          T.say((error && error.message) || "That picture cannot be used.", "error");
        }
      );
    };
    reader.onerror = function () {
      T.say("That file could not be read.", "error");
    };
    reader.readAsDataURL(file);
  }

  function build() {
    var grid = T.$("xh-styles");
    STYLES.forEach(function (style) {
      var input = T.el("input", { type: "radio", name: "xh-style", value: style.id, id: "xh-style-" + style.id });
      input.addEventListener("change", function () {
        if (input.checked) edit({ style: style.id });
      });
      styleInputs[style.id] = input;
      grid.appendChild(
        T.el("label", { className: "style-option", for: input.id }, [
          input,
          T.el("span", { className: "style-face" }, [styleIcon(style), T.el("span", { text: style.label })]),
        ])
      );
    });

    var box = T.$("xh-sliders");
    SLIDERS.forEach(function (def) {
      var s = T.slider(def, "xh-", function (value) {
        var partial = {};
        partial[def.key] = def.step >= 1 ? Math.round(value) : value;
        edit(partial);
      });
      s.setBase(null, false, "");
      if (SHAPE_SLIDERS[def.key]) s.row.classList.add("shape-only");
      sliders[def.key] = s;
      box.appendChild(s.row);
    });

    var swatches = T.$("xh-swatches");
    SWATCHES.forEach(function (sw) {
      var b = T.el("button", {
        type: "button", className: "swatch", "data-color": sw[0], "aria-pressed": "false",
        "aria-label": sw[1] + " " + sw[0], title: sw[1],
      });
      b.style.setProperty("--swatch", sw[0]);
      b.addEventListener("click", function () { edit({ color: sw[0] }); });
      swatches.appendChild(b);
    });

    T.$("xh-enabled").addEventListener("change", function () { edit({ enabled: this.checked }); });
    T.$("xh-center-dot").addEventListener("change", function () { edit({ centerDot: this.checked }); });
    T.$("xh-color").addEventListener("input", function () { edit({ color: this.value }); });
    var text = T.$("xh-color-text");
    text.addEventListener("change", function () {
      var hex = hexColor(text.value);
      if (hex) {
        edit({ color: hex });
        text.classList.remove("invalid");
        text.removeAttribute("aria-invalid");
      } else {
        text.classList.add("invalid");
        text.setAttribute("aria-invalid", "true");
        T.say("A color is six hex digits, like #d7ff57.", "error");
      }
    });
    text.addEventListener("blur", function () {
      if (!text.classList.contains("invalid")) return;
      text.classList.remove("invalid");
      text.removeAttribute("aria-invalid");
      render(T.state);
    });

    ["x", "y"].forEach(function (axis) {
      var field = T.$("xh-offset-" + axis);
      // The arrows step the value at once; typed text is taken when it reads as a number.
      field.addEventListener("input", function () {
        if (field.value !== "" && isFinite(Number(field.value))) setOffset(axis, field.value);
      });
      field.addEventListener("change", function () {
        setOffset(axis, field.value);
        field.value = String(clampOffset(field.value));
      });
    });
    T.$("xh-nudge-left").addEventListener("click", function () { nudge("x", -1); });
    T.$("xh-nudge-right").addEventListener("click", function () { nudge("x", 1); });
    T.$("xh-nudge-up").addEventListener("click", function () { nudge("y", -1); });
    T.$("xh-nudge-down").addEventListener("click", function () { nudge("y", 1); });
    T.$("xh-nudge-centre").addEventListener("click", function () { edit({ offsetX: 0, offsetY: 0 }); });

    T.$("xh-hold-set").addEventListener("click", startHoldCapture);
    T.$("xh-hold-set").addEventListener("blur", function () {
      if (holdCapturing) stopHoldCapture();
    });
    T.$("xh-hold-clear").addEventListener("click", function () {
      edit({ hideWhileHeld: { vk: 0, label: "" } });
      T.$("xh-hold-status").textContent = "Hold key cleared.";
      T.$("xh-hold-set").focus();
    });
    document.addEventListener("contextmenu", function (event) {
      if (holdCapturing || swallowMenu) event.preventDefault();
    }, true);
    document.addEventListener("mouseup", function (event) {
      if (swallowMenu && (event.button === 3 || event.button === 4)) event.preventDefault();
    }, true);

    var file = T.$("xh-picture-file");
    T.$("xh-picture-use").addEventListener("click", function () {
      file.value = "";
      file.click();
    });
    file.addEventListener("change", function () {
      usePicture(file.files && file.files[0]);
    });
    T.$("xh-picture-back").addEventListener("click", function () { edit({ style: lastShape }); });

    T.$("reticle-stage").insertBefore(
      T.el("img", { className: "stage-scene", alt: "", src: window.samplePicture.url(640, 360) }),
      T.$("reticle-image")
    );
    document.addEventListener("tintavo-filters", function () {
      if (T.state) render(T.state);
    });
  }

  T.views.push(render);
  document.addEventListener("tintavo-built", build);
})();
