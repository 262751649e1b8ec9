#include "platform/win32/wine.hpp"

#include <windows.h>

#include "platform/win32/library.hpp"

namespace tintavo::platform::win32 {

bool running_under_wine() {
    // Wine's ntdll, always loaded, exports a function Windows' lacks.
    using WineVersion = const char*(__cdecl*)();
    return function_in<WineVersion>(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") !=
           nullptr;
}

}  // namespace tintavo::platform::win32
