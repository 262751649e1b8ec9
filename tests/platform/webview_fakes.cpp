/*
 * Answers the WebView2 interfaces and the window host in memory, so that the shell can run without
 * a browser or a real window. A table of function pointers per interface records calls in the fake
 * that received them or hands out values stored in it. Handlers passed in are kept with a
 * reference and left for the test to complete. FakeHost plays the UI thread: run_loop delivers
 * wakes and injected work one at a time until destroy_window, and on_ui lets another thread run a
 * step there. Loop state sits under lock_, the lists in the log under the log's own lock.
 */
#include "webview_fakes.hpp"

#include <cstdlib>
#include <cstring>

#include "support/utf.hpp"

namespace tintavo::platform::webview::fakes {

namespace {

std::atomic<int> g_texts{0};  // texts handed out and not yet freed, across the fakes

constexpr abi::HRESULT OK = abi::HR_OK;

// Interface pointers are taken as the address of the FakeCom base, so the pointer is read as that
// first and then cast down, which lets the compiler adjust the offset. The caller must name the
// fake that owns the table.
template <class Fake>
Fake& self_as(void* self) {
    return *static_cast<Fake*>(reinterpret_cast<FakeCom*>(self));
}

// Keyed by name, so a setting put twice keeps the later value and one that was not put has no
// entry.
void note_setting(void* self, const char* name, abi::Bool32 value) {
    auto& s = self_as<FakeSettings>(self);
    std::lock_guard guard(s.lock);
    s.values[name] = value;
}

// Built once, on first use, and shared by the FakeSettings objects. Slots not filled here stay
// null from v{}, so shell code that starts calling another method needs its slot added first.
const wv::ICoreWebView2Settings9Vtbl& settings_table() {
    static const wv::ICoreWebView2Settings9Vtbl t = [] {
        wv::ICoreWebView2Settings9Vtbl v{};
        auto& s = v.settings;
        s.unknown = {fake_query, fake_add_ref, fake_release};
        s.put_IsScriptEnabled = [](void* p, abi::Bool32 b) {
            note_setting(p, "script", b);
            return OK;
        };
        s.put_IsWebMessageEnabled = [](void* p, abi::Bool32 b) {
            note_setting(p, "webMessage", b);
            return OK;
        };
        s.put_IsStatusBarEnabled = [](void* p, abi::Bool32 b) {
            note_setting(p, "statusBar", b);
            return OK;
        };
        s.put_AreDevToolsEnabled = [](void* p, abi::Bool32 b) {
            note_setting(p, "devTools", b);
            return OK;
        };
        s.put_AreDefaultContextMenusEnabled = [](void* p, abi::Bool32 b) {
            note_setting(p, "contextMenus", b);
            return OK;
        };
        s.put_AreHostObjectsAllowed = [](void* p, abi::Bool32 b) {
            note_setting(p, "hostObjects", b);
            return OK;
        };
        s.put_IsZoomControlEnabled = [](void* p, abi::Bool32 b) {
            note_setting(p, "zoom", b);
            return OK;
        };
        v.put_IsNonClientRegionSupportEnabled = [](void* p, abi::Bool32 b) {
            note_setting(p, "nonClientRegion", b);
            return OK;
        };
        return v;
    }();
    return t;
}

// The shell's own handler objects, held the way the runtime holds them.
template <class Handler>
void keep(Handler*& slot, Handler* handler) {
    // This reference keeps the handler alive after the caller lets go of its own; drop gives it
    // back.
    if (handler) unknown_slots(handler).AddRef(handler);
    slot = handler;
}

// Clears the slot after the release, so a remove followed by the fake's destructor gives the
// reference back once.
template <class Handler>
void drop(Handler*& slot) {
    if (slot) unknown_slots(slot).Release(slot);
    slot = nullptr;
}

const wv::ICoreWebView2_3Vtbl& webview_table() {
    static const wv::ICoreWebView2_3Vtbl t = [] {
        wv::ICoreWebView2_3Vtbl v{};
        auto& w = v.webview;
        w.unknown = {fake_query, fake_add_ref, fake_release};
        w.get_Settings = [](void* p, wv::ICoreWebView2Settings** out) {
            auto& view = self_as<FakeWebView>(p);
            // The getter passes a counted reference to its caller, as COM requires; the settings
            // object itself is a member of the view.
            fake_add_ref(&view.settings);
            *out = as<wv::ICoreWebView2Settings>(view.settings);
            return OK;
        };
        w.Navigate = [](void* p, abi::WideText uri) {
            auto& view = self_as<FakeWebView>(p);
            std::lock_guard guard(view.lock);
            view.navigated.push_back(to_utf8(uri));
            return view.navigate_result;
        };
        w.add_NavigationStarting = [](void* p, wv::ICoreWebView2NavigationStartingEventHandler* h,
                                      wv::EventToken* token) {
            auto& view = self_as<FakeWebView>(p);
            keep(view.on_navigation, h);
            // Each event has its own fixed token (7 here, then 34 and 44), so removed_tokens shows
            // which registrations were taken back and in what order.
            token->value = 7;
            return OK;
        };
        w.remove_NavigationStarting = [](void* p, wv::EventToken token) {
            auto& view = self_as<FakeWebView>(p);
            // The slot is chosen by the method, not by the token, so a wrong token still drops the
            // handler but shows up in this list.
            view.removed_tokens.push_back(token.value);
            drop(view.on_navigation);
            return OK;
        };
        w.PostWebMessageAsJson = [](void* p, abi::WideText json) {
            auto& view = self_as<FakeWebView>(p);
            std::lock_guard guard(view.lock);
            view.posted.push_back(to_utf8(json));
            // Same index as the text in posted, so a test can check which thread posted it.
            view.posted_on.push_back(std::this_thread::get_id());
            return OK;
        };
        w.add_WebMessageReceived = [](void* p, wv::ICoreWebView2WebMessageReceivedEventHandler* h,
                                      wv::EventToken* token) {
            auto& view = self_as<FakeWebView>(p);
            keep(view.on_message, h);
            token->value = 34;
            return OK;
        };
        w.remove_WebMessageReceived = [](void* p, wv::EventToken token) {
            auto& view = self_as<FakeWebView>(p);
            view.removed_tokens.push_back(token.value);
            drop(view.on_message);
            return OK;
        };
        w.add_NewWindowRequested = [](void* p, wv::ICoreWebView2NewWindowRequestedEventHandler* h,
                                      wv::EventToken* token) {
            auto& view = self_as<FakeWebView>(p);
            keep(view.on_new_window, h);
            token->value = 44;
            return OK;
        };
        w.remove_NewWindowRequested = [](void* p, wv::EventToken token) {
            auto& view = self_as<FakeWebView>(p);
            view.removed_tokens.push_back(token.value);
            drop(view.on_new_window);
            return OK;
        };
        v.SetVirtualHostNameToFolderMapping = [](void* p, abi::WideText host, abi::WideText folder,
                                                 std::int32_t access) {
            auto& view = self_as<FakeWebView>(p);
            std::lock_guard guard(view.lock);
            view.mapped_host = to_utf8(host);
            view.mapped_folder = to_utf8(folder);
            view.mapped_access = access;
            return OK;
        };
        return v;
    }();
    return t;
}

const wv::ICoreWebView2Controller2Vtbl& controller_table() {
    static const wv::ICoreWebView2Controller2Vtbl t = [] {
        wv::ICoreWebView2Controller2Vtbl v{};
        auto& c = v.controller;
        c.unknown = {fake_query, fake_add_ref, fake_release};
        c.put_IsVisible = [](void* p, abi::Bool32 visible) {
            self_as<FakeController>(p).visible = visible;
            return OK;
        };
        c.put_Bounds = [](void* p, wv::Rect bounds) {
            self_as<FakeController>(p).bounds = bounds;
            return OK;
        };
        c.NotifyParentWindowPositionChanged = [](void* p) {
            ++self_as<FakeController>(p).moves;
            return OK;
        };
        c.Close = [](void* p) {
            // Counted, not flagged, so a second Close is visible.
            ++self_as<FakeController>(p).closed;
            return OK;
        };
        c.get_CoreWebView2 = [](void* p, wv::ICoreWebView2** out) {
            auto& controller = self_as<FakeController>(p);
            fake_add_ref(&controller.webview);
            *out = as<wv::ICoreWebView2>(controller.webview);
            return OK;
        };
        v.put_DefaultBackgroundColor = [](void* p, wv::Color color) {
            self_as<FakeController>(p).background = color;
            return OK;
        };
        return v;
    }();
    return t;
}

const wv::ICoreWebView2EnvironmentVtbl& environment_table() {
    static const wv::ICoreWebView2EnvironmentVtbl t = [] {
        wv::ICoreWebView2EnvironmentVtbl v{};
        v.unknown = {fake_query, fake_add_ref, fake_release};
        v.CreateCoreWebView2Controller =
            [](void* p, abi::WindowHandle parent,
               wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
                auto& environment = self_as<FakeEnvironment>(p);
                environment.parent = parent;
                // A negative HRESULT is a failure: the handler is then not kept and no completion
                // can follow.
                if (environment.create_result < 0) return environment.create_result;
                keep(environment.on_controller, handler);
                return OK;
            };
        return v;
    }();
    return t;
}

const wv::ICoreWebView2WebMessageReceivedEventArgsVtbl& message_args_table() {
    static const wv::ICoreWebView2WebMessageReceivedEventArgsVtbl t = [] {
        wv::ICoreWebView2WebMessageReceivedEventArgsVtbl v{};
        v.unknown = {fake_query, fake_add_ref, fake_release};
        // Each read allocates a new text that the reader must give back through free_text.
        v.get_Source = [](void* p, wv::Text* out) {
            *out = runtime_text(self_as<FakeMessageArgs>(p).source);
            return OK;
        };
        v.get_WebMessageAsJson = [](void* p, wv::Text* out) {
            *out = runtime_text(self_as<FakeMessageArgs>(p).json);
            return OK;
        };
        return v;
    }();
    return t;
}

const wv::ICoreWebView2NavigationStartingEventArgsVtbl& navigation_args_table() {
    static const wv::ICoreWebView2NavigationStartingEventArgsVtbl t = [] {
        wv::ICoreWebView2NavigationStartingEventArgsVtbl v{};
        v.unknown = {fake_query, fake_add_ref, fake_release};
        v.get_Uri = [](void* p, wv::Text* out) {
            *out = runtime_text(self_as<FakeNavigationArgs>(p).uri);
            return OK;
        };
        v.get_IsUserInitiated = [](void* p, abi::Bool32* out) {
            *out = self_as<FakeNavigationArgs>(p).by_user ? 1 : 0;
            return OK;
        };
        v.put_Cancel = [](void* p, abi::Bool32 cancel) {
            self_as<FakeNavigationArgs>(p).cancelled = cancel;
            return OK;
        };
        return v;
    }();
    return t;
}

const wv::ICoreWebView2NewWindowRequestedEventArgsVtbl& new_window_args_table() {
    static const wv::ICoreWebView2NewWindowRequestedEventArgsVtbl t = [] {
        wv::ICoreWebView2NewWindowRequestedEventArgsVtbl v{};
        v.unknown = {fake_query, fake_add_ref, fake_release};
        v.get_Uri = [](void* p, wv::Text* out) {
            *out = runtime_text(self_as<FakeNewWindowArgs>(p).uri);
            return OK;
        };
        v.put_Handled = [](void* p, abi::Bool32 handled) {
            self_as<FakeNewWindowArgs>(p).handled = handled;
            return OK;
        };
        return v;
    }();
    return t;
}

}  // namespace

// Follows the runtime's ownership rule: the caller gets a malloc'ed copy and has to free it. One
// extra unit carries the terminator, so "ab" takes 3 units, or 6 bytes.
wv::Text runtime_text(std::string_view utf8) {
    const std::u16string text = utf8_to_utf16(utf8);
    auto* out = static_cast<char16_t*>(std::malloc((text.size() + 1) * sizeof(char16_t)));
    std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    ++g_texts;
    return out;
}

std::string to_utf8(const char16_t* text) {
    return text ? utf16_to_utf8(std::u16string_view(text)) : std::string();
}

// Zero once the texts handed out have been freed. The count is shared by the whole process, so a
// text leaked in one test still shows in the next.
int texts_outstanding() { return g_texts; }

// IUnknown is accepted for any fake; the other ids come from the list its constructor fills.
bool FakeCom::answers(const abi::GUID* iid) const {
    static constexpr abi::GUID unknown = abi::parse_guid(abi::IID_IUNKNOWN);
    if (std::memcmp(iid, &unknown, sizeof unknown) == 0) return true;
    for (const abi::GUID& own : iids) {
        if (std::memcmp(iid, &own, sizeof own) == 0) return true;
    }
    return false;
}

// Success adds a reference and returns the same pointer whichever id was asked, since one table
// serves both the older and the newer interface. A refusal clears the result and leaves the count
// alone.
abi::HRESULT TINTAVO_STDCALL fake_query(void* self, const abi::GUID* iid, void** out) {
    auto* fake = reinterpret_cast<FakeCom*>(self);
    if (!fake->answers(iid)) {
        *out = nullptr;
        return abi::HR_NOINTERFACE;
    }
    ++fake->refs;
    *out = self;
    return OK;
}

std::uint32_t TINTAVO_STDCALL fake_add_ref(void* self) {
    return static_cast<std::uint32_t>(++reinterpret_cast<FakeCom*>(self)->refs);
}

// Counts down and frees nothing, even at zero, so the fake's lifetime stays with its owner and
// refs can still be read afterwards.
std::uint32_t TINTAVO_STDCALL fake_release(void* self) {
    return static_cast<std::uint32_t>(--reinterpret_cast<FakeCom*>(self)->refs);
}

FakeSettings::FakeSettings() {
    vtbl = &settings_table();
    iids = {abi::parse_guid(wv::IID_SETTINGS), abi::parse_guid(wv::IID_SETTINGS9)};
}

FakeWebView::FakeWebView() {
    vtbl = &webview_table();
    iids = {abi::parse_guid(wv::IID_WEBVIEW), abi::parse_guid(wv::IID_WEBVIEW_3)};
}

FakeWebView::~FakeWebView() {
    drop(on_message);
    drop(on_navigation);
    drop(on_new_window);
}

// Copies under the lock that PostWebMessageAsJson takes, so a test can read while the UI thread is
// still posting.
std::vector<std::string> FakeWebView::posted_texts() {
    std::lock_guard guard(lock);
    return posted;
}

FakeController::FakeController() {
    vtbl = &controller_table();
    iids = {abi::parse_guid(wv::IID_CONTROLLER), abi::parse_guid(wv::IID_CONTROLLER2)};
}

FakeEnvironment::FakeEnvironment() {
    vtbl = &environment_table();
    iids = {abi::parse_guid(wv::IID_ENVIRONMENT)};
}

FakeEnvironment::~FakeEnvironment() { drop(on_controller); }

FakeMessageArgs::FakeMessageArgs(std::string s, std::string j)
    : source(std::move(s)), json(std::move(j)) {
    vtbl = &message_args_table();
    iids = {abi::parse_guid(wv::IID_WEB_MESSAGE_ARGS)};
}

FakeNavigationArgs::FakeNavigationArgs(std::string u, bool user)
    : uri(std::move(u)), by_user(user) {
    vtbl = &navigation_args_table();
    iids = {abi::parse_guid(wv::IID_NAVIGATION_ARGS)};
}

FakeNewWindowArgs::FakeNewWindowArgs(std::string u) : uri(std::move(u)) {
    vtbl = &new_window_args_table();
    iids = {abi::parse_guid(wv::IID_NEW_WINDOW_ARGS)};
}

// --- the host ---

void FakeHost::Log::note(std::string event) {
    std::lock_guard guard(lock);
    events.push_back(std::move(event));
}

std::vector<std::string> FakeHost::Log::seen() {
    std::lock_guard guard(lock);
    return events;
}

FakeHost::~FakeHost() {
    if (log_.on_environment) unknown_slots(log_.on_environment).Release(log_.on_environment);
    log_.on_environment = nullptr;
}

// Keeps just the address of events, which run_loop and elapse_timer call through, so this has to
// come before the loop and events must outlive it.
std::uintptr_t FakeHost::create_window(const WindowOptions& options, HostEvents& events) {
    events_ = &events;
    log_.note("create " + options.title);
    return 0x1234;
}

// The flag is set under lock_, so a loop about to sleep cannot miss it; run_loop returns once the
// work in hand is finished.
void FakeHost::destroy_window() {
    log_.note("destroy");
    {
        std::lock_guard guard(lock_);
        destroyed_ = true;
    }
    changed_.notify_all();
}

void FakeHost::run_loop() {
    log_.ui_thread = std::this_thread::get_id();
    std::unique_lock guard(lock_);
    looping_ = true;
    changed_.notify_all();
    while (!destroyed_) {
        changed_.wait(guard, [this] { return destroyed_ || wakes_ > 0 || !injected_.empty(); });
        // Injected work goes ahead of pending wakes. One item is taken per turn and destroyed_ is
        // tested in between, so nothing further is delivered after destroy_window.
        if (!injected_.empty()) {
            auto work = std::move(injected_.front());
            injected_.pop_front();
            // Released while the work runs, because lock_ is taken again inside it: by on_ui's
            // wrapper at its end, and by wake or destroy_window if the work calls them.
            guard.unlock();
            work();
            guard.lock();
        } else if (wakes_ > 0) {
            // A count, not a flag: three successful wakes bring three calls of woken, like three
            // posted messages.
            --wakes_;
            guard.unlock();
            events_->woken();
            guard.lock();
        }
    }
    // Cleared under the same lock as injected_, so a waiting on_ui sees both changes at once and
    // returns false.
    looping_ = false;
    // Work handed in after the window went is answered as not run.
    for (auto& work : injected_) work = nullptr;
    injected_.clear();
    changed_.notify_all();
}

// No clock runs: the delay is noted and the timer armed, and the tick comes when a test calls
// elapse_timer.
bool FakeHost::start_timer(std::chrono::milliseconds delay) {
    std::lock_guard guard(log_.lock);
    log_.timers.push_back(delay);
    log_.timer_armed = true;
    return true;
}

void FakeHost::stop_timer() {
    std::lock_guard guard(log_.lock);
    log_.timer_armed = false;
}

// Delivers a tick on the UI thread. With stale set it comes even if the timer is not armed, like a
// tick already queued when stop_timer was called. The result is false if the handler was not
// called, be it for an unarmed timer or a window that has gone.
bool FakeHost::elapse_timer(bool stale) {
    bool ticked = false;
    const bool ran = on_ui([&] {
        {
            std::lock_guard guard(log_.lock);
            if (!log_.timer_armed && !stale) return;
            // Disarmed before the handler runs, so a start_timer from inside it stays in force.
            // The log's lock is released by then too, since that call takes it again.
            log_.timer_armed = false;
        }
        ticked = true;
        events_->timer_elapsed();
    });
    return ran && ticked;
}

// Answers false, without counting, once the window is destroyed or while wake_works is off, so the
// caller knows that no woken call will follow.
bool FakeHost::wake() {
    {
        std::lock_guard guard(lock_);
        if (!wake_works || destroyed_) return false;
        ++wakes_;
    }
    changed_.notify_all();
    return true;
}

void FakeHost::set_icon(const std::filesystem::path& file) {
    log_.note("icon " + file.filename().string());
}

bool FakeHost::open_in_browser(const std::string& address) {
    std::lock_guard guard(log_.lock);
    log_.browser.push_back(address);
    return true;
}

void FakeHost::show_notice(const std::string& text) {
    std::lock_guard guard(log_.lock);
    log_.notices.push_back(text);
}

// Logs one line, for example "save a.png P (*.png) owned ui", whose last word tells whether the
// call came on the loop's thread, then returns the preset dialog_answer without blocking.
std::vector<std::string> FakeHost::file_dialog(bool save, std::string_view suggested,
                                               std::string_view filter, bool owned) {
    {
        std::lock_guard guard(log_.lock);
        log_.dialogs.push_back((save ? "save " : "open ") + std::string(suggested) + " " +
                               std::string(filter) + (owned ? " owned" : " free") +
                               (std::this_thread::get_id() == log_.ui_thread ? " ui" : " other"));
    }
    return dialog_answer;
}

abi::HRESULT FakeHost::create_environment(
    const std::filesystem::path& user_data_folder,
    wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    log_.user_data = user_data_folder;
    // On failure no reference is taken; on success the handler waits in the log to be completed
    // later.
    if (environment_result < 0) return environment_result;
    unknown_slots(handler).AddRef(handler);
    log_.on_environment = handler;
    return abi::HR_OK;
}

// Meant for texts from runtime_text: free matches the malloc there, and the count falls by one.
void FakeHost::free_text(char16_t* text) {
    std::free(text);
    --g_texts;
}

// Runs work on the loop's thread and waits for it. It must be called from another thread, as the
// loop cannot take the item while its own thread waits here. A call made before run_loop waits for
// the loop to start; after destroy_window it answers false at once.
bool FakeHost::on_ui(const std::function<void()>& work) {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [this] { return looping_ || destroyed_; });
    if (destroyed_) return false;
    bool done = false;
    bool ran = false;
    // Captures this frame's locals by reference, which holds because the frame stays until the
    // work is done or the loop has ended and dropped it.
    injected_.push_back([&] {
        work();
        std::lock_guard inner(lock_);
        ran = true;
        done = true;
        changed_.notify_all();
    });
    changed_.notify_all();
    // Ends as well when the loop stops; otherwise an item still queued at the close would block
    // its caller forever.
    changed_.wait(guard, [&] { return done || !looping_; });
    return ran;
}

}  // namespace tintavo::platform::webview::fakes
