// The crosshair view: on/off, the six styles, colour, size, thickness, gap, opacity and the
// centre dot, with a preview that the program draws itself.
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

  var sliders = {};
  var styleInputs = {};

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
    T.$("holo-note").textContent = state.filters && state.filters.holo
      ? "Holo rings are on (Filters)."
      : "Holo rings are off (Filters).";
    refreshReticle();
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
