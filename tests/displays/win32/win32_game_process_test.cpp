// The game in front and the watch on its process, with a real child process and its window
// (under Wine in the test run).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "displays/displays.hpp"
#include "platform/native.hpp"

namespace tintavo::displays {
namespace {

std::wstring stand_in() {
    wchar_t buffer[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return (std::filesystem::path(std::wstring(buffer, n)).parent_path() / TINTAVO_GAME_STAND_IN)
        .wstring();
}

// Owns the child process and its two handles. Destruction ends a child that is still running, so
// an assertion that leaves the test early does not leave it behind.
class Child {
  public:
    explicit Child(const std::wstring& title) {
        std::wstring line = L"\"" + stand_in() + L"\" \"" + title + L"\"";
        STARTUPINFOW start{};
        start.cb = sizeof start;
        // CreateProcessW may write into the command line, so it gets the string's own buffer and
        // not a constant.
        started_ = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                    nullptr, &start, &info_) != 0;
    }
    ~Child() {
        if (!started_) return;
        // A wait of zero only asks: WAIT_TIMEOUT means the child still runs.
        if (::WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT)
            ::TerminateProcess(info_.hProcess, 1);
        ::CloseHandle(info_.hThread);
        ::CloseHandle(info_.hProcess);
    }
    // A copy would close the same handles a second time.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    [[nodiscard]] bool started() const { return started_; }
    [[nodiscard]] unsigned long id() const { return info_.dwProcessId; }

  private:
    PROCESS_INFORMATION info_{};
    bool started_ = false;
};

// The child opens its window some time after it starts, so this asks up to 500 times, 20 ms apart,
// for about 10 seconds, then gives nullptr.
HWND wait_for_window(const std::wstring& title) {
    for (int i = 0; i < 500; ++i) {
        if (HWND found = ::FindWindowW(L"TintavoGameStandIn", title.c_str())) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
}

TEST(Win32GameProcess, TheWindowsProcessIsNamedAndWatchedUntilItEnds) {
    // The process id in the title keeps this window apart from that of another test run at the
    // same time.
    const std::wstring title = L"Stand-in " + std::to_wstring(::GetCurrentProcessId());
    Child child(title);
    ASSERT_TRUE(child.started());
    const HWND window = wait_for_window(title);
    ASSERT_NE(window, nullptr);
    const auto windows = platform::make_native_windows();
    const auto desktop = platform::make_native_desktop();
    const auto hwnd = reinterpret_cast<platform::Hwnd>(window);

    const std::optional<std::string> path = windows->process_image_path(hwnd);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(file_name_lower(*path), "game_stand_in.exe");

    // Opened while the window still exists, because the window handle no longer leads to the
    // process once it has closed.
    std::unique_ptr<platform::RunningProcess> process = windows->open_window_process(hwnd);
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(process->id(), child.id());
    EXPECT_FALSE(process->wait_for_exit(std::chrono::milliseconds(0)));

    // In front (where the desktop lets a test bring it there), it passes the game test by name.
    ::SetForegroundWindow(window);
    // Windows may refuse to bring the window to the front, so these checks run only if it got
    // there.
    if (windows->foreground_window() == hwnd) {
        const std::optional<GameWindow> game = game_in_front(*windows, *desktop, 0);
        ASSERT_TRUE(game.has_value());
        EXPECT_EQ(game->hwnd, hwnd);
        EXPECT_EQ(game->process, "game_stand_in.exe");
        EXPECT_FALSE(game_in_front(*windows, *desktop, hwnd).has_value());  // our own window
    }

    ::PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(process->wait_for_exit(std::chrono::seconds(10)));
    // The held handle keeps the ended process's id its own; its window is gone.
    EXPECT_EQ(process->id(), child.id());
    EXPECT_EQ(windows->open_window_process(hwnd), nullptr);
}

TEST(Win32GameProcess, NoWindowNoProcess) {
    const auto windows = platform::make_native_windows();
    // Handle 0 gives the same null result as the closed window above.
    EXPECT_EQ(windows->open_window_process(0), nullptr);
}

}  // namespace
}  // namespace tintavo::displays
