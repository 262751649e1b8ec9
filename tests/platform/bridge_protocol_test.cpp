// The page's message protocol of the window shells.
#include "platform/bridge_protocol/bridge_protocol.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/json_text.hpp"

namespace tintavo::platform::bridge_protocol {
namespace {

using Kind = Message::Kind;

// An id decides whether the page can be answered: with one, a bad method makes the message
// invalid, and without one the message is ignored. Absent params become an empty array, while
// params of another type are passed on for the bridge to judge.
TEST(BridgeProtocol, ReadsCallsDragsAndEverythingElse) {
    struct Case {
        const char* json;
        Kind kind;
        const char* id;         // as compact JSON
        const char* method;     // call
        const char* arguments;  // call
    };
    const Case cases[] = {
        {R"({"id":3,"method":"set_filters","params":[{"brightness":0.2}]})", Kind::call, "3",
         "set_filters", R"([{"brightness":0.2}])"},
        {R"({"id":"a","method":"get_state"})", Kind::call, "\"a\"", "get_state", "[]"},
        {R"({"id":4,"method":"x","params":{"not":"an array"}})", Kind::call, "4", "x",
         R"({"not":"an array"})"},
        {R"({"id":5,"method":7})", Kind::invalid, "5", "", ""},
        {R"({"id":6})", Kind::invalid, "6", "", ""},
        {R"({"method":"get_state"})", Kind::ignored, "null", "", ""},
        {R"("text")", Kind::ignored, "null", "", ""},
        {"{broken", Kind::ignored, "null", "", ""},
        {"", Kind::ignored, "null", "", ""},
        {R"({"drag":{"screenX":12.7,"screenY":-4,"button":0}})", Kind::drag, "null", "", ""},
        {R"({"drag":7})", Kind::ignored, "null", "", ""},
    };
    for (const Case& c : cases) {
        const Message m = route_message(c.json);
        EXPECT_EQ(m.kind, c.kind) << c.json;
        EXPECT_EQ(dump_compact(m.id), c.id) << c.json;
        EXPECT_EQ(m.method, c.method) << c.json;
        EXPECT_EQ(m.arguments, c.arguments) << c.json;
    }
    // The fraction is dropped, so 12.7 becomes 12, and a negative coordinate, as on a monitor left
    // of or above the primary one, stays negative.
    const Message drag = route_message(R"({"drag":{"screenX":12.7,"screenY":-4,"button":2}})");
    EXPECT_EQ(drag.screen_x, 12);
    EXPECT_EQ(drag.screen_y, -4);
    EXPECT_EQ(drag.button, 2);
    // 1e300 fits no int, and converting it directly would be undefined behaviour, so the reader
    // has to give 0 instead. The text given as button must not upset it either.
    EXPECT_EQ(route_message(R"({"drag":{"screenX":1e300,"button":"x"}})").screen_x, 0);
    EXPECT_EQ(route_message(R"({"id":1})").error, "The call names no method.");
}

// The id goes back with the type it came with, number or string. A null result is still written
// out, so the page sees that the call finished, and both kinds of failure take the same `error`
// form.
TEST(BridgeProtocol, RepliesCarryTheirIdWithTheResultOrTheMessage) {
    EXPECT_EQ(reply_text(7, {Bridge::Reply::Kind::result, Record{{"ok", true}}}),
              R"({"id":7,"result":{"ok":true}})");
    EXPECT_EQ(reply_text("k", {Bridge::Reply::Kind::result, nullptr}),
              R"({"id":"k","result":null})");
    EXPECT_EQ(reply_text(8, {Bridge::Reply::Kind::failed, "No such profile."}),
              R"({"id":8,"error":"No such profile."})");
    EXPECT_EQ(reply_text(9, {Bridge::Reply::Kind::unknown_method, "Unknown method: x"}),
              R"({"id":9,"error":"Unknown method: x"})");
}

// Unlike `route_message`, `read_call` has no ignored kind: a call without an id is still a call,
// with a null id, and whatever cannot be read as a call is invalid. A drag is invalid here too.
TEST(BridgeProtocol, AChannelOfCallsAnswersEveryMessageWithTheIdItCanFind) {
    struct Case {
        const char* json;
        Kind kind;
        const char* id;  // as compact JSON
    };
    const Case cases[] = {
        {R"({"id":3,"method":"get_state","params":[1]})", Kind::call, "3"},
        {R"({"method":"get_state"})", Kind::call, "null"},
        {R"({"id":5,"method":7})", Kind::invalid, "5"},
        {R"({"id":"a"})", Kind::invalid, "\"a\""},
        {R"({"drag":{"screenX":1,"screenY":2,"button":0}})", Kind::invalid, "null"},
        {R"([1,2])", Kind::invalid, "null"},
        {"{broken", Kind::invalid, "null"},
        {"", Kind::invalid, "null"},
    };
    for (const Case& c : cases) {
        const Message m = read_call(c.json);
        EXPECT_EQ(m.kind, c.kind) << c.json;
        EXPECT_EQ(dump_compact(m.id), c.id) << c.json;
        // The error text is the same for a missing method, a method of the wrong type and broken
        // JSON.
        if (m.kind == Kind::invalid) {
            EXPECT_EQ(m.error, "The call names no method.") << c.json;
        }
    }
    EXPECT_EQ(read_call(R"({"id":1,"method":"m"})").arguments, "[]");
}

// `read_drag` takes the bare note, without the "drag" wrapper that `route_message` looks for.
TEST(BridgeProtocol, ADragNoteReadsThePagesNumbersOnly) {
    const Message drag = read_drag(R"({"screenX":640.9,"screenY":-20,"button":0})");
    EXPECT_EQ(drag.kind, Kind::drag);
    EXPECT_EQ(drag.screen_x, 640);
    EXPECT_EQ(drag.screen_y, -20);
    // A number sent as text or too large for an int counts as 0, and the note is still a drag
    // although its button is missing. Text that is not a JSON object is ignored.
    const Message odd = read_drag(R"({"screenX":"640","screenY":1e300})");
    EXPECT_EQ(odd.kind, Kind::drag);
    EXPECT_EQ(odd.screen_x, 0);
    EXPECT_EQ(odd.screen_y, 0);
    EXPECT_EQ(read_drag("7").kind, Kind::ignored);
    EXPECT_EQ(read_drag("{broken").kind, Kind::ignored);
}

// Records the call it is given and the thread it runs on.
class RecordingBridge final : public Bridge {
  public:
    // Writes plain members from a worker thread. The test reads them after the reply's future is
    // ready, which orders the two threads without a lock.
    Reply call(std::string_view method, std::string_view arguments) override {
        thread = std::this_thread::get_id();
        seen = std::string(method) + " " + std::string(arguments);
        if (method == "fails") return {Reply::Kind::failed, "It failed."};
        return {Reply::Kind::result, Record{{"ok", true}}};
    }
    std::thread::id thread;
    std::string seen;
};

// Follows a call through reading, the worker pool, the bridge and the reply. Calls go one at a
// time, so `seen` and `thread` belong to the current case.
TEST(BridgeProtocol, ACallRunsOnAWorkerAndItsReplyCarriesItsId) {
    struct Case {
        const char* json;
        const char* seen;   // what the bridge was asked
        const char* reply;  // what the page gets
    };
    const Case cases[] = {
        {R"({"id":7,"method":"get","params":[1,"a"]})", R"(get [1,"a"])",
         R"({"id":7,"result":{"ok":true}})"},
        {R"({"id":"k","method":"fails"})", "fails []", R"({"id":"k","error":"It failed."})"},
    };
    // Declared before the pool, so the bridge is still there while the pool is being destroyed.
    RecordingBridge bridge;
    WorkerPool workers(2);
    for (const Case& c : cases) {
        // A promise can be set once, so each case needs its own.
        std::promise<std::pair<std::string, std::thread::id>> delivered;
        serve_call(workers, bridge, read_call(c.json), [&](std::string reply) {
            delivered.set_value({std::move(reply), std::this_thread::get_id()});
        });
        // Blocks until the worker has delivered the reply, so the bridge's notes for this call are
        // complete from here on.
        const auto [reply, on] = delivered.get_future().get();
        EXPECT_EQ(bridge.seen, c.seen);
        EXPECT_EQ(reply, c.reply);
        // Never on the caller's thread, which is the shell's UI thread: a call may wait on a
        // dialog that thread has to show.
        EXPECT_NE(bridge.thread, std::this_thread::get_id()) << c.json;
        // The reply is delivered on the worker that ran the call, so a shell that must answer on
        // its UI thread has to switch threads itself.
        EXPECT_EQ(on, bridge.thread) << c.json;
    }
}

}  // namespace
}  // namespace tintavo::platform::bridge_protocol
