/*
 * Takes the program from its command line to its exit code. run_app sets DPI awareness, reads the
 * flags, answers a version or diagnostics request without a window, and otherwise claims the
 * single instance and runs a Program. Program::run builds the parts in order of need, each using
 * those before it, then gives control to the shell's loop, which calls back into shown and
 * closing. A failure in those handlers is kept until the loop ends and then rethrown. Whatever
 * escapes reaches run_app, which writes it to the fallback log and returns 1.
 */
#include "main/app.hpp"

#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>

#include "diagnostics/diagnostics.hpp"
#include "displays/displays.hpp"
#include "feed/feed.hpp"
#include "feed/update_notice.hpp"
#include "main/api.hpp"
#include "main/app_log.hpp"
#include "main/failure_report.hpp"
#include "main/game_modes.hpp"
#include "main/hotkey_watch.hpp"
#include "main/method_table.hpp"
#include "main/panel_window.hpp"
#include "main/run_entry.hpp"
#include "main/tray_controller.hpp"
#include "overlay/overlay_service.hpp"
#include "platform/stop_signals.hpp"
#include "platform/tray.hpp"
#include "platform/win_constants.hpp"
#include "preset_file/preset_file.hpp"
#include "resolution/resolution.hpp"
#include "store/store.hpp"
#include "support/one_shot_timer.hpp"
#include "support/utf.hpp"

namespace tintavo {

namespace {

// The wait between the first attempt at the window icon and the second.
constexpr auto ICON_RETRY = std::chrono::milliseconds(600);
// How long the closing handler waits for the page's calls under way. One that waits for the
// window's own thread (a file dialog, a display change) cannot finish while it waits.
constexpr auto CALLS_WAIT = std::chrono::milliseconds(3000);

// Flushed at once, so a program reading this output through a pipe gets the line without waiting
// for the buffer to fill.
void print_line(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// TINTAVO_UPDATE_CHECK_DELAY_MS shortens the wait before the first update check (for tests).
feed::UpdateNotice::Timing update_timing(const platform::Environment& environment) {
    feed::UpdateNotice::Timing timing;
    if (const auto text = environment.environment("TINTAVO_UPDATE_CHECK_DELAY_MS")) {
        try {
            // 0 is accepted and means no wait. A negative number, or text that is no integer,
            // leaves the default delay in place.
            const long long ms = as_integer(Record(*text));
            if (ms >= 0) timing.first_delay = std::chrono::milliseconds(ms);
        } catch (const ValueError&) {
        }
    }
    return timing;
}

// The log folder is taken from the log path. A running program passes its store's path; run_app's
// diagnostics request, which makes no Store, passes the fallback path.
diagnostics::Parts diagnostics_parts(const platform::Seams& seams, feed::Feed& feed,
                                     const std::filesystem::path& log, bool headless) {
    return {seams.files,
            seams.environment,
            seams.desktop,
            seams.display_config,
            seams.nv_driver,
            seams.windows,
            seams.winrt,
            seams.magnifier,
            seams.registry,
            seams.system_info,
            feed,
            log.parent_path(),
            log,
            headless};
}

// Everything made at start-up, in the order it is made (and so destroyed in reverse).
class Program {
  public:
    Program(platform::NativePlatform& native, const Flags& flags)
        : native_(native), seams_(native.seams()), flags_(flags) {}

    int run();

  private:
    void restore_display();
    overlay::EngineStart engine_start();
    platform::WindowOptions window_options();
    void shown(platform::ShellWindow& window);
    void window_work(platform::ShellWindow& window, platform::Hwnd hwnd);
    void apply_icon(platform::ShellWindow& window, platform::Hwnd hwnd);
    void closing();
    void keep_failure(std::exception_ptr failure);
    void start_tray(const std::filesystem::path& bundle);
    // Hidden beside the icon, or minimised where no notification area shows it.
    void put_panel_away();
    void open_panel();

    // Held by reference, so the platform must outlive the Program.
    platform::NativePlatform& native_;
    platform::Seams seams_;
    Flags flags_;

    // First here and so destroyed last: the log's path callback and the engine's probed callback
    // both read it.
    std::unique_ptr<Store> store_;
    std::unique_ptr<AppLog> log_;
    std::unique_ptr<overlay::OverlayService> overlay_;
    std::unique_ptr<resolution::ResolutionSwitcher> switcher_;
    std::unique_ptr<preset_file::PresetFiles> presets_;
    std::unique_ptr<feed::Feed> feed_;
    std::unique_ptr<feed::UpdateNotice> update_notice_;
    std::unique_ptr<PanelWindow> panel_;
    std::unique_ptr<Api> api_;
    std::unique_ptr<MethodTable> table_;
    std::unique_ptr<HotkeyWatch> hotkeys_;
    std::unique_ptr<platform::Shell> shell_;
    std::unique_ptr<platform::StopSignals> stop_signals_;
    std::unique_ptr<TrayController> tray_;
    std::unique_ptr<GameModes> game_modes_;  // before the Api and the engine it uses, it goes

    // It stays 0 until shown has found the window, and put_panel_away and open_panel do nothing
    // while it is 0.
    std::atomic<platform::Hwnd> panel_hwnd_{0};  // the panel handle cell
    // Guards icon_timer_, which window_work sets and run cancels after the loop.
    std::mutex timer_lock_;
    std::unique_ptr<OneShotTimer> icon_timer_;
    std::mutex failure_lock_;
    std::exception_ptr failure_;  // the first failure of a handler, reported after the loop
};

int Program::run() {
    in_step("start-up: loading state.json", [&] {
        store_ = std::make_unique<Store>(seams_.files, seams_.processes, seams_.environment);
    });
    // The path comes through a callback into store_, so the store has to be loaded before the log
    // is made.
    log_ = std::make_unique<AppLog>(seams_.files, [this] { return store_->log_path(); });
    switcher_ =
        std::make_unique<resolution::ResolutionSwitcher>(seams_.display_config, seams_.nv_driver);
    // A monitor left stretched by an earlier run goes back to its own mode.
    if (seams_.environment.environment("TINTAVO_KEEP_DISPLAY").value_or("") != "1")
        in_step("start-up: display restore", [&] { restore_display(); });
    // An empty choice becomes the primary monitor (saved with the next save).
    in_step("start-up: default monitor", [&] {
        // The primary monitor is looked up between two edits, so the store's lock is not held
        // during the desktop call.
        if (store_->edit([](StoreState& s) { return s.monitor_id.empty(); })) {
            const std::string primary = displays::primary_id(seams_.desktop);
            store_->edit([&](StoreState& s) { s.monitor_id = primary; });
        }
    });
    // The Run entry names the current executable at every start.
    in_step("start-up: Run entry", [&] {
        const bool on = store_->edit([](StoreState& s) { return s.start_with_windows; });
        set_run_at_startup(seams_.registry, seams_.environment, seams_.files, on);
    });
    // The engine, and the bridge the page calls.
    const std::filesystem::path bundle = bundle_dir(seams_.environment, seams_.files);
    in_step("start-up: colour engine", [&] {
        overlay_ = std::make_unique<overlay::OverlayService>(seams_.desktop, seams_.keyboard,
                                                             seams_.windows, seams_.winrt,
                                                             seams_.magnifier, seams_.processes);
        presets_ = std::make_unique<preset_file::PresetFiles>(seams_.files, seams_.gdiplus);
        feed_ = std::make_unique<feed::Feed>(seams_.files, seams_.processes, seams_.environment,
                                             seams_.http, seams_.windows);
        update_notice_ = std::make_unique<feed::UpdateNotice>(
            *feed_, seams_.processes, [this](const std::string& line) { log_->log(line); },
            update_timing(seams_.environment));
        panel_ = std::make_unique<PanelWindow>(seams_.windows, seams_.desktop, seams_.files, *log_,
                                               bundle);
        // The Api gets references to the parts above, so they must exist by now. The diagnostics
        // callback builds its report only when asked, with the log path of that moment.
        api_ = std::make_unique<Api>(
            Api::Parts{*store_, *overlay_, seams_.desktop, *switcher_, *presets_, *feed_,
                       seams_.registry, seams_.files, seams_.environment, *panel_, *log_,
                       update_notice_.get(), &seams_.processes, [this] {
                           return diagnostics::report(diagnostics_parts(
                               seams_, *feed_, store_->log_path(), flags_.headless));
                       }});
        table_ = std::make_unique<MethodTable>(*api_);
        // prepare hands over the start values and callbacks before start runs the engine. The
        // probed callback may call api_->push from the engine thread, so api_ must be made before
        // this.
        overlay_->prepare(engine_start());
        overlay_->start();
        // The hotkeys act in the program: a hidden panel or no page at all leaves them working.
        hotkeys_ = std::make_unique<HotkeyWatch>(*overlay_, *api_, *log_);
        game_modes_ = std::make_unique<GameModes>(
            GameModes::Parts{*store_, *overlay_, seams_.windows, *api_});
        game_modes_->start();
    });
    update_notice_->start();
    // The control panel's window, through the shell the flags ask for.
    platform::ShellWindow* window = nullptr;
    in_step("start-up: control panel window", [&] {
        const platform::WindowOptions options = window_options();
        platform::ShellRequest request;
        request.headless = flags_.headless;
        request.port = flags_.port;
        request.ui_folder = bundle / "ui";
        request.announce = print_line;
        shell_ = native_.make_shell(request);
        // The page's calls arrive through table_, which closing later tells to stop taking them.
        window = &shell_->create_window(options, *table_);
        api_->bind_window(*window);
        panel_hwnd_ = 0;
        // Both handlers are set before the loop runs. They capture this and the window, which the
        // shell created.
        window->on_shown([this, window] { shown(*window); });
        window->on_closing([this] { closing(); });
    });
    in_step("start-up: notification-area icon", [&] { start_tray(bundle); });
    // The updater and the terminal close the program the way the window's close button does.
    stop_signals_ = platform::watch_stop_signals([this] { shell_->request_close(); });
    in_step("message loop", [&] { shell_->run(); });
    // The signal callback uses the shell, so it goes first; a late signal then cannot ask a
    // finished loop to close.
    stop_signals_.reset();
    {
        std::lock_guard guard(timer_lock_);
        // The timer's callback uses the window, so a retry still waiting is called off before the
        // parts are destroyed.
        if (icon_timer_) icon_timer_->cancel();
    }
    std::lock_guard guard(failure_lock_);
    // A handler's failure becomes run's own here, so run_app reports it and returns 1. 0 is
    // returned only when no failure was kept.
    if (failure_) std::rethrow_exception(failure_);
    return 0;
}

// An icon that cannot be shown does not stop the start: put_panel_away sees that it is absent and
// minimises the panel instead.
void Program::start_tray(const std::filesystem::path& bundle) {
    tray_ = std::make_unique<TrayController>(TrayController::Parts{
        *api_, *store_, *overlay_, native_.tray(), *log_, [this] { open_panel(); }});
    api_->set_put_panel_away([this] { put_panel_away(); });
    if (!tray_->start(bundle / "assets" / "logo.ico"))
        log_->log(
            "tray: no notification area shows the icon; the panel is minimised instead "
            "of hidden.");
}

void Program::put_panel_away() {
    const platform::Hwnd hwnd = panel_hwnd_;
    if (hwnd == 0) return;
    // Asked at each call rather than remembered from the start, because a panel hidden with no
    // icon would leave the user nothing to click to bring it back.
    const bool beside_icon = native_.tray().shown();
    seams_.windows.show_window(hwnd, beside_icon ? platform::SHOW_HIDE : platform::SHOW_MINIMIZE);
}

void Program::open_panel() {
    const platform::Hwnd hwnd = panel_hwnd_;
    if (hwnd == 0) return;
    // Restoring undoes both hiding and minimising, so it does not matter which one put the panel
    // away.
    seams_.windows.show_window(hwnd, platform::SHOW_RESTORE);
    seams_.windows.set_foreground_window(hwnd);
}

// Hands the stored modes to the switcher and keeps what it returns. The save happens here, not
// with a later one, when keep_modes returns true.
void Program::restore_display() {
    const auto [native, active] = store_->modes();
    const resolution::RestoreResult result = switcher_->restore_saved(native, active);
    if (store_->keep_modes(result.native, result.active)) store_->save();
}

overlay::EngineStart Program::engine_start() {
    overlay::EngineStart start;
    // Both values are read in one edit, so they belong to the same state.
    store_->edit([&](StoreState& s) {
        start.screen_method = s.color_method == COLOR_METHOD_SCREEN;
        start.probe = !s.color_probe_done;
    });
    // On the engine thread: the self-test runs once per machine, and a dark pass keeps the
    // engine in compatibility mode at every later start too.
    start.probed = [this](bool dark) {
        // The test is marked done whatever it found. Only a dark result changes the colour method;
        // otherwise the user's choice stands.
        store_->edit([&](StoreState& s) {
            s.color_probe_done = true;
            if (dark) s.color_method = COLOR_METHOD_SCREEN;
        });
        // A failed save is only logged, so the exception does not leave the callback on the engine
        // thread. The change stays in memory, and the save at closing tries again.
        try {
            store_->save();
        } catch (const std::exception& e) {
            log_->log(std::string("color: ") + e.what());
        }
        if (dark) api_->push(false);
    };
    start.log = [this](const std::string& line) { log_->log(line); };
    return start;
}

platform::WindowOptions Program::window_options() {
    const WindowBounds bounds = store_->edit([](StoreState& s) { return s.window_bounds; });
    return panel_options(flags_, bounds, seams_.desktop.system_metrics(platform::SM_CXSCREEN),
                         seams_.desktop.system_metrics(platform::SM_CYSCREEN),
                         bundle_dir(seams_.environment, seams_.files));
}

// Only the first failure is kept. If shown fails and a closing step then fails too, the one from
// shown is reported.
void Program::keep_failure(std::exception_ptr failure) {
    std::lock_guard guard(failure_lock_);
    if (!failure_) failure_ = std::move(failure);
}

// Finds the panel's handle, gives it to the engine, pushes the stored settings and then has
// window_work finish the job. A failure is kept and the window asked to close, so the loop ends
// and run can report it.
void Program::shown(platform::ShellWindow& window) {
    try {
        platform::Hwnd hwnd = panel_->native_hwnd(window);
        if (hwnd == 0) hwnd = seams_.windows.find_window(platform::PANEL_WINDOW);
        // Stored before window_work runs, because a background start calls put_panel_away there,
        // which would return early on 0.
        panel_hwnd_ = hwnd;
        overlay_->set_ui_hwnd(hwnd);
        api_->push(true);  // the engine gets the stored settings
        // post returning false means the work was not queued, so it is done directly instead.
        if (!window.post([this, &window, hwnd] { window_work(window, hwnd); }))
            window_work(window, hwnd);
    } catch (...) {
        keep_failure(std::current_exception());
        shell_->request_close();
    }
}

void Program::window_work(platform::ShellWindow& window, platform::Hwnd hwnd) {
    try {
        apply_icon(window, hwnd);
        {
            std::lock_guard guard(timer_lock_);
            // The icon is set a second time after ICON_RETRY, whether or not the first attempt
            // worked. The callback posts back to the window where it can, as shown does.
            icon_timer_ = std::make_unique<OneShotTimer>(ICON_RETRY, [this, &window, hwnd] {
                if (!window.post([this, &window, hwnd] { apply_icon(window, hwnd); }))
                    apply_icon(window, hwnd);
            });
        }
        // Only the background flag puts the panel away; a start from the loader still brings it
        // forward.
        if (flags_.background)
            put_panel_away();  // a start at login shows only the icon
        else
            panel_->bring_window_forward(hwnd);
    } catch (...) {
        keep_failure(std::current_exception());
        shell_->request_close();
    }
}

void Program::apply_icon(platform::ShellWindow& window, platform::Hwnd hwnd) {
    try {
        panel_->apply_window_icon(window, hwnd);
    } catch (const std::exception& e) {
        log_->log(std::string("icon: ") + e.what());  // a missing icon never stops the panel
    }
}

// The order matters. New work from the icon, the page and the hotkeys is stopped first, then game
// modes are asked to stop before the display is restored. The restored modes and the window
// position are put in the store before the save, and the engine stops after it.
void Program::closing() {
    // Each step runs even when one before it failed, so the state is saved and the engine
    // stops; the first failure is reported once the loop has ended.
    auto step = [this](const char* name, auto&& body) {
        try {
            in_step(name, body);
        } catch (...) {
            keep_failure(std::current_exception());
        }
    };
    // Every change the page was told was made reaches the final save; later calls are refused.
    // First, so no menu choice starts while the program closes.
    step("closing: notification-area icon", [&] {
        if (tray_) tray_->stop();
    });
    step("closing: calls under way", [&] {
        if (!table_->stop_taking_calls(CALLS_WAIT))
            log_->log("closing: a call was still running after 3 seconds and was refused.");
    });
    step("closing: hotkeys", [&] {
        if (hotkeys_) hotkeys_->stop();
    });
    // A delayed save is no longer needed, since the final save below writes the whole state.
    step("closing: pending save", [&] { api_->cancel_pending_save(); });
    step("closing: game modes", [&] {
        if (game_modes_) game_modes_->request_stop();
    });
    // This changes the stored modes without writing them, so it must come before the save;
    // otherwise state.json would still hold the modes from before the restore.
    step("closing: display restore", [&] { api_->restore_resolution(); });
    step("closing: window position", [&] {
        // Without a rectangle the earlier bounds stay. Only the position is taken from the window;
        // the size is always the fixed one.
        if (auto rect = panel_->window_rect(panel_hwnd_)) {
            store_->edit([&](StoreState& s) {
                s.window_bounds.place = {rect->x, rect->y};
                s.window_bounds.width = WINDOW_W;
                s.window_bounds.height = WINDOW_H;
            });
        }
    });
    step("closing: saving state.json", [&] {
        if (!store_->save()) log_->log("closing: state.json could not be written.");
    });
    // After the save, so a slow or failed stop cannot cost the user's changes.
    step("closing: stopping the engine", [&] { overlay_->stop(); });
    step("closing: stopping the update check", [&] { update_notice_->stop(); });
}

}  // namespace

Flags read_flags(const std::vector<std::string>& arguments) {
    Flags flags;
    // Starts at 1 because the first argument is the program itself. Unknown arguments are passed
    // over without an error.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--background") flags.background = true;
        if (a == "--from-loader") flags.from_loader = true;
        if (a == "--headless") flags.headless = true;
        if (a == "--version") flags.version = true;
        if (a == "--diagnose") flags.diagnose = true;
        if (a == "--port") {
            long long port = 0;
            try {
                // A missing value or one that is no number becomes 0, which the range check
                // refuses. "--port 8080" gives 8080, while "--port" at the end of the line throws.
                port = i + 1 < arguments.size() ? as_integer(Record(arguments[i + 1])) : 0;
            } catch (const ValueError&) {
                port = 0;
            }
            if (port < 1 || port > 65535)
                throw ValueError("--port needs a port number from 1 to 65535.");
            flags.port = static_cast<int>(port);
            // Steps over the number, so it is not read as an argument of its own.
            ++i;
        }
    }
    return flags;
}

platform::WindowOptions panel_options(const Flags& flags, const WindowBounds& stored, int screen_w,
                                      int screen_h, const std::filesystem::path& bundle) {
    platform::WindowOptions options;
    options.title = WINDOW_TITLE;
    // The minimum equals the size, which together with resizable being false keeps the panel at
    // one size.
    options.width = options.min_width = WINDOW_W;
    options.height = options.min_height = WINDOW_H;
    // Both coordinates are needed; with only one stored, the window is centred. A stored 0 counts
    // as a position.
    if (stored.place.x && stored.place.y) {
        options.x = static_cast<int>(*stored.place.x);
        options.y = static_cast<int>(*stored.place.y);
    } else {
        // Centres the window but never starts it left of or above the screen. Were WINDOW_W 1000,
        // a screen 1920 wide would give x = 460, and one 800 wide would give -100, raised to 0.
        options.x = std::max(0, (screen_w - WINDOW_W) / 2);
        options.y = std::max(0, (screen_h - WINDOW_H) / 2);
    }
    options.page = bundle / "ui" / "index.html";
    if (flags.background || flags.from_loader) options.query = "quiet=1";
    options.background = BACKGROUND;
    options.frameless = true;
    options.resizable = false;
    options.drag_anywhere = false;
    return options;
}

// Tries the newest call first and moves to an older one only when the system lacks it. A call that
// exists but fails ends the search too.
void set_dpi_aware(platform::Windows& calls) {
    using platform::CallOutcome;
    if (calls.set_process_dpi_awareness_context(platform::AWARENESS_CONTEXT_PER_MONITOR_V2) !=
        CallOutcome::missing)
        return;
    if (calls.set_process_dpi_awareness(platform::AWARENESS_PER_MONITOR) != CallOutcome::missing)
        return;
    (void)calls.set_process_dpi_aware();
}

// When another copy holds the claim, its panel is restored and brought to the front, so starting
// the program again works as opening it. False tells the caller to exit.
bool single_instance(platform::Processes& processes, platform::Windows& calls) {
    if (processes.claim_single_instance(SINGLE_INSTANCE)) return true;
    if (const platform::Hwnd first = calls.find_window(platform::PANEL_WINDOW)) {
        calls.show_window(first, platform::SHOW_RESTORE);
        calls.set_foreground_window(first);
    }
    return false;
}

// The bundled files are in _internal beside the executable when that folder exists, otherwise in
// the executable's own folder.
std::filesystem::path bundle_dir(platform::Environment& environment, platform::Files& files) {
    const std::filesystem::path folder = environment.executable_path().parent_path();
    const std::filesystem::path bundle = folder / "_internal";
    return files.exists(bundle) ? bundle : folder;
}

// Needs no Store, so it also serves when loading the state is what failed.
std::filesystem::path fallback_log_path(const platform::Environment& environment) {
    return environment.app_data_folder() / "Tintavo" / "log.txt";
}

void write_failure_report(platform::Files& files, const platform::Environment& environment,
                          const std::exception_ptr& failure) {
    const std::filesystem::path path = fallback_log_path(environment);
    (void)files.create_folders(path.parent_path());
    // Makes a log of its own, because the failure may have come before the Program had one.
    AppLog log(files, [&] { return path; });
    log.log(failure_report(failure));
}

int run_app(platform::NativePlatform& native, const std::vector<std::string>& arguments) {
    const platform::Seams seams = native.seams();
    try {
        // Before any window exists.
        in_step("start-up: DPI awareness", [&] { set_dpi_aware(seams.windows); });
        const Flags flags =
            in_step("start-up: reading the flags", [&] { return read_flags(arguments); });
        // Answered before the single-instance claim, so it works while another copy runs. With
        // both flags given, the version wins and no diagnostics are printed.
        if (flags.version) {
            const feed::Release release = feed::Feed(seams.files, seams.processes,
                                                     seams.environment, seams.http, seams.windows)
                                              .local_release();
            print_line("Tintavo " + release.version + " (build " + std::to_string(release.build) +
                       ")");
            return 0;
        }
        if (flags.diagnose) {
            feed::Feed feed(seams.files, seams.processes, seams.environment, seams.http,
                            seams.windows);
            const std::string text = diagnostics::report(diagnostics_parts(
                seams, feed, fallback_log_path(seams.environment), flags.headless));
            std::fputs(text.c_str(), stdout);
            std::fflush(stdout);
            return 0;
        }
        // One copy per user session; a second one touches no file.
        if (!in_step("start-up: single instance",
                     [&] { return single_instance(seams.processes, seams.windows); })) {
            print_line("Tintavo is already running.");
            return 0;
        }
        // Local to the try block, so after a failure its parts are already destroyed when the
        // handler below writes the report.
        Program program(native, flags);
        return program.run();
    } catch (...) {
        write_failure_report(seams.files, seams.environment, std::current_exception());
        return 1;
    }
}

}  // namespace tintavo
