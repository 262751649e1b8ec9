// Windows of other programs, as the Linux program reaches them. On Windows FindWindowW finds
// another process's window and ShowWindow and SetForegroundWindow act on it; here each copy
// has its own simulated desktop, so the first copy answers those three calls for its own
// windows on a Unix socket in the user's runtime folder (mode 0700, peers of the same user
// only). Another copy is asked to close by signal, as a POSIX program is.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows.hpp"

namespace tintavo::platform::linux_backend {

// Handles of the first copy's windows carry this bit, so they never meet a local handle.
inline constexpr std::uintptr_t PEER_WINDOW = std::uintptr_t{1} << 62;

// The socket both copies use; empty when there is no safe runtime folder.
[[nodiscard]] std::filesystem::path peer_socket_path();

// Serves "find <class> <title>", "show <hwnd> <command>" and "foreground <hwnd>" with `local`, one
// request per connection, until it is destroyed.
class PeerListener {
  public:
    PeerListener(std::filesystem::path socket, Windows& local);
    ~PeerListener();
    PeerListener(const PeerListener&) = delete;
    PeerListener& operator=(const PeerListener&) = delete;

    [[nodiscard]] bool listening() const { return listen_fd_ >= 0; }

  private:
    void serve();
    std::string answer(const std::string& request);

    std::filesystem::path socket_;
    Windows& local_;
    int listen_fd_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

// The Linux program's windows: its own on its simulated desktop (`local`), the first copy's
// reachable by class and title when no local window has them, and other copies of a program
// asked to close with SIGTERM. Every call but those four goes to `local` only.
class PeerAwareWindows : public Windows {
  public:
    PeerAwareWindows(Windows& local, std::filesystem::path socket)
        : local_(local), socket_(std::move(socket)) {}

    Hwnd find_window(const WindowName& name) override;
    bool show_window(Hwnd window, int command) override;
    bool set_foreground_window(Hwnd window) override;
    // SIGTERM to this user's processes running `program` (the window is not looked at).
    std::vector<std::unique_ptr<RunningProcess>> request_close(
        const WindowName& window, const std::filesystem::path& program) override;

    CallOutcome set_process_dpi_awareness_context(std::intptr_t context) override {
        return local_.set_process_dpi_awareness_context(context);
    }
    CallOutcome set_process_dpi_awareness(int awareness) override {
        return local_.set_process_dpi_awareness(awareness);
    }
    CallOutcome set_process_dpi_aware() override { return local_.set_process_dpi_aware(); }
    bool register_class(const WindowClass& window_class) override {
        return local_.register_class(window_class);
    }
    Hwnd create_window(const WindowRequest& request) override {
        return local_.create_window(request);
    }
    bool destroy_window(Hwnd window) override { return local_.destroy_window(window); }
    bool set_window_display_affinity(Hwnd window, std::uint32_t affinity) override {
        return local_.set_window_display_affinity(window, affinity);
    }
    unsigned dpi_for_window(Hwnd window) override { return local_.dpi_for_window(window); }
    std::intptr_t send_message(Hwnd window, std::uint32_t message, std::uintptr_t wparam,
                               std::intptr_t lparam) override {
        return local_.send_message(window, message, wparam, lparam);
    }
    void pump_messages() override { local_.pump_messages(); }
    std::uintptr_t load_icon(const std::filesystem::path& file, int size) override {
        return local_.load_icon(file, size);
    }
    std::unique_ptr<Surface> create_surface(int width, int height, int stretch_mode) override {
        return local_.create_surface(width, height, stretch_mode);
    }
    bool capture_screen(Surface& into, const Bounds& source) override {
        return local_.capture_screen(into, source);
    }
    bool capture_screen_with_layers(Surface& into, const Bounds& source) override {
        return local_.capture_screen_with_layers(into, source);
    }
    bool update_layered_window(Hwnd window, const Bounds& place, Surface& source) override {
        return local_.update_layered_window(window, place, source);
    }
    bool set_layered_window_attributes(Hwnd window, std::uint32_t color_key, std::uint8_t alpha,
                                       std::uint32_t flags) override {
        return local_.set_layered_window_attributes(window, color_key, alpha, flags);
    }
    bool set_window_pos(Hwnd window, Hwnd insert_after, const Bounds& place,
                        std::uint32_t flags) override {
        return local_.set_window_pos(window, insert_after, place, flags);
    }
    bool post_message(Hwnd window, std::uint32_t message, std::uintptr_t wparam,
                      std::intptr_t lparam) override {
        return local_.post_message(window, message, wparam, lparam);
    }
    Hwnd foreground_window() override { return local_.foreground_window(); }
    std::optional<Rect> window_rect(Hwnd window) override { return local_.window_rect(window); }
    std::string window_title(Hwnd window) override { return local_.window_title(window); }
    std::optional<std::string> process_image_path(Hwnd window) override {
        return local_.process_image_path(window);
    }
    std::unique_ptr<RunningProcess> open_window_process(Hwnd window) override {
        return local_.open_window_process(window);
    }

  private:
    // The first copy's one-line answer, or "" when none answers.
    [[nodiscard]] std::string ask(const std::string& request) const;

    Windows& local_;
    std::filesystem::path socket_;
};

}  // namespace tintavo::platform::linux_backend
