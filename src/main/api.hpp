// Api: the object whose methods the control panel page calls. It edits the Store, feeds the
// colour engine (`push`), saves state.json at once or after a burst of changes (`save_soon`:
// 0.4 s after the last, at most 2 s after the first unsaved one), and moves looks in and out of
// files through the shell's dialogs.
//
// Thread safety: every method may be called from any thread, and calls may overlap one
// another, the debounced save, the closing handler and the engine thread. The applied filter
// set is guarded by one lock, held only to copy or assign it and to hand a snapshot to the
// engine, so overlapping calls lose no push; the debounced save keeps at most one save
// pending.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "main/app_log.hpp"
#include "main/panel_window.hpp"
#include "platform/desktop.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/processes.hpp"
#include "platform/registry.hpp"
#include "platform/shell.hpp"
#include "resolution/resolution.hpp"
#include "store/store.hpp"
#include "support/debounce.hpp"
#include "support/record.hpp"
#include "support/timed_lock.hpp"

namespace tintavo {

namespace overlay {
class OverlayService;
struct KeyPresses;
}  // namespace overlay
namespace resolution {
class ResolutionSwitcher;
}
namespace preset_file {
class PresetFiles;
}
namespace feed {
class Feed;
class UpdateNotice;
}  // namespace feed

class Api {
  public:
    // What the bridge works with; everything must outlive the Api.
    struct Parts {
        Store& store;
        overlay::OverlayService& overlay;
        platform::Desktop& desktop;
        resolution::ResolutionSwitcher& switcher;
        preset_file::PresetFiles& presets;
        feed::Feed& feed;
        platform::Registry& registry;
        platform::Files& files;
        platform::Environment& environment;
        PanelWindow& panel;
        AppLog& log;
        // The update notice, the programs the panel starts and the diagnostics report; a
        // bridge without them reports no update and refuses those calls.
        feed::UpdateNotice* update_notice = nullptr;
        platform::Processes* processes = nullptr;
        std::function<std::string()> diagnostics = {};
    };

    // The applied filter set starts as a copy of the Store's filters.
    explicit Api(Parts parts);
    // Cancels a pending save (a save already under way finishes first).
    ~Api() = default;
    Api(const Api&) = delete;
    Api& operator=(const Api&) = delete;

    // --- what the page calls ---

    [[nodiscard]] Record get_state();
    // `filters`: an object or null. A numeric key whose value is not a number is refused.
    Record set_filters(const Record& filters, bool apply_now);
    Record set_options(bool auto_apply, bool engine_enabled);
    Record apply_now();
    Record note_identity(const std::string& profile_id);
    Record remember_baseline(const std::string& profile_id, const Record& filters);
    // Refuses (changing nothing) a number that does not read, an offset outside -500..500, a
    // hold key that is not {vk, label} and a picture outside the picture limits.
    Record set_crosshair(const Record& crosshair);
    Record set_hotkey(long long vk, const std::string& label);
    Record poll();
    void minimize();
    void close();

    Record set_settings(const Record& payload);
    Record apply_resolution(const std::string& mode_id);
    Record create_profile(const std::string& name, const std::string& thumbnail);
    Record delete_profile(const std::string& profile_id);
    Record share_preset(const Record& payload);
    Record export_profiles();
    Record import_profiles();

    // The 20 values of the colour matrix the engine would use for that filter set (the neutral
    // set merged with it), in the compositor's 5x4 order.
    [[nodiscard]] Record preview_matrix(const Record& filters);
    // The crosshair picture the engine would push (DEFAULT_CROSSHAIR merged with `crosshair`,
    // the holo rings when `holo`) as a PNG data URL; null when there is nothing to draw.
    [[nodiscard]] Record preview_reticle(const Record& crosshair, bool holo);

    // `which`: "next" or "previous". Refuses a key that another hotkey already has.
    Record set_look_hotkey(const std::string& which, long long vk, const std::string& label);
    // Binds a game (its executable's file name) to a look id and a stretched mode id, either
    // "" for none; replaces its earlier binding. Refused, changing nothing, when the name is
    // not a plain file name, the look names no look or the mode is not one of the chosen
    // monitor's stretched modes. Saves at once.
    Record set_game(const std::string& process, const std::string& look, const std::string& mode);
    // Refused when no binding names that game. Saves at once.
    Record remove_game(const std::string& process);
    // Starts the updater beside the program, detached, with its progress window ("--window");
    // it closes this program, swaps the files and starts the new build.
    Record update_now();
    // The diagnostics report's text.
    [[nodiscard]] std::string diagnostics();
    // Shows the folder of log.txt in the file manager.
    Record open_log_folder();

    // --- the program's own ---

    // Once, right after the window is made.
    void bind_window(platform::ShellWindow& window);
    // Feeds the engine: with `take_store_filters` the applied set becomes the Store's filters
    // first (read under the lock, so the last push always carries the newest edit).
    void push(bool take_store_filters);
    void save_soon();
    // Cancels the pending debounced save (or its retry); false when none was pending or it
    // had begun.
    bool cancel_pending_save();
    void restore_resolution();
    void settle_window();

    // The applied filter set, for tests.
    [[nodiscard]] Record applied() const;

    // --- the program's own controls (the hotkeys, and any outside the page) ---

    // Flips the engine switch, feeds the engine and saves at once; returns the new switch.
    bool toggle_engine();
    // Chooses the look `step` places on from the current one, in the panel's order (the
    // built-ins, then the user's profiles, round at the ends), as choosing its card does, and
    // saves at once. Returns the chosen look's id.
    std::string step_look(int step);
    // Acts on hotkey presses at once (toggle, then next, then previous), page or no page;
    // `poll` counts them so a page redraws.
    void take_key_presses(const overlay::KeyPresses& presses);
    // --- the notification-area icon (api_tray.cpp) ---

    // Ends the program through the closing handler, whatever closeToTray says (the window's
    // destroy, as `close` without the setting). Before bind_window it does nothing.
    void quit();
    // With closeToTray on, `close` calls this instead of closing; set once, before the page
    // can call.
    void set_put_panel_away(std::function<void()> put_away);
    // Each changes the Store as the page's own calls do, then saves at once, and counts the
    // change for `poll` ("trayChanges"), so an open page takes the new state.
    void toggle_engine_and_save();
    void toggle_crosshair_and_save();
    // Applies a look (a built-in or a profile, by id) as choosing its card does: a profile's
    // crosshair, then its filters as the baseline. False, changing nothing, when no look has
    // that id.
    bool apply_look_and_save(const std::string& look_id);
    // The same, saved at once, without counting a menu change.
    bool apply_look(const std::string& look_id);
    // A bound game's stretched mode: switched to as a panel choice is, but not counted as one;
    // false when the switch failed (logged, and said once through `poll`).
    bool apply_game_mode(const std::string& process, const std::string& mode_id);
    // Back to the monitor's own mode after that game has ended; false when that failed (logged
    // as above when `report`: a restore tried again every second is reported once).
    bool restore_game_mode(const std::string& process, bool report);
    // How many modes the panel has chosen: a choice made while a game's mode is in force takes
    // over from it.
    [[nodiscard]] std::uint64_t manual_mode_choices() const { return manual_modes_.load(); }
    // One line in the log about the games' modes.
    void note_failed_check(const std::string& what);

  private:
    [[nodiscard]] platform::ShellWindow* window() const { return window_.load(); }
    [[nodiscard]] std::string chosen_monitor();
    void restore_resolution_locked();  // caller holds switch_lock_
    // The debounced save's action and its failures (a throw included), on its thread.
    bool save_now();
    void note_failed_save(std::string_view failure);
    // The switch behind a mode choice, from reading the stored pair to saving the result.
    resolution::SwitchResult switch_mode(const std::string& mode_id);
    void note_game_failure(std::string line, std::string notice);
    [[nodiscard]] Record active_game_record();
    // The UI state's `update`: null, or the newer build's version, build and notes.
    [[nodiscard]] Record update_record() const;

    Store& store_;
    overlay::OverlayService& overlay_;
    platform::Desktop& desktop_;
    resolution::ResolutionSwitcher& switcher_;
    preset_file::PresetFiles& presets_;
    feed::Feed& feed_;
    platform::Registry& registry_;
    platform::Files& files_;
    platform::Environment& environment_;
    PanelWindow& panel_;
    AppLog& log_;
    feed::UpdateNotice* update_notice_;
    platform::Processes* processes_;
    std::function<std::string()> diagnostics_;

    std::atomic<platform::ShellWindow*> window_{nullptr};
    mutable std::mutex lock_;  // guards applied_
    Record applied_;           // the filter set last handed to the engine
    // One resolution switch or restore at a time, from reading the stored pair to storing the
    // result, held across the display calls: each must start from the pair the last one left.
    // Only the Store lock is taken under it. Timed, so the closing restore never waits long
    // on a switch whose display call waits for the window's thread.
    TimedLock switch_lock_;
    bool save_failing_ = false;              // the last debounced save failed; its thread only
    std::atomic<long long> key_presses_{0};  // hotkey presses acted on, for poll
    // What `close` does with closeToTray on; set before any call.
    std::function<void()> put_panel_away_;
    std::atomic<long long> tray_changes_{0};  // changes made from the icon's menu
    // Held over a menu change and its count, and by poll over reading both: a poll never sees
    // the change without its count (the page would take it for the hotkey's).
    std::mutex tray_lock_;
    std::atomic<std::uint64_t> manual_modes_{0};
    std::mutex notice_lock_;
    std::string game_notice_;  // under notice_lock_: a failed game mode, for the next poll
    // Last: its thread saves through the members above, and stops first.
    Debouncer save_soon_;
};

// Throws ValueError naming the first numeric key (NUMERIC_FILTER_KEYS or
// NUMERIC_CROSSHAIR_KEYS) whose value in `record` cannot be read as a number.
void refuse_non_numbers(const Record& record, bool crosshair);

}  // namespace tintavo
