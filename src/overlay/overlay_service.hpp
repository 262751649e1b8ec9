// OverlayService: the colour engine. One background thread, "TintavoOverlay", owns every
// overlay window (the colour layer with its trail, and the crosshair) and decides on every pass
// whether the colour, the trail and the crosshair are shown, and where. The rest of the program
// hands it snapshots through `update` and reads back the engine status text and hotkey presses.
//
// Every public operation may be called from any thread. The service's lock is held only to copy
// or assign its fields, never across a platform call, so callers never wait on the engine.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "overlay/engine_feed.hpp"
#include "platform/desktop.hpp"

namespace tintavo::platform {
class Keyboard;
class Magnifier;
class Processes;
class Windows;
class WinRt;
}  // namespace tintavo::platform

namespace tintavo::overlay {

inline constexpr std::size_t RECENT_GAME_LIMIT = 10;

// How the engine paces its passes. `timed` is the program's own: pauses wait on the wake event
// with a time-out. `stepped` is for tests: pauses are only recorded, and each pass waits for
// run_passes, so a test drives the engine one pass at a time.
enum class Pacing { timed, stepped };

struct EngineShared;

// What the engine is told before it starts, and how it reports back. The callbacks run on the
// engine thread, with no lock of the service held.
struct EngineStart {
    // The stored colour method: true for the full-screen effect (compatibility mode).
    bool screen_method = false;
    // Run the self-test of the compositor's colour pass once the colour layer has opened.
    bool probe = false;
    // The self-test gave an answer; `dark` when the pass showed nothing, and the engine has
    // switched to compatibility mode for good (the caller keeps the choice).
    std::function<void(bool dark)> probed;
    // One line for the program's log.
    std::function<void(const std::string& line)> log;
};

// Hotkey presses the engine saw and nobody has taken yet: each key went down at least once.
struct KeyPresses {
    bool toggle = false;
    bool next = false;
    bool previous = false;

    [[nodiscard]] bool any() const { return toggle || next || previous; }
};

class OverlayService {
  public:
    // The seams must outlive the service. The thread is made but not started.
    OverlayService(platform::Desktop& desktop, platform::Keyboard& keyboard,
                   platform::Windows& windows, platform::WinRt& winrt,
                   platform::Magnifier& magnifier, platform::Processes& processes,
                   Pacing pacing = Pacing::timed);
    // Stops the engine (at most 2.5 s); a thread that did not end in time is left to finish.
    ~OverlayService();
    OverlayService(const OverlayService&) = delete;
    OverlayService& operator=(const OverlayService&) = delete;

    // Before start: the stored colour method, the self-test and the report callbacks.
    void prepare(EngineStart start);
    // Starts the engine thread; once per service.
    void start();
    // Asks the thread to end and waits for it at most 2.5 s; returns either way.
    void stop();

    // The control panel's window handle (0: none yet).
    void set_ui_hwnd(platform::Hwnd hwnd);

    // Replaces the engine feed (a copy) and wakes the engine.
    void update(const EngineFeed& feed);

    // The engine status text, such as "Off", "Idle" or "On Display 1".
    [[nodiscard]] std::string status() const;

    // True when the toggle hotkey went down at least once since the last call.
    [[nodiscard]] bool consume_hotkey();

    // Waits until the engine sees a hotkey go down, then takes every press not taken yet.
    // Nothing once key waits have ended: the caller stops waiting.
    [[nodiscard]] std::optional<KeyPresses> wait_key_presses();
    // Ends every wait_key_presses, now and later (stop does too).
    void end_key_waits();
    // The last RECENT_GAME_LIMIT distinct processes seen in front passing the game test,
    // newest first (kept in memory only).
    [[nodiscard]] std::vector<RecentGame> recent_games() const;
    // The game the last pass found in front, if any.
    [[nodiscard]] std::optional<FrontGame> game_in_front() const;

    // The colour method the engine uses now, "monitor" or "screen": "screen" also when it fell
    // back to compatibility mode by itself.
    [[nodiscard]] std::string color_method_in_use() const;
    // Why the engine fell back to compatibility mode, for the player; empty when it did not.
    [[nodiscard]] std::string color_method_note() const;

    // --- for tests and benchmarks ---

    // Passes the loop has finished.
    [[nodiscard]] std::uint64_t passes() const;
    // Waits until `count` more passes have finished or the loop has ended (at once when the
    // engine was never started); with stepped pacing it first lets those passes run. Returns
    // the passes finished so far.
    std::uint64_t run_passes(std::uint64_t count);
    // The pause the last finished pass asked for.
    [[nodiscard]] std::chrono::microseconds last_pause() const;
    // The crosshair window while the engine thread has one; 0 before and after.
    [[nodiscard]] platform::Hwnd crosshair_hwnd() const;

  private:
    // The fields the engine thread shares with the callers. The thread holds its own reference,
    // so a thread that outlives stop's wait never touches a destroyed service.
    std::shared_ptr<EngineShared> shared_;
    std::thread thread_;
};

}  // namespace tintavo::overlay
