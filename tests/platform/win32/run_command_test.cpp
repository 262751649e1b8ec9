// run_command on the real system: a child inherits its own two pipe ends and nothing else, so
// calls on several threads never hold each other's pipes open.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/native.hpp"
#include "platform/system.hpp"
#include "support/utf.hpp"

namespace tintavo::platform {
namespace {

std::string probe() {
    wchar_t buffer[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return path_to_utf8(std::filesystem::path(std::wstring(buffer, n)).parent_path() /
                        TINTAVO_HANDLE_PROBE);
}

class Handle {
  public:
    explicit Handle(HANDLE h = nullptr) : h_(h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    [[nodiscard]] HANDLE get() const { return h_; }
    HANDLE* out() { return &h_; }
    void reset() {
        if (h_) ::CloseHandle(h_);
        h_ = nullptr;
    }

  private:
    HANDLE h_;
};

TEST(RunCommand, AChildGetsNoInheritableHandleButItsOwnPipeEnds) {
    // Inheritable, as another call's pipe end is while that call starts its own child.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    Handle read, write;
    ASSERT_TRUE(::CreatePipe(read.out(), write.out(), &inheritable, 0));
    char value[32];
    std::snprintf(value, sizeof value, "%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(write.get())));

    const auto result = make_native_system()->run_command({probe(), "write", value});
    ASSERT_TRUE(result);
    // With our end closed and the child gone, a read sees whatever the child wrote, then the
    // broken pipe.
    write.reset();
    char byte = 0;
    DWORD got = 0;
    EXPECT_FALSE(::ReadFile(read.get(), &byte, 1, &got, nullptr) && got > 0)
        << "the child wrote into a pipe it was not given";
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
}

// One call's child runs until the other call has returned. Were the long child to hold the
// short call's pipe ends, the short call would wait for it and it for the short call, until
// the probe's wait runs out.
TEST(RunCommand, OverlappingCallsBothFinish) {
    auto system = make_native_system();
    for (int round = 0; round < 8; ++round) {
        const std::string name = "tintavo-run-command-" + std::to_string(::GetCurrentProcessId()) +
                                 "-" + std::to_string(round);
        Handle done(::CreateEventA(nullptr, TRUE, FALSE, name.c_str()));
        ASSERT_NE(done.get(), nullptr);
        std::optional<System::CommandResult> waiting;
        std::thread long_call([&] { waiting = system->run_command({probe(), "wait", name}); });
        const auto short_result = system->run_command({probe(), "write", "0"});
        ::SetEvent(done.get());
        long_call.join();
        ASSERT_TRUE(short_result);
        ASSERT_TRUE(waiting);
        EXPECT_EQ(waiting->exit_code, 0) << "round " << round << ": the calls held each other";
    }
}

}  // namespace
}  // namespace tintavo::platform
