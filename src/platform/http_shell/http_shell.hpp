// The headless shell: the control panel without a window, behind the loopback bridge
// (loopback_server.hpp lists its addresses). On a simulated desktop, file dialogs are answered
// from the queue that POST /sim/dialog fills; without one (a program that drives real windows)
// every dialog counts as cancelled. The message loop runs posted work on the thread that calls
// run().
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/http_shell/loopback_server.hpp"
#include "platform/shell.hpp"
#include "platform/sim_control.hpp"

namespace tintavo::platform {

struct HttpShellOptions {
    int port = 0;  // 0: any free port
    std::filesystem::path ui_folder;
    SimControl* sim = nullptr;  // without one, every /sim/ address answers 404
    // Receives "bridge: http://127.0.0.1:<port>/#<token>" once the loop runs.
    std::function<void(const std::string& line)> announce;
};

class HttpShell final : public Shell {
  public:
    // Binds the port at once; throws std::runtime_error when it cannot.
    explicit HttpShell(HttpShellOptions options);
    ~HttpShell() override;
    HttpShell(const HttpShell&) = delete;
    HttpShell& operator=(const HttpShell&) = delete;

    ShellWindow& create_window(const WindowOptions& options, Bridge& bridge) override;
    void run() override;
    void request_close() override;

    [[nodiscard]] int port() const;
    [[nodiscard]] const std::string& token() const;

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tintavo::platform
