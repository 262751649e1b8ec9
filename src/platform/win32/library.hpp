// A system DLL loaded at run time, so the program links nothing of it: the file is looked up
// in the system folder only, and its functions are fetched by name.
#pragma once

#include <windows.h>

namespace tintavo::platform::win32 {

// The named function of a loaded module as the caller's function type; null when the module
// is null or lacks it. GetProcAddress hands out a generic pointer; the caller names the type.
template <typename Function>
[[nodiscard]] Function function_in(HMODULE module, const char* name) {
    if (module == nullptr) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

class Library {
  public:
    explicit Library(const wchar_t* file_name)
        : module_(::LoadLibraryExW(file_name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {}
    ~Library() {
        if (module_ != nullptr) ::FreeLibrary(module_);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    [[nodiscard]] bool loaded() const { return module_ != nullptr; }
    [[nodiscard]] HMODULE handle() const { return module_; }

    // Stores the named function in `slot`; false (and a null slot) when it is missing.
    template <typename Function>
    bool bind(Function& slot, const char* name) const {
        slot = function_in<Function>(module_, name);
        return slot != nullptr;
    }

  private:
    HMODULE module_;
};

}  // namespace tintavo::platform::win32
