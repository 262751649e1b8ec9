// tintavo-window-probe: watches the Windows program from outside for the end-to-end test.
//   windows                 prints the top-level windows, top first, and the foreground window
//                           as one JSON object
//   game X Y WIDTH HEIGHT   opens a window titled "Game" there, brings it to the front, prints
//                           "ready <hwnd>" and keeps it until standard input ends
//   tray                    prints {"owner": the icon's owner window or 0, "icons": the icons
//                           Wine's notification area shows}
//   tray-last-item          opens the icon's menu as a right click does and chooses its last
//                           item with the keyboard (Up, then Enter), as a user would
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "platform/native.hpp"
#include "platform/win32/win32_tray.hpp"
#include "platform/win32/window_list.hpp"
#include "platform/windows.hpp"
#include "support/record.hpp"

namespace {

using namespace tintavo;

int list_windows() {
    Record windows = Record::array();
    for (const platform::win32::TopWindow& w : platform::win32::list_top_windows()) {
        windows.push_back(Record{{"hwnd", w.hwnd},
                                 {"class", w.class_name},
                                 {"title", w.title},
                                 {"x", w.x},
                                 {"y", w.y},
                                 {"width", w.width},
                                 {"height", w.height},
                                 {"shown", w.visible},
                                 {"topmost", w.topmost}});
    }
    auto seam = platform::make_native_windows();
    const Record out{{"foreground", seam->foreground_window()}, {"windows", windows}};
    std::printf("%s\n", out.dump().c_str());
    return 0;
}

int open_game(const std::vector<int>& place) {
    auto windows = platform::make_native_windows();
    platform::WindowClass game_class;
    game_class.name = "TintavoProbeGame";
    game_class.black_background = true;
    if (!windows->register_class(game_class)) return 1;
    platform::WindowRequest request;
    request.class_name = game_class.name;
    request.title = "Game";
    request.style = platform::STYLE_POPUP;
    request.place = {place[0], place[1], place[2], place[3]};
    const platform::Hwnd game = windows->create_window(request);
    if (game == 0) return 1;
    windows->show_window(game, platform::SHOW_NORMAL);
    windows->set_foreground_window(game);
    std::printf("ready %llu\n", static_cast<unsigned long long>(game));
    std::fflush(stdout);

    std::atomic<bool> done{false};
    std::thread reader([&done] {
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        done = true;
    });
    while (!done) {
        windows->pump_messages();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reader.join();
    windows->destroy_window(game);
    return 0;
}

// Wine draws each notification-area icon as a child window of its own tray window.
int tray_icons() {
    int count = 0;
    for (const platform::win32::TopWindow& w : platform::win32::list_top_windows()) {
        if (w.class_name != "__winex11_standalone_tray") continue;
        HWND tray = reinterpret_cast<HWND>(w.hwnd);
        ::EnumChildWindows(
            tray,
            [](HWND child, LPARAM found) -> BOOL {
                wchar_t name[64] = {};
                ::GetClassNameW(child, name, 64);
                if (std::wstring(name) == L"__winex11_tray_icon" && ::IsWindowVisible(child))
                    ++*reinterpret_cast<int*>(found);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&count));
    }
    return count;
}

int print_tray() {
    HWND owner = ::FindWindowW(platform::win32::TRAY_WINDOW_CLASS, nullptr);
    const Record out{{"owner", reinterpret_cast<std::uintptr_t>(owner)}, {"icons", tray_icons()}};
    std::printf("%s\n", out.dump().c_str());
    return 0;
}

int choose_last_item() {
    HWND owner = ::FindWindowW(platform::win32::TRAY_WINDOW_CLASS, nullptr);
    if (!owner) return 1;
    // What the notification area sends for a right click on the icon (version 4).
    ::PostMessageW(owner, platform::win32::TRAY_CALLBACK_MESSAGE, MAKEWPARAM(200, 200),
                   MAKELPARAM(WM_CONTEXTMENU, platform::win32::TRAY_ICON_ID));
    HWND menu = nullptr;
    for (int i = 0; i < 200 && !menu; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        menu = ::FindWindowW(L"#32768", nullptr);  // the class of an open menu
        if (menu && !::IsWindowVisible(menu)) menu = nullptr;
    }
    if (!menu) return 1;
    for (WPARAM key : {WPARAM{VK_UP}, WPARAM{VK_RETURN}}) {
        ::PostMessageW(menu, WM_KEYDOWN, key, 1);
        ::PostMessageW(menu, WM_KEYUP, key, 1 | (1u << 30) | (1u << 31));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::printf("chosen\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "windows") return list_windows();
    if (args.size() == 1 && args[0] == "tray") return print_tray();
    if (args.size() == 1 && args[0] == "tray-last-item") return choose_last_item();
    if (args.size() == 5 && args[0] == "game") {
        std::vector<int> place;
        for (std::size_t i = 1; i < 5; ++i) place.push_back(std::stoi(args[i]));
        return open_game(place);
    }
    std::fputs(
        "usage: tintavo-window-probe windows | game X Y WIDTH HEIGHT | tray | tray-last-item\n",
        stderr);
    return 2;
}
