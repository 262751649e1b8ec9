// Settings (monitor, apply with game, colour method, start with Windows, update channel,
// version), the
// toggle and look hotkeys, and the stretched modes of the chosen monitor.
(function () {
  "use strict";

  var T = window.Tintavo;

  function changeSettings(payload) {
    return T.call("set_settings", payload)
      .then(function (record) {
        T.adopt(record);
        T.pushedFilters();
      })
      .catch(function (e) {
        T.fail(e);
        T.render();
      });
  }

  // --- hotkeys ---------------------------------------------------------------------------

  // One key-capture control: the key shown, "Set key…" listening for the next key press, and
  // "Clear". `ids` names its elements; `read` takes its {vk, label} from the state; `send`
  // stores a key and answers with the state record. One control listens at a time.
  var listening = null;

  function keyLabel(key) {
    var h = T.isRecord(key) ? key : {};
    return Number(h.vk) ? T.text(h.label) || "Key " + Number(h.vk) : "None";
  }

  function hotkeyControl(ids, read, send) {
    var control = { capturing: false };

    function stopCapture() {
      control.capturing = false;
      if (listening === control) listening = null;
      var button = T.$(ids.set);
      button.classList.remove("capturing");
      button.setAttribute("aria-pressed", "false");
      button.textContent = "Set key…";
      document.removeEventListener("keydown", onCaptureKey, true);
      if (T.state) T.$(ids.value).textContent = keyLabel(read(T.state));
    }

    function store(vk, label, done) {
      send(vk, label)
        .then(function (record) {
          T.adopt(record);
          T.$(ids.status).textContent = done;
        })
        .catch(function (e) {
          T.$(ids.status).textContent = (e && e.message) || "That key could not be set.";
          T.fail(e);
        });
    }

    function onCaptureKey(event) {
      if (!control.capturing) return;
      if (event.key === "Tab") {
        stopCapture();
        return;
      }
      event.preventDefault();
      event.stopPropagation();
      if (event.key === "Escape") {
        stopCapture();
        T.$(ids.status).textContent = "Hotkey unchanged.";
        return;
      }
      var key = window.virtualKeys.fromEvent(event);
      if (!key) {
        T.$(ids.status).textContent = "That key cannot be used. Try another one.";
        return;
      }
      stopCapture();
      store(key.vk, key.label, "Hotkey set to " + key.label + ".");
    }

    function startCapture() {
      if (control.capturing) {
        stopCapture();
        return;
      }
      if (listening) listening.stop();
      listening = control;
      control.capturing = true;
      var button = T.$(ids.set);
      button.classList.add("capturing");
      button.setAttribute("aria-pressed", "true");
      button.textContent = "Press a key…";
      T.$(ids.value).textContent = "…";
      T.$(ids.status).textContent = "Press the key to use. Escape cancels.";
      document.addEventListener("keydown", onCaptureKey, true);
    }

    control.stop = stopCapture;
    control.render = function (state) {
      if (!control.capturing) T.$(ids.value).textContent = keyLabel(read(state));
      var key = read(state);
      T.$(ids.clear).disabled = !Number(T.isRecord(key) ? key.vk : 0);
    };
    control.build = function () {
      T.$(ids.set).addEventListener("click", startCapture);
      T.$(ids.set).addEventListener("blur", function () {
        if (control.capturing) stopCapture();
      });
      T.$(ids.clear).addEventListener("click", function () {
        send(0, "")
          .then(function (record) {
            T.adopt(record);
            T.$(ids.status).textContent = "Hotkey cleared.";
            T.$(ids.set).focus();
          })
          .catch(T.fail);
      });
    };
    return control;
  }

  function lookKey(which) {
    return function (state) {
      return T.isRecord(state.lookHotkeys) ? state.lookHotkeys[which] : null;
    };
  }

  var hotkeys = [
    hotkeyControl(
      { set: "btn-hotkey-set", clear: "btn-hotkey-clear", value: "hotkey-value", status: "hotkey-status" },
      function (state) { return state.hotkey; },
      function (vk, label) { return T.call("set_hotkey", vk, label); }
    ),
    hotkeyControl(
      { set: "btn-look-next-set", clear: "btn-look-next-clear", value: "look-next-value", status: "look-next-status" },
      lookKey("next"),
      function (vk, label) { return T.call("set_look_hotkey", "next", vk, label); }
    ),
    hotkeyControl(
      { set: "btn-look-previous-set", clear: "btn-look-previous-clear", value: "look-previous-value", status: "look-previous-status" },
      lookKey("previous"),
      function (vk, label) { return T.call("set_look_hotkey", "previous", vk, label); }
    ),
  ];

  // --- stretched modes --------------------------------------------------------------------

  var switching = false;

  function applyMode(mode) {
    if (switching) return;
    switching = true;
    var list = T.$("mode-list");
    list.setAttribute("aria-busy", "true");
    var message = T.$("mode-message");
    message.textContent = "";
    message.className = "mode-message";
    T.call("apply_resolution", mode.id)
      .then(function (record) {
        if (!T.isRecord(record)) return;
        T.adopt(record);
        T.pushedFilters();
        if (record.ok === false) {
          message.textContent = T.text(record.message) || "That size could not be used.";
          message.className = "mode-message error";
        } else {
          message.textContent = mode.id === "native"
            ? "The monitor is back at its own resolution."
            : "Now at " + T.text(mode.name) + ".";
          message.className = "mode-message success";
        }
      })
      .catch(function (e) {
        message.textContent = (e && e.message) || "That size could not be used.";
        message.className = "mode-message error";
      })
      .then(function () {
        switching = false;
        list.removeAttribute("aria-busy");
      });
  }

  var drawnModes = null;
  function renderModes(state) {
    var q = T.isRecord(state.quickres) ? state.quickres : {};
    T.$("qr-monitor").textContent = T.text(q.monitor) || "—";
    var modes = Array.isArray(q.modes) ? q.modes.filter(T.isRecord) : [];
    var key = JSON.stringify(modes);
    if (key === drawnModes) return;
    drawnModes = key;
    var focusedId = document.activeElement && document.activeElement.getAttribute
      ? document.activeElement.getAttribute("data-mode")
      : null;
    var list = T.$("mode-list");
    list.replaceChildren();
    modes.forEach(function (mode) {
      var active = !!mode.active;
      var available = !!mode.available;
      var name = T.text(mode.name) || T.text(mode.id);
      var detail = T.text(mode.detail);
      var badges = T.el("span", { className: "mode-badges" });
      if (active) badges.appendChild(T.el("span", { className: "badge badge-current", text: "Active" }));
      if (!available) badges.appendChild(T.el("span", { className: "badge badge-muted", text: "Unavailable" }));
      var ratio = mode.id === "native" ? "Own mode" : ratioOf(mode.width, mode.height);
      var button = T.el(
        "button",
        {
          type: "button",
          className: "mode" + (active ? " active" : "") + (available ? "" : " unavailable"),
          "data-mode": T.text(mode.id),
          "aria-pressed": active ? "true" : "false",
          "aria-disabled": available ? null : "true",
          "aria-label": name + ", " + detail + (active ? ", active" : "") + (available ? "" : ", unavailable"),
          onclick: function () {
            if (available) applyMode(mode);
          },
        },
        [
          T.el("span", { className: "mode-top" }, [
            T.el("span", { className: "mode-name", text: name }),
            badges,
          ]),
          T.el("span", { className: "mode-ratio", text: ratio }),
          T.el("span", { className: "mode-detail", text: detail }),
        ]
      );
      list.appendChild(T.el("li", null, [button]));
    });
    if (focusedId) {
      var again = list.querySelector('[data-mode="' + CSS.escape(focusedId) + '"]');
      if (again) again.focus();
    }
  }

  function ratioOf(w, h) {
    w = Math.round(Number(w));
    h = Math.round(Number(h));
    if (!(w > 0 && h > 0)) return "";
    var a = w, b = h;
    while (b) {
      var t = a % b;
      a = b;
      b = t;
    }
    return w / a + ":" + h / a;
  }

  // --- settings ---------------------------------------------------------------------------

  var drawnMonitors = null;
  function render(state) {
    var select = T.$("set-monitor");
    var monitors = Array.isArray(state.monitors) ? state.monitors.filter(T.isRecord) : [];
    var id = T.text(state.monitorId);
    var key = JSON.stringify([monitors, id]);
    if (key !== drawnMonitors) {
      drawnMonitors = key;
      select.replaceChildren();
      var known = false;
      monitors.forEach(function (m) {
        var value = T.text(m.id);
        if (value === id) known = true;
        select.appendChild(T.el("option", { value: value, text: T.text(m.label) || value }));
      });
      if (!known) {
        select.insertBefore(
          T.el("option", { value: id, text: id ? "Not connected: " + id : "No monitor" }),
          select.firstChild
        );
      }
      select.value = id;
    }
    T.$("set-game").checked = !!state.applyWithGame;
    T.$("set-method").value = state.colorMethod === "screen" ? "screen" : "monitor";
    var inUse = state.colorMethodInUse === "screen" ? "screen" : "monitor";
    var note = T.text(state.colorMethodNote);
    if (!note && inUse !== T.$("set-method").value)
      note = inUse === "screen" ? "Compatibility mode is in use until Tintavo restarts." : "";
    T.$("set-method-status").textContent = note;
    T.$("trail-off-note").hidden = inUse !== "screen";
    T.$("set-start").checked = !!state.startWithWindows;
    T.$("set-channel").value = state.updateChannel === "beta" ? "beta" : "stable";
    T.$("version-label").textContent = T.text(state.versionLabel);
    hotkeys.forEach(function (control) { control.render(state); });
    T.$("sidebar-hotkey").textContent = keyLabel(state.hotkey);
    renderModes(state);
    T.$("set-tray").checked = !!state.closeToTray;
  }

  function build() {
    T.$("set-monitor").addEventListener("change", function () {
      changeSettings({ monitorId: this.value });
    });
    T.$("set-game").addEventListener("change", function () {
      changeSettings({ applyWithGame: this.checked });
    });
    T.$("set-method").addEventListener("change", function () {
      changeSettings({ colorMethod: this.value });
    });
    T.$("set-start").addEventListener("change", function () {
      changeSettings({ startWithWindows: this.checked });
    });
    T.$("set-channel").addEventListener("change", function () {
      changeSettings({ updateChannel: this.value });
    });
    hotkeys.forEach(function (control) { control.build(); });
    T.$("btn-change-monitor").addEventListener("click", function () {
      T.showTab("tab-settings", false);
      T.$("set-monitor").focus();
    });
    T.$("set-tray").addEventListener("change", function () {
      changeSettings({ closeToTray: this.checked });
    });
  }

  T.views.push(render);
  document.addEventListener("tintavo-built", build);
})();
