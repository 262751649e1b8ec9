// Plain window types shared by the seams: a window handle as an integer and a window's place
// on the virtual screen in physical pixels.
#pragma once

#include <cstdint>

namespace tintavo::platform {

// A window handle carried as an integer; 0 is no window.
using Hwnd = std::uintptr_t;

// x, y, width, height (as SetWindowPos takes them).
struct Bounds {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Bounds&, const Bounds&) = default;
};

}  // namespace tintavo::platform
