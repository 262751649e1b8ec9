// A DLL loaded at run time, so the program links nothing of it and starts on a system without
// it: a system DLL is looked up in the system folder only, one the program ships by its full
// path. Its functions are fetched by name. Every library the Windows backend loads goes through
// here.
#pragma once

#include <windows.h>

#include <filesystem>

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
    // A DLL of the system folder, by file name: a copy planted beside the program or in the
    // working folder is never loaded instead.
    explicit Library(const wchar_t* file_name)
        : Library(::LoadLibraryExW(file_name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {}
    // A DLL at a full path (one shipped with the program); what it needs in turn comes from its
    // own folder and the system folder.
    [[nodiscard]] static Library at(const std::filesystem::path& file) {
        return Library(
            ::LoadLibraryExW(file.c_str(), nullptr,
                             LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
    }
    ~Library() {
        if (module_ != nullptr && !kept_) ::FreeLibrary(module_);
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

    // Leaves the module loaded when this object goes, for the rest of the process: for a library
    // whose code may still run after its owner (a call that hangs inside it, objects it made, a
    // driver interface that keeps state).
    void keep_loaded() { kept_ = true; }

  private:
    explicit Library(HMODULE module) : module_(module) {}

    HMODULE module_;
    bool kept_ = false;
};

}  // namespace tintavo::platform::win32
