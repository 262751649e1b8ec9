// Win32 NvDriver: NVIDIA's driver interface library, looked up in the system folder only.
#include <windows.h>

#include <string>

#include "platform/native.hpp"
#include "platform/nv_driver.hpp"
#include "platform/win32/library.hpp"
#include "platform/win32/wide.hpp"

namespace tintavo::platform::win32 {

namespace {

using AnyFunction = void (*)();
using QueryInterface = void*(__cdecl*)(unsigned int);
using Initialize = int(__cdecl*)();
using GetDisplayConfig = int(__cdecl*)(std::uint32_t*, void*);
using SetDisplayConfig = int(__cdecl*)(std::uint32_t, void*, std::uint32_t);
using GetDriverAndBranchVersion = int(__cdecl*)(std::uint32_t*, char*);

// NvProc carries a function address without its type, so the Function named here must match the
// target's real signature; nothing checks it.
template <class Function>
Function as_function(NvProc address) {
    return reinterpret_cast<Function>(address);
}

class Win32NvDriver final : public NvDriver {
  public:
    NvProc load_export(std::string_view library, std::string_view export_name) override {
        // The driver installs its library in the system folder, the only place looked in.
        Library dll(widen(library).c_str());
        // 0 stands for a library that could not be loaded; callers must test for it before passing
        // the address on.
        if (!dll.loaded()) return 0;
        dll.keep_loaded();  // the driver's interface keeps state for the process
        // A string_view need not end in a null, so the name is copied into a std::string, which
        // lives until the lookup has returned.
        return reinterpret_cast<NvProc>(
            function_in<AnyFunction>(dll.handle(), std::string(export_name).c_str()));
    }

    // query must be the nonzero address of a function that maps an id to another function's
    // address. The methods below call such addresses without a test for 0, so the caller makes
    // that test.
    NvProc query_interface(NvProc query, std::uint32_t id) override {
        return reinterpret_cast<NvProc>(as_function<QueryInterface>(query)(id));
    }

    std::int32_t initialize(NvProc function) override {
        return as_function<Initialize>(function)();
    }

    std::int32_t get_display_config(NvProc function, std::uint32_t* count,
                                    std::uint8_t* paths) override {
        return as_function<GetDisplayConfig>(function)(count, paths);
    }

    // count goes by value here, but by pointer in get_display_config, where the called function
    // can write it back.
    std::int32_t set_display_config(NvProc function, std::uint32_t count, std::uint8_t* paths,
                                    std::uint32_t flags) override {
        return as_function<SetDisplayConfig>(function)(count, paths, flags);
    }

    std::int32_t get_driver_and_branch_version(NvProc function, std::uint32_t* version,
                                               char* branch) override {
        return as_function<GetDriverAndBranchVersion>(function)(version, branch);
    }
};

}  // namespace

}  // namespace tintavo::platform::win32

namespace tintavo::platform {

std::unique_ptr<NvDriver> make_native_nv_driver() {
    return std::make_unique<win32::Win32NvDriver>();
}

}  // namespace tintavo::platform
