// The simulated windows over the simulated desktop: the windows the program makes join the
// desktop's top-level windows (z-order, top first; place, visibility, topmost band), with their
// styles, display affinity and the last picture pushed into a layered window kept here; the
// program's calls on any top-level window (the panel's included) act on the same list, and a
// window with a mirror (the real GTK window behind the panel's simulated one) follows them. DPI
// comes from the desktop's monitors, capture exclusion from its `capture_exclusion`. Surfaces
// are plain memory, and capture reads a screen picture: what lies under every window. The
// capture with layers draws over it, bottom first, the shown windows not excluded from capture:
// a layered window's last picture, and the colour pass the compositor draws into a window
// (through the presenter, when the desktop's backdrop works). Every call is logged in one log,
// such as "SetWindowPos 131088 0 170 65 940 590 64".
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_log.hpp"
#include "platform/sim_control.hpp"
#include "platform/system_info.hpp"
#include "platform/windows.hpp"

namespace tintavo::platform::sim {

struct SimWindowState {
    Hwnd hwnd = 0;
    std::string class_name;
    std::string title;
    std::uint32_t style = 0;
    std::uint32_t ex_style = 0;
    Bounds place;
    bool shown = false;  // WS_VISIBLE, as ShowWindow left it
    bool topmost = false;
    std::uint32_t affinity = AFFINITY_NONE;
    // The last UpdateLayeredWindow: premultiplied BGRA, and how many there were.
    cv::Mat content;
    int layered_updates = 0;
    // SetLayeredWindowAttributes: whether it was called, and the constant alpha it set.
    bool layered_attributes = false;
    std::uint8_t layered_alpha = 255;
    // On screen: shown and, for a layered window, given its content by one of the two calls
    // (a layered window that has had neither stays invisible, as on Windows).
    bool visible = false;
};

class SimWindows final : public Windows {
  public:
    // Both must outlive this object.
    SimWindows(SimDesktop& desktop, SimLog& log);
    // With a log of its own. The desktop must outlive this object.
    explicit SimWindows(SimDesktop& desktop);
    SimWindows(const SimWindows&) = delete;
    SimWindows& operator=(const SimWindows&) = delete;

    CallOutcome set_process_dpi_awareness_context(std::intptr_t context) override;
    CallOutcome set_process_dpi_awareness(int awareness) override;
    CallOutcome set_process_dpi_aware() override;

    bool register_class(const WindowClass& window_class) override;
    Hwnd create_window(const WindowRequest& request) override;
    bool destroy_window(Hwnd window) override;
    bool set_window_pos(Hwnd window, Hwnd insert_after, const Bounds& place,
                        std::uint32_t flags) override;
    bool show_window(Hwnd window, int command) override;
    bool set_window_display_affinity(Hwnd window, std::uint32_t affinity) override;
    unsigned dpi_for_window(Hwnd window) override;
    std::intptr_t send_message(Hwnd window, std::uint32_t message, std::uintptr_t wparam,
                               std::intptr_t lparam) override;
    void pump_messages() override;
    std::unique_ptr<Surface> create_surface(int width, int height, int stretch_mode) override;
    bool capture_screen(Surface& into, const Bounds& source) override;
    bool capture_screen_with_layers(Surface& into, const Bounds& source) override;
    bool update_layered_window(Hwnd window, const Bounds& place, Surface& source) override;
    bool set_layered_window_attributes(Hwnd window, std::uint32_t color_key, std::uint8_t alpha,
                                       std::uint32_t flags) override;
    std::uintptr_t load_icon(const std::filesystem::path& file, int size) override;
    bool set_foreground_window(Hwnd window) override;
    bool post_message(Hwnd window, std::uint32_t message, std::uintptr_t wparam,
                      std::intptr_t lparam) override;
    Hwnd find_window(const WindowName& name) override;
    Hwnd foreground_window() override;
    std::optional<Rect> window_rect(Hwnd window) override;
    std::string window_title(Hwnd window) override;
    std::optional<std::string> process_image_path(Hwnd window) override;
    // No other program runs on the simulated desktop: nothing is asked (the window is looked
    // up all the same).
    std::vector<std::unique_ptr<RunningProcess>> request_close(
        const WindowName& window, const std::filesystem::path& program) override;
    // The window's simulated process, watched through the desktop (SimDesktop::end_process
    // ends it); null when the window is gone or its process cannot be opened.
    std::unique_ptr<RunningProcess> open_window_process(Hwnd window) override;

    // ---- the model ------------------------------------------------------------------------

    // The picture under every window: BGRA, its top-left corner at `origin` on the virtual
    // screen. Capture outside it reads black. The picture is shared, not copied.
    void set_screen_picture(cv::Mat bgra, int origin_x = 0, int origin_y = 0);
    // Windows of this class refuse WDA_EXCLUDEFROMCAPTURE even where the desktop supports it.
    void refuse_capture_exclusion_for(std::string class_name);
    // CreateWindowExW of that class gives no window.
    void fail_create_window(std::string class_name);
    // SetLayeredWindowAttributes on windows of that class fails.
    void fail_layered_attributes(std::string class_name);
    // The next `count` surfaces cannot be made.
    void fail_surfaces(int count);
    // GetDpiForWindow gives 0 (as when the call is unavailable).
    void set_dpi_unknown(bool unknown);
    // Capture raises an error, standing for any failure inside a caller's capture step.
    void set_capture_throws(bool throws);
    // What the three DPI awareness functions answer (all present and working by default).
    void set_dpi_outcomes(CallOutcome context, CallOutcome awareness, CallOutcome aware);
    // The awareness the first of the three DPI awareness calls that worked put in force.
    [[nodiscard]] DpiAwareness dpi_awareness() const;
    // `mirror` follows what the program does to that window; null ends it.
    void set_mirror(Hwnd window, PanelMirror* mirror);
    // The icons posted to a window with WM_SETICON: {ICON_BIG or ICON_SMALL: size}.
    [[nodiscard]] std::map<std::uintptr_t, int> icons(Hwnd window) const;
    // Runs in the next pump, on the pumping thread (a posted message).
    void post(std::function<void()> task);
    // The 5x4 matrix (row-major, addends last) the compositor draws over what lies behind a
    // window, none for a window it draws no colour pass into. Set once, before any capture.
    using Presenter = std::function<std::optional<std::array<float, 20>>(Hwnd)>;
    void set_presenter(Presenter presenter);

    [[nodiscard]] std::optional<SimWindowState> window(Hwnd window) const;
    // The desktop's windows, top first.
    [[nodiscard]] std::vector<SimWindowState> windows() const;
    [[nodiscard]] std::vector<Hwnd> find(const std::string& class_name) const;
    [[nodiscard]] int pumps() const;
    [[nodiscard]] int live_surfaces() const;
    [[nodiscard]] SimLog& log() const { return log_; }

  private:
    // What the desktop's window record does not hold.
    struct Extra {
        std::uint32_t style = 0;
        std::uint32_t ex_style = 0;
        std::uint32_t affinity = AFFINITY_NONE;
        cv::Mat content;
        int layered_updates = 0;
        bool layered_attributes = false;
        std::uint8_t layered_alpha = 255;
    };
    [[nodiscard]] SimWindowState state_of(const SimWindow& window) const;
    bool capture(Surface& into, const Bounds& source, bool with_layers);
    [[nodiscard]] PanelMirror* mirror(Hwnd window) const;

    SimDesktop& desktop_;
    SimLog own_log_;
    SimLog& log_;
    mutable std::mutex lock_;  // guards the members below; taken before the desktop's lock
    std::map<std::string, WindowProcedure> classes_;
    std::map<Hwnd, Extra> extras_;
    cv::Mat screen_;
    int screen_x_ = 0;
    int screen_y_ = 0;
    std::vector<std::string> exclusion_refused_;
    std::vector<std::string> failing_classes_;
    std::vector<std::string> failing_attributes_;
    int failing_surfaces_ = 0;
    bool dpi_unknown_ = false;
    bool capture_throws_ = false;
    std::deque<std::function<void()>> posted_;
    Presenter presenter_;
    int pumps_ = 0;
    CallOutcome dpi_[3] = {CallOutcome::done, CallOutcome::done, CallOutcome::done};
    DpiAwareness awareness_ = DpiAwareness::unaware;
    std::map<Hwnd, PanelMirror*> mirrors_;
    std::map<std::uintptr_t, int> icon_sizes_;  // icon handle -> size
    std::map<Hwnd, std::map<std::uintptr_t, int>> window_icons_;
    std::uintptr_t next_icon_ = 0x30001;
    std::shared_ptr<std::atomic<int>> live_surfaces_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace tintavo::platform::sim
