// The desktop's top-level windows as plain records, for tools that watch the program from
// outside (the Windows build's end-to-end test under Wine).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tintavo::platform::win32 {

struct TopWindow {
    std::uintptr_t hwnd = 0;
    std::string class_name;
    std::string title;
    int x = 0;  // GetWindowRect, virtual-screen pixels
    int y = 0;
    int width = 0;
    int height = 0;
    bool visible = false;  // IsWindowVisible
    bool topmost = false;  // WS_EX_TOPMOST
};

// EnumWindows order: z-order, top first.
[[nodiscard]] std::vector<TopWindow> list_top_windows();

}  // namespace tintavo::platform::win32
