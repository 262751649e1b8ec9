// Windows of the first running copy, as a second copy sees them. On Windows FindWindowW finds
// another process's window and ShowWindow and SetForegroundWindow act on it; here each copy
// has its own simulated desktop, so the first copy answers those three calls for its own
// windows on a Unix socket in the user's runtime folder (mode 0700, peers of the same user
// only).
#pragma once

#include <filesystem>
#include <memory>
#include <thread>

#include "platform/window_calls.hpp"

namespace tintavo::platform::linux_backend {

// Handles of the first copy's windows carry this bit, so they never meet a local handle.
inline constexpr std::uintptr_t PEER_WINDOW = std::uintptr_t{1} << 62;

// The socket both copies use; empty when there is no safe runtime folder.
[[nodiscard]] std::filesystem::path peer_socket_path();

// Serves "find <class> <title>", "show <hwnd> <command>" and "foreground <hwnd>" with `local`, one
// request per connection, until it is destroyed.
class PeerListener {
  public:
    PeerListener(std::filesystem::path socket, WindowCalls& local);
    ~PeerListener();
    PeerListener(const PeerListener&) = delete;
    PeerListener& operator=(const PeerListener&) = delete;

    [[nodiscard]] bool listening() const { return listen_fd_ >= 0; }

  private:
    void serve();
    std::string answer(const std::string& request);

    std::filesystem::path socket_;
    WindowCalls& local_;
    int listen_fd_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

// The local calls, with the first copy's windows reachable by class and title when no local
// window has them. Every call but the three above goes to `local` only.
class PeerAwareWindowCalls final : public WindowCalls {
  public:
    PeerAwareWindowCalls(WindowCalls& local, std::filesystem::path socket)
        : local_(local), socket_(std::move(socket)) {}

    CallOutcome set_process_dpi_awareness_context(std::intptr_t context) override {
        return local_.set_process_dpi_awareness_context(context);
    }
    CallOutcome set_process_dpi_awareness(int awareness) override {
        return local_.set_process_dpi_awareness(awareness);
    }
    CallOutcome set_process_dpi_aware() override { return local_.set_process_dpi_aware(); }
    std::uintptr_t find_window(const WindowName& name) override;
    bool show_window(std::uintptr_t window, int command) override;
    bool set_foreground_window(std::uintptr_t window) override;
    bool set_window_pos(std::uintptr_t window, std::uintptr_t insert_after, int x, int y, int width,
                        int height, std::uint32_t flags) override {
        return local_.set_window_pos(window, insert_after, x, y, width, height, flags);
    }
    std::uintptr_t load_icon(const std::filesystem::path& file, int size) override {
        return local_.load_icon(file, size);
    }
    bool post_message(std::uintptr_t window, std::uint32_t message, std::uintptr_t wparam,
                      std::intptr_t lparam) override {
        return local_.post_message(window, message, wparam, lparam);
    }

  private:
    // The first copy's one-line answer, or "" when none answers.
    [[nodiscard]] std::string ask(const std::string& request) const;

    WindowCalls& local_;
    std::filesystem::path socket_;
};

}  // namespace tintavo::platform::linux_backend
