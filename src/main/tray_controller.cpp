/*
 * Connects the notification-area icon to the settings and the engine. A follower thread compares
 * status and menu with what was last shown and tells the tray about differences, while choices go
 * through a one-thread pool to Api. Two locks keep these apart: one lets stop() wake the follower,
 * the other makes stop() wait for a choice that is changing settings.
 */
#include "main/tray_controller.hpp"

#include <chrono>

#include "overlay/overlay_service.hpp"
#include "store/defaults.hpp"

namespace tintavo {

namespace {

// The tooltip and the icon follow the status at most this often.
constexpr auto STATUS_PERIOD = std::chrono::milliseconds(500);

}  // namespace

TrayController::TrayController(Parts parts)
    : api_(parts.api),
      store_(parts.store),
      overlay_(parts.overlay),
      tray_(parts.tray),
      log_(parts.log),
      open_panel_(std::move(parts.open_panel)) {}

TrayController::~TrayController() { stop(); }

bool TrayController::start(const std::filesystem::path& icon_file) {
    // Status and menu are taken before the icon is shown, so the follower's first comparison
    // catches changes made in between.
    platform::TrayStatus first = status();
    std::vector<platform::TrayItem> menu = tray_menu(menu_state());
    const bool shown = tray_.show(icon_file, first, *this);
    // Started even when show() returned false, so an icon that appears later is kept up to date.
    follower_ = std::thread([this, first = std::move(first), menu = std::move(menu)]() mutable {
        follow(std::move(first), std::move(menu));
    });
    return shown;
}

void TrayController::stop() {
    {
        // Set under the lock, so the follower cannot miss the wake between testing the flag and
        // going to sleep.
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    // A thread cannot join itself, and after a first stop() the thread is no longer joinable.
    if (follower_.joinable() && follower_.get_id() != std::this_thread::get_id()) follower_.join();
    {
        // Taking this lock is what waits for a choice in progress; later ones find closed_ set.
        std::lock_guard guard(choice_lock_);
        closed_ = true;
    }
    tray_.remove();
}

void TrayController::follow(platform::TrayStatus shown,
                            std::vector<platform::TrayItem> menu_shown) {
    std::unique_lock guard(lock_);
    // False means the period ran out and it is time to look again; true means stopping.
    while (!wake_.wait_for(guard, STATUS_PERIOD, [this] { return stopping_; })) {
        // Released while working, so stop() can set its flag without waiting for the tray or the
        // store.
        guard.unlock();
        const platform::TrayStatus now = status();
        if (now != shown) {
            tray_.update(now);
            shown = now;
        }
        std::vector<platform::TrayItem> menu_now = tray_menu(menu_state());
        if (menu_now != menu_shown) {
            // Only a notice: the new items are not passed on, and menu() builds them afresh.
            tray_.menu_changed();
            menu_shown = std::move(menu_now);
        }
        guard.lock();
    }
}

platform::TrayStatus TrayController::status() {
    const bool on = store_.edit([](StoreState& s) { return s.engine_enabled; });
    return tray_status(overlay_.status(), on);
}

Record TrayController::menu_state() {
    Record state{{"builtins", BUILTIN_PROFILES}};
    // One edit reads all the fields, so the menu shows them as they stood together.
    store_.edit([&](StoreState& s) {
        state["engineEnabled"] = s.engine_enabled;
        state["crosshair"] = Record{{"enabled", truthy_at(s.crosshair, "enabled")}};
        state["baselineId"] = s.baseline_id;
        // Without the thumbnails, which the menu does not show.
        Record profiles = Record::array();
        for (const Record& look : s.user_profiles) {
            // Entries that are not objects are skipped; a missing id or name becomes a default
            // Record.
            if (!look.is_object()) continue;
            profiles.push_back(
                Record{{"id", look.value("id", Record())}, {"name", look.value("name", Record())}});
        }
        state["userProfiles"] = std::move(profiles);
    });
    return state;
}

std::vector<platform::TrayItem> TrayController::menu() { return tray_menu(menu_state()); }

void TrayController::activated() { chosen(TRAY_OPEN); }

void TrayController::chosen(std::string_view id) {
    const TrayChoice choice = read_tray_choice(id);
    if (choice.kind == TrayChoice::Kind::unknown) return;
    (void)choices_.submit([this, choice] {
        // A thread edge: nothing may escape, and the icon must stay usable.
        try {
            carry_out(choice);
        } catch (const std::exception& e) {
            log_.log(std::string("tray: ") + e.what());
        } catch (...) {
            log_.log("tray: a menu choice failed.");
        }
    });
}

void TrayController::carry_out(const TrayChoice& choice) {
    using Kind = TrayChoice::Kind;
    if (choice.kind == Kind::open) {
        // Not under the lock: bringing a window back waits for the window's thread, where the
        // closing handler may be waiting for that lock.
        {
            std::lock_guard guard(choice_lock_);
            if (closed_) return;
        }
        if (open_panel_) open_panel_();
        return;
    }
    // Taken without choice_lock_: the closing handler that quit sets off calls stop(), which needs
    // that lock, and the two would wait for each other.
    if (choice.kind == Kind::quit) return api_.quit();
    std::lock_guard guard(choice_lock_);
    // Tested under the lock that stays held through the change, so stop() cannot finish halfway
    // through it.
    if (closed_) return;
    switch (choice.kind) {
        case Kind::engine:
            api_.toggle_engine_and_save();
            break;
        case Kind::crosshair:
            api_.toggle_crosshair_and_save();
            break;
        case Kind::look:
            (void)api_.apply_look_and_save(choice.look_id);
            break;
        default:
            break;
    }
}

}  // namespace tintavo
