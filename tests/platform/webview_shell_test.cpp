// The web-view shell's logic against a fake native window and fake WebView2 objects made from
// the same declarations the real runtime is called through.
#include "platform/webview/webview_shell.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <future>

#include "support/json_text.hpp"
#include "webview_fakes.hpp"

namespace tintavo::platform::webview {
namespace {

using namespace std::chrono_literals;
using fakes::FakeController;
using fakes::FakeEnvironment;
using fakes::FakeHost;
using fakes::FakeMessageArgs;
using fakes::FakeNavigationArgs;
using fakes::FakeNewWindowArgs;

// The address every page-side check is built on: send() and the navigation expectations add
// "?quiet=1", which has to match the query make() gives the window.
constexpr const char* PAGE = "https://tintavo.example/index.html";

// Polls for results that other threads produce: up to 500 tries 5 ms apart, so about two and a
// half seconds, then one last check whose answer is returned. The check runs on the test's thread
// and has to take whatever lock guards the data it reads.
template <class Check>
bool eventually(Check check) {
    for (int i = 0; i < 500; ++i) {
        if (check()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return check();
}

// "echo" returns its arguments, "boom" fails, "close" closes the window, "save" asks for a
// file, "hold" waits until released.
class TestBridge final : public Bridge {
  public:
    // Set by make() once the window exists; "close" and "save" go through it, so it has to be in
    // place before the loop starts delivering calls.
    ShellWindow* window = nullptr;
    std::mutex lock;
    std::vector<std::string> calls;
    std::vector<std::thread::id> threads;
    // Can be fulfilled once per test, since a second set_value() throws. Until then a "hold" call
    // keeps its thread, and a shell that joins its calls would wait with it, so a test has to
    // release the hold before the shell is destroyed.
    std::promise<void> release_hold;
    // Initialised from release_hold, so it has to stay declared after it. Being shared, it lets
    // several held calls wait on the same release.
    std::shared_future<void> held = release_hold.get_future().share();

    Reply call(std::string_view method, std::string_view arguments) override {
        {
            // The call is recorded before it is carried out, so seen() shows that a held call has
            // begun. The guard ends with this block; kept any longer, a "hold" would block seen()
            // and every other call.
            std::lock_guard guard(lock);
            calls.push_back(std::string(method) + " " + std::string(arguments));
            threads.push_back(std::this_thread::get_id());
        }
        if (method == "echo") return {Reply::Kind::result, parse_json(arguments)};
        if (method == "boom") return {Reply::Kind::failed, "It broke."};
        if (method == "close") {
            window->destroy();
            return {Reply::Kind::result, nullptr};
        }
        if (method == "save")
            return {Reply::Kind::result, Record(window->save_dialog("a.png", "P (*.png)"))};
        if (method == "hold") {
            held.wait();
            return {Reply::Kind::result, "held"};
        }
        return {Reply::Kind::unknown_method, "Unknown method: " + std::string(method)};
    }
    std::vector<std::string> seen() {
        std::lock_guard guard(lock);
        return calls;
    }
};

class WebViewShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("tintavo-webview-" +
                  std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A parameterised test has a slash in its name, which makes the folder more than one level
        // deep; create_directories makes the levels in between.
        std::filesystem::create_directories(folder / "ui");
        std::ofstream(folder / "ui" / "index.html") << "<title>panel</title>";
    }

    void TearDown() override {
        // Tests that end the loop themselves have already joined the thread and skip this. For the
        // others, the loop has to stop before the shell that owns it and the host can be
        // destroyed.
        if (ui.joinable()) {
            shell->request_close();
            ui.join();
        }
        // Comes before the counts because the shell may still hold references until it is
        // destroyed. Each fake starts with one reference, the test's own, so 1 means taken and
        // returned in equal number. After a test's own reset() this does nothing.
        shell.reset();
        // Every reference the shell took is given back, every text it was handed is freed.
        EXPECT_EQ(controller.refs, 1);
        EXPECT_EQ(controller.webview.refs, 1);
        EXPECT_EQ(controller.webview.settings.refs, 1);
        EXPECT_EQ(environment.refs, 1);
        EXPECT_EQ(fakes::texts_outstanding(), 0);
        std::filesystem::remove_all(folder);
    }

    // Makes the shell and its window; `prepare` sets the fake host up first.
    void make(const std::function<void(FakeHost&)>& prepare = {}, bool developer = false) {
        auto fake = std::make_unique<FakeHost>(log);
        // The shell takes ownership of the host below, so this plain pointer is good only until
        // the shell is reset. What has to be read after that belongs in log, which the fixture
        // owns.
        host = fake.get();
        // Runs before the shell is built, so failures set here already apply to its first use of
        // the host.
        if (prepare) prepare(*host);
        WebViewShellOptions options;
        options.user_data_folder = folder / "profile";
        options.developer_tools = developer;
        // More than one, so that a "hold" call can occupy a worker while a later "echo" still gets
        // answered.
        options.workers = 3;
        // Copied here, so a test that wants a particular port has to set the member before it
        // calls make().
        options.fallback_port = fallback_port;
        options.announce = [this](const std::string& line) {
            std::lock_guard guard(lock);
            announced.push_back(line);
        };
        shell = std::make_unique<WebViewShell>(std::move(fake), options);
        WindowOptions window_options;
        window_options.title = "Tintavo";
        window_options.page = folder / "ui" / "index.html";
        window_options.query = "quiet=1";
        window_options.background = "#07080d";
        // The shell keeps the window; the fixture and the bridge hold only its address.
        window = &shell->create_window(window_options, bridge);
        bridge.window = window;
        window->on_shown([this] { note("shown"); });
        // The delay makes an early return visible: a destroy() that did not wait for this handler
        // would let "destroy returned" be noted ahead of "closing".
        window->on_closing([this] {
            std::this_thread::sleep_for(20ms);  // a handler that takes a while
            note("closing");
        });
    }

    void start() {
        // The thread that calls run() becomes the UI thread. An exception leaving a std::thread's
        // function would end the whole test program, so it is turned into a note that tests can
        // compare.
        ui = std::thread([this] {
            try {
                shell->run();
            } catch (const std::exception& e) {
                note(std::string("run failed: ") + e.what());
            }
        });
    }

    // The runtime's answers, as it gives them on the UI thread.
    void environment_done(abi::HRESULT result = abi::HR_OK) {
        // on_ui() waits for the work, so whatever the shell does inside its handler is finished
        // when this returns. The handler is called through its table with itself as first
        // argument, and a failed result, which is negative, comes with a null object. A failed
        // ASSERT leaves only this helper; the test goes on.
        ASSERT_TRUE(host->on_ui([&] {
            auto* handler = log.on_environment;
            (*handler->vtbl)
                .Invoke(
                    handler, result,
                    result < 0 ? nullptr : fakes::as<wv::ICoreWebView2Environment>(environment));
        }));
    }
    void controller_done(abi::HRESULT result = abi::HR_OK) {
        // Needs a successful environment_done() first: on_controller is null until the shell has
        // asked the environment for a controller.
        ASSERT_TRUE(host->on_ui([&] {
            auto* handler = environment.on_controller;
            (*handler->vtbl)
                .Invoke(handler, result,
                        result < 0 ? nullptr : fakes::as<wv::ICoreWebView2Controller>(controller));
        }));
    }
    // Brings the shell to the state most tests start from. The order is fixed, because each answer
    // is delivered to a handler that the step before it registered, and the web view's own
    // handlers are there only after the last one.
    void ready() {
        make();
        start();
        environment_done();
        controller_done();
    }

    void send(const std::string& json, const std::string& source = std::string(PAGE) + "?quiet=1") {
        // Lives on this stack, which is enough because on_ui() returns only after the handler has.
        // The bridge's reply comes later from another thread, so callers wait for it with
        // eventually().
        FakeMessageArgs args(source, json);
        ASSERT_TRUE(host->on_ui([&] {
            auto* handler = controller.webview.on_message;
            (*handler->vtbl)
                .Invoke(handler, fakes::as<wv::ICoreWebView2>(controller.webview),
                        fakes::as<wv::ICoreWebView2WebMessageReceivedEventArgs>(args));
        }));
    }
    // The arguments belong to the caller, who reads `cancelled` from them afterwards; the
    // handler's decision has been made by the time this returns.
    void navigate(FakeNavigationArgs& args) {
        ASSERT_TRUE(host->on_ui([&] {
            auto* handler = controller.webview.on_navigation;
            (*handler->vtbl)
                .Invoke(handler, fakes::as<wv::ICoreWebView2>(controller.webview),
                        fakes::as<wv::ICoreWebView2NavigationStartingEventArgs>(args));
        }));
    }

    // Called from the loop's thread, and in one test from a separate caller thread, while the test
    // may be reading; noted() therefore hands out a copy made under the same lock.
    void note(std::string event) {
        std::lock_guard guard(lock);
        order.push_back(std::move(event));
    }
    std::vector<std::string> noted() {
        std::lock_guard guard(lock);
        return order;
    }
    std::vector<std::string> posted() { return controller.webview.posted_texts(); }
    std::vector<std::string> browser() {
        // The host's records have their own lock inside log; the fixture's `lock` covers only
        // `order` and `announced`.
        std::lock_guard guard(log.lock);
        return log.browser;
    }

    std::filesystem::path folder;
    // The log, the fakes and the bridge are declared before the shell and so would outlive it
    // anyway. The lock and the lists its callbacks use are declared after it, which is why
    // TearDown resets the shell while they still exist.
    FakeHost::Log log;
    FakeHost* host = nullptr;
    FakeEnvironment environment;
    FakeController controller;
    TestBridge bridge;
    std::unique_ptr<WebViewShell> shell;
    ShellWindow* window = nullptr;
    std::thread ui;
    std::mutex lock;
    std::vector<std::string> order;
    std::vector<std::string> announced;
    int fallback_port = 0;
};

// --- start-up ---

TEST_F(WebViewShellTest, SetsThePanelUpAndShowsTheWindowOnceTheWebViewIsThere) {
    make();
    start();
    EXPECT_EQ(log.user_data, folder / "profile");
    environment_done();
    EXPECT_EQ(environment.parent, reinterpret_cast<abi::WindowHandle>(0x1234));
    // An environment alone is not enough: the shown handler may run only once the controller has
    // come as well.
    EXPECT_TRUE(noted().empty()) << "shown before the web view exists";
    controller_done();

    const auto& view = controller.webview;
    EXPECT_EQ(view.mapped_host, "tintavo.example");
    EXPECT_EQ(view.mapped_folder, (folder / "ui").string());
    // The fake starts this at -1, so a match also proves that the shell passed an access kind at
    // all.
    EXPECT_EQ(view.mapped_access, wv::HOST_ACCESS_DENY);
    EXPECT_EQ(view.navigated, std::vector<std::string>{std::string(PAGE) + "?quiet=1"});
    // The window's "#07080d" read as hex pairs: 07 is 7, 08 is 8 and 0d is 13. The text has no
    // alpha part, and the colour comes out fully opaque.
    EXPECT_EQ(controller.background.A, 255);
    EXPECT_EQ(controller.background.R, 7);
    EXPECT_EQ(controller.background.G, 8);
    EXPECT_EQ(controller.background.B, 13);
    // The size is the fake's client_rect(), 940 by 590, so the web view fills the window.
    EXPECT_EQ(controller.bounds.right, 940);
    EXPECT_EQ(controller.bounds.bottom, 590);
    EXPECT_EQ(controller.visible, 1);
    const auto settings = controller.webview.settings.values;
    // at() throws for a name that was never put, so a setting the shell forgot fails the test
    // instead of passing as 0.
    EXPECT_EQ(settings.at("devTools"), 0);
    EXPECT_EQ(settings.at("contextMenus"), 0);
    EXPECT_EQ(settings.at("hostObjects"), 0);
    EXPECT_EQ(settings.at("webMessage"), 1);
    EXPECT_EQ(settings.at("nonClientRegion"), 1);
    EXPECT_EQ(log.seen(), (std::vector<std::string>{"create Tintavo", "show"}));
    EXPECT_EQ(noted(), std::vector<std::string>{"shown"});
    EXPECT_FALSE(shell->in_browser());
    bool shows = false;
    // True lets the native window appear. When the page is in the browser the same question is
    // answered false, as the fallback tests check.
    ASSERT_TRUE(host->on_ui([&] { shows = host->events()->showing(false); }));
    EXPECT_TRUE(shows);
}

TEST_F(WebViewShellTest, DeveloperBuildsKeepDevToolsAndTheContextMenu) {
    make({}, true);
    start();
    environment_done();
    controller_done();
    // The same two settings are 0 without the developer flag, as the test above checks.
    EXPECT_EQ(controller.webview.settings.values.at("devTools"), 1);
    EXPECT_EQ(controller.webview.settings.values.at("contextMenus"), 1);
}

// --- message routing and replies ---

TEST_F(WebViewShellTest, CallsRunOffTheUiThreadAndAreAnsweredOnItByTheirId) {
    ready();
    send(R"({"id":1,"method":"echo","params":[1,"a"]})");
    send(R"({"id":2,"method":"boom","params":[]})");
    // Has no params at all; the bridge still receives an empty list, seen below as "missing []".
    send(R"({"id":3,"method":"missing"})");
    send(R"({"id":4,"params":[]})");
    ASSERT_TRUE(eventually([&] { return posted().size() == 4; }));
    std::vector<std::string> replies = posted();
    // The calls run side by side and may finish in any order. Each reply text begins with its id,
    // so sorting the texts puts them in id order.
    std::sort(replies.begin(), replies.end());
    EXPECT_EQ(replies, (std::vector<std::string>{
                           R"({"id":1,"result":[1,"a"]})", R"({"id":2,"error":"It broke."})",
                           R"({"id":3,"error":"Unknown method: missing"})",
                           R"({"id":4,"error":"The call names no method."})"}));
    for (std::thread::id t : controller.webview.posted_on) EXPECT_EQ(t, log.ui_thread);
    for (std::thread::id t : bridge.threads) EXPECT_NE(t, log.ui_thread);
    EXPECT_EQ(bridge.seen().size(), 3u);  // the call without a method never reaches the bridge
    EXPECT_EQ(bridge.seen()[2], "missing []");
}

TEST_F(WebViewShellTest, OnlyTheBundledPageIsAnswered) {
    ready();
    send(R"({"id":1,"method":"echo","params":[]})", "https://evil.example/");
    // This host merely begins with the page's host name, and the next message has the right host
    // but the wrong scheme. Comparing only a prefix, or only the host, would let one of them
    // through.
    send(R"({"id":2,"method":"echo","params":[]})", "https://tintavo.example.evil.com/");
    send(R"({"id":3,"method":"echo","params":[]})", "http://tintavo.example/index.html");
    // Neither this nor the array below carries an id that could be answered, so both are dropped
    // without a reply and without disturbing the call that follows.
    send("not json");
    send(R"([1,2])");
    send(R"({"id":5,"method":"echo","params":[5]})");
    ASSERT_TRUE(eventually([&] { return posted().size() == 1; }));
    // An unwanted reply gives nothing to wait for, so the test allows a fixed time for one to turn
    // up before it compares the whole list.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(posted(), std::vector<std::string>{R"({"id":5,"result":[5]})"});
    EXPECT_EQ(bridge.seen(), std::vector<std::string>{"echo [5]"});
}

TEST_F(WebViewShellTest, AReplyComesWhenItsCallIsDoneWhateverTheOrderTheyCameIn) {
    ready();
    send(R"({"id":1,"method":"hold","params":[]})");
    send(R"({"id":2,"method":"echo","params":[2]})");
    ASSERT_TRUE(eventually([&] { return posted().size() == 1; }));
    EXPECT_EQ(posted()[0], R"({"id":2,"result":[2]})");
    // Only now can the first call finish; its reply still carries id 1, so the page can match it
    // although it comes second.
    bridge.release_hold.set_value();
    ASSERT_TRUE(eventually([&] { return posted().size() == 2; }));
    EXPECT_EQ(posted()[1], R"({"id":1,"result":"held"})");
}

TEST_F(WebViewShellTest, ARepliesForAPageThatHasNavigatedSinceAreDropped) {
    ready();
    send(R"({"id":1,"method":"hold","params":[]})");
    // The held call has to have reached the bridge before the page navigates, or it would not be a
    // call left over from the old page.
    ASSERT_TRUE(eventually([&] { return bridge.seen().size() == 1; }));
    FakeNavigationArgs reload(PAGE, false);  // the page counts its calls from 1 again
    navigate(reload);
    EXPECT_EQ(reload.cancelled, 0);
    // Uses id 1 again on purpose: if the old call's reply were still posted, the new page would
    // take "held" as the answer to this one.
    send(R"({"id":1,"method":"echo","params":["new"]})");
    ASSERT_TRUE(eventually([&] { return posted().size() == 1; }));
    bridge.release_hold.set_value();
    ASSERT_TRUE(eventually([&] { return bridge.seen().size() == 2; }));
    // A dropped reply leaves no trace, and both calls were recorded before this point, so only the
    // pause gives the released call time to produce a wrong one.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(posted(), std::vector<std::string>{R"({"id":1,"result":["new"]})"});
}

TEST_F(WebViewShellTest, ADragMessageStartsAMoveOutsideTheRuntimesHandler) {
    ready();
    send(R"({"drag":{"screenX":10,"screenY":20,"button":0}})");
    // Only button 0 starts a move. Button 2 and a drag value that is not an object are ignored, so
    // three messages give exactly one "drag".
    send(R"({"drag":{"screenX":10,"screenY":20,"button":2}})");
    send(R"({"drag":"nowhere"})");
    ASSERT_TRUE(eventually([&] {
        const auto events = log.seen();
        return std::count(events.begin(), events.end(), "drag") == 1;
    }));
    std::this_thread::sleep_for(30ms);
    const auto events = log.seen();
    EXPECT_EQ(std::count(events.begin(), events.end(), "drag"), 1);
    // Drag messages are the shell's own business: they get no reply and do not reach the bridge.
    EXPECT_TRUE(posted().empty());
    EXPECT_TRUE(bridge.seen().empty());
}

// --- navigation ---

struct NavigationCase {
    const char* uri;
    bool by_user;
    bool allowed;
    bool to_browser;
};

class WebViewNavigationTest : public WebViewShellTest,
                              public ::testing::WithParamInterface<NavigationCase> {};

TEST_P(WebViewNavigationTest, StaysOnTheVirtualHostAndHandsWebAddressesToTheBrowser) {
    const NavigationCase& c = GetParam();
    ready();
    FakeNavigationArgs args(c.uri, c.by_user);
    navigate(args);
    EXPECT_EQ(args.cancelled, c.allowed ? 0 : 1);
    // The browser is started from the queue, after the handler has returned.
    ASSERT_TRUE(host->on_ui([] {}));
    ASSERT_TRUE(host->on_ui([] {}));
    // Cases that must not open a browser give no event to wait for, so a wrong one gets a short
    // time to appear.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(browser(),
              c.to_browser ? std::vector<std::string>{c.uri} : std::vector<std::string>{});
}

// Scheme and host are compared without regard to case. A foreign web address reaches the browser
// only when the user started the navigation; the same help address is simply cancelled otherwise.
// With an @ in the address, the part before it is user information and the host comes after it, so
// that case counts as foreign. Other schemes, and a web address containing a quote and a space,
// are cancelled and go nowhere.
INSTANTIATE_TEST_SUITE_P(
    Addresses, WebViewNavigationTest,
    ::testing::Values(NavigationCase{"https://tintavo.example/index.html", false, true, false},
                      NavigationCase{"HTTPS://TINTAVO.EXAMPLE/index.html?quiet=1", false, true,
                                     false},
                      NavigationCase{"https://example.com/help", true, false, true},
                      NavigationCase{"http://example.com/", true, false, true},
                      NavigationCase{"https://example.com/help", false, false, false},
                      NavigationCase{"https://tintavo.example.evil.com/", true, false, true},
                      NavigationCase{"https://tintavo.example@evil.com/", true, false, true},
                      NavigationCase{"file:///C:/Windows/system32/calc.exe", true, false, false},
                      NavigationCase{"javascript:alert(1)", true, false, false},
                      NavigationCase{"ms-settings:display", true, false, false},
                      NavigationCase{"https://example.com/\" --flag", true, false, false}));

TEST_F(WebViewShellTest, NewWindowsNeverOpenAndWebAddressesGoToTheBrowser) {
    ready();
    for (const char* uri :
         {"https://example.com/a", "https://tintavo.example/index.html", "file:///x"}) {
        FakeNewWindowArgs args(uri);
        ASSERT_TRUE(host->on_ui([&] {
            auto* handler = controller.webview.on_new_window;
            (*handler->vtbl)
                .Invoke(handler, fakes::as<wv::ICoreWebView2>(controller.webview),
                        fakes::as<wv::ICoreWebView2NewWindowRequestedEventArgs>(args));
        }));
        // Marked handled for all three addresses, so the runtime opens no window of its own,
        // whether or not the browser gets the address.
        EXPECT_EQ(args.handled, 1) << uri;
    }
    ASSERT_TRUE(eventually([&] { return browser().size() == 1; }));
    std::this_thread::sleep_for(20ms);
    // The page's own address and the file address are dropped; only the foreign web address is
    // opened.
    EXPECT_EQ(browser(), std::vector<std::string>{"https://example.com/a"});
}

// --- posted work and closing ---

TEST_F(WebViewShellTest, ClosingRunsTheHandlerToTheEndBeforeTheWindowGoes) {
    ready();
    // destroy() is called from a thread that is neither the loop's nor the test's. It may return
    // only when the closing handler has finished, which the handler's 20 ms pause would otherwise
    // expose.
    std::thread caller([&] {
        window->destroy();
        note("destroy returned");
    });
    caller.join();
    ui.join();
    EXPECT_EQ(noted(), (std::vector<std::string>{"shown", "closing", "destroy returned"}));
    const auto events = log.seen();
    // back() on an empty vector is undefined, so the test has to stop here if nothing was
    // recorded.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "destroy");
    EXPECT_EQ(controller.closed, 1);
    EXPECT_EQ(controller.webview.on_message, nullptr);  // every handler was removed
    // One token each for the message, navigation and new-window handlers.
    EXPECT_EQ(controller.webview.removed_tokens.size(), 3u);
}

TEST_F(WebViewShellTest, AClosingRequestedTwiceRunsTheHandlerOnce) {
    ready();
    // Both requests come in one piece of work, with no turn of the loop between them.
    ASSERT_TRUE(host->on_ui([&] {
        host->events()->close_requested();  // the window's close button
        host->events()->close_requested();
    }));
    ui.join();
    // Read without the lock, which is fine because the loop's thread, the only other writer, has
    // been joined.
    EXPECT_EQ(std::count(order.begin(), order.end(), "closing"), 1);
}

TEST_F(WebViewShellTest, ACloseBeforeTheLoopRunsIsServedByIt) {
    make();
    shell->request_close();
    start();
    ui.join();
    // No "shown", since no web view came. The loop has ended and can run no more work, so the late
    // answer below is given on the test's own thread.
    EXPECT_EQ(noted(), std::vector<std::string>{"closing"});
    // The runtime's late answer finds the window closing: no web view is made for it.
    auto* handler = log.on_environment;
    (*handler->vtbl)
        .Invoke(handler, abi::HR_OK, fakes::as<wv::ICoreWebView2Environment>(environment));
    EXPECT_EQ(environment.on_controller, nullptr);
}

TEST_F(WebViewShellTest, WorkPostedAfterTheWindowIsGoneIsRefusedAndQueuedWorkIsDropped) {
    ready();
    std::atomic<int> ran{0};
    std::atomic<bool> after_close{false};
    ASSERT_TRUE(host->on_ui([&] {
        // post() only queues, even on the UI thread. The close and the counter therefore both wait
        // until woken() runs the queue; the close comes first, and the counter behind it is thrown
        // away.
        ASSERT_TRUE(window->post([&] { host->events()->close_requested(); }));
        ASSERT_TRUE(window->post([&] { ++ran; }));  // behind the close: never runs
        host->events()->woken();
        after_close = window->post([&] { ++ran; });
    }));
    ui.join();
    EXPECT_FALSE(after_close);
    // Refusal does not depend on the thread: this call comes from the test's thread after the loop
    // has ended.
    EXPECT_FALSE(window->post([&] { ++ran; }));
    EXPECT_EQ(ran, 0);
}

TEST_F(WebViewShellTest, ARepliesOfCallsStillRunningAtTheCloseAreNotDelivered) {
    ready();
    send(R"({"id":1,"method":"hold","params":[]})");
    ASSERT_TRUE(eventually([&] { return bridge.seen().size() == 1; }));
    shell->request_close();
    // The call is still held here, so the loop has to end without waiting for it. Only destroying
    // the shell waits, which is why the hold is released before the reset.
    ui.join();
    bridge.release_hold.set_value();
    shell.reset();  // joins the call
    EXPECT_TRUE(posted().empty());
}

TEST_F(WebViewShellTest, ACloseCallFromThePageClosesThroughTheHandler) {
    ready();
    send(R"({"id":9,"method":"close","params":[]})");
    // The test never asks for a close itself; the loop ends only because the bridge called
    // destroy() from the thread that ran the call.
    ui.join();
    EXPECT_EQ(noted(), (std::vector<std::string>{"shown", "closing"}));
}

TEST_F(WebViewShellTest, AFailureOfTheClosingHandlerComesOutOfRunAfterTheWindowHasGone) {
    make();
    window->on_closing([] { throw std::runtime_error("cannot save"); });
    start();
    environment_done();
    controller_done();
    shell->request_close();
    ui.join();
    // The exception thrown on the loop's thread leaves run(), where start() catches it and notes
    // its text. The window's "destroy" is still the host's last event, so the failure does not cut
    // the closing short.
    EXPECT_EQ(noted().back(), "run failed: cannot save");
    EXPECT_EQ(log.seen().back(), "destroy");
}

TEST_F(WebViewShellTest, DialogsRunOnTheUiThreadOnTopOfTheWindow) {
    ready();
    host->dialog_answer = {"C:/looks/a.png"};
    send(R"({"id":1,"method":"save","params":[]})");
    ASSERT_TRUE(eventually([&] { return posted().size() == 1; }));
    EXPECT_EQ(posted()[0], R"({"id":1,"result":["C:/looks/a.png"]})");
    // "owned" says the dialog has the window as its owner. With the page in the browser the same
    // call is recorded as "free".
    EXPECT_EQ(log.dialogs, std::vector<std::string>{"save a.png P (*.png) owned ui"});
}

// --- the page in the browser ---

struct FallbackCase {
    const char* name;
    std::string unavailable;
    abi::HRESULT environment_start;
    abi::HRESULT environment_done;
    abi::HRESULT controller_done;
    bool webview3;
    const char* reason;
};

class WebViewFallbackTest : public WebViewShellTest,
                            public ::testing::WithParamInterface<FallbackCase> {
  protected:
    void start_failing(const FallbackCase& c) {
        controller.webview.has_webview3 = c.webview3;
        // Drops the last id the web view answers to, so QueryInterface refuses that interface.
        // This relies on the wanted id staying last in the fake's list, and has to happen before
        // the start.
        if (!c.webview3) controller.webview.iids.pop_back();
        make([&](FakeHost& h) {
            h.unavailable = c.unavailable;
            h.environment_result = c.environment_start;
        });
        start();
        // Answers are given only for a creation that began, and a controller only after a good
        // environment; otherwise there would be no handler to call.
        if (c.unavailable.empty() && c.environment_start >= 0) {
            environment_done(c.environment_done);
            if (c.environment_done >= 0) controller_done(c.controller_done);
        }
    }
};

TEST_P(WebViewFallbackTest, ServesThePageThroughTheLoopbackBridgeAndOpensItInTheBrowser) {
    const FallbackCase& c = GetParam();
    start_failing(c);
    ASSERT_TRUE(eventually([&] { return shell->in_browser(); }));
    ASSERT_TRUE(eventually([&] { return noted().size() == 1; }));
    EXPECT_EQ(noted()[0], "shown");
    const std::string address = shell->browser_address();
    ASSERT_EQ(address.rfind("http://127.0.0.1:", 0), 0u) << address;
    // The window's query is kept, and the fragment after it carries the token that calls over HTTP
    // need.
    EXPECT_NE(address.find("/?quiet=1#"), std::string::npos) << address;
    {
        std::lock_guard guard(lock);
        ASSERT_EQ(announced.size(), 1u);
        EXPECT_EQ(announced[0].rfind("bridge: http://127.0.0.1:", 0), 0u);
    }
    // Showing the hidden stand-in (the program's own show, a second copy's restore) opens the
    // page instead; the notice comes once.
    bool shows = true;
    ASSERT_TRUE(host->on_ui([&] { shows = host->events()->showing(true); }));  // --background
    EXPECT_FALSE(shows);
    ASSERT_TRUE(host->on_ui([&] { shows = host->events()->showing(false); }));
    EXPECT_FALSE(shows);
    ASSERT_TRUE(host->on_ui([&] { (void)host->events()->showing(false); }));
    // Three questions but two openings: the background one opens nothing, while each of the other
    // two opens the page. The notice below still comes only once.
    ASSERT_TRUE(eventually([&] { return browser().size() == 2; }));
    EXPECT_EQ(browser()[0], address);
    {
        std::lock_guard guard(log.lock);
        ASSERT_EQ(log.notices.size(), 1u);
        EXPECT_NE(log.notices[0].find(c.reason), std::string::npos) << log.notices[0];
        EXPECT_NE(log.notices[0].find(address), std::string::npos);
    }
    if (!c.unavailable.empty() || c.environment_start < 0) {
        // These starts failed before an environment was handed over, so the shell never had one to
        // hold.
        EXPECT_EQ(environment.refs, 1);
    }
    if (!c.webview3) {
        EXPECT_EQ(controller.closed, 1);  // made, then given up
    }
    const auto events = log.seen();
    EXPECT_EQ(std::count(events.begin(), events.end(), "show"), 0);
    std::lock_guard guard(log.lock);
    EXPECT_FALSE(log.timer_armed) << "the start's timer outlives the failure";
    if (!c.unavailable.empty() || c.environment_start < 0) {
        EXPECT_TRUE(log.timers.empty()) << "a wait for a creation that never began";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, WebViewFallbackTest,
    ::testing::Values(
        FallbackCase{"NoLoader", "WebView2Loader.dll is missing beside Tintavo.exe", 0, 0, 0, true,
                     "WebView2Loader.dll is missing"},
        FallbackCase{"NoRuntime", "", wv::HR_FILE_NOT_FOUND, 0, 0, true, "(0x80070002)"},
        FallbackCase{"EnvironmentFails", "", 0, wv::HR_ACCESS_DENIED, 0, true, "(0x80070005)"},
        FallbackCase{"ControllerFails", "", 0, 0, abi::HR_FAIL, true, "(0x80004005)"},
        FallbackCase{"RuntimeTooOld", "", 0, 0, 0, false, "too old"}),
    [](const ::testing::TestParamInfo<FallbackCase>& param) {
        // Names each case in the test's output instead of numbering it. GoogleTest wants these
        // names unique and made of letters, digits and underscores.
        return std::string(param.param.name);
    });

// --- a creation the runtime does not finish ---

struct StalledCase {
    const char* name;
    bool environment_came;     // the environment came in time, the controller did not
    abi::HRESULT late_result;  // what the runtime answers after the wait ran out
};

class WebViewStalledTest : public WebViewShellTest,
                           public ::testing::WithParamInterface<StalledCase> {};

TEST_P(WebViewStalledTest, TakesTheFallbackOnceWhenTheWaitRunsOutAndLetsALateAnswerGo) {
    const StalledCase& c = GetParam();
    make();
    start();
    ASSERT_TRUE(host->on_ui([] {}));  // the loop runs, and so does the wait
    if (c.environment_came) environment_done();
    {
        std::lock_guard guard(log.lock);
        // Exactly one timer, even when the environment has already come: a single wait covers both
        // steps and does not start again for the controller.
        EXPECT_EQ(log.timers, std::vector<std::chrono::milliseconds>{WEBVIEW_START_TIMEOUT});
    }
    EXPECT_FALSE(shell->in_browser());
    // Returns false when the timer is not armed, so this also proves that the environment's
    // arrival did not stop the wait.
    ASSERT_TRUE(host->elapse_timer());
    EXPECT_TRUE(shell->in_browser());
    EXPECT_EQ(noted(), std::vector<std::string>{"shown"});
    // The environment we held goes with the fallback, before any late answer.
    EXPECT_EQ(environment.refs, 1);

    EXPECT_TRUE(host->elapse_timer(true));  // a tick already queued: no second fallback
    if (c.environment_came)
        controller_done(c.late_result);
    else
        environment_done(c.late_result);
    // An environment that came in time had already been asked for a controller. One that comes
    // after the wait must not be, so the handler stays null.
    EXPECT_EQ(environment.on_controller != nullptr, c.environment_came)
        << "a late environment was asked for a controller";
    // A controller that arrives late has to be closed by the shell, so the count is 1 for HR_OK.
    // With HR_FAIL there is no controller, and in the environment cases none was requested, so it
    // stays 0.
    EXPECT_EQ(controller.closed, c.environment_came && c.late_result >= 0 ? 1 : 0);
    // Still the fake's starting value: the late controller was never made visible, nor hidden.
    EXPECT_EQ(controller.visible, -1);
    EXPECT_EQ(controller.refs, 1);
    EXPECT_TRUE(controller.webview.navigated.empty());

    ASSERT_TRUE(host->on_ui([&] { (void)host->events()->showing(false); }));
    ASSERT_TRUE(eventually([&] { return browser().size() == 1; }));
    EXPECT_EQ(browser()[0], shell->browser_address());
    EXPECT_EQ(noted(), std::vector<std::string>{"shown"});
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(announced.size(), 1u);
    }
    {
        std::lock_guard guard(log.lock);
        ASSERT_EQ(log.notices.size(), 1u);
        // The length of the wait is spelled out in this text rather than taken from
        // WEBVIEW_START_TIMEOUT, so look here when that constant changes.
        EXPECT_NE(log.notices[0].find(": the control panel did not start in time (the WebView2 "
                                      "Runtime gave no answer within 20 seconds)."),
                  std::string::npos)
            << log.notices[0];
    }
    const auto events = log.seen();
    EXPECT_EQ(std::count(events.begin(), events.end(), "show"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, WebViewStalledTest,
    ::testing::Values(StalledCase{"NoEnvironmentThenOne", false, abi::HR_OK},
                      StalledCase{"NoEnvironmentThenAFailure", false, wv::HR_ACCESS_DENIED},
                      StalledCase{"NoControllerThenOne", true, abi::HR_OK},
                      StalledCase{"NoControllerThenAFailure", true, abi::HR_FAIL}),
    [](const ::testing::TestParamInfo<StalledCase>& param) {
        return std::string(param.param.name);
    });

// The wait ran out but the page cannot go to the browser either: the program closes, and a
// controller that comes in before that close must not show the window meanwhile.
TEST_F(WebViewShellTest, AnAnswerAfterTheWaitRanOutIsLetGoEvenWhenTheBridgeCannotStart) {
    httplib::Server holder;  // keeps the loopback bridge's port
    // Has to be set before make(), which copies it into the options. The server stays in scope to
    // the end of the test, so the shell cannot bind the same port.
    fallback_port = holder.bind_to_any_port("127.0.0.1");
    ASSERT_GT(fallback_port, 0);
    make();
    start();
    environment_done();
    ASSERT_TRUE(host->on_ui([&] {
        // Called directly rather than through elapse_timer(), so that the timer and the
        // controller's answer fall in one piece of work and the loop cannot serve the close in
        // between.
        host->events()->timer_elapsed();
        auto* handler = environment.on_controller;
        (*handler->vtbl)
            .Invoke(handler, abi::HR_OK, fakes::as<wv::ICoreWebView2Controller>(controller));
    }));
    ui.join();
    EXPECT_EQ(controller.closed, 1);
    EXPECT_EQ(controller.visible, -1);
    EXPECT_FALSE(shell->in_browser());
    const auto events = log.seen();
    EXPECT_EQ(std::count(events.begin(), events.end(), "show"), 0);
    EXPECT_EQ(events.back(), "destroy");
    const auto seen = noted();
    // No "shown" among them: the closing handler ran, and then the fallback's failure came out of
    // run().
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "closing");
    EXPECT_NE(seen[1].find("run failed: Could not listen"), std::string::npos) << seen[1];
}

TEST_F(WebViewShellTest, ACreationDoneInTimeShowsTheWindowAndATickAfterwardsChangesNothing) {
    make();
    start();
    environment_done();
    controller_done();
    {
        std::lock_guard guard(log.lock);
        EXPECT_EQ(log.timers.size(), 1u);
        EXPECT_FALSE(log.timer_armed) << "the timer outlives the creation";
    }
    // The timer is no longer armed, so only a stale tick can be delivered, and it must not start
    // the fallback.
    EXPECT_TRUE(host->elapse_timer(true));  // queued just before the creation finished
    EXPECT_FALSE(shell->in_browser());
    EXPECT_EQ(log.seen(), (std::vector<std::string>{"create Tintavo", "show"}));
    EXPECT_EQ(noted(), std::vector<std::string>{"shown"});
    EXPECT_EQ(controller.closed, 0);
    EXPECT_EQ(controller.visible, 1);
    EXPECT_TRUE(log.notices.empty());
    std::lock_guard guard(lock);
    EXPECT_TRUE(announced.empty());
}

TEST_F(WebViewShellTest, AClosingDuringTheStartStopsItsTimer) {
    make();
    start();
    environment_done();
    // Falls between the two answers, while the timer is still waiting for the controller.
    shell->request_close();
    ui.join();
    std::lock_guard guard(log.lock);
    EXPECT_EQ(log.timers.size(), 1u);
    EXPECT_FALSE(log.timer_armed);
}

TEST_F(WebViewShellTest, InTheBrowserThePageAndItsCallsComeOverHttpAndItsCloseClosesTheProgram) {
    make([](FakeHost& h) { h.unavailable = "no loader"; });
    start();
    ASSERT_TRUE(eventually([&] { return shell->in_browser(); }));
    const std::string address = shell->browser_address();
    const std::string base = address.substr(0, address.find('/', 7));
    const std::string token = address.substr(address.find('#') + 1);
    httplib::Client client(base);
    auto page = client.Get("/?quiet=1");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body, "<title>panel</title>");
    // Clients do not send a fragment to the server, so the token has to travel in this header. The
    // page itself was fetched without it; the same echo call without it is answered 401.
    const httplib::Headers auth{{"Authorization", "Bearer " + token}};
    auto echo = client.Post("/api/echo", auth, "[3]", "application/json");
    ASSERT_TRUE(echo);
    // Over HTTP the body is the bare result, with no id around it, because each request has its
    // own response.
    EXPECT_EQ(echo->body, "[3]");
    auto refused = client.Post("/api/echo", "[3]", "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    auto dialog_queue = client.Post("/sim/dialog", R"({"cancel":true})", "application/json");
    ASSERT_TRUE(dialog_queue);
    EXPECT_EQ(dialog_queue->status, 404);  // real dialogs here, none answered over HTTP
    auto close = client.Post("/api/close", auth, "[]", "application/json");
    ASSERT_TRUE(close);
    // The reply has to get out before the shutdown takes the server away; the join below then
    // returns without the test asking for a close.
    EXPECT_EQ(close->status, 200);
    ui.join();
    EXPECT_EQ(noted(), (std::vector<std::string>{"shown", "closing"}));
    EXPECT_EQ(log.seen().back(), "destroy");
}

TEST_F(WebViewShellTest, InTheBrowserDialogsHaveNoOwnerAndMinimiseDoesNothing) {
    make([](FakeHost& h) {
        h.unavailable = "no loader";
        h.dialog_answer = {};
    });
    start();
    ASSERT_TRUE(eventually([&] { return shell->in_browser(); }));
    // Called from the test's thread, not the loop's; an empty answer from the host comes back as
    // an empty list.
    EXPECT_TRUE(window->save_dialog("a.png", "P (*.png)").empty());
    window->minimize();
    // Lets the loop take a turn, so that a minimise wrongly passed on has its chance to be
    // recorded before the check.
    ASSERT_TRUE(host->on_ui([] {}));
    EXPECT_EQ(log.dialogs, std::vector<std::string>{"save a.png P (*.png) free ui"});
    const auto events = log.seen();
    EXPECT_EQ(std::count(events.begin(), events.end(), "minimize"), 0);
}

}  // namespace
}  // namespace tintavo::platform::webview
