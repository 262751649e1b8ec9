/*
 * Runs the GTK shell with real windows on a virtual X display and checks what a page, a file
 * dialog and the window handlers do. The test thread becomes the UI thread by running the shell's
 * loop, while a driver thread waits for the page's calls and ends the loop at the end. Page calls
 * land in the recording bridge, which stores them under a lock so that the driver can wait for one
 * by name. GTK widgets belong to the UI thread, so the driver reaches them through posted
 * functions and waits on a promise for the result.
 */
#include "platform/linux/gtk_shell.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "platform/linux/xvfb.hpp"
#include "store/test_system.hpp"
#include "support/json_text.hpp"

namespace tintavo::platform::linux_backend {
namespace {

using namespace std::chrono_literals;

// One display for the whole program: GTK opens it once.
const testing::VirtualDisplay& display() {
    static testing::VirtualDisplay xvfb;
    // Runs once, at the first call of display(). The variables have to be in place before GTK
    // opens its display, and with WAYLAND_DISPLAY still set GDK could pick the desktop's own
    // Wayland session instead of Xvfb.
    static const bool ready = [] {
        if (!xvfb.running()) return false;
        setenv("DISPLAY", xvfb.name().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        // Software drawing, so a screenshot of the root window shows the page.
        setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);  // the file chooser keeps its settings here
        return true;
    }();
    (void)ready;
    return xvfb;
}

// Answers the page and lets the test wait for a call.
class RecordingBridge final : public Bridge {
  public:
    // Set by the tests after create_window, because the window needs the bridge first. "save"
    // dereferences it, so it must be set before the shell's loop runs the page.
    ShellWindow* window = nullptr;

    // Builds the reply first and records the call last. A call is therefore visible to wait_for
    // only once its answer is ready: while the save dialog is open, "save" has not been recorded
    // yet.
    Reply call(std::string_view method, std::string_view arguments) override {
        Record args = parse_json(arguments);
        // Sleeps before the lock is taken, so that "fast" can overtake this call and be recorded
        // first.
        if (method == "slow") std::this_thread::sleep_for(300ms);
        Reply reply{Reply::Kind::result, nullptr};
        if (method == "get_state")
            reply.value = Record{{"engineStatus", "Off"}, {"monitors", Record::array()}};
        else if (method == "save")
            reply.value = Record(window->save_dialog("look.png", "Tintavo preset (*.png)"));
        else if (method == "boom")
            reply = {Reply::Kind::failed, "It broke."};
        else if (method != "slow" && method != "fast" && method != "answered")
            reply = {Reply::Kind::unknown_method, "Unknown method: " + std::string(method)};
        // Covers the list only. Holding it during save_dialog would block the driver's
        // wait_for("save"), and with it the thread that has to answer the dialog.
        std::lock_guard guard(lock_);
        calls_.push_back({std::string(method), args, std::this_thread::get_id()});
        seen_.notify_all();
        return reply;
    }

    struct Call {
        std::string method;
        Record args;
        std::thread::id thread;
    };
    // Waits until a call of that method arrives; nothing after the time-out.
    std::optional<Call> wait_for(const std::string& method, std::chrono::seconds limit = 30s) {
        std::unique_lock guard(lock_);
        std::optional<Call> found;
        // The predicate is tested before any waiting, so a call that came earlier counts, and a
        // limit of 0s makes this a plain poll. If a method was called more than once, the latest
        // call is returned.
        seen_.wait_for(guard, limit, [&] {
            for (const Call& c : calls_)
                if (c.method == method) found = c;
            return found.has_value();
        });
        return found;
    }
    // Returns a copy, so the caller can walk it without holding the lock.
    std::vector<Call> calls() {
        std::lock_guard guard(lock_);
        return calls_;
    }

  private:
    std::mutex lock_;
    std::condition_variable seen_;
    std::vector<Call> calls_;
};

// Stands in for the simulated desktop and notes what the shell asks of it. Opening, minimising and
// closing become lines of text that a test compares as one exact list.
class MirrorSim final : public SimControl {
  public:
    std::vector<std::string> events;
    std::uintptr_t open_panel(std::string_view title, int, int, int w, int h,
                              PanelMirror*) override {
        events.push_back("open " + std::string(title) + " " + std::to_string(w) + "x" +
                         std::to_string(h));
        return 0x20010;
    }
    void minimize_panel() override { events.push_back("minimize"); }
    // Sets a flag instead of adding an event, so the exact list does not depend on whether or how
    // often the panel moves.
    void move_panel(int, int) override { moved = true; }
    void close_panel() override { events.push_back("close"); }
    Record state() override { return nullptr; }
    void foreground(const Record&) override {}
    void key(const Record&) override {}
    void monitors(const Record&) override {}
    void tray(const Record&) override {}
    void process_exit(const Record&) override {}
    bool moved = false;
};

struct Geometry {
    int width = 0;
    int height = 0;
    bool decorated = true;
    bool resizable = true;
};

// On the UI thread: the panel's size and frame, and a picture of the whole screen.
Geometry inspect(const std::string& title, const std::filesystem::path& screenshot) {
    // With no window of that title these defaults are returned: 0x0, decorated and resizable,
    // which fail the checks on the panel.
    Geometry out;
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it; it = it->next) {
        GtkWindow* window = GTK_WINDOW(it->data);
        const char* t = gtk_window_get_title(window);
        // A window may have no title, and comparing a string with null is undefined, so null is
        // tested first.
        if (!t || title != t) continue;
        gtk_window_get_size(window, &out.width, &out.height);
        out.decorated = gtk_window_get_decorated(window);
        out.resizable = gtk_window_get_resizable(window);
    }
    // Frees the list alone; the windows in it still belong to GTK.
    g_list_free(windows);
    std::filesystem::create_directories(screenshot.parent_path());
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* picture = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                    gdk_window_get_height(root));
    // The picture is a by-product: if it can't be taken, the geometry is still returned.
    if (picture) {
        gdk_pixbuf_save(picture, screenshot.c_str(), "png", nullptr, nullptr);
        g_object_unref(picture);
        std::printf("screenshot: %s\n", screenshot.c_str());
    }
    return out;
}

// Answers a shown file dialog in two steps: first it notes the suggested name and picks
// `folder`, then (on a later call, once the chooser has taken the folder) it presses Save.
bool accept_dialog(const std::filesystem::path& folder, std::string* suggested, bool* prepared) {
    bool answered = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it; it = it->next) {
        // GTK may list other windows and hidden dialogs too. With no visible file dialog the
        // function returns false and the caller tries again.
        if (!GTK_IS_FILE_CHOOSER_DIALOG(it->data) || !gtk_widget_get_visible(GTK_WIDGET(it->data)))
            continue;
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(it->data);
        // The chooser loads a new folder asynchronously, so the UI loop has to run between
        // choosing the folder and pressing Save. Doing both in one call could save into the old
        // folder.
        if (!*prepared) {
            // GTK hands over a newly allocated string, which has to be freed here; it can be null.
            char* name = gtk_file_chooser_get_current_name(chooser);
            *suggested = name ? name : "";
            g_free(name);
            gtk_file_chooser_set_current_folder(chooser, folder.c_str());
            *prepared = true;
        } else {
            GtkWidget* save =
                gtk_dialog_get_widget_for_response(GTK_DIALOG(it->data), GTK_RESPONSE_ACCEPT);
            gtk_button_clicked(GTK_BUTTON(save));
            answered = true;
        }
    }
    g_list_free(windows);
    return answered;
}

WindowOptions panel_options(const std::filesystem::path& page) {
    WindowOptions options;
    options.title = "Tintavo";
    options.page = page;
    options.query = "quiet=1";
    // Size and minimum are equal, and the window is not resizable, so the test can expect exactly
    // 940x590.
    options.width = options.min_width = 940;
    options.height = options.min_height = 590;
    options.x = 30;
    options.y = 40;
    options.background = "#07080d";
    options.frameless = true;
    options.resizable = false;
    return options;
}

// Starts five calls at once and reports with a sixth, "answered", when all five have settled. Its
// arguments are, from 0: the state, the text of the "boom" error, the saved path, the order in
// which "slow" and "fast" finished, the query and the path. Before reporting, the page tries to
// navigate away and waits 300 ms; had that worked, this script would be gone and "answered" would
// not arrive.
constexpr const char* TEST_PAGE = R"(<!doctype html>
<body style="background:#07080d;color:#ddd"><h1>Bridge test</h1><script>
var next = 1;
function call(method, params) {
  var message = {id: next++, method: method, params: params};
  return window.webkit.messageHandlers.tintavo.postMessage(message).then(function (text) {
    var reply = JSON.parse(text);
    if (reply.id !== message.id) throw new Error("reply to another call");
    if (reply.error !== undefined) throw new Error(reply.error);
    return reply.result;
  });
}
var order = [];
Promise.all([
  call("slow", [1]).then(function () { order.push("slow"); }),
  call("fast", []).then(function () { order.push("fast"); }),
  call("get_state", []),
  call("boom", []).catch(function (e) { return e.message; }),
  call("save", [])
]).then(function (r) {
  location.href = "file:///etc/hostname";
  setTimeout(function () {
    call("answered", [r[2], r[3], r[4], order, location.search, location.pathname]);
  }, 300);
});
</script></body>)";

class GtkShellTest : public ::testing::Test {
  protected:
    // display() comes first because it sets the environment that gtk_display_available() depends
    // on. A skip here also keeps the test body from running.
    void SetUp() override {
        if (!display().running()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(gtk_display_available());
    }

    // Runs the shell on this thread until `drive` (on its own thread) asks it to close.
    void run(Shell& shell, const std::function<void()>& drive) {
        std::thread driver(drive);
        shell.run();
        // The driver writes to locals of the test through references. Joining it keeps them alive
        // long enough and makes its results readable here without a lock.
        driver.join();
    }

    testing::TempFolder folder_;
    // The shell is a local of each test, so it is gone before the bridge and the simulator it was
    // given.
    RecordingBridge bridge_;
    MirrorSim sim_;
};

TEST_F(GtkShellTest, ServesThePageOffTheUiThreadAndClosesThroughTheClosingHandler) {
    const auto ui = folder_.path() / "ui";
    std::filesystem::create_directories(ui);
    std::ofstream(ui / "index.html") << TEST_PAGE;
    auto shell = make_gtk_shell({&sim_});
    ShellWindow& window = shell->create_window(panel_options(ui / "index.html"), bridge_);
    bridge_.window = &window;
    int shown = 0;
    int closing = 0;
    std::thread::id ui_thread = std::this_thread::get_id();
    window.on_shown([&] { ++shown; });
    window.on_closing([&] { ++closing; });
    Geometry geometry;
    std::string suggested;
    bool prepared = false;
    std::optional<RecordingBridge::Call> answered;

    run(*shell, [&] {
        // The page's save call waits in a modal dialog on the UI thread; answer it there.
        for (int i = 0; i < 300 && !bridge_.wait_for("save", 0s); ++i) {
            // The posted function refers to this local promise, so the round must not end before
            // the function has run. If post returns false, the loop stops without waiting.
            std::promise<bool> done;
            if (!window.post(
                    [&] { done.set_value(accept_dialog(folder_.path(), &suggested, &prepared)); }))
                break;
            if (done.get_future().get()) break;
            std::this_thread::sleep_for(100ms);
        }
        answered = bridge_.wait_for("answered");
        std::promise<void> inspected;
        (void)window.post([&] {
            geometry = inspect(
                "Tintavo", std::filesystem::path(TINTAVO_TEST_OUTPUT) / "gtk_shell_test_page.png");
            inspected.set_value();
        });
        // Waits until the window has been measured, and only then asks for the close; the other
        // way round it might already be gone.
        inspected.get_future().wait();
        shell->request_close();
    });

    EXPECT_EQ(shown, 1);
    EXPECT_EQ(closing, 1);
    EXPECT_EQ(geometry.width, 940);
    EXPECT_EQ(geometry.height, 590);
    EXPECT_FALSE(geometry.decorated);
    EXPECT_FALSE(geometry.resizable);
    EXPECT_EQ(suggested, "look.png");
    ASSERT_TRUE(answered);
    // Indexed in the order in which the page lists the arguments of "answered".
    const Record& r = answered->args;
    // Script messages do not keep the order of keys.
    EXPECT_EQ(nlohmann::json::parse(r[0].dump()),
              nlohmann::json::parse(R"({"engineStatus": "Off", "monitors": []})"));
    EXPECT_EQ(r[1], "It broke.");
    // The folder set by accept_dialog joined with the suggested name, as a list of one path.
    EXPECT_EQ(r[2], Record::array({(folder_.path() / "look.png").string()}));
    EXPECT_EQ(r[3], Record::array({"fast", "slow"}));  // calls overlap
    EXPECT_EQ(r[4], "?quiet=1");
    EXPECT_EQ(r[5], (ui / "index.html").string());  // the navigation away was refused
    for (const auto& c : bridge_.calls()) EXPECT_NE(c.thread, ui_thread) << c.method;
    EXPECT_EQ(sim_.events, (std::vector<std::string>{"open Tintavo 940x590", "close"}));
    EXPECT_EQ(window.native_handle(), 0x20010u);
}

TEST_F(GtkShellTest, TheBundledPageLoadsAndAsksForTheState) {
    const std::filesystem::path page =
        std::filesystem::path(TINTAVO_SOURCE_DIR) / "ui" / "index.html";
    if (!std::filesystem::exists(page)) GTEST_SKIP() << "no page in this tree yet";
    // Without a simulator there is nothing to open the panel on, which is why the native handle
    // stays 0 below.
    auto shell = make_gtk_shell({});
    ShellWindow& window = shell->create_window(panel_options(page), bridge_);
    bridge_.window = &window;
    int closing = 0;
    window.on_closing([&] { ++closing; });
    std::optional<RecordingBridge::Call> asked;
    run(*shell, [&] {
        // This call shows that the page's script has loaded and reached the bridge.
        asked = bridge_.wait_for("get_state");
        std::this_thread::sleep_for(1500ms);  // let it draw
        std::promise<void> inspected;
        (void)window.post([&] {
            (void)inspect("Tintavo",
                          std::filesystem::path(TINTAVO_TEST_OUTPUT) / "gtk_shell_panel.png");
            inspected.set_value();
        });
        inspected.get_future().wait();
        // No request_close follows: destroying the window is also what ends the loop in run().
        window.destroy();  // from another thread: returns once the handler is done
        EXPECT_EQ(closing, 1);
    });
    EXPECT_TRUE(asked);
    EXPECT_EQ(closing, 1);
    EXPECT_EQ(window.native_handle(), 0u);  // no simulated desktop to mirror on
}

}  // namespace
}  // namespace tintavo::platform::linux_backend
