// The one way the page reaches the program: bridge.call(method, ...args) returns a promise of
// the method's JSON result, or rejects with an Error carrying the program's message.
//
// Three carriers, whichever the page finds itself in:
// - WebKitGTK: window.webkit.messageHandlers.tintavo.postMessage({id, method, params}).
//   A handler registered with a reply answers through the promise postMessage returns; an
//   older handler answers by running window.bridge.resolve(reply).
// - WebView2: window.chrome.webview.postMessage({id, method, params}); the reply comes back
//   as a "message" event on window.chrome.webview.
// - The headless HTTP bridge: POST /api/<method> with the arguments as a JSON array and the
//   token from the address's fragment as a bearer token.
// A reply is {id, result} or {id, error}, as an object or as its JSON text.
(function () {
  "use strict";

  var HANDLER = "tintavo";
  var pending = new Map();
  var nextId = 1;

  function failure(message) {
    var error = new Error(message ? String(message) : "The program did not answer.");
    error.fromProgram = true;
    return error;
  }

  function settle(reply) {
    if (typeof reply === "string") {
      try {
        reply = JSON.parse(reply);
      } catch (e) {
        return;
      }
    }
    if (!reply || typeof reply !== "object" || !pending.has(reply.id)) return;
    var waiter = pending.get(reply.id);
    pending.delete(reply.id);
    if (reply.error !== undefined && reply.error !== null) waiter.reject(failure(reply.error));
    else waiter.resolve(reply.result === undefined ? null : reply.result);
  }

  function webkitHandler() {
    var w = window.webkit;
    return w && w.messageHandlers && w.messageHandlers[HANDLER] ? w.messageHandlers[HANDLER] : null;
  }

  function webview() {
    var c = window.chrome;
    return c && c.webview && typeof c.webview.postMessage === "function" ? c.webview : null;
  }

  function httpToken() {
    if (!/^https?:$/.test(location.protocol)) return null;
    var token = decodeURIComponent(location.hash.replace(/^#/, ""));
    return token || null;
  }

  function viaMessages(post, method, params) {
    var id = nextId++;
    return new Promise(function (resolve, reject) {
      pending.set(id, { resolve: resolve, reject: reject });
      var answer;
      try {
        answer = post({ id: id, method: method, params: params });
      } catch (e) {
        pending.delete(id);
        reject(failure(e && e.message));
        return;
      }
      if (answer && typeof answer.then === "function") {
        answer.then(
          function (reply) {
            if (typeof reply === "string") {
              try {
                reply = JSON.parse(reply);
              } catch (e) {
                reply = null;
              }
            }
            if (!reply || typeof reply !== "object") {
              settle({ id: id, error: "Tintavo sent an answer the page cannot read." });
              return;
            }
            settle({ id: id, result: reply.result, error: reply.error });
          },
          function (e) {
            if (pending.has(id)) settle({ id: id, error: (e && e.message) || String(e) });
          }
        );
      }
    });
  }

  function viaHttp(token, method, params) {
    return fetch("/api/" + encodeURIComponent(method), {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: "Bearer " + token },
      body: JSON.stringify(params),
      cache: "no-store",
    }).then(
      function (response) {
        return response.text().then(function (text) {
          var body = null;
          try {
            body = text ? JSON.parse(text) : null;
          } catch (e) {
            body = null;
          }
          if (response.ok) return body;
          var message = body && typeof body === "object" && body.error ? body.error : null;
          if (response.status === 401) message = "The page is not allowed to talk to Tintavo.";
          throw failure(message || "Tintavo answered " + response.status + ".");
        });
      },
      function () {
        throw failure("Tintavo is not reachable.");
      }
    );
  }

  function carrier() {
    var handler = webkitHandler();
    if (handler) {
      return {
        name: "webkit",
        send: function (method, params) {
          return viaMessages(function (msg) { return handler.postMessage(msg); }, method, params);
        },
      };
    }
    var view = webview();
    if (view) {
      if (!view.__tintavoListening) {
        view.addEventListener("message", function (event) { settle(event.data); });
        view.__tintavoListening = true;
      }
      return {
        name: "webview",
        send: function (method, params) {
          return viaMessages(function (msg) { view.postMessage(msg); }, method, params);
        },
      };
    }
    var token = httpToken();
    if (token) {
      return {
        name: "http",
        send: function (method, params) { return viaHttp(token, method, params); },
      };
    }
    return null;
  }

  var chosen = null;

  window.bridge = {
    // Which carrier is in use: "webkit", "webview", "http", or null when none is present.
    kind: function () {
      if (!chosen) chosen = carrier();
      return chosen ? chosen.name : null;
    },
    call: function (method) {
      var params = Array.prototype.slice.call(arguments, 1);
      if (!chosen) chosen = carrier();
      if (!chosen) return Promise.reject(failure("Tintavo is not connected to this page."));
      return chosen.send(method, params);
    },
    // Entry point for shells that answer by running script.
    resolve: settle,
  };
})();
