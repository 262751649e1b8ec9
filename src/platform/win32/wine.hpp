// Whether this Windows program runs under Wine, which lacks Windows.UI.Composition and refuses
// capture exclusion; the Windows build's tests use it to expect the program's fallbacks there.
#pragma once

namespace tintavo::platform::win32 {

[[nodiscard]] bool running_under_wine();

}  // namespace tintavo::platform::win32
