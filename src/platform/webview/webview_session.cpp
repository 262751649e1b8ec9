// The web view's creation, set-up and events. Every function here runs on the UI thread, where
// the runtime calls its handlers; none of them runs a nested message loop (what could, such as
// starting a window move or the browser, is posted instead).
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/bridge_protocol/bridge_protocol.hpp"
#include "platform/webview/shell_impl.hpp"
#include "platform/webview/web_messages.hpp"
#include "support/utf.hpp"

namespace tintavo::platform::webview {

namespace {

// The settings and event calls take a 32-bit integer here, not a C++ bool, so the set-up code
// passes these two constants.
constexpr abi::Bool32 BOOL_TRUE = 1;
constexpr abi::Bool32 BOOL_FALSE = 0;

// Turns a failed runtime call into a SetupError. A failure is a negative result, so a non-zero
// success code such as 1 passes. The step is spliced into the text: 0x80004005 with "bounds" gives
// "the web view's bounds failed (0x80004005)", which controller_ready passes on as the reason for
// the fallback.
void check(abi::HRESULT result, const char* step) {
    if (result < 0)
        throw SetupError(std::string("the web view's ") + step + " failed (" +
                         hresult_text(result) + ")");
}

// Callers that pass c_str() to the runtime keep the returned string in a named variable, so that
// the buffer outlives the call.
std::u16string wide(std::string_view utf8) { return utf8_to_utf16(utf8); }

}  // namespace

// Takes over a string the runtime allocated: it is copied out as UTF-8 and then freed, also when
// the conversion throws. A null pointer gives an empty string and nothing to free, which lets
// callers pass the result of a failed getter straight in.
std::string WebViewShell::Impl::take_text(wv::Text text) {
    if (!text) return {};
    std::string out;
    try {
        std::u16string_view view(text);
        out = utf16_to_utf8(std::u16string(view));
    } catch (const std::exception&) {
        out.clear();  // not UTF-16: matches no address and no message
    }
    // Freed only after the conversion, because the view above reads the runtime's own buffer.
    host_->free_text(text);
    return out;
}

// Begins the asynchronous creation and returns an empty string, or the reason why it could not
// begin. Success here means only that the request was taken; the outcome arrives later in
// environment_ready.
std::string WebViewShell::Impl::start_environment() {
    environment_done_ = EnvironmentCompleted::make(
        wv::IID_ENVIRONMENT_COMPLETED,
        [this](abi::HRESULT result, wv::ICoreWebView2Environment* environment) {
            return environment_ready(result, environment);
        });
    const abi::HRESULT started =
        host_->create_environment(options_.user_data_folder, environment_done_.get());
    if (started >= 0) return {};
    // The handler captures this object, so it is cut off once the request has failed and the
    // caller goes on to the fallback.
    EnvironmentCompleted::disarm(environment_done_.get());
    return "the WebView2 Runtime did not start (" + hresult_text(started) + ")";
}

// The gate that both completion handlers and the timer pass before they act. The time-out flag is
// needed beside the mode: when the loopback server fails to start, start_fallback leaves the mode
// at starting, and a late answer must still be refused.
bool WebViewShell::Impl::creation_wanted() const {
    return !closing_ && !start_timed_out_ && mode_ == Mode::starting;
}

// The exchange clears the flag first, so repeated calls from the success, fallback and closing
// paths stop the timer once, and a timer that was not set is not stopped.
void WebViewShell::Impl::stop_start_timer() {
    if (!std::exchange(start_timed_, false)) return;
    host_->stop_timer();
}

void WebViewShell::Impl::timer_elapsed() {
    // A tick queued before the creation settled changes nothing.
    if (!start_timed_ || !creation_wanted()) return;
    // Stopped before the fallback, and the flag below is set before it too, so an answer that
    // arrives from now on finds creation_wanted() false.
    stop_start_timer();
    start_timed_out_ = true;
    start_fallback(
        "the control panel did not start in time (the WebView2 Runtime gave no "
        "answer within " +
        std::to_string(WEBVIEW_START_TIMEOUT.count()) + " seconds)");
}

// Second step of the creation: keeps the environment and asks it for a controller. Failures are
// dealt with here by starting the fallback, so the runtime gets HR_OK on each path.
abi::HRESULT WebViewShell::Impl::environment_ready(abi::HRESULT result,
                                                   wv::ICoreWebView2Environment* environment) {
    // Too late: no controller is asked for, and the environment was only lent to us.
    if (!creation_wanted()) return abi::HR_OK;
    if (result < 0 || !environment) {
        // A success code with a null environment would print as a success, so HR_POINTER is shown
        // in its place.
        start_fallback("the WebView2 Runtime did not start (" +
                       hresult_text(result < 0 ? result : abi::HR_POINTER) + ")");
        return abi::HR_OK;
    }
    // The controller is made after this callback has returned, so the environment is held in a
    // member until release_webview.
    environment_ = ComRef<wv::ICoreWebView2Environment>::borrow(environment);
    controller_done_ = ControllerCompleted::make(
        wv::IID_CONTROLLER_COMPLETED,
        [this](abi::HRESULT done, wv::ICoreWebView2Controller* controller) {
            return controller_ready(done, controller);
        });
    const abi::HRESULT made =
        (*environment_)
            .CreateCoreWebView2Controller(environment_.get(),
                                          reinterpret_cast<abi::WindowHandle>(hwnd_.load()),
                                          controller_done_.get());
    // The request itself was refused, so the fallback starts from here instead of from
    // controller_ready.
    if (made < 0) {
        ControllerCompleted::disarm(controller_done_.get());
        start_fallback("the web view could not be made (" + hresult_text(made) + ")");
    }
    return abi::HR_OK;
}

// Last step of the creation. The window is shown only after configure has succeeded, so a
// half-made web view does not appear; after a failure the page goes to the browser.
abi::HRESULT WebViewShell::Impl::controller_ready(abi::HRESULT result,
                                                  wv::ICoreWebView2Controller* controller) {
    if (!creation_wanted()) {
        // Too late (the window closes, the wait ran out, or the page went to the browser): not
        // shown, and the runtime's web view goes with it.
        if (result >= 0 && controller) (*controller->vtbl).Close(controller);
        return abi::HR_OK;
    }
    if (result < 0 || !controller) {
        start_fallback("the web view could not be made (" +
                       hresult_text(result < 0 ? result : abi::HR_POINTER) + ")");
        return abi::HR_OK;
    }
    try {
        configure(controller);
    } catch (const std::exception& e) {
        // configure may have thrown after storing the controller or some handlers. They are
        // released here because start_fallback returns early, before its own release, when the
        // window is closing.
        release_webview();
        start_fallback(e.what());
        return abi::HR_OK;
    }
    stop_start_timer();
    mode_ = Mode::webview;
    host_->show_window();
    raise_shown();
    return abi::HR_OK;
}

// Sets up a new controller, throwing SetupError at the first required step that fails. Settings,
// the folder mapping and the event handlers come before Navigate, so the first page already loads
// under them and its navigation is counted like later ones.
void WebViewShell::Impl::configure(wv::ICoreWebView2Controller* controller) {
    controller_ = ComRef<wv::ICoreWebView2Controller>::borrow(controller);
    check((*controller_).get_CoreWebView2(controller_.get(), webview_.put()), "page object");
    if (!webview_) throw SetupError("the web view has no page object");

    ComRef<wv::ICoreWebView2Settings> settings;
    check((*webview_).get_Settings(webview_.get(), settings.put()), "settings");
    if (!settings) throw SetupError("the web view has no settings");
    // One option governs both the dev tools and the default context menu.
    const abi::Bool32 developer = options_.developer_tools ? BOOL_TRUE : BOOL_FALSE;
    check((*settings).put_AreDevToolsEnabled(settings.get(), developer), "dev tools setting");
    check((*settings).put_AreDefaultContextMenusEnabled(settings.get(), developer),
          "context menu setting");
    check((*settings).put_IsWebMessageEnabled(settings.get(), BOOL_TRUE), "web message setting");
    // With host objects off, web messages are the way the page reaches the program.
    check((*settings).put_AreHostObjectsAllowed(settings.get(), BOOL_FALSE), "host object setting");
    check((*settings).put_IsStatusBarEnabled(settings.get(), BOOL_FALSE), "status bar setting");
    check((*settings).put_IsZoomControlEnabled(settings.get(), BOOL_FALSE), "zoom setting");
    // Runtimes from 123 move the window by the page's CSS drag regions themselves; older ones
    // get the page's {drag} message instead.
    if (auto settings9 = query<wv::ICoreWebView2Settings9>(settings.get(), wv::IID_SETTINGS9))
        (void)(*settings9).put_IsNonClientRegionSupportEnabled(settings9.get(), BOOL_TRUE);

    // Optional: a runtime without this interface keeps its default background. "#102030" becomes
    // Color{255, 16, 32, 48}, where 255 makes it opaque.
    if (auto controller2 = query<wv::ICoreWebView2Controller2>(controller, wv::IID_CONTROLLER2)) {
        const Rgb rgb = parse_background(window_.background);
        (void)(*controller2)
            .put_DefaultBackgroundColor(controller2.get(), wv::Color{255, rgb.r, rgb.g, rgb.b});
    }
    check((*controller_).put_Bounds(controller_.get(), host_->client_rect()), "bounds");

    // The folder mapping exists only from this interface on, and the page cannot load without it.
    // A missing interface is therefore an error here, unlike the two optional ones above.
    auto webview3 = query<wv::ICoreWebView2_3>(webview_.get(), wv::IID_WEBVIEW_3);
    if (!webview3) throw SetupError("the WebView2 Runtime is too old for the control panel");
    // The page's path is split in two: for a page "ui/panel.html", the folder "ui" is mapped to
    // the host, and "panel.html" goes into the address built below.
    const std::u16string host = wide(VIRTUAL_HOST);
    const std::u16string folder = wide(path_to_utf8(window_.page.parent_path()));
    check((*webview3).SetVirtualHostNameToFolderMapping(webview3.get(), host.c_str(),
                                                        folder.c_str(), wv::HOST_ACCESS_DENY),
          "page folder");

    // A handler is kept (and removed again) only once the runtime has taken it.
    auto navigation = NavigationStarting::make(
        wv::IID_NAVIGATION_HANDLER,
        [this](wv::ICoreWebView2*, wv::ICoreWebView2NavigationStartingEventArgs* args) {
            return navigation_starting(args);
        });
    check((*webview_).add_NavigationStarting(webview_.get(), navigation.get(), &navigation_token_),
          "navigation handler");
    on_navigation_ = std::move(navigation);
    auto new_window = NewWindowRequested::make(
        wv::IID_NEW_WINDOW_HANDLER,
        [this](wv::ICoreWebView2*, wv::ICoreWebView2NewWindowRequestedEventArgs* args) {
            // The explicit this-> is needed: inside its own initializer the local variable
            // new_window already hides the member function of that name.
            return this->new_window(args);
        });
    check((*webview_).add_NewWindowRequested(webview_.get(), new_window.get(), &new_window_token_),
          "new window handler");
    on_new_window_ = std::move(new_window);
    auto message = WebMessageReceived::make(
        wv::IID_WEB_MESSAGE_HANDLER,
        [this](wv::ICoreWebView2*, wv::ICoreWebView2WebMessageReceivedEventArgs* args) {
            return message_received(args);
        });
    check((*webview_).add_WebMessageReceived(webview_.get(), message.get(), &message_token_),
          "message handler");
    on_message_ = std::move(message);

    const std::u16string uri =
        wide(page_uri(VIRTUAL_HOST, path_to_utf8(window_.page.filename()), window_.query));
    check((*webview_).Navigate(webview_.get(), uri.c_str()), "first page");
    check((*controller_).put_IsVisible(controller_.get(), BOOL_TRUE), "showing");
}

// Checks the sender, then parses the message and acts on its kind. If the sender's address cannot
// be read, the text stays null, becomes an empty address and the message is dropped.
abi::HRESULT WebViewShell::Impl::message_received(
    wv::ICoreWebView2WebMessageReceivedEventArgs* args) {
    if (closing_ || !webview_ || !args) return abi::HR_OK;
    wv::Text text = nullptr;
    if ((*args->vtbl).get_Source(args, &text) < 0) text = nullptr;
    // Only the bundled page is answered.
    if (!on_virtual_host(take_text(text), VIRTUAL_HOST)) return abi::HR_OK;
    // take_text has freed the previous string, so the stale pointer is cleared before it is used
    // again.
    text = nullptr;
    if ((*args->vtbl).get_WebMessageAsJson(args, &text) < 0) return abi::HR_OK;
    const bridge_protocol::Message message = bridge_protocol::route_message(take_text(text));
    switch (message.kind) {
        case bridge_protocol::Message::Kind::ignored:
            break;
        case bridge_protocol::Message::Kind::drag:
            if (message.button == 0)
                (void)post([this] {
                    // Tested again because the window may have begun to close between the post and
                    // this run.
                    if (!closing_) host_->begin_drag();
                });
            break;
        case bridge_protocol::Message::Kind::invalid:
            deliver(document_, bridge_protocol::error_reply_text(message.id, message.error));
            break;
        case bridge_protocol::Message::Kind::call: {
            // Taken by value when the call arrives. If the call came from document 3 and the page
            // navigates before the reply is ready, document_ is 4 by then and deliver drops the
            // reply.
            const std::uint64_t document = document_;
            bridge_protocol::serve_call(
                *pool_, *bridge_, message, [this, document](std::string reply) {
                    (void)post(
                        [this, document, reply = std::move(reply)] { deliver(document, reply); });
                });
            break;
        }
    }
    return abi::HR_OK;
}

// Must run on the UI thread, which is why replies from the workers are posted to it first.
void WebViewShell::Impl::deliver(std::uint64_t document, const std::string& reply) {
    // A page that has navigated since counts its calls afresh: the old reply is not its own.
    if (closing_ || !webview_ || document != document_) return;
    const std::u16string text = wide(reply);
    (void)(*webview_).PostWebMessageAsJson(webview_.get(), text.c_str());
}

// Lets the panel's own pages load and cancels other navigations. A cancelled one is offered to the
// browser only when the user started it.
abi::HRESULT WebViewShell::Impl::navigation_starting(
    wv::ICoreWebView2NavigationStartingEventArgs* args) {
    if (!args) return abi::HR_OK;
    wv::Text text = nullptr;
    if ((*args->vtbl).get_Uri(args, &text) < 0) text = nullptr;
    const std::string uri = take_text(text);
    if (on_virtual_host(uri, VIRTUAL_HOST)) {
        // Counted as the navigation starts, so replies still under way for the page being left are
        // dropped from this moment.
        ++document_;
        return abi::HR_OK;
    }
    (void)(*args->vtbl).put_Cancel(args, BOOL_TRUE);
    abi::Bool32 by_user = BOOL_FALSE;
    // If the flag cannot be read, the navigation counts as the page's own doing and no browser is
    // opened.
    if ((*args->vtbl).get_IsUserInitiated(args, &by_user) < 0) by_user = BOOL_FALSE;
    if (by_user) open_elsewhere(uri);
    return abi::HR_OK;
}

abi::HRESULT WebViewShell::Impl::new_window(wv::ICoreWebView2NewWindowRequestedEventArgs* args) {
    if (!args) return abi::HR_OK;
    (void)(*args->vtbl).put_Handled(args, BOOL_TRUE);  // the panel never opens a second window
    wv::Text text = nullptr;
    if ((*args->vtbl).get_Uri(args, &text) < 0) text = nullptr;
    // An address on the virtual host opens nothing, since open_elsewhere refuses it.
    open_elsewhere(take_text(text));
    return abi::HR_OK;
}

// The qualified name picks the free function, which the member browser_address() would otherwise
// hide. The posted work holds its own copy of the address, as the caller's string is gone by the
// time it runs.
void WebViewShell::Impl::open_elsewhere(const std::string& uri) {
    if (closing_ || !webview::browser_address(uri, VIRTUAL_HOST)) return;
    (void)post([this, uri] {
        if (!closing_) (void)host_->open_in_browser(uri);
    });
}

// Undoes configure from whatever point it reached, and may be called repeatedly: what is not set
// is skipped, and what is released is reset. Subscriptions go first, while the page object that
// holds them is still referenced.
void WebViewShell::Impl::release_webview() {
    if (webview_) {
        if (on_message_)
            (void)(*webview_).remove_WebMessageReceived(webview_.get(), message_token_);
        if (on_navigation_)
            (void)(*webview_).remove_NavigationStarting(webview_.get(), navigation_token_);
        if (on_new_window_)
            (void)(*webview_).remove_NewWindowRequested(webview_.get(), new_window_token_);
    }
    // The handlers capture this object and the runtime may still hold references to them, so they
    // are disarmed before our own references go.
    WebMessageReceived::disarm(on_message_.get());
    NavigationStarting::disarm(on_navigation_.get());
    NewWindowRequested::disarm(on_new_window_.get());
    on_message_.reset();
    on_navigation_.reset();
    on_new_window_.reset();
    webview_.reset();
    if (controller_) (void)(*controller_).Close(controller_.get());
    // Once this is empty, moved() and resized() do nothing.
    controller_.reset();
    environment_.reset();
}

}  // namespace tintavo::platform::webview
