// Plain window types shared by the seams: a window handle as an integer and a screen
// rectangle in physical pixels.
#pragma once

#include <cstdint>

namespace tintavo::platform {

using Hwnd = std::uintptr_t;  // 0 = no window

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace tintavo::platform
