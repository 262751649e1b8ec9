// Everything the program runs on, made for the platform it was built for: on Windows the real
// seams; on Linux the simulated desktop (from TINTAVO_SIM_DESKTOP) behind every desktop seam,
// with the GTK window when a display is present.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/shell.hpp"

namespace tintavo::platform {

class Files;
class Processes;
class Environment;
class Desktop;
class DisplayConfig;
class NvDriver;
class Windows;
class WinRt;
class Magnifier;
class Keyboard;
class Registry;
class Gdiplus;
class Http;
class Tray;
class SystemInfo;

struct Seams {
    Files& files;
    Processes& processes;
    Environment& environment;
    Desktop& desktop;
    DisplayConfig& display_config;
    NvDriver& nv_driver;
    Windows& windows;
    WinRt& winrt;
    Magnifier& magnifier;
    Keyboard& keyboard;
    Registry& registry;
    Gdiplus& gdiplus;
    Http& http;
    SystemInfo& system_info;
};

struct ShellRequest {
    bool headless = false;  // the loopback bridge instead of a window
    int port = 0;           // for the bridge; 0: any free port
    std::filesystem::path ui_folder;
    std::function<void(const std::string& line)> announce;  // the bridge's address line
};

class NativePlatform {
  public:
    virtual ~NativePlatform() = default;
    [[nodiscard]] virtual Seams seams() = 0;
    // The headless shell when asked for or when no display can be opened, else the window.
    [[nodiscard]] virtual std::unique_ptr<Shell> make_shell(const ShellRequest& request) = 0;
    // The notification-area icon beside the shell make_shell made (call it after that): the
    // real notification area with a window, the simulated one behind the headless bridge.
    [[nodiscard]] virtual Tray& tray() = 0;
};

}  // namespace tintavo::platform
