// Win32 SystemInfo: ntdll's own version call (GetVersionExW answers what the manifest claims),
// Wine's marker export, the thread's DPI awareness context, and WebView2's loader.
#include <windows.h>
// After windows.h, which it needs.
#include <objbase.h>

#include <string>

#include "platform/native.hpp"
#include "platform/system_info.hpp"
#include "platform/win32/library.hpp"
#include "platform/win32/wide.hpp"

namespace tintavo::platform::win32 {

namespace {

// RTL_OSVERSIONINFOW.
struct OsVersionRecord {
    // Has to hold the size of the whole record before the call: five ULONGs and 128 WCHARs, 20 +
    // 256 = 276 bytes. The system fills the record by position, so the order and widths of the
    // fields are fixed.
    ULONG size;
    ULONG major;
    ULONG minor;
    ULONG build;
    ULONG platform;
    WCHAR service_pack[128];
};

using RtlGetVersion = LONG(WINAPI*)(OsVersionRecord*);
using WineGetVersion = const char*(__cdecl*)();
using DpiContext = HANDLE;
using GetThreadDpiAwarenessContext = DpiContext(WINAPI*)();
using GetAwarenessFromDpiAwarenessContext = int(WINAPI*)(DpiContext);
using AreDpiAwarenessContextsEqual = BOOL(WINAPI*)(DpiContext, DpiContext);
using GetBrowserVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

// An NTSTATUS, returned when ntdll has no such export. As a LONG it is negative, like the system's
// own failures.
constexpr LONG STATUS_PROCEDURE_NOT_FOUND = static_cast<LONG>(0xC000007A);
// The per-monitor v2 context is a fixed number in the shape of a handle, not something to close.
// It is const rather than constexpr because a constant expression cannot contain reinterpret_cast.
const DpiContext PER_MONITOR_V2 = reinterpret_cast<DpiContext>(static_cast<INT_PTR>(-4));

std::filesystem::path executable_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A full buffer means the path was cut, so only a smaller count is accepted. A path of 300
        // characters fills the first 260, then fits in 520. A failed call returns 0 and ends as an
        // empty path.
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return std::filesystem::path(path).parent_path();
}

// Newer system functions are looked up at each call, so the program still starts where they are
// missing and the method reports that instead. ntdll is loaded in every process, so its module
// handle needs no loading or release.
class Win32SystemInfo final : public SystemInfo {
  public:
    bool simulated() const override { return false; }

    // Returns an NTSTATUS, 0 being success. The output is written only after a successful call, so
    // a failure leaves the caller's values alone.
    std::int32_t rtl_get_version(OsVersionInfo& out) override {
        const auto get =
            function_in<RtlGetVersion>(::GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion");
        if (get == nullptr) return STATUS_PROCEDURE_NOT_FOUND;
        OsVersionRecord record{};
        record.size = sizeof record;
        const LONG status = get(&record);
        if (status != 0) return status;
        out.major = record.major;
        out.minor = record.minor;
        out.build = record.build;
        out.service_pack = narrow(record.service_pack);
        return 0;
    }

    std::optional<std::string> wine_version() override {
        const auto get =
            function_in<WineGetVersion>(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version");
        // The missing export is what marks real Windows. Under Wine a null text still gives a
        // string, an empty one, so the caller can tell the two apart.
        if (get == nullptr) return std::nullopt;
        const char* text = get();
        return std::string(text ? text : "");
    }

    DpiAwareness dpi_awareness() override {
        HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
        const auto context =
            function_in<GetThreadDpiAwarenessContext>(user32, "GetThreadDpiAwarenessContext");
        const auto awareness = function_in<GetAwarenessFromDpiAwarenessContext>(
            user32, "GetAwarenessFromDpiAwarenessContext");
        const auto equal =
            function_in<AreDpiAwarenessContextsEqual>(user32, "AreDpiAwarenessContextsEqual");
        // These two are essential. Without the comparison function the answer only loses detail:
        // v2 is then reported as per_monitor.
        if (context == nullptr || awareness == nullptr) return DpiAwareness::unknown;
        const DpiContext current = context();
        // Has to come before the switch, because the awareness value is 2 for both per-monitor
        // contexts.
        if (equal != nullptr && equal(current, PER_MONITOR_V2)) return DpiAwareness::per_monitor_v2;
        switch (awareness(current)) {
            case 0:
                return DpiAwareness::unaware;
            case 1:
                return DpiAwareness::system;
            case 2:
                return DpiAwareness::per_monitor;
            default:
                return DpiAwareness::unknown;
        }
    }

    BrowserVersion webview2_version() override {
        BrowserVersion out;
        // Named by its full path beside the executable, so the usual search for libraries plays no
        // part. Without it the result keeps loader at its default.
        Library loader = Library::at(executable_folder() / L"WebView2Loader.dll");
        GetBrowserVersion get = nullptr;
        if (!loader.bind(get, "GetAvailableCoreWebView2BrowserVersionString")) return out;
        out.loader = true;
        LPWSTR version = nullptr;
        // A null folder asks for the installed runtime. The result is kept even on failure, and
        // version then stays null.
        out.result = get(nullptr, &version);
        if (version != nullptr) {
            // The callee allocated the text, so it is copied and then freed with CoTaskMemFree.
            out.version = narrow(version);
            ::CoTaskMemFree(version);
        }
        // The loader may start threads of its own that still run its code.
        loader.keep_loaded();
        return out;
    }

    // The folder itself must exist; its parents are not tried, and a failure gives nullopt.
    std::optional<std::uint64_t> free_space(const std::filesystem::path& folder) override {
        ULARGE_INTEGER available{};
        if (!::GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr))
            return std::nullopt;
        return static_cast<std::uint64_t>(available.QuadPart);
    }
};

}  // namespace

}  // namespace tintavo::platform::win32

namespace tintavo::platform {

std::unique_ptr<SystemInfo> make_native_system_info() {
    return std::make_unique<win32::Win32SystemInfo>();
}

}  // namespace tintavo::platform
