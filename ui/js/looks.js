// The looks view: built-in looks and the user's profiles as cards, the current look marked;
// choosing, saving, deleting, sharing, exporting and importing looks.
(function () {
  "use strict";

  var T = window.Tintavo;
  var THUMB_W = 192;
  var THUMB_H = 108;
  var THUMB_LIMIT = 180000;

  // Pictures rendered here, by filter set, so a card is drawn once.
  var rendered = {};

  function thumbnailFor(filters) {
    var key = JSON.stringify(filters || {});
    if (!rendered[key]) {
      rendered[key] = T.ask("preview_matrix", filters || {}).then(function (result) {
        var m = T.matrixOf(result);
        if (!m) throw new Error("That look could not be drawn.");
        return window.samplePicture.thumbnail(m, THUMB_W, THUMB_H, THUMB_LIMIT);
      });
      rendered[key].catch(function () { delete rendered[key]; });
    }
    return rendered[key];
  }

  function icon(paths) {
    var svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
    svg.setAttribute("viewBox", "0 0 16 16");
    svg.setAttribute("width", "15");
    svg.setAttribute("height", "15");
    svg.setAttribute("aria-hidden", "true");
    paths.forEach(function (d) {
      var p = document.createElementNS("http://www.w3.org/2000/svg", "path");
      p.setAttribute("d", d);
      p.setAttribute("fill", "none");
      p.setAttribute("stroke", "currentColor");
      p.setAttribute("stroke-width", "1.5");
      p.setAttribute("stroke-linecap", "round");
      p.setAttribute("stroke-linejoin", "round");
      svg.appendChild(p);
    });
    return svg;
  }
  var SHARE = ["M8 2v8", "M5 5l3-3 3 3", "M3 9v4h10V9"];
  var TRASH = ["M3 4.5h10", "M6.5 4.5V3h3v1.5", "M4.5 4.5l.7 8.5h5.6l.7-8.5"];

  function result(record, onOk) {
    if (!T.isRecord(record)) return;
    if (record.cancelled) T.say(onOk.cancelled, "info");
    else if (record.ok === false) T.say(T.text(record.message) || "That did not work.", "error");
    else onOk.done(record);
  }

  // --- actions ----------------------------------------------------------------------------

  function choose(look, isProfile) {
    var steps = Promise.resolve();
    if (isProfile && T.isRecord(look.crosshair)) {
      steps = T.call("set_crosshair", look.crosshair);
    }
    steps
      .then(function () {
        return T.call("remember_baseline", look.id, T.isRecord(look.filters) ? look.filters : null);
      })
      .then(function (record) {
        T.adopt(record);
        if (T.isRecord(record) && !record.autoApply) T.markUnapplied();
        document.dispatchEvent(new CustomEvent("tintavo-filters"));
        document.dispatchEvent(new CustomEvent("tintavo-crosshair"));
        var status = T.$("looks-status");
        if (status) status.textContent = T.text(look.name) + " applied.";
      })
      .catch(T.fail);
  }

  function sharePayload(look, isProfile) {
    var filters = T.isRecord(look.filters) ? look.filters : null;
    var thumb = T.safeImage(look.thumbnail);
    var picture = thumb ? Promise.resolve(thumb) : thumbnailFor(filters).catch(function () { return ""; });
    return picture.then(function (thumbnail) {
      return {
        name: T.text(look.name),
        thumbnail: thumbnail,
        filters: filters,
        crosshair: isProfile && T.isRecord(look.crosshair) ? look.crosshair : null,
      };
    });
  }

  function share(payloadPromise) {
    payloadPromise
      .then(function (payload) { return T.call("share_preset", payload); })
      .then(function (record) {
        result(record, {
          cancelled: "Sharing cancelled.",
          done: function (r) { T.say("Preset saved to " + T.text(r.path), "success"); },
        });
      })
      .catch(T.fail);
  }

  function shareCurrent() {
    var s = T.state;
    var typed = T.$("profile-name").value.trim();
    var name = typed || T.lookName(s, s.baselineId);
    share(
      thumbnailFor(s.filters)
        .catch(function () { return ""; })
        .then(function (thumbnail) {
          return { name: name, thumbnail: thumbnail, filters: s.filters, crosshair: s.crosshair };
        })
    );
  }

  function save(event) {
    event.preventDefault();
    var input = T.$("profile-name");
    var name = input.value.trim();
    var button = T.$("btn-save");
    button.disabled = true;
    thumbnailFor(T.state.filters)
      .catch(function () { return ""; })
      .then(function (thumbnail) { return T.call("create_profile", name, thumbnail); })
      .then(function (record) {
        T.adopt(record);
        input.value = "";
        var made = T.lookById(record, record.baselineId);
        T.say("Saved " + quote(made ? made.name : name || "Preset") + ".", "success");
      })
      .catch(T.fail)
      .then(function () { button.disabled = false; });
  }

  function quote(name) {
    return "\u201c" + T.text(name) + "\u201d";
  }

  var dialog = null;
  function confirmDelete(look) {
    dialog = dialog || T.$("confirm-dialog");
    T.$("confirm-text").textContent =
      quote(look.name) + " will be removed from your looks. This cannot be undone.";
    var opener = document.activeElement;
    function close(ok) {
      T.$("confirm-ok").onclick = null;
      T.$("confirm-cancel").onclick = null;
      dialog.onclose = null;
      if (dialog.open) dialog.close();
      if (ok) remove(look);
      else if (opener && opener.focus) opener.focus();
    }
    T.$("confirm-ok").onclick = function () { close(true); };
    T.$("confirm-cancel").onclick = function () { close(false); };
    dialog.onclose = function () { close(false); };
    if (typeof dialog.showModal === "function") {
      dialog.showModal();
      T.$("confirm-cancel").focus();
    } else if (window.confirm(T.$("confirm-text").textContent)) {
      remove(look);
    }
  }

  function remove(look) {
    T.call("delete_profile", look.id)
      .then(function (record) {
        T.adopt(record);
        T.say("Deleted " + quote(look.name) + ".", "success");
        var first = document.querySelector("#profile-list .card-main, #builtin-list .card-main");
        if (first) first.focus();
      })
      .catch(T.fail);
  }

  function exportAll() {
    T.call("export_profiles")
      .then(function (record) {
        result(record, {
          cancelled: "Export cancelled.",
          done: function (r) { T.say("Your looks were exported to " + T.text(r.path), "success"); },
        });
      })
      .catch(T.fail);
  }

  function importFile() {
    var before = {};
    (T.state.userProfiles || []).forEach(function (p) { if (T.isRecord(p)) before[p.id] = true; });
    T.call("import_profiles")
      .then(function (record) {
        if (!T.isRecord(record)) return;
        if (record.cancelled) return T.say("Import cancelled.", "info");
        if (record.ok === false) return T.say(T.text(record.message) || "That file could not be read.", "error");
        T.adopt(record);
        if (record.ok === true && "added" in record) {
          var n = Number(record.added) || 0;
          T.say(n === 0 ? "That file had no looks to add." : "Added " + n + (n === 1 ? " look." : " looks."), "success");
        } else {
          var made = T.lookById(record, record.baselineId);
          document.dispatchEvent(new CustomEvent("tintavo-filters"));
          document.dispatchEvent(new CustomEvent("tintavo-crosshair"));
          T.pushedFilters();
          T.say("Imported " + quote(made ? made.name : "the preset") + " and switched to it.", "success");
        }
        // A crosshair picture outside its limits was left out of the import.
        if (record.pictureNotice) T.say(T.text(record.pictureNotice), "info", true);
      })
      .catch(T.fail);
  }

  // --- cards ------------------------------------------------------------------------------

  function card(look, isProfile, state, edited) {
    var current = look.id === state.baselineId;
    var name = T.text(look.name) || (isProfile ? "Untitled" : look.id);
    var img = T.el("img", { alt: "", width: THUMB_W, height: THUMB_H, decoding: "async" });
    var thumb = T.safeImage(look.thumbnail);
    if (thumb) {
      img.src = thumb;
    } else {
      thumbnailFor(T.isRecord(look.filters) ? look.filters : {}).then(
        function (url) { if (url) img.src = url; },
        function () {}
      );
    }
    var badges = T.el("span", { className: "card-badges" });
    if (current) badges.appendChild(T.el("span", { className: "badge badge-current", text: "Current" }));
    if (current && edited) badges.appendChild(T.el("span", { className: "badge badge-edited", text: "Edited" }));

    var main = T.el(
      "button",
      {
        type: "button",
        className: "card-main",
        "aria-pressed": current ? "true" : "false",
        title: name,
        "aria-label": name + (current ? (edited ? ", current look, edited" : ", current look") : ""),
        onclick: function () { choose(look, isProfile); },
      },
      [T.el("span", { className: "thumb" }, [img, badges]), T.el("span", { className: "card-name", text: name })]
    );
    var actions = T.el("div", { className: "card-actions" }, [
      T.el(
        "button",
        {
          type: "button", className: "icon-btn", title: "Share as PNG",
          "aria-label": "Share " + name + " as PNG",
          onclick: function () { share(sharePayload(look, isProfile)); },
        },
        [icon(SHARE)]
      ),
    ]);
    if (isProfile) {
      actions.appendChild(
        T.el(
          "button",
          {
            type: "button", className: "icon-btn icon-danger", title: "Delete",
            "aria-label": "Delete " + name,
            onclick: function () { confirmDelete(look); },
          },
          [icon(TRASH)]
        )
      );
    }
    return T.el(
      "li",
      { className: "card" + (isProfile ? " profile" : "") + (current ? " current" : ""), "data-id": T.text(look.id) },
      [main, actions]
    );
  }

  // Rebuild only when what the cards show changes, so focus and pictures stay put.
  var drawn = null;
  function render(state) {
    var edited = T.differences(state).length > 0;
    var profiles = (state.userProfiles || []).filter(T.isRecord);
    var key = JSON.stringify([state.baselineId, edited, state.builtins, profiles]);
    T.$("current-look-name").textContent = T.lookName(state, state.baselineId);
    T.$("current-look-note").textContent = edited ? "Edited" : "";
    if (key === drawn) return;
    drawn = key;

    var focusedId = null;
    var focused = document.activeElement;
    if (focused && focused.closest && focused.closest(".card")) {
      focusedId = focused.closest(".card").getAttribute("data-id");
    }

    var builtins = T.$("builtin-list");
    builtins.replaceChildren();
    (state.builtins || []).filter(T.isRecord).forEach(function (look) {
      builtins.appendChild(card(look, false, state, edited));
    });
    var list = T.$("profile-list");
    list.replaceChildren();
    profiles.forEach(function (look) {
      list.appendChild(card(look, true, state, edited));
    });
    T.$("profiles-empty").hidden = profiles.length > 0;
    T.$("profiles-count").textContent = profiles.length ? String(profiles.length) : "";
    T.$("btn-export").disabled = false;

    if (focusedId !== null) {
      var again = document.querySelector('.card[data-id="' + CSS.escape(focusedId) + '"] .card-main');
      if (again) again.focus();
    }
  }

  function build() {
    T.$("save-form").addEventListener("submit", save);
    T.$("btn-share-current").addEventListener("click", shareCurrent);
    T.$("btn-export").addEventListener("click", exportAll);
    T.$("btn-import").addEventListener("click", importFile);
    document.addEventListener("tintavo-filters", function () {
      if (T.state) render(T.state);
    });
  }

  T.thumbnailFor = thumbnailFor;
  T.views.push(render);
  document.addEventListener("tintavo-built", build);
})();
