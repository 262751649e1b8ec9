// Tintavo.exe without --headless under Wine, which has neither WebView2Loader.dll nor the
// runtime: the program keeps working with its panel behind the loopback bridge, its notice does
// not hold it up, its stand-in window stays hidden, and the page's close closes it through the
// closing handler, which saves state.json.
#include <windows.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "platform/win32/foreign_window.hpp"
#include "platform/win32/wide.hpp"
#include "support/record.hpp"

namespace tintavo::platform::win32 {
namespace {

using namespace std::chrono_literals;

std::filesystem::path own_folder() {
    wchar_t buffer[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return std::filesystem::path(std::wstring(buffer, n)).parent_path();
}

template <class Check>
bool eventually(Check check, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (check()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return check();
}

// The environment of this process with some variables replaced, as a CreateProcessW block.
std::wstring environment_with(const std::vector<std::pair<std::wstring, std::wstring>>& changes) {
    std::wstring block;
    wchar_t* own = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = own; *entry; entry += wcslen(entry) + 1) {
        const std::wstring text(entry);
        bool replaced = false;
        for (const auto& [name, value] : changes)
            replaced |= _wcsnicmp(text.c_str(), (name + L"=").c_str(), name.size() + 1) == 0;
        if (!replaced) block += text + L'\0';
    }
    ::FreeEnvironmentStringsW(own);
    for (const auto& [name, value] : changes) block += name + L"=" + value + L'\0';
    block += L'\0';
    return block;
}

// The file the stand-in browser writes, from its Linux path (Wine's Z: drive is the root).
std::filesystem::path opened_log() {
    wchar_t value[4096];
    const DWORD n = ::GetEnvironmentVariableW(L"TINTAVO_OPENED_LOG", value, 4096);
    if (n == 0 || n >= 4096 || value[0] != L'/') return {};
    std::wstring path = L"Z:" + std::wstring(value, n);
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    return path;
}

// Tintavo.exe started with its standard output read on a thread of ours.
class Program {
  public:
    Program(const std::filesystem::path& exe, const std::wstring& environment,
            const std::wstring& arguments = {}) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE write_end = nullptr;
        if (!::CreatePipe(&read_, &write_end, &inherit, 0)) return;
        ::SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW start{};
        start.cb = sizeof start;
        start.dwFlags = STARTF_USESTDHANDLES;
        start.hStdOutput = write_end;
        start.hStdError = write_end;
        start.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        std::wstring command = L"\"" + exe.wstring() + L"\"";
        if (!arguments.empty()) command += L" " + arguments;
        std::wstring env = environment;
        started_ = ::CreateProcessW(exe.wstring().c_str(), command.data(), nullptr, nullptr, TRUE,
                                    CREATE_UNICODE_ENVIRONMENT, env.data(),
                                    exe.parent_path().wstring().c_str(), &start, &process_) != 0;
        ::CloseHandle(write_end);
        // Polled, so the reader stops with us even when a process the program started (the
        // browser) still holds the pipe's other end.
        reader_ = std::thread([this] {
            char chunk[512];
            while (!stop_) {
                DWORD ready = 0;
                if (!::PeekNamedPipe(read_, nullptr, 0, nullptr, &ready, nullptr)) break;
                if (ready == 0) {
                    ::Sleep(10);
                    continue;
                }
                DWORD got = 0;
                if (!::ReadFile(read_, chunk, sizeof chunk, &got, nullptr) || got == 0) break;
                std::lock_guard guard(lock_);
                output_.append(chunk, got);
            }
        });
    }

    ~Program() {
        if (started_ && ::WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT)
            ::TerminateProcess(process_.hProcess, 99);
        if (started_) {
            ::WaitForSingleObject(process_.hProcess, 10000);
            ::CloseHandle(process_.hThread);
            ::CloseHandle(process_.hProcess);
        }
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (read_) ::CloseHandle(read_);
    }

    [[nodiscard]] bool started() const { return started_; }
    std::string output() {
        std::lock_guard guard(lock_);
        return output_;
    }
    // The exit code, or nothing when it has not ended within the limit.
    std::optional<DWORD> wait(DWORD milliseconds) {
        if (::WaitForSingleObject(process_.hProcess, milliseconds) != WAIT_OBJECT_0) return {};
        DWORD code = 0;
        ::GetExitCodeProcess(process_.hProcess, &code);
        return code;
    }

  private:
    HANDLE read_ = nullptr;
    PROCESS_INFORMATION process_{};
    bool started_ = false;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::string output_;
};

class WebViewFallback : public ::testing::Test {
  protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, temp);
        root = std::filesystem::path(temp) /
               (L"tintavo-fallback-" + std::to_wstring(::GetCurrentProcessId()));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / L"appdata" / L"Tintavo");
        std::filesystem::create_directories(root / L"local");
        // No Run entry left in the test prefix by the program.
        std::ofstream(root / L"appdata" / L"Tintavo" / L"state.json")
            << R"({"startWithWindows": false})";
    }

    [[nodiscard]] std::wstring environment() const {
        return environment_with({{L"APPDATA", (root / L"appdata").wstring()},
                                 {L"LOCALAPPDATA", (root / L"local").wstring()},
                                 {L"TINTAVO_KEEP_DISPLAY", L"1"}});
    }

    // The address of the "bridge: " line the program prints, empty when none comes in time.
    static std::string bridge_address(Program& program) {
        std::string line;
        (void)eventually(
            [&] {
                const std::string out = program.output();
                const auto at = out.find("bridge: http://127.0.0.1:");
                const auto end = out.find('\n', at);
                if (at == std::string::npos || end == std::string::npos) return false;
                line = out.substr(at, end - at);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return true;
            },
            60s);
        return line.empty() ? line : line.substr(std::string("bridge: ").size());
    }

    static std::vector<std::string> asked_of_browser(const std::filesystem::path& opened) {
        std::vector<std::string> lines;
        std::ifstream log(opened);
        for (std::string line; std::getline(log, line);)
            if (!line.empty()) lines.push_back(line);
        return lines;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::filesystem::path root;
};

TEST_F(WebViewFallback, ThePlainProgramServesItsPanelOverTheLoopbackBridgeAndClosesThroughIt) {
    const std::filesystem::path exe = own_folder() / L"Tintavo.exe";
    ASSERT_TRUE(std::filesystem::exists(exe)) << exe.string();
    // Never the real browser: without the stand-in (run outside CTest) the test stops here.
    const std::filesystem::path opened = opened_log();
    ASSERT_FALSE(opened.empty()) << "TINTAVO_OPENED_LOG names no Linux path";
    ::DeleteFileW(opened.wstring().c_str());  // its folder is made by the build
    Program program(exe, environment());
    ASSERT_TRUE(program.started());

    const std::string address = bridge_address(program);
    ASSERT_FALSE(address.empty()) << program.output();
    const std::string base = address.substr(0, address.find('/', 7));
    const std::string token = address.substr(address.find('#') + 1);
    ASSERT_EQ(token.size(), 32u) << address;

    // The notice is up (and the program goes on regardless); the stand-in stays hidden.
    ASSERT_TRUE(eventually([] { return ::FindWindowW(nullptr, L"Tintavo - control panel"); }, 60s))
        << program.output() << "\nasked of the browser: " << asked_of_browser(opened).size();
    HWND stand_in = ::FindWindowW(nullptr, L"Tintavo");
    ASSERT_NE(stand_in, nullptr);
    EXPECT_FALSE(::IsWindowVisible(stand_in));

    // The browser was asked for the page at the bridge's address, token in the fragment.
    std::string asked;
    EXPECT_TRUE(eventually(
        [&] {
            std::ifstream log(opened);
            return log && std::getline(log, asked) && !asked.empty();
        },
        20s));
    EXPECT_EQ(asked, address);

    httplib::Client client(base);
    client.set_read_timeout(30, 0);
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<html"), std::string::npos);
    const httplib::Headers auth{{"Authorization", "Bearer " + token}};
    auto state = client.Post("/api/get_state", auth, "[]", "application/json");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200) << state->body;
    EXPECT_TRUE(parse_json(state->body).is_object());
    auto refused = client.Post("/api/get_state", "[]", "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);

    auto close = client.Post("/api/close", auth, "[]", "application/json");
    ASSERT_TRUE(close);
    EXPECT_EQ(close->status, 200);
    const auto code = program.wait(30000);
    ASSERT_TRUE(code) << "still running after /api/close";
    EXPECT_EQ(*code, 0u) << program.output();

    // The closing handler saved the stand-in's corner (centred on the primary screen) and
    // the panel's size.
    std::ifstream file(root / L"appdata" / L"Tintavo" / L"state.json", std::ios::binary);
    ASSERT_TRUE(file) << "no state.json";
    const std::string saved((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    const Record record = parse_json(saved);
    ASSERT_TRUE(record.contains("window")) << saved;
    const int screen_w = ::GetSystemMetrics(SM_CXSCREEN);
    const int screen_h = ::GetSystemMetrics(SM_CYSCREEN);
    EXPECT_EQ(record["window"]["x"], std::max(0, (screen_w - 940) / 2)) << saved;
    EXPECT_EQ(record["window"]["y"], std::max(0, (screen_h - 590) / 2)) << saved;
    EXPECT_EQ(record["window"]["width"], 940);
    EXPECT_EQ(record["window"]["height"], 590);
    EXPECT_TRUE(std::filesystem::is_directory(root / L"appdata" / L"Tintavo" / L"WebView2"));
    EXPECT_EQ(::FindWindowW(nullptr, L"Tintavo - control panel"), nullptr);  // went with it
}

TEST_F(WebViewFallback, AtLoginNoPageOpensUntilTintavoIsStartedAgain) {
    const std::filesystem::path exe = own_folder() / L"Tintavo.exe";
    const std::filesystem::path opened = opened_log();
    ASSERT_FALSE(opened.empty()) << "TINTAVO_OPENED_LOG names no Linux path";
    ::DeleteFileW(opened.wstring().c_str());
    Program first(exe, environment(), L"--background");
    ASSERT_TRUE(first.started());
    const std::string address = bridge_address(first);
    ASSERT_FALSE(address.empty()) << first.output();
    std::this_thread::sleep_for(2s);  // time enough for a page that should not open
    EXPECT_TRUE(asked_of_browser(opened).empty());
    EXPECT_EQ(::FindWindowW(nullptr, L"Tintavo - control panel"), nullptr);

    // A second copy wakes the first by its window, hidden as it is: the page opens now, quiet
    // as a login start asks, with the notice. A folder window titled Tintavo, newer and so
    // found first by its title, is left as it is.
    testing::ForeignWindow folder_window;
    ASSERT_EQ(::FindWindowW(nullptr, L"Tintavo"), folder_window.get());
    Program second(exe, environment());
    ASSERT_TRUE(second.started());
    const auto second_code = second.wait(60000);
    ASSERT_TRUE(second_code);
    EXPECT_EQ(*second_code, 0u);
    EXPECT_TRUE(eventually(
        [&] { return second.output().find("Tintavo is already running.") != std::string::npos; },
        5s))
        << second.output();
    ASSERT_TRUE(eventually([&] { return !asked_of_browser(opened).empty(); }, 20s));
    const std::string token = address.substr(address.find('#') + 1);
    const std::string base = address.substr(0, address.find('#'));
    EXPECT_EQ(asked_of_browser(opened)[0], base + "?quiet=1#" + token);
    EXPECT_TRUE(eventually([] { return ::FindWindowW(nullptr, L"Tintavo - control panel"); }, 20s));
    EXPECT_FALSE(::IsWindowVisible(::FindWindowW(L"TintavoPanel", L"Tintavo")));
    folder_window.pump();
    EXPECT_FALSE(::IsWindowVisible(folder_window.get())) << "the second copy woke a folder window";

    httplib::Client client(address.substr(0, address.find('/', 7)));
    client.set_read_timeout(30, 0);
    auto close =
        client.Post("/api/close", {{"Authorization", "Bearer " + token}}, "[]", "application/json");
    ASSERT_TRUE(close);
    const auto code = first.wait(30000);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0u);
}

}  // namespace
}  // namespace tintavo::platform::win32
