// Games: a look and a stretched mode per game, the games played lately, and the bound game in
// front shown beside the engine status. Process names and window titles come from other
// programs: they go in as text only.
(function () {
  "use strict";

  var T = window.Tintavo;

  function bindings(state) {
    return Array.isArray(state.games) ? state.games.filter(T.isRecord) : [];
  }

  function boundTo(state, process) {
    var found = null;
    bindings(state).forEach(function (game) {
      if (!found && game.process === process) found = game;
    });
    return found;
  }

  function stretchedModes(state) {
    var q = T.isRecord(state.quickres) ? state.quickres : {};
    var modes = Array.isArray(q.modes) ? q.modes.filter(T.isRecord) : [];
    return modes.filter(function (mode) {
      return mode.id !== "native" && mode.available;
    });
  }

  function bind(process, look, mode) {
    return T.call("set_game", process, look || "", mode || "")
      .then(function (record) {
        T.adopt(record);
        return true;
      })
      .catch(function (e) {
        T.fail(e);
        T.render();
        return false;
      });
  }

  function lookPicker(state, game) {
    var select = T.el("select", {
      className: "select game-look",
      "aria-label": "Look for " + game.process,
    });
    select.appendChild(T.el("option", { value: "", text: "Current look" }));
    (state.builtins || []).concat(state.userProfiles || []).forEach(function (look) {
      if (!T.isRecord(look) || typeof look.id !== "string") return;
      select.appendChild(T.el("option", { value: look.id, text: T.text(look.name) || "Untitled" }));
    });
    select.value = typeof game.look === "string" ? game.look : "";
    select.addEventListener("change", function () {
      bind(game.process, select.value, game.mode).then(function (done) {
        if (done) T.say("The look for " + game.process + " is now " + lookLabel(T.state, select.value) + ".", "info");
      });
    });
    return select;
  }

  function lookLabel(state, id) {
    return id ? T.lookName(state, id) : "the current look";
  }

  function modePicker(state, game) {
    var select = T.el("select", {
      className: "select game-mode",
      "aria-label": "Stretched mode for " + game.process,
    });
    select.appendChild(T.el("option", { value: "", text: "Own mode" }));
    var modes = stretchedModes(state);
    var listed = false;
    modes.forEach(function (mode) {
      if (mode.id === game.mode) listed = true;
      select.appendChild(T.el("option", { value: mode.id, text: T.text(mode.name) }));
    });
    // A mode this monitor does not offer now stays visible, as the binding keeps it.
    if (typeof game.mode === "string" && game.mode && !listed) {
      select.appendChild(T.el("option", { value: game.mode, text: game.mode + " (not on this monitor)" }));
    }
    select.value = typeof game.mode === "string" ? game.mode : "";
    select.addEventListener("change", function () {
      bind(game.process, game.look, select.value);
    });
    return select;
  }

  function renderBindings(state) {
    var list = T.$("game-list");
    list.textContent = "";
    var games = bindings(state);
    games.forEach(function (game) {
      var remove = T.el("button", {
        type: "button",
        className: "btn btn-small btn-ghost game-remove",
        "aria-label": "Remove " + game.process,
        text: "Remove",
      });
      remove.addEventListener("click", function () {
        T.call("remove_game", game.process)
          .then(function (record) {
            T.adopt(record);
            T.say(game.process + " removed.", "info");
          })
          .catch(T.fail);
      });
      list.appendChild(
        T.el("li", { className: "game-row", "data-process": game.process }, [
          T.el("span", { className: "game-name", text: game.process }),
          lookPicker(state, game),
          modePicker(state, game),
          remove,
        ])
      );
    });
    T.$("games-empty").hidden = games.length > 0;
  }

  function seenAgo(ms) {
    var seconds = Math.max(0, Math.round((Date.now() - Number(ms)) / 1000));
    if (!isFinite(seconds)) return "";
    if (seconds < 60) return "just now";
    if (seconds < 3600) return Math.round(seconds / 60) + " min ago";
    return Math.round(seconds / 3600) + " h ago";
  }

  function renderRecent(state) {
    var list = T.$("recent-list");
    list.textContent = "";
    var recent = Array.isArray(state.recentGames) ? state.recentGames.filter(T.isRecord) : [];
    recent.forEach(function (game) {
      var process = T.text(game.process);
      var action;
      if (boundTo(state, process)) {
        action = T.el("span", { className: "recent-bound", text: "Has a look" });
      } else {
        action = T.el("button", {
          type: "button",
          className: "btn btn-small recent-give",
          "aria-label": "Give " + process + " a look",
          text: "Give it a look",
        });
        action.addEventListener("click", function () {
          // The look chosen now goes with the game; its row picks another.
          var look = T.lookById(state, state.baselineId) ? state.baselineId : "";
          bind(process, look, "").then(function (done) {
            if (done) T.say(process + " gets " + lookLabel(T.state, look) + ".", "info");
          });
        });
      }
      list.appendChild(
        T.el("li", { className: "recent-row", "data-process": process }, [
          T.el("span", { className: "recent-text" }, [
            T.el("span", { className: "recent-name", text: process }),
            T.el("span", { className: "recent-title", text: T.text(game.title) }),
          ]),
          T.el("span", { className: "recent-seen", text: seenAgo(game.lastSeen) }),
          action,
        ])
      );
    });
    T.$("recent-empty").hidden = recent.length > 0;
  }

  function showActive(active) {
    var label = T.$("active-game");
    var text = T.isRecord(active) && typeof active.process === "string" ? "Playing " + active.process : "";
    if (label.textContent !== text) label.textContent = text;
    label.hidden = !text;
  }

  function wire() {
    T.$("game-add-form").addEventListener("submit", function (event) {
      event.preventDefault();
      var field = T.$("game-add-name");
      var name = field.value.trim();
      if (!name) {
        T.$("game-add-status").textContent = "Type the game's file name, such as cs2.exe.";
        return;
      }
      bind(name, "", "").then(function (done) {
        if (!done) return;
        field.value = "";
        T.$("game-add-status").textContent = name + " added. Pick its look below.";
      });
    });
  }

  T.views.push(function (state) {
    renderBindings(state);
    renderRecent(state);
    showActive(state.activeGame);
  });

  // The games played change while the page is open: the view reads them again when it opens
  // and every few seconds while it is shown.
  var REFRESH_MS = 3000;
  var refreshed = 0;
  function refresh() {
    refreshed = Date.now();
    T.call("get_state")
      .then(T.adopt)
      .catch(function () {});
  }

  // What poll brings between two state records.
  T.pollViews = T.pollViews || [];
  T.pollViews.push(function (record) {
    if ("activeGame" in record) showActive(record.activeGame);
    if (!T.$("panel-games").hidden && Date.now() - refreshed >= REFRESH_MS) refresh();
  });

  document.addEventListener("tintavo-built", wire);
  document.addEventListener("tintavo-tab", function (event) {
    if (event.detail === "tab-games") refresh();
  });
})();
