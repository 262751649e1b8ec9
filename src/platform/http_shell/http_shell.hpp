// The headless shell: the control panel without a window, behind a loopback HTTP bridge.
//
//   GET  /, /<file of ui/>     the page (the token travels in the address's fragment)
//   POST /api/<method>         Authorization: Bearer <token>; body: JSON array of arguments
//                              200 result | 500 {"error"} | 400 bad body | 404 unknown method
//                              401 missing or wrong token | 403 a Host that is not this address
//   POST /sim/dialog           {"path": "..."} or {"cancel": true}: the next file dialog's answer
//   GET  /sim/state, POST /sim/foreground, /sim/key, /sim/monitors   with a simulated desktop
//                              (no token; 403 for another Host or a page of another origin)
//
// Only 127.0.0.1 is bound. The message loop runs posted work on the thread that calls run().
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/sim_control.hpp"
#include "platform/shell.hpp"

namespace tintavo::platform {

struct HttpShellOptions {
    int port = 0;  // 0: any free port
    std::filesystem::path ui_folder;
    SimControl* sim = nullptr;  // the /sim/ desktop endpoints answer 404 without one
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

// 128 random bits as 32 lower-case hexadecimal digits.
[[nodiscard]] std::string new_bridge_token();
// Compares two texts in time that depends only on their lengths.
[[nodiscard]] bool same_secret(std::string_view a, std::string_view b);

}  // namespace tintavo::platform
