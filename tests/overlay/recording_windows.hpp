// Windows that keep the program's own windows as plain records and log every call on them in
// order, so a test can read exactly what the engine asked of the windowing layer. Other
// programs' windows (the one in front, its rectangle, title and process) are those of the
// simulated desktop, asked through simulated windows of their own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_windows.hpp"
#include "platform/windows.hpp"

namespace tintavo::overlay::testing {

// One shape serves all logged calls. Fields that a call does not fill keep their defaults, so a
// zero can also mean that the call has no such argument.
struct WindowCall {
    std::string name;  // "SetWindowPos", "ShowWindow", "UpdateLayeredWindow", ...
    // 0 for calls that concern no window and for a refused creation.
    platform::Hwnd hwnd = 0;
    platform::Hwnd insert_after = 0;
    // The requested place, even when the call failed. CreateDIBSection puts its size here and
    // BitBlt its source area.
    platform::Bounds place;
    // Extended style for CreateWindowExW, otherwise the flags argument of SetWindowPos or
    // SetLayeredWindowAttributes.
    std::uint32_t flags = 0;
    int command = 0;
    std::vector<std::uint8_t> pixels;  // UpdateLayeredWindow only
};

// The present state of one live window, where WindowCall keeps the history.
struct FakeWindow {
    // Stays as it was at creation. Lookups by title or class read this, while moves change only
    // `place` below.
    platform::WindowRequest spec;
    platform::Bounds place;
    bool shown = false;
    // Follows the insert_after argument of SetWindowPos only, not the styles given at creation.
    bool topmost = false;
    // Picture of the last accepted layered update, empty until there is one.
    std::vector<std::uint8_t> pixels;
};

// Calls may come from several threads, but the public failure switches are plain members written
// without the lock, so set them while no other thread is calling in.
class RecordingWindows final : public platform::Windows {
  public:
    // `desktop` must outlive this object.
    explicit RecordingWindows(platform::sim::SimDesktop& desktop) : others_(desktop) {}

    // Failures a test can ask for.
    bool refuse_windows = false;
    // create_surface logs the request and returns null.
    bool refuse_surfaces = false;
    // update_layered_window logs the pixels and returns false, leaving the window's record
    // unchanged.
    bool refuse_layered_update = false;
    std::set<std::string> refused_classes;  // CreateWindowExW of these classes gives no window

    [[nodiscard]] std::vector<WindowCall> calls() const;
    [[nodiscard]] std::vector<WindowCall> calls(const std::string& name) const;
    [[nodiscard]] std::size_t count(const std::string& name) const;
    void clear();
    [[nodiscard]] std::optional<FakeWindow> window(platform::Hwnd hwnd) const;
    // The live window with that title; 0 when there is none.
    [[nodiscard]] platform::Hwnd find(const std::string& title) const;
    // Class names in order of first registration, each once.
    [[nodiscard]] std::vector<std::string> registered() const;

    bool register_class(const platform::WindowClass& window_class) override;
    platform::Hwnd create_window(const platform::WindowRequest& spec) override;
    bool destroy_window(platform::Hwnd window) override;
    bool set_window_pos(platform::Hwnd window, platform::Hwnd insert_after,
                        const platform::Bounds& place, std::uint32_t flags) override;
    bool show_window(platform::Hwnd window, int command) override;
    bool set_window_display_affinity(platform::Hwnd window, std::uint32_t affinity) override;
    unsigned dpi_for_window(platform::Hwnd window) override;
    std::intptr_t send_message(platform::Hwnd window, std::uint32_t message, std::uintptr_t wparam,
                               std::intptr_t lparam) override;
    void pump_messages() override;
    std::unique_ptr<platform::Surface> create_surface(int width, int height,
                                                      int stretch_mode) override;
    bool capture_screen(platform::Surface& into, const platform::Bounds& source) override;
    bool capture_screen_with_layers(platform::Surface& into,
                                    const platform::Bounds& source) override;
    bool update_layered_window(platform::Hwnd window, const platform::Bounds& place,
                               platform::Surface& source) override;
    bool set_layered_window_attributes(platform::Hwnd window, std::uint32_t color_key,
                                       std::uint8_t alpha, std::uint32_t flags) override;
    platform::CallOutcome set_process_dpi_awareness_context(std::intptr_t context) override;
    platform::CallOutcome set_process_dpi_awareness(int awareness) override;
    platform::CallOutcome set_process_dpi_aware() override;
    std::uintptr_t load_icon(const std::filesystem::path& file, int size) override;
    bool set_foreground_window(platform::Hwnd window) override;
    bool post_message(platform::Hwnd window, std::uint32_t message, std::uintptr_t wparam,
                      std::intptr_t lparam) override;
    std::vector<std::unique_ptr<platform::RunningProcess>> request_close(
        const platform::WindowName& window, const std::filesystem::path& program) override;

    // Searches this object's own windows, unlike the five queries below, which go to the simulated
    // desktop.
    platform::Hwnd find_window(const platform::WindowName& name) override;
    // These forwarded queries take no lock and leave no log entry. They do not consult windows_,
    // so a moved window's new place has to be read through window(), not window_rect().
    platform::Hwnd foreground_window() override { return others_.foreground_window(); }
    std::optional<platform::Rect> window_rect(platform::Hwnd window) override {
        return others_.window_rect(window);
    }
    std::string window_title(platform::Hwnd window) override {
        return others_.window_title(window);
    }
    std::optional<std::string> process_image_path(platform::Hwnd window) override {
        return others_.process_image_path(window);
    }
    std::unique_ptr<platform::RunningProcess> open_window_process(platform::Hwnd window) override {
        return others_.open_window_process(window);
    }

  private:
    WindowCall& log(std::string name, platform::Hwnd hwnd = 0);

    platform::sim::SimWindows others_;
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<WindowCall> calls_;
    // Ordered by handle, which is also the order of creation.
    std::map<platform::Hwnd, FakeWindow> windows_;
    std::vector<std::string> classes_;
    // Raised before use, so the first window gets 0x3001 and 0 stays free to mean no window.
    platform::Hwnd next_ = 0x3000;
};

}  // namespace tintavo::overlay::testing
