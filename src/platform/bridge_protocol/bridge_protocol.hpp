// The page's message protocol in a window shell, written once for both (WebView2's in
// platform/webview/, WebKitGTK's in platform/linux/): a call {id, method, params} comes in as
// JSON text, its reply {id, result} or {id, error} goes back as JSON text, and a note
// {screenX, screenY, button} says that a move of the window starts. The shells only carry the
// texts. The headless shell answers over HTTP instead (http_shell/loopback_server.hpp).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/shell.hpp"
#include "support/record.hpp"
#include "support/worker_pool.hpp"

namespace tintavo::platform::bridge_protocol {

struct Message {
    enum class Kind {
        ignored,  // nothing to answer
        call,     // {id, method, params}
        invalid,  // a call without a method: answered with `error`
        drag,     // a move of the window starts
    };
    Kind kind = Kind::ignored;
    Record id;              // call, invalid
    std::string method;     // call
    std::string arguments;  // call: the params as JSON text ("[]" when absent)
    std::string error;      // invalid
    int screen_x = 0;       // drag
    int screen_y = 0;
    int button = 0;
};

// One message of a channel that carries calls and drags alike (WebView2's): a call, a drag
// {drag: {screenX, screenY, button}}, or anything without an id to answer, which is ignored.
// Never throws.
[[nodiscard]] Message route_message(std::string_view json);

// One message of a channel that carries calls only and answers every message (WebKitGTK's
// handler with a reply): a call, or else `invalid` with the message's id (null without one).
// Never throws.
[[nodiscard]] Message read_call(std::string_view json);

// One drag note {screenX, screenY, button}: the page's numbers only, anything else reads as 0.
// The kind is `drag`, or `ignored` when the note is not an object. Never throws.
[[nodiscard]] Message read_drag(std::string_view json);

// {"id": id, "result": value} or {"id": id, "error": message}, as compact JSON text.
[[nodiscard]] std::string reply_text(const Record& id, const Bridge::Reply& reply);
[[nodiscard]] std::string error_reply_text(const Record& id, std::string_view message);

// Runs a call on one of `workers` and hands its reply text to `deliver` there. When the workers
// take no more work (the shell is closing), `deliver` gets that refusal at once, on the calling
// thread. Either way it runs once.
void serve_call(WorkerPool& workers, Bridge& bridge, const Message& call,
                std::function<void(std::string reply)> deliver);

}  // namespace tintavo::platform::bridge_protocol
