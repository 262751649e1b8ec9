// The NvDriver seam: NVIDIA's driver interface library, loaded by name, its one export and the
// three functions it hands out, called on raw byte records. The records are those of a 64-bit
// process and hold real pointers to each other; the driver reads and writes through them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tintavo::platform {

// The address of a function the library handed out, carried as an integer; 0 is none.
using NvProc = std::uintptr_t;

// Interface ids of nvapi_QueryInterface.
inline constexpr std::uint32_t NVAPI_INITIALIZE_ID = 0x0150E828;
inline constexpr std::uint32_t NVAPI_DISP_GET_DISPLAY_CONFIG_ID = 0x11ABCCF8;
inline constexpr std::uint32_t NVAPI_DISP_SET_DISPLAY_CONFIG_ID = 0x5D8CF8DE;
inline constexpr std::uint32_t NVAPI_SYS_GET_DRIVER_AND_BRANCH_VERSION_ID = 0x2926AAAD;
// NvAPI_ShortString: the branch name's buffer.
inline constexpr std::size_t NVAPI_SHORT_STRING_SIZE = 64;

class NvDriver {
  public:
    virtual ~NvDriver() = default;

    // LoadLibraryExW(library) from the system folder only, then GetProcAddress(export_name): 0
    // when either is missing. A loaded library is never unloaded; the driver's interface keeps
    // state for the process.
    [[nodiscard]] virtual NvProc load_export(std::string_view library,
                                             std::string_view export_name) = 0;
    // Calls nvapi_QueryInterface(id) at `query`: the function's address, or 0.
    [[nodiscard]] virtual NvProc query_interface(NvProc query, std::uint32_t id) = 0;
    // NvAPI_Initialize(): the status, 0 is success.
    [[nodiscard]] virtual std::int32_t initialize(NvProc function) = 0;
    // NvAPI_DISP_GetDisplayConfig(count, paths): paths may be null (asks for the count).
    [[nodiscard]] virtual std::int32_t get_display_config(NvProc function, std::uint32_t* count,
                                                          std::uint8_t* paths) = 0;
    // NvAPI_DISP_SetDisplayConfig(count, paths, flags).
    [[nodiscard]] virtual std::int32_t set_display_config(NvProc function, std::uint32_t count,
                                                          std::uint8_t* paths,
                                                          std::uint32_t flags) = 0;
    // NvAPI_SYS_GetDriverAndBranchVersion(version, branch): the driver's version times 100
    // and its branch name in a buffer of NVAPI_SHORT_STRING_SIZE bytes.
    [[nodiscard]] virtual std::int32_t get_driver_and_branch_version(NvProc function,
                                                                     std::uint32_t* version,
                                                                     char* branch) = 0;
};

}  // namespace tintavo::platform
