// Values of the Windows display interfaces under their Windows names, for the code that does
// not include <windows.h> (the modules and the simulated desktop). The win32 backend uses the
// platform's own definitions instead, so this header must never meet <windows.h>.
#pragma once

#include <cstdint>

#ifdef _WINUSER_
#error "win_constants.hpp repeats the names of <windows.h>; include one or the other"
#endif

namespace tintavo::platform {

// GetMonitorInfoW
inline constexpr std::uint32_t MONITORINFOF_PRIMARY = 0x1;

// GetSystemMetrics
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
// The origin is negative when a monitor lies left of or above the primary one. With a 1920-pixel
// monitor left of a 2560-pixel primary, x is -1920 and the width 4480, so the right edge is -1920
// + 4480 = 2560.
inline constexpr int SM_XVIRTUALSCREEN = 76;
inline constexpr int SM_YVIRTUALSCREEN = 77;
inline constexpr int SM_CXVIRTUALSCREEN = 78;
inline constexpr int SM_CYVIRTUALSCREEN = 79;
inline constexpr int SM_CMONITORS = 80;

// EnumDisplaySettingsExW mode numbers
inline constexpr std::uint32_t ENUM_CURRENT_SETTINGS = 0xFFFFFFFF;
inline constexpr std::uint32_t ENUM_REGISTRY_SETTINGS = 0xFFFFFFFE;

// ChangeDisplaySettingsExW flags and results
inline constexpr std::uint32_t CDS_UPDATEREGISTRY = 0x1;
inline constexpr std::uint32_t CDS_TEST = 0x2;
// Together with CDS_UPDATEREGISTRY (0x10000001) it stores a mode without applying it, so several
// monitors can be prepared and then switched by one final call.
inline constexpr std::uint32_t CDS_NORESET = 0x10000000;
inline constexpr std::int32_t DISP_CHANGE_SUCCESSFUL = 0;
// Nonzero but not a failure: the failures are the negative values, so test the sign or compare
// with each code.
inline constexpr std::int32_t DISP_CHANGE_RESTART = 1;
inline constexpr std::int32_t DISP_CHANGE_FAILED = -1;
inline constexpr std::int32_t DISP_CHANGE_BADMODE = -2;
inline constexpr std::int32_t DISP_CHANGE_NOTUPDATED = -3;
inline constexpr std::int32_t DISP_CHANGE_BADFLAGS = -4;
inline constexpr std::int32_t DISP_CHANGE_BADPARAM = -5;

// DEVMODEW dmFields bits
inline constexpr std::uint32_t DM_POSITION = 0x20;
// These bits say which fields of the structure count. Position, width and height together are 0x20
// | 0x80000 | 0x100000 = 0x180020.
inline constexpr std::uint32_t DM_DISPLAYORIENTATION = 0x80;
inline constexpr std::uint32_t DM_BITSPERPEL = 0x40000;
inline constexpr std::uint32_t DM_PELSWIDTH = 0x80000;
inline constexpr std::uint32_t DM_PELSHEIGHT = 0x100000;
inline constexpr std::uint32_t DM_DISPLAYFLAGS = 0x200000;
inline constexpr std::uint32_t DM_DISPLAYFREQUENCY = 0x400000;
inline constexpr std::uint32_t DM_DISPLAYFIXEDOUTPUT = 0x20000000;

// dmDisplayOrientation and dmDisplayFixedOutput
inline constexpr std::uint32_t DMDO_DEFAULT = 0;
inline constexpr std::uint32_t DMDO_90 = 1;
inline constexpr std::uint32_t DMDO_180 = 2;
inline constexpr std::uint32_t DMDO_270 = 3;
inline constexpr std::uint32_t DMDFO_DEFAULT = 0;
inline constexpr std::uint32_t DMDFO_STRETCH = 1;
inline constexpr std::uint32_t DMDFO_CENTER = 2;

// DISPLAY_DEVICEW StateFlags
inline constexpr std::uint32_t DISPLAY_DEVICE_ATTACHED_TO_DESKTOP = 0x1;
inline constexpr std::uint32_t DISPLAY_DEVICE_PRIMARY_DEVICE = 0x4;

// DisplayConfig
inline constexpr std::uint32_t QDC_ALL_PATHS = 0x1;
inline constexpr std::uint32_t QDC_ONLY_ACTIVE_PATHS = 0x2;
inline constexpr std::uint32_t SDC_USE_SUPPLIED_DISPLAY_CONFIG = 0x20;
inline constexpr std::uint32_t SDC_APPLY = 0x80;
inline constexpr std::uint32_t SDC_SAVE_TO_DATABASE = 0x200;
inline constexpr std::uint32_t DISPLAYCONFIG_PATH_ACTIVE = 0x1;
// Marks a path without an entry in the mode array; test for it before using the value as an index.
inline constexpr std::uint32_t DISPLAYCONFIG_PATH_MODE_IDX_INVALID = 0xFFFFFFFF;
inline constexpr std::uint32_t DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE = 1;
inline constexpr std::uint32_t DISPLAYCONFIG_MODE_INFO_TYPE_TARGET = 2;
inline constexpr std::uint32_t DISPLAYCONFIG_PIXELFORMAT_32BPP = 4;
// Rotations count from 1 here but from 0 in the DMDO values: a quarter turn is DMDO_90 = 1 and
// ROTATE90 = 2, so convert between the two interfaces.
inline constexpr std::uint32_t DISPLAYCONFIG_ROTATION_IDENTITY = 1;
inline constexpr std::uint32_t DISPLAYCONFIG_ROTATION_ROTATE90 = 2;
inline constexpr std::uint32_t DISPLAYCONFIG_ROTATION_ROTATE180 = 3;
inline constexpr std::uint32_t DISPLAYCONFIG_ROTATION_ROTATE270 = 4;
inline constexpr std::uint32_t DISPLAYCONFIG_SCALING_IDENTITY = 1;
// Adding one does not convert a DMDFO value: DMDFO_STRETCH is 1 and DMDFO_CENTER 2, while here
// centred is 2 and stretched 3.
inline constexpr std::uint32_t DISPLAYCONFIG_SCALING_CENTERED = 2;
inline constexpr std::uint32_t DISPLAYCONFIG_SCALING_STRETCHED = 3;
inline constexpr std::uint32_t DISPLAYCONFIG_SCALING_ASPECTRATIOCENTEREDMAX = 4;
inline constexpr std::uint32_t DISPLAYCONFIG_SCANLINE_ORDERING_PROGRESSIVE = 1;
inline constexpr std::uint32_t DISPLAYCONFIG_OUTPUT_TECHNOLOGY_DISPLAYPORT_EXTERNAL = 10;

// Win32 error codes of the DisplayConfig functions
inline constexpr std::int32_t ERROR_SUCCESS = 0;
inline constexpr std::int32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr std::int32_t ERROR_NOT_SUPPORTED = 50;
// Can occur when the displays change between asking for the buffer sizes and the query itself; the
// sizes must then be asked for again.
inline constexpr std::int32_t ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr std::int32_t ERROR_GEN_FAILURE = 31;

}  // namespace tintavo::platform
