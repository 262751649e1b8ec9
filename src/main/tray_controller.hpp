// The notification-area icon while the program runs: shows it, keeps its tooltip and variant
// on the engine's status (looked at twice a second), builds its menu from the settings as it
// opens, and carries out what is chosen through the Api, one choice at a time on a thread of
// its own, so the icon's thread never waits for the closing handler it may start.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "main/api.hpp"
#include "main/app_log.hpp"
#include "main/tray_menu.hpp"
#include "platform/tray.hpp"
#include "store/store.hpp"
#include "support/worker_pool.hpp"

namespace tintavo {

namespace overlay {
class OverlayService;
}

class TrayController final : public platform::TrayEvents {
  public:
    struct Parts {
        Api& api;
        Store& store;
        overlay::OverlayService& overlay;
        platform::Tray& tray;
        AppLog& log;
        std::function<void()> open_panel;  // as a second start brings the panel back
    };

    explicit TrayController(Parts parts);
    ~TrayController();
    TrayController(const TrayController&) = delete;
    TrayController& operator=(const TrayController&) = delete;

    // Shows the icon and starts following the status; false when no notification area took
    // it (it may still appear later). Once.
    bool start(const std::filesystem::path& icon_file);
    // For the closing handler: no later choice runs, the one under way is waited for (a quit
    // aside: it is what runs the handler), and the icon goes. Safe to call again.
    void stop();

    // TrayEvents
    std::vector<platform::TrayItem> menu() override;
    void activated() override;
    void chosen(std::string_view id) override;

  private:
    // From what the icon was shown with.
    void follow(platform::TrayStatus shown, std::vector<platform::TrayItem> menu_shown);
    [[nodiscard]] platform::TrayStatus status();
    // The fields of the UI state record the menu reads, straight from the Store.
    [[nodiscard]] Record menu_state();
    void carry_out(const TrayChoice& choice);

    Api& api_;
    Store& store_;
    overlay::OverlayService& overlay_;
    platform::Tray& tray_;
    AppLog& log_;
    std::function<void()> open_panel_;

    std::mutex lock_;  // guards stopping_
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread follower_;
    std::mutex choice_lock_;  // held while a choice changes settings
    bool closed_ = false;     // under choice_lock_
    // Last: its thread uses everything above, and is joined first.
    WorkerPool choices_{1};
};

}  // namespace tintavo
