/*
 * Drives the HTTP window shell over real loopback connections, with a bridge that answers by
 * method name and a simulated desktop that writes down what it is told. The fixture's `start`
 * builds the shell and its window, runs the shell's loop on a second thread and waits for the
 * announced address before it makes a client. Bridge, desktop and window handlers can therefore
 * run on threads other than the test's, so what they share with it is atomic or locked. At the end
 * the loop is asked to close and joined.
 */
#include "platform/http_shell/http_shell.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "store/test_system.hpp"
#include "support/json_text.hpp"

namespace tintavo::platform {
namespace {

// Answers by method name: "echo" returns its arguments, "boom" fails, "close" closes the window.
class FakeBridge final : public Bridge {
  public:
    // Set by `start` once the window exists, since the window itself is created with this bridge.
    // "close" and "save" need it.
    ShellWindow* window = nullptr;
    // Counted before the arguments are parsed, so a count of 0 shows that no request reached the
    // bridge, not even one with a bad body.
    std::atomic<int> calls{0};

    Reply call(std::string_view method, std::string_view arguments) override {
        ++calls;
        Record args;
        try {
            args = parse_json(arguments);
        } catch (const std::exception&) {
            // The text also tells the test who refused: the shell has a different message for a
            // body that is too large.
            return {Reply::Kind::bad_arguments, "The arguments must be a JSON array."};
        }
        if (!args.is_array()) return {Reply::Kind::bad_arguments, "not an array"};
        if (method == "echo") return {Reply::Kind::result, args};
        if (method == "nothing") return {Reply::Kind::result, nullptr};
        if (method == "boom") return {Reply::Kind::failed, "It broke."};
        if (method == "close") {
            // Destroys the window from inside a call that is still owed its answer, the case the
            // close test looks at.
            window->destroy();
            return {Reply::Kind::result, nullptr};
        }
        if (method == "save")
            return {Reply::Kind::result, Record(window->save_dialog("a.png", "x"))};
        return {Reply::Kind::unknown_method, "Unknown method: " + std::string(method)};
    }
};

class FakeSim final : public SimControl {
  public:
    // Guards `events`, which the shell's threads add to while the test reads.
    std::mutex lock;
    std::vector<std::string> events;

    std::uintptr_t open_panel(std::string_view title, int x, int y, int w, int h,
                              PanelMirror*) override {
        note("open " + std::string(title) + " " + std::to_string(x) + "," + std::to_string(y) +
             " " + std::to_string(w) + "x" + std::to_string(h));
        // A fixed handle that the test expects back from the window's `native_handle`.
        return 0x20010;
    }
    void minimize_panel() override { note("minimize"); }
    void move_panel(int x, int y) override {
        note("move " + std::to_string(x) + "," + std::to_string(y));
    }
    void close_panel() override { note("close"); }
    Record state() override { return Record{{"foreground", 0}}; }
    void foreground(const Record& body) override { note("foreground " + dump_compact(body)); }
    void key(const Record& body) override {
        // Thrown before the note, so a refused key leaves no event. The shell turns the exception
        // into a 400 with this text.
        if (!body.contains("vk")) throw ValueError("vk is missing");
        note("key " + dump_compact(body));
    }
    void monitors(const Record& body) override { note("monitors " + dump_compact(body)); }
    void tray(const Record& body) override { note("tray " + dump_compact(body)); }
    void process_exit(const Record& body) override { note("process-exit " + dump_compact(body)); }

    void note(std::string text) {
        std::lock_guard guard(lock);
        events.push_back(std::move(text));
    }
    // Returns a copy made under the lock, so the caller can go through it while more events
    // arrive.
    std::vector<std::string> seen() {
        std::lock_guard guard(lock);
        return events;
    }
};

class HttpShellTest : public ::testing::Test {
  protected:
    // Everything the loop uses is in place before its thread starts. Call it once in a test, since
    // the promise behind `announce` can be set a single time.
    void start(bool with_sim = true) {
        std::filesystem::create_directories(folder_.path() / "ui");
        std::ofstream(folder_.path() / "ui" / "index.html") << "<title>panel</title>";
        // Lies beside the served folder, where "/../secret.txt" would lead.
        std::ofstream(folder_.path() / "secret.txt") << "secret";
        HttpShellOptions options;
        options.ui_folder = folder_.path() / "ui";
        // A null desktop is how a test gets the shell without its /sim endpoints.
        options.sim = with_sim ? &sim_ : nullptr;
        options.announce = [this](const std::string& line) { announced_.set_value(line); };
        shell_ = std::make_unique<HttpShell>(options);
        WindowOptions window;
        window.title = "Tintavo";
        window.width = 940;
        window.height = 590;
        window.x = 10;
        window.y = 20;
        window_ = &shell_->create_window(window, bridge_);
        bridge_.window = window_;
        // Registered before the loop runs, so the first showing is counted.
        window_->on_shown([this] { ++shown_; });
        window_->on_closing([this] { ++closing_; });
        loop_ = std::thread([this] { shell_->run(); });
        // Waits until the loop has announced itself. After this the server can be called and the
        // shown handler has run.
        line_ = announced_.get_future().get();
        client_ = std::make_unique<httplib::Client>("127.0.0.1", shell_->port());
        auth_ = {{"Authorization", "Bearer " + shell_->token()}};
    }

    // The loop is no longer joinable when a test has joined it itself. Otherwise it must be joined
    // here, because destroying a joinable std::thread ends the process.
    void TearDown() override {
        if (loop_.joinable()) {
            shell_->request_close();
            loop_.join();
        }
    }

    // Takes the headers as given, so a test can leave out or change the token. The shorter form
    // below sends the right one.
    httplib::Result api(const std::string& method, const std::string& body,
                        httplib::Headers headers) {
        return client_->Post(("/api/" + method).c_str(), headers, body, "application/json");
    }
    httplib::Result api(const std::string& method, const std::string& body) {
        return api(method, body, auth_);
    }

    testing::TempFolder folder_;
    FakeBridge bridge_;
    FakeSim sim_;
    // Declared after the bridge and the desktop it uses, so it is destroyed before them.
    std::unique_ptr<HttpShell> shell_;
    ShellWindow* window_ = nullptr;
    std::promise<std::string> announced_;
    std::string line_;
    std::thread loop_;
    std::unique_ptr<httplib::Client> client_;
    httplib::Headers auth_;
    std::atomic<int> shown_{0};
    std::atomic<int> closing_{0};
};

TEST_F(HttpShellTest, AnnouncesItsAddressWithA128BitTokenAfterTheWindowIsShown) {
    start();
    // The token stands after the #, in the part of an address that browsers keep to themselves and
    // do not send with a request.
    EXPECT_EQ(line_, "bridge: http://127.0.0.1:" + std::to_string(shell_->port()) + "/#" +
                         shell_->token());
    // 32 hexadecimal digits of 4 bits each make the 128 bits.
    ASSERT_EQ(shell_->token().size(), 32u);
    EXPECT_EQ(shell_->token().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(shown_.load(), 1);
    EXPECT_EQ(sim_.seen().front(), "open Tintavo 10,20 940x590");
    EXPECT_EQ(window_->native_handle(), 0x20010u);
}

// Two new tokens must differ, and the comparison must also reject a text that merely begins with
// the other, as "abc" does with "abcd".
TEST(BridgeToken, TokensDifferAndCompareOnlyWhenEqual) {
    EXPECT_NE(new_bridge_token(), new_bridge_token());
    EXPECT_TRUE(same_secret("abc", "abc"));
    EXPECT_FALSE(same_secret("abc", "abd"));
    EXPECT_FALSE(same_secret("abc", "abcd"));
    EXPECT_FALSE(same_secret("", "a"));
}

TEST_F(HttpShellTest, ServesThePageAndNothingOutsideItsFolder) {
    start();
    auto page = client_->Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body, "<title>panel</title>");
    auto outside = client_->Get("/../secret.txt");
    ASSERT_TRUE(outside);
    EXPECT_NE(outside->status, 200);
    // The body is checked as well as the status, so that an error answer cannot carry the file's
    // text either.
    EXPECT_EQ(outside->body.find("secret"), std::string::npos);
}

TEST_F(HttpShellTest, AnswersEachKindOfCallWithItsStatus) {
    start();
    struct Case {
        const char* method;
        std::string body;
        int status;
        const char* reply;
    };
    // The bridge's reply kind sets the status: result 200, failed 500, unknown method 404, bad
    // arguments 400. The last body is 2 << 20 = 2,097,152 spaces. The bridge would call that a bad
    // JSON array, so the other message shows that the shell refused it by size first.
    const Case cases[] = {
        {"echo", R"([1,"a",null])", 200, R"([1,"a",null])"},
        {"nothing", "[]", 200, "null"},
        {"boom", "[]", 500, R"({"error":"It broke."})"},
        {"missing", "[]", 404, R"({"error":"Unknown method: missing"})"},
        {"echo", "{not json", 400, R"({"error":"The arguments must be a JSON array."})"},
        {"echo", std::string(2u << 20, ' '), 400, R"({"error":"The request is too large."})"},
    };
    for (const Case& c : cases) {
        auto res = api(c.method, c.body);
        ASSERT_TRUE(res) << c.method;
        EXPECT_EQ(res->status, c.status) << c.method;
        EXPECT_EQ(res->body, c.reply) << c.method;
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
    }
}

TEST_F(HttpShellTest, RefusesMissingOrWrongTokensAndForeignHostsBeforeAnythingRuns) {
    start();
    const std::string token = shell_->token();
    std::string wrong = token;
    // Changes one digit and keeps the length, so this token differs from the right one in its
    // first character alone.
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    struct Case {
        httplib::Headers headers;
        int status;
    };
    // A missing, altered, longer or wrongly labelled token gives 401. With the right token a Host
    // other than the announced address gives 403, and that includes "localhost", although it
    // normally names the same machine.
    const Case cases[] = {
        {{}, 401},
        {{{"Authorization", "Bearer " + wrong}}, 401},
        {{{"Authorization", "Bearer " + token + "0"}}, 401},
        {{{"Authorization", "Basic " + token}}, 401},
        {{{"Authorization", token}}, 401},
        {{{"Authorization", "Bearer " + token},
          {"Host", "localhost:" + std::to_string(shell_->port())}},
         403},
        {{{"Authorization", "Bearer " + token}, {"Host", "evil.example"}}, 403},
    };
    for (const Case& c : cases) {
        auto res = api("echo", "[]", c.headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
    }
    // The page needs no token, but its Host is checked in the same way.
    auto page = client_->Get("/", {{"Host", "evil.example"}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 403);
    EXPECT_EQ(bridge_.calls.load(), 0);
}

TEST_F(HttpShellTest, TheSimEndpointsTakeNoTokenButRefuseOtherHostsAndOrigins) {
    start();
    const std::string port = std::to_string(shell_->port());
    struct Case {
        httplib::Headers headers;
        int status;
    };
    // A request without an Origin passes, as does the page's own. The text "null", which browsers
    // send for an opaque origin, counts as foreign.
    const Case cases[] = {
        {{}, 200},
        {{{"Origin", "http://127.0.0.1:" + port}}, 200},  // the page itself
        {{{"Origin", "http://evil.example"}}, 403},
        {{{"Origin", "null"}}, 403},
        {{{"Host", "evil.example"}}, 403},
    };
    for (const Case& c : cases) {
        auto key =
            client_->Post("/sim/key", c.headers, R"({"vk":120,"down":true})", "application/json");
        ASSERT_TRUE(key);
        EXPECT_EQ(key->status, c.status);
        auto dialog =
            client_->Post("/sim/dialog", c.headers, R"({"cancel":true})", "application/json");
        EXPECT_EQ(dialog->status, c.status);
        EXPECT_EQ(client_->Get("/sim/state", c.headers)->status, c.status);
    }
    // The first two cases reach the desktop with a key each. Queued dialogs and state reads are
    // not noted, so they do not add to the count.
    EXPECT_EQ(sim_.seen().size(), 3u);  // the panel's window and two keys
}

// The call itself is answered 200, because it has the right token and Host. Without Access-Control
// headers a browser keeps the answer from a page of another origin, so neither the reply nor the
// preflight may have one.
TEST_F(HttpShellTest, SendsNoCrossOriginHeaders) {
    start();
    httplib::Headers headers = auth_;
    headers.emplace("Origin", "http://evil.example");
    auto res = api("echo", "[]", headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    auto preflight = client_->Options("/api/echo", {{"Origin", "http://evil.example"},
                                                    {"Access-Control-Request-Method", "POST"}});
    ASSERT_TRUE(preflight);
    for (const auto* r : {&res.value(), &preflight.value()})
        for (const auto& [name, value] : r->headers)
            EXPECT_NE(name.rfind("Access-Control-", 0), 0u) << name;
}

// The count is read as soon as the reply is in, which shows that the closing handler ran before
// the answer was sent.
TEST_F(HttpShellTest, CloseRunsTheClosingHandlerBeforeAnsweringAndEndsTheLoop) {
    start();
    auto res = api("close", "[]");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(closing_.load(), 1);
    // Returns only if destroying the window ended the loop, as nothing here has called
    // `request_close`. The count must still be 1 afterwards.
    loop_.join();
    EXPECT_EQ(closing_.load(), 1);
    EXPECT_EQ(sim_.seen().back(), "close");
}

TEST_F(HttpShellTest, ARequestedCloseRunsTheHandlerOnceOnTheLoopThread) {
    start();
    std::promise<std::thread::id> ran_on;
    ASSERT_TRUE(window_->post([&] { ran_on.set_value(std::this_thread::get_id()); }));
    // Read before the join, since a joined thread no longer has its id.
    EXPECT_EQ(ran_on.get_future().get(), loop_.get_id());
    shell_->request_close();
    // A second request must not run the closing handler again.
    shell_->request_close();
    loop_.join();
    EXPECT_EQ(closing_.load(), 1);
    // With the loop ended nothing could run the work, so `post` has to report false.
    EXPECT_FALSE(window_->post([] {}));
}

// Two answers are queued, a path and a cancel, and the three bad bodies add none. The first save
// takes the path, the second the cancel, and the third finds the queue empty, which also counts as
// cancelled.
TEST_F(HttpShellTest, DialogsTakeTheQueuedAnswersInOrderAndCancelWhenNoneIsLeft) {
    start();
    auto queue = [&](const char* body) {
        return client_->Post("/sim/dialog", auth_, body, "application/json");
    };
    EXPECT_EQ(queue(R"({"path":"/tmp/a.png"})")->status, 200);
    EXPECT_EQ(queue(R"({"cancel":true})")->status, 200);
    EXPECT_EQ(queue(R"({"path":""})")->status, 400);
    EXPECT_EQ(queue(R"({"path":5})")->status, 400);
    EXPECT_EQ(queue("nonsense")->status, 400);
    EXPECT_EQ(api("save", "[]")->body, R"(["/tmp/a.png"])");
    EXPECT_EQ(api("save", "[]")->body, "[]");
    EXPECT_EQ(api("save", "[]")->body, "[]");
}

TEST_F(HttpShellTest, SimEndpointsReachTheDesktopAndRefuseBadBodies) {
    start();
    auto state = client_->Get("/sim/state", auth_);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
    EXPECT_EQ(state->body, R"({"foreground":0})");
    EXPECT_EQ(
        client_->Post("/sim/key", auth_, R"({"vk":120,"down":true})", "application/json")->status,
        200);
    auto bad = client_->Post("/sim/key", auth_, R"({"down":true})", "application/json");
    EXPECT_EQ(bad->status, 400);
    EXPECT_EQ(bad->body, R"({"error":"vk is missing"})");
    EXPECT_EQ(client_->Post("/sim/foreground", auth_, "{", "application/json")->status, 400);
    EXPECT_EQ(
        client_->Post("/sim/foreground", auth_, R"({"panel":true})", "application/json")->status,
        200);
    window_->minimize();
    const auto seen = sim_.seen();
    // Entry 0 is the opening of the panel. The key without a vk and the broken foreground body
    // left no entry, so the accepted calls follow directly at 1, 2 and 3.
    EXPECT_EQ(seen[1], R"(key {"vk":120,"down":true})");
    EXPECT_EQ(seen[2], R"(foreground {"panel":true})");
    EXPECT_EQ(seen[3], "minimize");
}

// Even with the right token the /sim addresses do not exist here. The handle is 0 because no
// desktop opened a panel.
TEST_F(HttpShellTest, WithoutASimulatedDesktopTheSimEndpointsAreAbsentAndDialogsCancel) {
    start(false);
    EXPECT_EQ(client_->Get("/sim/state", auth_)->status, 404);
    const std::pair<const char*, const char*> posts[] = {
        {"/sim/dialog", R"({"path":"/tmp/a.png"})"},
        {"/sim/key", R"({"vk":1})"},
        {"/sim/foreground", R"({"panel":true})"},
        {"/sim/monitors", R"({"monitors":[]})"},
    };
    for (const auto& [path, body] : posts)
        EXPECT_EQ(client_->Post(path, auth_, body, "application/json")->status, 404) << path;
    EXPECT_EQ(window_->native_handle(), 0u);
    EXPECT_EQ(api("save", "[]")->body, "[]");  // nothing could be queued: cancelled
}

// The port is already taken when the constructor returns, without `run`, so the second shell's
// failure appears where it is built and not later in its loop.
TEST(HttpShellPort, AnOccupiedPortIsRefusedAtConstruction) {
    HttpShell first(HttpShellOptions{});
    HttpShellOptions options;
    options.port = first.port();
    EXPECT_THROW(HttpShell second(options), std::runtime_error);
}

}  // namespace
}  // namespace tintavo::platform
