// How the program looks up a top-level window it does not own: by class and title together,
// as FindWindowW(class, title) does.
#pragma once

#include <string_view>

namespace tintavo::platform {

struct WindowName {
    std::string_view class_name;
    std::string_view title;
};

// The control panel's window, and its hidden stand-in while the page is in the browser. The
// title alone is not enough: Explorer titles a window showing the install folder "Tintavo"
// too, and waking or closing that one would be wrong.
inline constexpr WindowName PANEL_WINDOW{"TintavoPanel", "Tintavo"};

}  // namespace tintavo::platform
