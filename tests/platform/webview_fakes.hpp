// Fakes for the web-view shell: a native host whose message loop runs on the test's UI thread,
// and WebView2 objects built from the same declarations the shell calls through. They record
// what the shell did to them and count their references, so a test can check every reference
// taken was given back.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/webview/com_objects.hpp"
#include "platform/webview/native_host.hpp"

namespace tintavo::platform::webview::fakes {

// A new text the way the runtime hands one out; NativeHost::free_text gives it back.
wv::Text runtime_text(std::string_view utf8);
std::string to_utf8(const char16_t* text);
int texts_outstanding();

// Every fake starts with one reference, the test's own.
struct FakeCom {
    const void* vtbl;
    std::atomic<int> refs{1};
    std::vector<abi::GUID> iids;  // what QueryInterface answers (IUnknown always)

    [[nodiscard]] bool answers(const abi::GUID* iid) const;
};
abi::HRESULT TINTAVO_STDCALL fake_query(void* self, const abi::GUID* iid, void** out);
std::uint32_t TINTAVO_STDCALL fake_add_ref(void* self);
std::uint32_t TINTAVO_STDCALL fake_release(void* self);

struct FakeSettings : FakeCom {
    FakeSettings();
    std::mutex lock;
    std::map<std::string, abi::Bool32> values;  // put_ calls by name
    bool has_settings9 = true;
};

struct FakeWebView : FakeCom {
    FakeWebView();
    ~FakeWebView();
    FakeSettings settings;
    bool has_webview3 = true;
    abi::HRESULT navigate_result = abi::HR_OK;

    std::mutex lock;
    std::vector<std::string> navigated;
    std::vector<std::string> posted;  // PostWebMessageAsJson texts
    std::vector<std::thread::id> posted_on;
    std::string mapped_host;
    std::string mapped_folder;
    std::int32_t mapped_access = -1;
    wv::ICoreWebView2WebMessageReceivedEventHandler* on_message = nullptr;
    wv::ICoreWebView2NavigationStartingEventHandler* on_navigation = nullptr;
    wv::ICoreWebView2NewWindowRequestedEventHandler* on_new_window = nullptr;
    std::vector<std::int64_t> removed_tokens;

    std::vector<std::string> posted_texts();
};

struct FakeController : FakeCom {
    FakeController();
    FakeWebView webview;
    std::atomic<int> closed{0};
    std::atomic<int> visible{-1};
    wv::Rect bounds{};
    wv::Color background{};
    std::atomic<int> moves{0};
};

struct FakeEnvironment : FakeCom {
    FakeEnvironment();
    ~FakeEnvironment();
    abi::HRESULT create_result = abi::HR_OK;
    abi::WindowHandle parent = nullptr;
    wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* on_controller = nullptr;
};

struct FakeMessageArgs : FakeCom {
    FakeMessageArgs(std::string source, std::string json);
    std::string source;
    std::string json;
};

struct FakeNavigationArgs : FakeCom {
    FakeNavigationArgs(std::string uri, bool by_user);
    std::string uri;
    bool by_user;
    abi::Bool32 cancelled = 0;
};

struct FakeNewWindowArgs : FakeCom {
    explicit FakeNewWindowArgs(std::string uri);
    std::string uri;
    abi::Bool32 handled = 0;
};

template <class Interface>
Interface* as(FakeCom& fake) {
    return reinterpret_cast<Interface*>(&fake);
}

// The native window: its loop runs on whichever thread calls run_loop() and serves the wake
// message and the work a test hands it with on_ui().
class FakeHost final : public NativeHost {
  public:
    struct Log {
        std::mutex lock;
        std::vector<std::string> events;  // in order: "show", "destroy", "drag", "minimize", ...
        std::vector<std::string> browser;
        std::vector<std::string> notices;
        std::vector<std::string> dialogs;  // "save <name> <filter> owned|free"
        std::filesystem::path user_data;
        wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* on_environment = nullptr;
        std::thread::id ui_thread;
        std::vector<std::chrono::milliseconds> timers;  // start_timer() delays, in order
        bool timer_armed = false;                       // started and neither stopped nor run

        void note(std::string event);
        std::vector<std::string> seen();
    };

    // The log outlives the host, which the shell owns.
    explicit FakeHost(Log& log) : log_(log) {}
    ~FakeHost() override;

    std::string unavailable;  // webview_unavailable()
    abi::HRESULT environment_result = abi::HR_OK;
    bool wake_works = true;
    std::vector<std::string> dialog_answer;

    std::uintptr_t create_window(const WindowOptions& options, HostEvents& events) override;
    void show_window() override { log_.note("show"); }
    void destroy_window() override;
    wv::Rect client_rect() override { return {0, 0, 940, 590}; }
    void minimize() override { log_.note("minimize"); }
    void begin_drag() override { log_.note("drag"); }
    void run_loop() override;
    bool start_timer(std::chrono::milliseconds delay) override;
    void stop_timer() override;
    bool wake() override;
    void set_icon(const std::filesystem::path& file) override;
    bool open_in_browser(const std::string& address) override;
    void show_notice(const std::string& text) override;
    std::vector<std::string> file_dialog(bool save, std::string_view suggested,
                                         std::string_view filter, bool owned) override;
    std::string webview_unavailable() override { return unavailable; }
    abi::HRESULT create_environment(
        const std::filesystem::path& user_data_folder,
        wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) override;
    void free_text(char16_t* text) override;

    // Runs `work` on the loop's thread and waits for it; false when the loop has ended.
    bool on_ui(const std::function<void()>& work);
    // The timer's tick, on the loop's thread, as the system delivers it: once, and only while
    // it is armed unless `stale` (a tick queued just before the timer was stopped). False when
    // no tick was delivered.
    bool elapse_timer(bool stale = false);
    HostEvents* events() const { return events_; }

  private:
    Log& log_;
    HostEvents* events_ = nullptr;
    std::mutex lock_;
    std::condition_variable changed_;
    int wakes_ = 0;
    std::deque<std::function<void()>> injected_;
    bool destroyed_ = false;
    bool looping_ = false;
};

}  // namespace tintavo::platform::webview::fakes
