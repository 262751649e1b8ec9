// The update notice (the title bar's badge and Settings › About), the one-click update, and
// the diagnostics report. The program checks the feed on its own; the page looks at what it
// found now and then without re-drawing the other views.
(function () {
  "use strict";

  var T = window.Tintavo;
  var LOOK_MS = 15000;

  var shown = null; // the update record last drawn, as JSON text

  function updateOf(state) {
    var u = T.isRecord(state) ? state.update : null;
    return T.isRecord(u) && T.text(u.version) !== "" ? u : null;
  }

  function render(state) {
    var update = updateOf(state);
    var key = JSON.stringify(update);
    if (key === shown) return;
    shown = key;
    var badge = T.$("update-badge");
    badge.hidden = !update;
    T.$("update-summary").hidden = !update;
    T.$("btn-update-now").hidden = !update;
    if (!update) return;
    var version = T.text(update.version);
    var title = "Tintavo " + version + " is available";
    var notes = T.text(update.notes);
    badge.title = title;
    T.$("update-title").textContent = title;
    // Notes come from the feed: text only, never markup. One line here, all of it on hover.
    T.$("update-notes").textContent = notes;
    T.$("update-summary").title = notes ? title + "\n\n" + notes : title;
  }

  function look() {
    T.ask("get_state")
      .then(function (record) {
        if (T.isRecord(record) && T.state) {
          T.state.update = record.update === undefined ? null : record.update;
          render(T.state);
        }
      })
      .catch(function () {})
      .then(function () {
        setTimeout(look, LOOK_MS);
      });
  }

  function copyText(text) {
    if (navigator.clipboard && navigator.clipboard.writeText) {
      return navigator.clipboard.writeText(text);
    }
    return new Promise(function (resolve, reject) {
      var area = T.el("textarea", { text: text });
      area.setAttribute("readonly", "");
      area.style.position = "fixed";
      area.style.opacity = "0";
      document.body.appendChild(area);
      area.select();
      var done = false;
      try {
        done = document.execCommand("copy");
      } catch (e) {
        done = false;
      }
      area.remove();
      if (done) resolve();
      else reject(new Error("The clipboard cannot be reached from here."));
    });
  }

  function build() {
    T.$("update-badge").addEventListener("click", function () {
      T.showTab("tab-settings", false);
      T.$("btn-update-now").focus();
    });
    T.$("btn-update-now").addEventListener("click", function () {
      var button = this;
      button.disabled = true;
      T.call("update_now")
        .then(function () {
          T.say("The updater is starting. Tintavo closes for the update and opens again.", "info");
        })
        .catch(function (e) {
          button.disabled = false;
          T.fail(e);
        });
    });
    T.$("btn-copy-diagnostics").addEventListener("click", function () {
      var button = this;
      button.disabled = true;
      T.ask("diagnostics")
        .then(function (text) {
          return copyText(T.text(text));
        })
        .then(function () {
          T.say("Diagnostics copied to the clipboard.", "info");
        })
        .catch(T.fail)
        .then(function () {
          button.disabled = false;
        });
    });
    T.$("btn-open-log").addEventListener("click", function () {
      T.call("open_log_folder").catch(T.fail);
    });
    setTimeout(look, LOOK_MS);
  }

  T.views.push(render);
  document.addEventListener("tintavo-built", build);
})();
