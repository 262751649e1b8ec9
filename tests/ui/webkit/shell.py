#!/usr/bin/python3
"""A minimal WebKitGTK shell for the page's test: a frameless 940x590 window that loads the
page from file://, answers its script messages by forwarding them to a headless bridge, and
saves a snapshot once the page has its first state.

Usage: shell.py PAGE_URL BRIDGE_BASE TOKEN SNAPSHOT.png
Prints one JSON line: {"ready", "kind", "calls", "errors", "size"}.
"""
import json
import sys
import threading
import urllib.error
import urllib.request

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
gi.require_version("JavaScriptCore", "4.1")
from gi.repository import GLib, Gtk, JavaScriptCore, WebKit2  # noqa: E402

PAGE, BASE, TOKEN, SNAPSHOT = sys.argv[1:5]
result = {"ready": False, "kind": None, "calls": [], "errors": [], "size": None}


def forward(method, params):
    request = urllib.request.Request(
        BASE.rstrip("/") + "/api/" + method,
        data=json.dumps(params).encode(),
        headers={"Authorization": "Bearer " + TOKEN, "Content-Type": "application/json"},
        method="POST",
    )
    try:
        with urllib.request.urlopen(request, timeout=10) as response:
            return {"result": json.loads(response.read() or b"null")}
    except urllib.error.HTTPError as error:
        try:
            return {"error": json.loads(error.read()).get("error") or str(error.code)}
        except ValueError:
            return {"error": str(error.code)}


def on_message(_manager, value, reply):
    message = json.loads(value.to_json(0))
    result["calls"].append(message.get("method"))

    def work():
        answer = forward(message.get("method"), message.get("params") or [])
        answer["id"] = message.get("id")
        GLib.idle_add(lambda: reply.return_value(
            JavaScriptCore.Value.new_string(value.get_context(), json.dumps(answer))) and False)

    threading.Thread(target=work, daemon=True).start()
    return True


def on_log(_manager, value):
    result["errors"].append(value.to_string())


def finish():
    Gtk.main_quit()
    return False


def check_ready():
    def done(view, task):
        try:
            answer = view.evaluate_javascript_finish(task).to_string()
        except GLib.Error as error:
            answer = "error: " + error.message
        state = json.loads(answer) if answer.startswith("{") else {}
        if state.get("ready") == "true":
            result["ready"] = True
            result["kind"] = state.get("kind")
            result["size"] = [state.get("w"), state.get("h")]
            GLib.timeout_add(400, snapshot)
        else:
            GLib.timeout_add(100, check_ready)

    script = ('JSON.stringify({ready: document.documentElement.getAttribute("data-ready"),'
              ' kind: window.bridge && window.bridge.kind(), w: innerWidth, h: innerHeight})')
    view.evaluate_javascript(script, -1, None, None, None, done)
    return False


def snapshot():
    def done(view, task):
        try:
            view.get_snapshot_finish(task).write_to_png(SNAPSHOT)
        except Exception as error:  # the snapshot is a by-product; report and end
            result["errors"].append("snapshot: " + str(error))
        finish()

    view.get_snapshot(WebKit2.SnapshotRegion.VISIBLE, WebKit2.SnapshotOptions.NONE, None, done)
    return False


manager = WebKit2.UserContentManager()
manager.connect("script-message-with-reply-received::tintavo", on_message)
manager.register_script_message_handler_with_reply("tintavo", None)
manager.connect("script-message-received::tintavoLog", on_log)
manager.register_script_message_handler("tintavoLog")
manager.add_script(WebKit2.UserScript(
    'addEventListener("error", function (e) {'
    ' webkit.messageHandlers.tintavoLog.postMessage(String(e.message || e.type) + " " + (e.filename || ""));'
    "}, true);",
    WebKit2.UserContentInjectedFrames.TOP_FRAME, WebKit2.UserScriptInjectionTime.START, None, None))

window = Gtk.Window(title="Tintavo")
window.set_decorated(False)
window.set_resizable(False)
window.set_default_size(940, 590)
window.set_size_request(940, 590)
view = WebKit2.WebView.new_with_user_content_manager(manager)
window.add(view)
window.connect("destroy", Gtk.main_quit)
window.show_all()
view.load_uri(PAGE)
GLib.timeout_add(300, check_ready)
GLib.timeout_add_seconds(25, finish)
Gtk.main()
print(json.dumps(result))
