// The real backends of the platform this program was built for, one factory per seam. Each is
// implemented by that platform's backend (win32/ or linux/); the ones under _WIN32 exist only in
// the Windows build, where the Linux build runs the simulated desktop instead.
#pragma once

#include <memory>

#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/processes.hpp"

namespace tintavo::platform {

class Gdiplus;
class Http;
class NativePlatform;
class Windows;

// Everything the program runs on (see native_platform.hpp). Throws with a readable message
// when the platform cannot be prepared (for example a simulated desktop file that cannot be
// read).
[[nodiscard]] std::unique_ptr<NativePlatform> make_native_platform();
[[nodiscard]] std::unique_ptr<Files> make_native_files();
[[nodiscard]] std::unique_ptr<Processes> make_native_processes();
[[nodiscard]] std::unique_ptr<Environment> make_native_environment();
[[nodiscard]] std::unique_ptr<Http> make_native_http();
// GDI+ of this platform: gdiplus.dll on Windows (loaded when made; every call fails with
// GP_WIN32_ERROR when it is missing), the cairo stand-in on Linux.
[[nodiscard]] std::unique_ptr<Gdiplus> make_native_gdiplus();
// The real windows. On Linux only other programs' are real: another copy's control panel, and
// copies asked to close by signal; the program's own windows land on a simulated desktop of
// their own, with nothing on it.
[[nodiscard]] std::unique_ptr<Windows> make_native_windows();

#ifdef _WIN32
class Desktop;
class DisplayConfig;
class Keyboard;
class Magnifier;
class NvDriver;
class Registry;
class SystemInfo;
class WinRt;

[[nodiscard]] std::unique_ptr<Desktop> make_native_desktop();
[[nodiscard]] std::unique_ptr<DisplayConfig> make_native_display_config();
// NVIDIA's driver library, loaded at run time; absent: every call reports it missing.
[[nodiscard]] std::unique_ptr<NvDriver> make_native_nv_driver();
[[nodiscard]] std::unique_ptr<WinRt> make_native_winrt();
// Magnification.dll from the system folder, loaded at run time; absent: every call fails.
[[nodiscard]] std::unique_ptr<Magnifier> make_native_magnifier();
[[nodiscard]] std::unique_ptr<Keyboard> make_native_keyboard();
// HKEY_CURRENT_USER's keys (the Linux build keeps its Run entry in the simulated registry).
[[nodiscard]] std::unique_ptr<Registry> make_native_registry();
[[nodiscard]] std::unique_ptr<SystemInfo> make_native_system_info();
#endif

}  // namespace tintavo::platform
