// Start-up of the page: build the views, load the state, then poll the engine status and the
// hotkey about four times a second.
(function () {
  "use strict";

  var T = window.Tintavo;
  var POLL_MS = 250;

  var TONES = [
    [/^On /, "on"],
    [/^Color engine error|^Could not/i, "error"],
    [/^Waiting/, "waiting"],
    [/^Off$/, "off"],
    [/^Starting|^Ready/, "starting"],
  ];

  function showStatus(text, enabled) {
    var tone = "idle";
    for (var i = 0; i < TONES.length; i++) {
      if (TONES[i][0].test(text)) {
        tone = TONES[i][1];
        break;
      }
    }
    var box = T.$("engine-status");
    box.setAttribute("data-tone", tone);
    box.title = text;
    var label = T.$("engine-status-text");
    if (label.textContent !== text) label.textContent = text;
    if (typeof enabled === "boolean") T.$("engine-switch").checked = enabled;
  }

  // The program acts on its hotkeys itself; the poll's count of presses tells the page to
  // read the state again (a look hotkey changes the current look).
  var seenPresses = null;
  function followHotkeys(presses) {
    var before = seenPresses;
    seenPresses = presses;
    if (before === null || presses === before) return;
    var wasLook = T.state ? T.state.baselineId : null;
    // In line with the page's own calls, so an older record never replaces a newer one.
    T.call("get_state")
      .then(function (record) {
        T.adopt(record);
        if (!T.state || T.state.baselineId === wasLook) return;
        if (!T.state.autoApply) T.markUnapplied();
        document.dispatchEvent(new CustomEvent("tintavo-filters"));
        document.dispatchEvent(new CustomEvent("tintavo-crosshair"));
        T.notice(T.lookName(T.state, T.state.baselineId) + " applied by the hotkey.");
      })
      .catch(function () {});
  }

  var lastError = "";
  var trayChanges = null;  // the program's count of changes made from its icon's menu
  // The icon's menu changed the settings: the page takes the whole state again.
  function takeTrayChanges(record) {
    if (typeof record.trayChanges !== "number") return false;
    var changed = trayChanges !== null && record.trayChanges !== trayChanges;
    trayChanges = record.trayChanges;
    if (!changed) return false;
    T.ask("get_state")
      .then(function (state) {
        T.adopt(state);
        document.dispatchEvent(new CustomEvent("tintavo-filters"));
        document.dispatchEvent(new CustomEvent("tintavo-crosshair"));
      })
      .catch(function () {});
    return true;
  }

  function poll() {
    T.ask("poll")
      .then(function (record) {
        if (!T.isRecord(record)) throw new Error("no status");
        var enabled = !!record.engineEnabled;
        var status = T.text(record.engineStatus);
        if (takeTrayChanges(record)) {
          if (T.state) T.state.engineEnabled = enabled;
        } else if (T.state && enabled !== !!T.state.engineEnabled) {
          // The hotkey flipped the engine since the last look.
          T.state.engineEnabled = enabled;
          T.notice(enabled ? "Color engine turned on by the hotkey." : "Color engine turned off by the hotkey.");
        }
        showStatus(status, enabled);
        (T.pollViews || []).forEach(function (view) {
          view(record);
        });
        // Said once by the program (an unreadable settings file was kept aside), even when
        // the page is quiet: the user's looks are not where they were.
        if (typeof record.notice === "string" && record.notice) T.say(record.notice, "error", true);
        if (/^Color engine error/.test(status) && status !== lastError) T.notice(status);
        lastError = status;
        if (typeof record.hotkeyPresses === "number") followHotkeys(record.hotkeyPresses);
        setTimeout(poll, POLL_MS);
      })
      .catch(function () {
        showStatus("Not connected");
        setTimeout(poll, POLL_MS * 4);
      });
  }

  // A stored look id that names no look any more (a hand-edited or copied state file) is
  // taken back to Custom, so one card is always the current one.
  function repairIdentity(state) {
    if (T.lookById(state, state.baselineId) || state.baselineId === "custom") return;
    T.call("note_identity", "")
      .then(T.adopt)
      .catch(function () {});
  }

  function wire() {
    T.$("engine-switch").addEventListener("change", function () {
      var on = this.checked;
      T.call("set_options", !!T.state.autoApply, on)
        .then(T.adopt)
        .catch(function (e) {
          T.fail(e);
          T.render();
        });
    });
    T.$("btn-minimize").addEventListener("click", function () {
      T.ask("minimize").catch(T.fail);
    });
    T.$("btn-close").addEventListener("click", function () {
      T.ask("close")
        .then(function () {
          // Still here: the panel was put away and the program runs on beside its icon (in a
          // browser tab, which the program cannot close, this says so).
          if (T.state && T.state.closeToTray)
            T.notice("Tintavo keeps running in the notification area. Quit it from the icon's menu.");
        })
        .catch(T.fail);
    });
  }

  T.views.push(function (state) {
    T.$("engine-switch").checked = !!state.engineEnabled;
    if (typeof state.engineStatus === "string") showStatus(state.engineStatus);
  });

  function begin() {
    T.start();
    document.dispatchEvent(new CustomEvent("tintavo-built"));
    wire();
    if (!window.bridge.kind()) {
      showStatus("Not connected");
      T.$("app").setAttribute("aria-busy", "false");
      T.say("This page runs inside Tintavo. Start Tintavo to use it.", "error");
      return;
    }
    T.call("get_state")
      .then(function (record) {
        T.adopt(record);
        T.$("app").setAttribute("aria-busy", "false");
        document.documentElement.setAttribute("data-ready", "true");
        if (T.state) repairIdentity(T.state);
        T.notice("Welcome to Tintavo. Pick a look to start, or tune the filters.");
      })
      .catch(function (e) {
        T.$("app").setAttribute("aria-busy", "false");
        T.fail(e);
      })
      .then(poll);
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", begin);
  else begin();
})();
