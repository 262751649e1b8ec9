// Shared page machinery: the state record, ordered bridge calls, messages, tabs, the drag
// region and fitting the panel into its window. Views register a render function here.
(function () {
  "use strict";

  var T = (window.Tintavo = {});
  var params = new URLSearchParams(location.search);

  // Started at login or by the loader: no welcome and nothing that asks for attention.
  T.quiet = params.get("quiet") === "1";
  T.state = null;
  T.views = [];

  T.$ = function (id) {
    return document.getElementById(id);
  };

  // Element builder: every text goes in through textContent, never as markup.
  T.el = function (tag, attrs, children) {
    var node = document.createElement(tag);
    if (attrs) {
      Object.keys(attrs).forEach(function (name) {
        var value = attrs[name];
        if (value === null || value === undefined || value === false) return;
        if (name === "text") node.textContent = String(value);
        else if (name === "className") node.className = value;
        else if (name.slice(0, 2) === "on") node.addEventListener(name.slice(2), value);
        else node.setAttribute(name, value === true ? "" : String(value));
      });
    }
    (children || []).forEach(function (child) {
      if (child) node.appendChild(typeof child === "string" ? document.createTextNode(child) : child);
    });
    return node;
  };

  T.text = function (value) {
    return value === null || value === undefined ? "" : String(value);
  };

  T.isRecord = function (value) {
    return value !== null && typeof value === "object" && !Array.isArray(value);
  };

  // Only pictures that the program itself would keep are shown; nothing is fetched from
  // elsewhere because of a name in a file.
  T.safeImage = function (value) {
    return typeof value === "string" && /^data:image\/(jpeg|png|webp);base64,[A-Za-z0-9+/=\s]*$/.test(value)
      ? value
      : "";
  };

  // --- bridge calls -----------------------------------------------------------------------

  // Calls that change state run one after another, so records never arrive out of order.
  var chain = Promise.resolve();
  T.call = function (method) {
    var args = Array.prototype.slice.call(arguments);
    var run = function () {
      return window.bridge.call.apply(window.bridge, args);
    };
    var result = chain.then(run, run);
    chain = result.catch(function () {});
    return result;
  };

  // Calls that only read (poll, previews) go straight out.
  T.ask = function () {
    return window.bridge.call.apply(window.bridge, arguments);
  };

  // Latest-wins sender: while one call is out, later values collapse into one follow-up.
  T.coalesced = function (send) {
    var busy = false;
    var queued = null;
    var has = false;
    function pump(value) {
      busy = true;
      Promise.resolve()
        .then(function () { return send(value); })
        .catch(function (e) { T.fail(e); })
        .then(function () {
          busy = false;
          if (has) {
            var next = queued;
            has = false;
            queued = null;
            pump(next);
          }
        });
    }
    return function (value, merge) {
      if (!busy) return pump(value);
      queued = has && merge ? merge(queued, value) : value;
      has = true;
    };
  };

  T.adopt = function (record) {
    if (!T.isRecord(record) || !T.isRecord(record.filters)) return;
    T.state = record;
    T.render();
  };

  T.render = function () {
    if (!T.state) return;
    T.views.forEach(function (view) {
      view(T.state);
    });
  };

  // --- messages ---------------------------------------------------------------------------

  var toastBox = null;
  // `stay`: the message waits until dismissed (one the user must not miss).
  T.say = function (message, kind, stay) {
    toastBox = toastBox || T.$("toasts");
    var isError = kind === "error";
    var toast = T.el("div", {
      className: "toast toast-" + (kind || "info"),
      role: isError ? "alert" : "status",
    });
    toast.appendChild(T.el("span", { className: "toast-text", text: message }));
    var close = T.el("button", {
      type: "button",
      className: "toast-close",
      "aria-label": "Dismiss message",
      text: "×",
      onclick: function () { toast.remove(); },
    });
    toast.appendChild(close);
    if (stay) toast.setAttribute("data-stay", "true");
    toastBox.appendChild(toast);
    while (toastBox.children.length > 3) {
      (toastBox.querySelector(".toast:not([data-stay])") || toastBox.firstChild).remove();
    }
    if (!stay) setTimeout(function () { toast.remove(); }, isError ? 12000 : 6000);
    return toast;
  };

  // A notice nobody asked for: left out when the page is quiet.
  T.notice = function (message) {
    if (!T.quiet) T.say(message, "info");
  };

  T.fail = function (error) {
    T.say((error && error.message) || "Something went wrong.", "error");
  };

  // --- looks lookup -----------------------------------------------------------------------

  T.lookById = function (state, id) {
    var found = null;
    (state.builtins || []).concat(state.userProfiles || []).forEach(function (look) {
      if (!found && T.isRecord(look) && look.id === id) found = look;
    });
    return found;
  };

  T.lookName = function (state, id) {
    var look = T.lookById(state, id);
    return look ? T.text(look.name) || "Untitled" : "Custom";
  };

  // --- tabs -------------------------------------------------------------------------------

  T.showTab = function (id, focus) {
    var tabs = Array.prototype.slice.call(document.querySelectorAll('[role="tab"]'));
    tabs.forEach(function (tab) {
      var on = tab.id === id;
      tab.setAttribute("aria-selected", on ? "true" : "false");
      tab.tabIndex = on ? 0 : -1;
      T.$(tab.getAttribute("aria-controls")).hidden = !on;
      if (on && focus) tab.focus();
    });
    T.$("app").setAttribute("data-tab", id);
    document.dispatchEvent(new CustomEvent("tintavo-tab", { detail: id }));
  };

  function wireTabs() {
    var list = T.$("tabs");
    var tabs = Array.prototype.slice.call(list.querySelectorAll('[role="tab"]'));
    tabs.forEach(function (tab, index) {
      tab.addEventListener("click", function () { T.showTab(tab.id, false); });
      tab.addEventListener("keydown", function (event) {
        var to = null;
        if (event.key === "ArrowDown" || event.key === "ArrowRight") to = (index + 1) % tabs.length;
        else if (event.key === "ArrowUp" || event.key === "ArrowLeft") to = (index + tabs.length - 1) % tabs.length;
        else if (event.key === "Home") to = 0;
        else if (event.key === "End") to = tabs.length - 1;
        if (to === null) return;
        event.preventDefault();
        T.showTab(tabs[to].id, true);
      });
    });
  }

  // --- window -----------------------------------------------------------------------------

  // WebView2 with non-client region support moves the window by the title bar's CSS
  // app-region and the page never sees the press. Otherwise the page tells the shell that a
  // move starts: WebKitGTK through the "tintavoDrag" handler, WebView2 with a {drag} message.
  function wireDragRegion() {
    document.addEventListener("mousedown", function (event) {
      if (event.button !== 0) return;
      var target = event.target instanceof Element ? event.target : null;
      if (!target || !target.closest("[data-drag-region]") || target.closest("[data-no-drag]")) return;
      var where = { screenX: event.screenX, screenY: event.screenY, button: event.button };
      var w = window.webkit;
      var handler = w && w.messageHandlers && w.messageHandlers.tintavoDrag;
      var view = window.chrome && window.chrome.webview;
      if (handler) {
        event.preventDefault();
        handler.postMessage(where);
      } else if (view && typeof view.postMessage === "function") {
        event.preventDefault();
        view.postMessage({ drag: where });
      }
    });
  }

  // The panel is laid out for 940 x 590 CSS pixels; a shell that sizes the window in device
  // pixels at a higher display scale gets the same panel, scaled to fit.
  function fitToWindow() {
    var app = T.$("app");
    var scale = Math.min(window.innerWidth / 940, window.innerHeight / 590);
    if (!isFinite(scale) || scale <= 0 || Math.abs(scale - 1) < 0.01) scale = 1;
    app.style.setProperty("--fit", String(scale));
    app.classList.toggle("scaled", scale !== 1);
  }

  T.start = function () {
    wireTabs();
    wireDragRegion();
    fitToWindow();
    window.addEventListener("resize", fitToWindow);
    document.documentElement.classList.toggle("quiet", T.quiet);
  };
})();
