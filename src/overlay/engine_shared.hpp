// What the engine thread shares with the service's callers. Internal to the overlay module.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "overlay/engine_rules.hpp"
#include "overlay/overlay_service.hpp"
#include "overlay/wake_event.hpp"

namespace tintavo::overlay {

struct EngineShared {
    EngineShared(platform::Desktop& desktop_seam, platform::Keyboard& keyboard_seam,
                 platform::Windows& windows_seam, platform::WinRt& winrt_seam,
                 platform::Magnifier& magnifier_seam, platform::Processes& processes_seam,
                 Pacing mode)
        : desktop(desktop_seam),
          keyboard(keyboard_seam),
          windows(windows_seam),
          winrt(winrt_seam),
          magnifier(magnifier_seam),
          processes(processes_seam),
          pacing(mode) {}

    platform::Desktop& desktop;
    platform::Keyboard& keyboard;
    platform::Windows& windows;
    platform::WinRt& winrt;
    platform::Magnifier& magnifier;
    platform::Processes& processes;
    const Pacing pacing;

    // The service's lock: held only to copy or assign these, never across a platform call.
    mutable std::mutex lock;
    Feed feed;  // filters, crosshair, engine switch, hotkey, panel, monitor, apply with game
    std::string status = "Starting color engine";
    EngineStart start;  // set before the thread starts; read by it alone afterwards
    ColorMethod method_in_use = ColorMethod::monitor;
    std::string method_note;
    bool key_pressed = false;
    bool key_held = false;
    bool next_pressed = false;
    bool next_held = false;
    bool previous_pressed = false;
    bool previous_held = false;
    // Wakes wait_key_presses when a press is latched, and for good once waits have ended.
    std::condition_variable key_signal;
    bool key_waits_ended = false;
    std::vector<RecentGame> recent_games;  // newest first, at most RECENT_GAME_LIMIT
    std::optional<FrontGame> front_game;

    std::atomic<bool> running{true};
    WakeEvent wake;

    // Progress of the loop, for stop, tests and benchmarks; its own lock, so the gate of the
    // stepped pacing never touches the service's lock.
    mutable std::mutex progress_lock;
    std::condition_variable progress;
    bool started = false;
    std::uint64_t passes = 0;
    std::uint64_t permitted = 0;
    bool ended = false;
    std::chrono::microseconds last_pause{0};
    platform::Hwnd crosshair = 0;

    void set_status(std::string text) {
        std::lock_guard guard(lock);
        status = std::move(text);
    }
};

// The engine thread's body: start steps, the loop while running, then the windows torn down.
void run_engine(EngineShared& shared);

}  // namespace tintavo::overlay
