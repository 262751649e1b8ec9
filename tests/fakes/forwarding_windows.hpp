// Windows that pass every call to the real ones; tests derive from it and override the calls
// they watch or make fail.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/native.hpp"
#include "platform/windows.hpp"

namespace tintavo::testing {

// Holds a real Windows object and passes handles, arguments and results through unchanged, keeping
// no record of them. An override that invents a window handle must therefore also override the
// calls that will be given it, or the invented handle reaches the real system.
class ForwardingWindows : public platform::Windows {
  public:
    ForwardingWindows() : real_(platform::make_native_windows()) {}

    // The three DPI calls are forwarded separately, so a test can make one fail and watch whether
    // its caller goes on to another.
    platform::CallOutcome set_process_dpi_awareness_context(std::intptr_t c) override {
        return real_->set_process_dpi_awareness_context(c);
    }
    platform::CallOutcome set_process_dpi_awareness(int a) override {
        return real_->set_process_dpi_awareness(a);
    }
    platform::CallOutcome set_process_dpi_aware() override {
        return real_->set_process_dpi_aware();
    }
    bool register_class(const platform::WindowClass& c) override {
        return real_->register_class(c);
    }
    platform::Hwnd create_window(const platform::WindowRequest& r) override {
        return real_->create_window(r);
    }
    bool destroy_window(platform::Hwnd w) override { return real_->destroy_window(w); }
    bool set_window_display_affinity(platform::Hwnd w, std::uint32_t a) override {
        return real_->set_window_display_affinity(w, a);
    }
    unsigned dpi_for_window(platform::Hwnd w) override { return real_->dpi_for_window(w); }
    // Returns the real result as it is; post_message is a separate call, so a double that watches
    // all messages sent from here needs to override both.
    std::intptr_t send_message(platform::Hwnd w, std::uint32_t m, std::uintptr_t wp,
                               std::intptr_t lp) override {
        return real_->send_message(w, m, wp, lp);
    }
    void pump_messages() override { real_->pump_messages(); }
    std::uintptr_t load_icon(const std::filesystem::path& f, int size) override {
        return real_->load_icon(f, size);
    }
    // The surface comes back later as an argument of the capture calls and update_layered_window.
    // An override that returns its own kind of surface hands it to the real versions of those
    // calls too, unless they are overridden as well.
    std::unique_ptr<platform::Surface> create_surface(int w, int h, int mode) override {
        return real_->create_surface(w, h, mode);
    }
    bool capture_screen(platform::Surface& into, const platform::Bounds& from) override {
        return real_->capture_screen(into, from);
    }
    // Separate from capture_screen, so an override can make one kind of capture fail while the
    // other still works.
    bool capture_screen_with_layers(platform::Surface& into,
                                    const platform::Bounds& from) override {
        return real_->capture_screen_with_layers(into, from);
    }
    bool update_layered_window(platform::Hwnd w, const platform::Bounds& b,
                               platform::Surface& s) override {
        return real_->update_layered_window(w, b, s);
    }
    // The key and the flags have the same type, so swapping them would compile; keep the order.
    bool set_layered_window_attributes(platform::Hwnd w, std::uint32_t key, std::uint8_t alpha,
                                       std::uint32_t flags) override {
        return real_->set_layered_window_attributes(w, key, alpha, flags);
    }
    // Here too the two handles could be swapped unnoticed: the first is the window to place, the
    // second its neighbour in the stacking order.
    bool set_window_pos(platform::Hwnd w, platform::Hwnd after, const platform::Bounds& b,
                        std::uint32_t flags) override {
        return real_->set_window_pos(w, after, b, flags);
    }
    bool show_window(platform::Hwnd w, int command) override {
        return real_->show_window(w, command);
    }
    bool set_foreground_window(platform::Hwnd w) override {
        return real_->set_foreground_window(w);
    }
    bool post_message(platform::Hwnd w, std::uint32_t m, std::uintptr_t wp,
                      std::intptr_t lp) override {
        return real_->post_message(w, m, wp, lp);
    }
    platform::Hwnd find_window(const platform::WindowName& n) override {
        return real_->find_window(n);
    }
    platform::Hwnd foreground_window() override { return real_->foreground_window(); }
    // An override can return nullopt to act as a window whose rectangle cannot be read.
    std::optional<platform::Rect> window_rect(platform::Hwnd w) override {
        return real_->window_rect(w);
    }
    std::string window_title(platform::Hwnd w) override { return real_->window_title(w); }
    std::optional<std::string> process_image_path(platform::Hwnd w) override {
        return real_->process_image_path(w);
    }
    // The caller owns the returned process object, and waiting on it does not pass this class. To
    // control when a process seems to end, return a RunningProcess made by the test.
    std::unique_ptr<platform::RunningProcess> open_window_process(platform::Hwnd w) override {
        return real_->open_window_process(w);
    }
    // Ownership of each process in the list passes to the caller as well.
    std::vector<std::unique_ptr<platform::RunningProcess>> request_close(
        const platform::WindowName& w, const std::filesystem::path& p) override {
        return real_->request_close(w, p);
    }

  private:
    // Created with the wrapper and destroyed with it.
    std::unique_ptr<platform::Windows> real_;
};

}  // namespace tintavo::testing
