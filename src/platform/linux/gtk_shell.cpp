/*
 * Shows one GTK window holding a web view and carries the page's calls to a Bridge and back.
 * create_window builds the window and the worker pool, run holds the GTK loop, and closing or the
 * end of the loop sets finished_, after which post refuses work. A page call arrives on the UI
 * thread in on_call, is served through the pool, and its reply is posted back to the UI thread by
 * answer. Other threads reach GTK by queuing idle jobs, and on_ui_and_wait blocks them until the
 * job is done. With a SimControl, the window's position and state are mirrored to a simulated
 * panel, which can in turn drive the real window.
 */
#include "platform/linux/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/bridge_protocol/bridge_protocol.hpp"
#include "support/utf.hpp"
#include "support/worker_pool.hpp"

namespace tintavo::platform::linux_backend {

namespace {

// Enough for overlapping calls while one of them waits on a dialog.
constexpr unsigned WORKERS = 6;

// Frees a C object with its own release function at the end of the scope, so early returns and
// throws release it too. Null is allowed, which lets a GError slot start empty and be filled
// through &error.p.
template <class Object, void (*Free)(Object*)>
struct GFree {
    Object* p;
    explicit GFree(Object* object) : p(object) {}
    ~GFree() {
        if (p) Free(p);
    }
    // Two owners of one pointer would free it twice.
    GFree(const GFree&) = delete;
    GFree& operator=(const GFree&) = delete;
};

void free_text(char* text) { g_free(text); }
void free_error(GError* error) { g_error_free(error); }
using GText = GFree<char, free_text>;
using GErrorPtr = GFree<GError, free_error>;

// Runs work later on the GTK main loop; g_idle_add_full is safe from any thread.
void idle(std::function<void()> work) {
    // The function goes on the heap because the loop runs it after this call has returned. The
    // destroy callback below deletes it when GLib drops the source.
    auto* job = new std::function<void()>(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // Without this the loop would run the same job again and again.
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string file_uri(const std::filesystem::path& path) {
    // g_filename_to_uri accepts only absolute paths and escapes what a URI cannot hold, so a space
    // becomes %20. It returns null on failure, which is turned into an exception here.
    GErrorPtr error(nullptr);
    GText uri(g_filename_to_uri(path.c_str(), nullptr, &error.p));
    if (!uri.p) throw std::runtime_error("The page cannot be addressed: " + path_to_utf8(path));
    return uri.p;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    // substr stops at the end of a shorter text, so a text shorter than the prefix compares
    // unequal and needs no length check.
    return text.substr(0, prefix.size()) == prefix;
}

bool is_web_address(std::string_view uri) {
    return starts_with(uri, "https://") || starts_with(uri, "http://") ||
           starts_with(uri, "mailto:");
}

// GTK's patterns are case-sensitive; Windows' filters are not.
std::string any_case_pattern(std::string_view pattern) {
    // Each letter becomes a set of its two cases and the rest is copied, so "*.png" becomes
    // "*.[pP][nN][gG]".
    std::string out;
    for (char c : pattern) {
        // isalpha, tolower and toupper are undefined for negative values, which a plain char may
        // hold for bytes above 127.
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            out += '[';
            out += static_cast<char>(std::tolower(u));
            out += static_cast<char>(std::toupper(u));
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

// The page polls for hotkey presses while the panel is minimised; WebKit would slow the
// timers of a hidden page down to about one a second.
void keep_timers_running(WebKitSettings* settings) {
    // The feature is looked up by its identifier among those this WebKit offers. If it is not in
    // the list, the settings stay as they were.
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (std::string_view(webkit_feature_get_identifier(feature)) ==
            "HiddenPageDOMTimerThrottling")
            webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
    // The caller owns the list it was given, while the features in it belong to the list.
    webkit_feature_list_unref(features);
}

class GtkShell;

// The ShellWindow handed to the program. It keeps only a reference to the shell, which owns it
// through handle_, so it must not be used after the shell is gone.
class GtkWindowHandle final : public ShellWindow {
  public:
    explicit GtkWindowHandle(GtkShell& shell) : shell_(shell) {}

    void on_shown(std::function<void()> handler) override;
    void on_closing(std::function<void()> handler) override;
    std::uintptr_t native_handle() const override;
    bool post(std::function<void()> work) override;
    bool offers_icon() const override { return true; }
    void set_icon(const std::filesystem::path& icon_file) override;
    void minimize() override;
    void destroy() override;
    std::vector<std::string> save_dialog(std::string_view suggested_name,
                                         std::string_view filter) override;
    std::vector<std::string> open_dialog(std::string_view filter) override;

  private:
    GtkShell& shell_;
};

// Owns the window, the web view and the workers. PanelMirror is a private base because only the
// SimControl, which is given this object in on_map, is meant to call it.
class GtkShell final : public Shell, private PanelMirror {
  public:
    explicit GtkShell(GtkShellOptions options) : options_(options) {
        if (!gtk_init_check(nullptr, nullptr))
            throw std::runtime_error("GTK cannot open the display");
    }

    ~GtkShell() override {
        // Setting finished_ first lets workers waiting in on_ui_and_wait leave at their next look,
        // within about 50 ms. Otherwise joining the pool could wait for a loop that no longer
        // runs.
        finish();
        pool_.reset();  // joins the workers before the window goes
        // With the workers joined, leftover_ can no longer grow, so it is read without its lock.
        for (const Waiting& waiting : leftover_) return_reply(waiting, nullptr);
        if (window_) gtk_widget_destroy(window_);
    }

    ShellWindow& create_window(const WindowOptions& options, Bridge& bridge) override {
        if (window_) throw std::logic_error("The GTK shell has one window");
        bridge_ = &bridge;
        options_window_ = options;
        page_uri_ = file_uri(options.page);
        // The query is appended as given, with no escaping.
        if (!options.query.empty()) page_uri_ += "?" + options.query;
        bundle_prefix_ = file_uri(options.page.parent_path()) + "/";
        // Loading starts in here, but the page's calls are delivered by the main loop, so bridge_
        // and pool_ are both in place before the first one arrives.
        build_window();
        pool_ = std::make_unique<WorkerPool>(WORKERS);
        handle_ = std::make_unique<GtkWindowHandle>(*this);
        return *handle_;
    }

    void run() override {
        if (!window_) return;
        // Stored before looping_ turns true, because on_ui_thread reads looping_ first and
        // ui_thread_ itself is not atomic.
        ui_thread_ = std::this_thread::get_id();
        looping_ = true;
        gtk_widget_show_all(window_);
        gtk_main();
        looping_ = false;
        // Covers a loop that ended without close_now, and wakes a thread waiting in destroy, whose
        // condition also watches looping_.
        finish();
    }

    void request_close() override {
        // Queued even when called on the UI thread, so the close never happens inside the caller's
        // own call.
        idle([this] { close_now(); });
    }

    // --- used by the window handle ---

    std::function<void()> shown_handler;
    std::function<void()> closing_handler;

    [[nodiscard]] std::uintptr_t panel() const { return panel_; }

    bool post(std::function<void()> work) {
        // Checked here and again when the job runs, since the window may close in between. True
        // therefore means that the work was queued, not that it ran.
        if (finished_) return false;
        idle([this, work = std::move(work)] {
            if (!finished_) work();
        });
        return true;
    }

    // Runs work on the UI thread and waits for it; false when the window is gone first.
    bool on_ui_and_wait(const std::function<void()>& work) {
        // Waiting on the UI thread would block the very loop that has to run the work, so it runs
        // directly.
        if (on_ui_thread()) {
            if (finished_) return false;
            work();
            return true;
        }
        struct Call {
            std::mutex lock;
            std::condition_variable done_signal;
            bool done = false;
        };
        // Held by both the waiter and the queued job, as the job may still be in the queue when
        // the waiter gives up.
        auto call = std::make_shared<Call>();
        if (!post([call, &work] {
                work();
                std::lock_guard guard(call->lock);
                call->done = true;
                call->done_signal.notify_all();
            }))
            return false;
        std::unique_lock guard(call->lock);
        // The finish signal cannot reach this waiter, so it looks again now and then.
        while (!call->done && !finished_)
            call->done_signal.wait_for(guard, std::chrono::milliseconds(50));
        return call->done;
    }

    void destroy() {
        // finish() is called on this thread, so waiting for it here would never end.
        if (on_ui_thread()) return close_now();
        request_close();
        std::unique_lock guard(finish_lock_);
        // With no loop running the wait ends at once. If run has not started yet, the close stays
        // queued and takes effect when the loop begins.
        finish_signal_.wait(guard, [this] { return finished_ || !looping_; });
    }

    void minimize() {
        // on_ui_thread is false before run, so a minimise asked for that early is queued for the
        // loop.
        if (on_ui_thread()) {
            if (window_ && !finished_) gtk_window_iconify(GTK_WINDOW(window_));
            return;
        }
        (void)post([this] { gtk_window_iconify(GTK_WINDOW(window_)); });
    }

    void set_icon(const std::filesystem::path& file) {
        // The message is carried out of the job and thrown on the caller's thread, because an
        // exception must not pass through GTK's C frames. If the window is already gone, nothing
        // is reported.
        std::string failure;
        (void)on_ui_and_wait([&] {
            GErrorPtr error(nullptr);
            if (!gtk_window_set_icon_from_file(GTK_WINDOW(window_), file.c_str(), &error.p))
                failure = error.p ? error.p->message : "the icon was refused";
        });
        if (!failure.empty()) throw std::runtime_error(failure);
    }

    std::vector<std::string> dialog(bool save, std::string_view suggested,
                                    std::string_view filter) {
        // Stays empty when the user cancels and when the window closed before the dialog could
        // open, so callers cannot tell the two apart.
        std::vector<std::string> chosen;
        (void)on_ui_and_wait([&] { chosen = run_dialog(save, suggested, filter); });
        return chosen;
    }

  private:
    // The program's own calls on the panel's simulated window, carried to the real one.
    void show(int command) override {
        (void)post([this, command] {
            if (command == 0) {  // SW_HIDE: beside the notification-area icon, off the taskbar
                // Hiding the window does not end the main loop, so the page goes on running and a
                // later show brings it back.
                gtk_widget_hide(window_);
            } else if (command == 6) {  // SW_MINIMIZE
                gtk_window_iconify(GTK_WINDOW(window_));
            } else {
                // Reached by every command other than 0 and 6. The window may have been minimised
                // or hidden, so both are undone.
                gtk_window_deiconify(GTK_WINDOW(window_));
                gtk_widget_show(window_);
            }
        });
    }
    void move(int x, int y) override {
        (void)post([this, x, y] { gtk_window_move(GTK_WINDOW(window_), x, y); });
    }
    void bring_forward() override {
        (void)post([this] { gtk_window_present(GTK_WINDOW(window_)); });
    }

    [[nodiscard]] bool on_ui_thread() const {
        // False before run and after the loop has ended, even on the thread that runs the shell.
        return looping_ && std::this_thread::get_id() == ui_thread_;
    }

    void build_window() {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        g_object_ref_sink(window_);
        GtkWindow* window = GTK_WINDOW(window_);
        gtk_window_set_title(window, options_window_.title.c_str());
        gtk_window_set_default_size(window, options_window_.width, options_window_.height);
        // A minimum of 0 or less becomes 1, because GTK reads -1 as a request for the natural
        // size.
        gtk_widget_set_size_request(window_, std::max(options_window_.min_width, 1),
                                    std::max(options_window_.min_height, 1));
        gtk_window_set_resizable(window, options_window_.resizable);
        gtk_window_set_decorated(window, !options_window_.frameless);
        gtk_window_move(window, options_window_.x, options_window_.y);

        GdkRGBA background{};
        // An empty or unreadable colour leaves both the window and the web view with their default
        // backgrounds.
        const bool has_background = !options_window_.background.empty() &&
                                    gdk_rgba_parse(&background, options_window_.background.c_str());
        if (has_background) {
            GtkCssProvider* css = gtk_css_provider_new();
            // The text goes into the CSS only after gdk_rgba_parse has accepted it as a colour.
            const std::string rule =
                "window { background-color: " + options_window_.background + "; }";
            gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
            gtk_style_context_add_provider(gtk_widget_get_style_context(window_),
                                           GTK_STYLE_PROVIDER(css),
                                           GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
            // The style context keeps its own reference to the provider.
            g_object_unref(css);
        }

        // Handlers are registered and connected before the view exists, so the page finds both
        // from its first script on.
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        // Calls are answered through the promise the page's postMessage returns.
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "tintavo",
                                                                               nullptr);
        // A drag message needs no answer, so this one is registered without a reply.
        webkit_user_content_manager_register_script_message_handler(content, "tintavoDrag");
        g_signal_connect(content, "script-message-with-reply-received::tintavo",
                         G_CALLBACK(on_call), this);
        g_signal_connect(content, "script-message-received::tintavoDrag", G_CALLBACK(on_drag),
                         this);
        view_ = webkit_web_view_new_with_user_content_manager(content);
        g_object_unref(content);  // the view holds it
        WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view_));
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        keep_timers_running(settings);
        // Drawn behind the page, so the same colour shows in the view until the page has painted.
        if (has_background)
            webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view_), &background);
        gtk_container_add(GTK_CONTAINER(window_), view_);

        g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(view_, "button-press-event", G_CALLBACK(on_press), this);
        g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
        g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
        g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
        g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);

        // Loaded last, because the first page also passes through on_decide_policy and is let in
        // by its bundle prefix.
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), page_uri_.c_str());
    }

    [[nodiscard]] bool bundled(std::string_view uri) const {
        return starts_with(uri, bundle_prefix_);
    }

    // The closing handler, then the window goes and the loop ends. UI thread only.
    void close_now() {
        // A second close does nothing. That includes a closing handler that calls destroy on this
        // thread, which comes straight back here.
        if (closing_ || !window_) return;
        closing_ = true;
        // Runs while finished_ is still false, so window calls the handler makes on this thread
        // still take effect.
        if (closing_handler) closing_handler();
        finish();
        // closing_ is already set, so window events that follow are no longer mirrored to the
        // panel.
        if (options_.sim && panel_ != 0) options_.sim->close_panel();
        gtk_widget_hide(window_);
        // gtk_main_quit is valid only while gtk_main runs.
        if (looping_) gtk_main_quit();
    }

    void finish() {
        {
            // The flag is set under the lock so that a waiter in destroy cannot test it, miss the
            // notification and then sleep. Calling this more than once is harmless, and close_now,
            // run and the destructor may each do so.
            std::lock_guard guard(finish_lock_);
            finished_ = true;
        }
        finish_signal_.notify_all();
    }

    // A reply the page waits for, with the script context its value is made in. Released on
    // the UI thread, where WebKit's objects live.
    struct Waiting {
        // Each Waiting stands for one reference to both objects. Copies are plain pointers, so
        // return_reply must be called once for the set, not once per copy.
        WebKitScriptMessageReply* reply;
        JSCContext* context;
    };

    void answer(Waiting waiting, std::string text) {
        // May be called from any thread. The job owns the text, so the pointer handed to
        // return_reply stays valid while it runs.
        const bool posted =
            post([waiting, text = std::move(text)] { return_reply(waiting, &text); });
        if (!posted) {
            // post refuses once the shell has finished, and the references cannot be dropped on a
            // worker thread. They are kept for the destructor, and the text is discarded.
            std::lock_guard guard(leftover_lock_);
            leftover_.push_back(waiting);  // released with the shell
        }
    }

    static void return_reply(Waiting waiting, const std::string* text) {
        // A null text sends no value and only gives the references back.
        if (text) {
            JSCValue* value = jsc_value_new_string(waiting.context, text->c_str());
            webkit_script_message_reply_return_value(waiting.reply, value);
            g_object_unref(value);
        }
        webkit_script_message_reply_unref(waiting.reply);
        g_object_unref(waiting.context);
    }

    void serve(const bridge_protocol::Message& message, Waiting waiting) {
        // A message that could not be read as a call is answered at once with its error and takes
        // up no worker.
        if (message.kind != bridge_protocol::Message::Kind::call)
            return answer(waiting, bridge_protocol::error_reply_text(message.id, message.error));
        // The callback keeps its own copy of waiting, as this function returns before a slow call
        // has been answered.
        bridge_protocol::serve_call(*pool_, *bridge_, message, [this, waiting](std::string reply) {
            answer(waiting, std::move(reply));
        });
    }

    std::vector<std::string> run_dialog(bool save, std::string_view suggested,
                                        std::string_view filter) {
        // Runs on the UI thread only. gtk_dialog_run turns a loop of its own, so page calls and
        // posted jobs are still handled while the dialog is open.
        GtkWidget* dialog = gtk_file_chooser_dialog_new(
            save ? "Save" : "Open", GTK_WINDOW(window_),
            save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
            GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        if (save) {
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            // A string_view need not end in a null byte, so it is copied into a string for GTK.
            gtk_file_chooser_set_current_name(chooser, std::string(suggested).c_str());
        }
        // No patterns means no filter is added, and the dialog lists every file.
        const std::vector<std::string> patterns = filter_patterns(filter);
        if (!patterns.empty()) {
            GtkFileFilter* file_filter = gtk_file_filter_new();
            // The user sees the whole filter text as its name, while the patterns taken from it do
            // the matching.
            gtk_file_filter_set_name(file_filter, std::string(filter).c_str());
            for (const std::string& pattern : patterns)
                gtk_file_filter_add_pattern(file_filter, any_case_pattern(pattern).c_str());
            gtk_file_chooser_add_filter(chooser, file_filter);  // takes the filter
        }
        std::vector<std::string> chosen;
        if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
            // GTK returns null when the choice has no local path, and the result then stays empty
            // as if cancelled.
            GText name(gtk_file_chooser_get_filename(chooser));
            if (name.p) chosen.push_back(path_to_utf8(std::filesystem::path(name.p)));
        }
        // gtk_dialog_run leaves the dialog in place, so it is destroyed here whatever the answer
        // was.
        gtk_widget_destroy(dialog);
        return chosen;
    }

    // --- GTK and WebKit signals (UI thread) ---

    static gboolean on_call(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(self->view_));
        // The view's address is checked on each call, so a page from outside the bundle folder
        // gets an error and never reaches the bridge. The null test has to come before bundled.
        if (self->finished_ || !uri || !self->bundled(uri)) {
            webkit_script_message_reply_return_error_message(reply, "Not this page.");
            return TRUE;
        }
        // A value with no JSON form gives null, which is passed on as the text "null" for
        // read_call to judge.
        GText json(jsc_value_to_json(value, 0));
        // WebKit lends both objects for the length of this signal, but the answer comes later, so
        // a reference to each is taken here and given back in return_reply.
        Waiting waiting{webkit_script_message_reply_ref(reply),
                        JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
        self->serve(bridge_protocol::read_call(json.p ? json.p : "null"), waiting);
        return TRUE;
    }

    static void on_drag(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(self->view_));
        if (self->finished_ || !uri || !self->bundled(uri)) return;
        // A recorded press gives the window manager the real button, position and time. It is used
        // once, so a later drag message cannot start a move from an old press.
        if (self->press_.valid) {
            gtk_window_begin_move_drag(GTK_WINDOW(self->window_), self->press_.button,
                                       self->press_.x, self->press_.y, self->press_.time);
            self->press_.valid = false;
            return;
        }
        // With no press recorded, the page's own screen coordinates are used, with button 1 and
        // the current time assumed.
        GText json(jsc_value_to_json(webkit_javascript_result_get_js_value(result), 0));
        const bridge_protocol::Message at = bridge_protocol::read_drag(json.p ? json.p : "null");
        if (at.kind == bridge_protocol::Message::Kind::drag)
            gtk_window_begin_move_drag(GTK_WINDOW(self->window_), 1, at.screen_x, at.screen_y,
                                       GDK_CURRENT_TIME);
    }

    static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        // A double click also sends GDK_2BUTTON_PRESS, which is skipped. Root coordinates are kept
        // because gtk_window_begin_move_drag expects them.
        if (event->type == GDK_BUTTON_PRESS)
            self->press_ = {true, static_cast<int>(event->button), static_cast<int>(event->x_root),
                            static_cast<int>(event->y_root), event->time};
        // FALSE passes the press on, so the page still gets its click.
        return FALSE;
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        // Other decisions, such as those about a response, go to WebKit's default. The cast below
        // is valid only for these two types.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string_view address = uri ? uri : "";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            (self->bundled(address) || address == "about:blank")) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        webkit_policy_decision_ignore(decision);
        // Without a click or key press behind it, a script's attempt to go to a web address is
        // simply dropped.
        if (is_web_address(address) && webkit_navigation_action_is_user_gesture(action))
            gtk_show_uri_on_window(GTK_WINDOW(self->window_), uri, GDK_CURRENT_TIME, nullptr);
        return TRUE;
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        static_cast<GtkShell*>(data)->close_now();
        // FALSE would let GTK destroy the window now, but the destructor still needs it.
        return TRUE;  // close_now has dealt with the window
    }

    static gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        // The window is mapped again after being hidden, and the panel must be opened and the
        // handler called only the first time.
        if (self->shown_) return FALSE;
        self->shown_ = true;
        if (self->options_.sim) {
            int x = 0, y = 0;
            gtk_window_get_position(GTK_WINDOW(self->window_), &x, &y);
            // Set before shown_handler runs, so the handler can already read it through
            // native_handle.
            self->panel_ = self->options_.sim->open_panel(self->options_window_.title, x, y,
                                                          self->options_window_.width,
                                                          self->options_window_.height, self);
        }
        if (self->shown_handler) self->shown_handler();
        return FALSE;
    }

    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        // The event also comes for size changes, but only the position is passed on. Before the
        // panel is open, panel_ is 0 and nothing is sent.
        if (self->options_.sim && self->panel_ != 0 && !self->closing_)
            self->options_.sim->move_panel(event->x, event->y);
        return FALSE;
    }

    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        // Both bits are needed: the changed mask says the minimised state changed, the new state
        // says which way. On a restore the first is set and the second is not, so nothing is
        // mirrored.
        if (self->options_.sim && self->panel_ != 0 && !self->closing_ &&
            (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) &&
            (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED))
            self->options_.sim->minimize_panel();
        return FALSE;
    }

    struct Press {
        bool valid = false;
        int button = 0;
        int x = 0;
        int y = 0;
        guint32 time = 0;
    };

    GtkShellOptions options_;
    WindowOptions options_window_;
    std::string page_uri_;
    std::string bundle_prefix_;
    Bridge* bridge_ = nullptr;
    GtkWidget* window_ = nullptr;
    GtkWidget* view_ = nullptr;
    std::unique_ptr<GtkWindowHandle> handle_;
    std::unique_ptr<WorkerPool> pool_;
    // The simulated panel's handle, 0 until the first map and for good when no SimControl was
    // given.
    std::uintptr_t panel_ = 0;
    Press press_;  // the last mouse press on the page
    bool shown_ = false;
    // Used on the UI thread only. Other threads look at finished_, which is set later, once the
    // closing handler has returned.
    bool closing_ = false;

    std::atomic<bool> looping_{false};
    std::thread::id ui_thread_;
    std::mutex finish_lock_;
    std::condition_variable finish_signal_;
    std::atomic<bool> finished_{false};
    std::mutex leftover_lock_;
    std::vector<Waiting> leftover_;  // replies the loop ended before
};

void GtkWindowHandle::on_shown(std::function<void()> handler) {
    // Stored without a lock and read on the UI thread, so handlers should be set before run
    // starts.
    shell_.shown_handler = std::move(handler);
}
void GtkWindowHandle::on_closing(std::function<void()> handler) {
    shell_.closing_handler = std::move(handler);
}
// This is the simulated panel's handle, not one of GTK's.
std::uintptr_t GtkWindowHandle::native_handle() const { return shell_.panel(); }
bool GtkWindowHandle::post(std::function<void()> work) { return shell_.post(std::move(work)); }
void GtkWindowHandle::set_icon(const std::filesystem::path& icon_file) {
    shell_.set_icon(icon_file);
}
void GtkWindowHandle::minimize() { shell_.minimize(); }
void GtkWindowHandle::destroy() { shell_.destroy(); }
std::vector<std::string> GtkWindowHandle::save_dialog(std::string_view suggested_name,
                                                      std::string_view filter) {
    return shell_.dialog(true, suggested_name, filter);
}
std::vector<std::string> GtkWindowHandle::open_dialog(std::string_view filter) {
    return shell_.dialog(false, "", filter);
}

}  // namespace

bool gtk_display_available() {
    // An empty variable counts as unset. With neither set, the answer is false without touching
    // GTK.
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x11 || !*x11) && (!wayland || !*wayland)) return false;
    return gtk_init_check(nullptr, nullptr);
}

std::unique_ptr<Shell> make_gtk_shell(GtkShellOptions options) {
    return std::make_unique<GtkShell>(options);
}

}  // namespace tintavo::platform::linux_backend
