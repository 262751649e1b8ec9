#include "platform/win32/win32_process.hpp"

#include <windows.h>

#include <thread>

#include "platform/win32/wide.hpp"

namespace tintavo::platform::win32 {

namespace {

class OwnedHandle {
  public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE h) : h_(h) {}
    ~OwnedHandle() { reset(); }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    [[nodiscard]] HANDLE get() const { return h_; }
    HANDLE* out() { return &h_; }
    void reset() {
        if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
        h_ = nullptr;
    }

  private:
    HANDLE h_ = nullptr;
};

// A pipe whose write end the child inherits and whose read end stays ours.
bool make_pipe(OwnedHandle& read, OwnedHandle& write) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!::CreatePipe(read.out(), write.out(), &inherit, 0)) return false;
    return ::SetHandleInformation(read.get(), HANDLE_FLAG_INHERIT, 0) != 0;
}

void drain(HANDLE pipe, std::string& sink) {
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        sink.append(buffer, got);
    }
}

}  // namespace

std::wstring quote_argument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count double only in front of a quote.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

std::optional<System::CommandResult> run_command(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return std::nullopt;
    std::wstring command_line;
    for (const auto& argument : arguments) {
        if (!command_line.empty()) command_line.push_back(L' ');
        command_line += quote_argument(widen(argument));
    }

    OwnedHandle out_read, out_write, err_read, err_write;
    if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) return std::nullopt;

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out_write.get();
    startup.hStdError = err_write.get();
    PROCESS_INFORMATION process{};
    const std::wstring application = widen(arguments[0]);
    if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                          CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
        return std::nullopt;
    }
    OwnedHandle process_handle(process.hProcess);
    OwnedHandle thread_handle(process.hThread);
    // Our copies of the write ends must go, or the reads below never see the end.
    out_write.reset();
    err_write.reset();

    System::CommandResult result;
    // Both pipes are read at once: a child that fills one while we wait on the other would
    // block forever.
    std::thread errors([&] { drain(err_read.get(), result.errors); });
    drain(out_read.get(), result.output);
    errors.join();
    ::WaitForSingleObject(process_handle.get(), INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process_handle.get(), &code);
    result.exit_code = static_cast<int>(code);
    return result;
}

}  // namespace tintavo::platform::win32
