// The Windows program on the real desktop. The control panel's web-view window is not part of
// this build yet: until it is, the panel is served through the loopback bridge, which the
// Windows build also uses for --headless.
#include <memory>

#include "platform/gdiplus.hpp"
#include "platform/http.hpp"
#include "platform/http_shell/http_shell.hpp"
#include "platform/keyboard.hpp"
#include "platform/magnifier.hpp"
#include "platform/native_platform.hpp"
#include "platform/system.hpp"
#include "platform/win32/registry.hpp"
#include "platform/win32/win32_backends.hpp"
#include "platform/win32/window_calls.hpp"
#include "platform/window_system.hpp"
#include "platform/winrt.hpp"

namespace tintavo::platform {

namespace {

class Win32Platform final : public NativePlatform {
  public:
    Win32Platform()
        : system_(make_native_system()),
          desktop_(win32::make_desktop()),
          display_config_(win32::make_display_config()),
          nv_driver_(win32::make_nv_driver()),
          windows_(make_native_window_system()),
          winrt_(make_native_winrt()),
          magnifier_(make_native_magnifier()),
          keyboard_(make_native_keyboard()),
          registry_(win32::make_registry()),
          gdiplus_(make_native_gdiplus()),
          http_(make_native_http()),
          window_calls_(win32::make_window_calls()) {}

    Seams seams() override {
        return {*system_,    *desktop_,  *display_config_, *nv_driver_, *windows_, *winrt_,
                *magnifier_, *keyboard_, *registry_,       *gdiplus_,   *http_,    *window_calls_};
    }

    std::unique_ptr<Shell> make_shell(const ShellRequest& request) override {
        HttpShellOptions options;
        options.port = request.port;
        options.ui_folder = request.ui_folder;
        options.announce = request.announce;
        return std::make_unique<HttpShell>(std::move(options));
    }

  private:
    std::unique_ptr<System> system_;
    std::unique_ptr<Desktop> desktop_;
    std::unique_ptr<DisplayConfig> display_config_;
    std::unique_ptr<NvDriver> nv_driver_;
    std::unique_ptr<WindowSystem> windows_;
    std::unique_ptr<WinRt> winrt_;
    std::unique_ptr<Magnifier> magnifier_;
    std::unique_ptr<Keyboard> keyboard_;
    std::unique_ptr<Registry> registry_;
    std::unique_ptr<Gdiplus> gdiplus_;
    std::unique_ptr<Http> http_;
    std::unique_ptr<WindowCalls> window_calls_;
};

}  // namespace

std::unique_ptr<NativePlatform> make_native_platform() { return std::make_unique<Win32Platform>(); }

}  // namespace tintavo::platform
