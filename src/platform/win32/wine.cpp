#include "platform/win32/wine.hpp"

#include <windows.h>

namespace tintavo::platform::win32 {

bool running_under_wine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace tintavo::platform::win32
