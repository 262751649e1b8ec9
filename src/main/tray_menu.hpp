// The notification-area icon's menu and status, made from the UI state record: the same
// labels, checks and order on every platform.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/tray.hpp"
#include "support/record.hpp"

namespace tintavo {

inline constexpr std::string_view TRAY_OPEN = "open";
inline constexpr std::string_view TRAY_ENGINE = "engine";
inline constexpr std::string_view TRAY_CROSSHAIR = "crosshair";
inline constexpr std::string_view TRAY_QUIT = "quit";
// Followed by the look's id.
inline constexpr std::string_view TRAY_LOOK = "look:";

// "Open Tintavo"; "Color engine" and "Crosshair", checked as they are; "Looks" with the
// built-in looks, then the user's, the current one (`baselineId`) marked; "Quit Tintavo".
// Reads `engineEnabled`, `crosshair`, `builtins`, `userProfiles` and `baselineId`; a look that
// is no record with an id and a name is left out.
[[nodiscard]] std::vector<platform::TrayItem> tray_menu(const Record& ui_state);

// "Tintavo · " and the engine status text (just "Tintavo" without one); dimmed while the
// engine is switched off.
[[nodiscard]] platform::TrayStatus tray_status(std::string_view engine_status, bool engine_enabled);

// What a chosen item asks for.
struct TrayChoice {
    enum class Kind { open, engine, crosshair, look, quit, unknown };
    Kind kind = Kind::unknown;
    std::string look_id;  // for Kind::look
};
[[nodiscard]] TrayChoice read_tray_choice(std::string_view id);

}  // namespace tintavo
