// The bridge with everything it works with, on the simulated desktop: the Store in a temporary
// app-data folder, the colour engine driven one pass at a time, the switcher, the preset files
// and the feed, and a shell window whose dialogs answer from a queue.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "feed/feed.hpp"
#include "main/api.hpp"
#include "main/method_table.hpp"
#include "overlay/overlay_service.hpp"
#include "platform/gdiplus.hpp"
#include "platform/http.hpp"
#include "platform/native.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_keyboard.hpp"
#include "platform/sim/sim_log.hpp"
#include "platform/sim/sim_magnifier.hpp"
#include "platform/sim/sim_registry.hpp"
#include "platform/sim/sim_seams.hpp"
#include "platform/sim/sim_windows.hpp"
#include "platform/sim/sim_winrt.hpp"
#include "preset_file/preset_file.hpp"
#include "resolution/resolution.hpp"
#include "store/test_system.hpp"
#include "support/utf.hpp"

namespace tintavo::testing {

class QueueWindow final : public platform::ShellWindow {
  public:
    std::mutex lock;
    std::deque<std::vector<std::string>> answers;  // dialog answers, oldest first
    std::vector<std::string> asked;                // "save <name> <filter>" / "open <filter>"
    int minimized = 0;
    int destroyed = 0;
    // Runs as a dialog opens, outside the lock (a test may hold a call there).
    std::function<void()> on_dialog;

    void answer(std::vector<std::string> paths) {
        std::lock_guard guard(lock);
        answers.push_back(std::move(paths));
    }
    void on_shown(std::function<void()>) override {}
    void on_closing(std::function<void()>) override {}
    std::uintptr_t native_handle() const override { return 0; }
    bool post(std::function<void()> work) override {
        work();
        return true;
    }
    bool offers_icon() const override { return false; }
    void set_icon(const std::filesystem::path&) override {}
    void minimize() override { ++minimized; }
    void destroy() override { ++destroyed; }
    std::vector<std::string> save_dialog(std::string_view name, std::string_view filter) override {
        return next("save " + std::string(name) + " " + std::string(filter));
    }
    std::vector<std::string> open_dialog(std::string_view filter) override {
        return next("open " + std::string(filter));
    }

  private:
    std::vector<std::string> next(std::string question) {
        if (on_dialog) on_dialog();
        std::lock_guard guard(lock);
        asked.push_back(std::move(question));
        if (answers.empty()) return {};
        auto out = std::move(answers.front());
        answers.pop_front();
        return out;
    }
};

struct ApiRig {
    ApiRig() {
        system.env["APPDATA"] = path_to_utf8(folder.path() / "appdata");
        system.env["LOCALAPPDATA"] = path_to_utf8(folder.path() / "local");
        system.executable = folder.path() / "bin" / "tintavo";
        desktop.add_monitor(
            platform::sim::make_monitor("\\\\.\\DISPLAY1", 0, 0, 1920, 1080, 144, true));
    }
    ~ApiRig() { overlay.stop(); }

    testing::TempFolder folder;
    testing::TestSystem system{folder.path()};
    platform::sim::SimDesktop desktop;
    platform::sim::SimDesktopSeam desktop_seam{desktop};
    platform::sim::SimDisplayConfig display_config{desktop};
    platform::sim::SimNvDriver nv_driver{desktop};
    platform::sim::SimKeyboard keyboard;
    platform::sim::SimMagnifier magnifier;
    platform::sim::SimLog log;
    platform::sim::SimWindows windows{desktop, log};
    platform::sim::SimWinRt winrt{desktop, log};
    platform::sim::SimRegistry registry;
    std::unique_ptr<platform::Gdiplus> gdiplus = platform::make_native_gdiplus();
    std::unique_ptr<platform::Http> http = platform::make_native_http();
    Store store{system, system, system};
    AppLog app_log{system, [this] { return store.log_path(); }};
    overlay::OverlayService overlay{
        desktop_seam, keyboard, windows, winrt, magnifier, system, overlay::Pacing::stepped};
    resolution::ResolutionSwitcher switcher{display_config, nv_driver};
    preset_file::PresetFiles presets{system, *gdiplus};
    feed::Feed feed{system, system, system, *http, windows};
    PanelWindow panel{windows, desktop_seam, system, app_log, folder.path()};
    Api api{{store, overlay, desktop_seam, switcher, presets, feed, registry, system, system, panel,
             app_log}};
    MethodTable table{api};
    QueueWindow window;

    // How many times state.json was written so far.
    [[nodiscard]] int saves() const { return system.replace_calls.load(); }
    // Waits until state.json was written `count` times; a loaded machine may run a due timer
    // late, never early. Returns the count it saw.
    int wait_for_saves(int count,
                       std::chrono::milliseconds at_most = std::chrono::seconds(10)) const {
        const auto end = std::chrono::steady_clock::now() + at_most;
        while (saves() < count && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return saves();
    }
};

}  // namespace tintavo::testing
