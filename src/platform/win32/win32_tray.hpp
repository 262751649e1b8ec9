// The notification-area icon on Windows: Shell_NotifyIconW (NOTIFYICON_VERSION_4) with a
// hidden owner window of class TRAY_WINDOW_CLASS. The window, and with it the icon's messages
// and its menu, lives on a thread of the icon's own with its own message loop: the headless
// bridge runs no Windows message loop, and the panel's thread is never held by an open menu.
#pragma once

#include <windows.h>

#include <memory>

#include "platform/tray.hpp"

namespace tintavo::platform::win32 {

inline constexpr const wchar_t* TRAY_WINDOW_CLASS = L"TintavoTray";
// The icon's callback message to its owner window.
inline constexpr UINT TRAY_CALLBACK_MESSAGE = WM_APP + 1;
inline constexpr UINT TRAY_ICON_ID = 1;

[[nodiscard]] std::unique_ptr<Tray> make_win32_tray();

}  // namespace tintavo::platform::win32
