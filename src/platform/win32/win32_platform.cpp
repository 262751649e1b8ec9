// The Windows program on the real desktop: the control panel in its WebView2 window (which
// falls back to the browser by itself), or behind the loopback bridge with --headless.
#include <memory>

#include "platform/desktop.hpp"
#include "platform/display_config.hpp"
#include "platform/gdiplus.hpp"
#include "platform/http.hpp"
#include "platform/http_shell/http_shell.hpp"
#include "platform/keyboard.hpp"
#include "platform/magnifier.hpp"
#include "platform/native.hpp"
#include "platform/native_platform.hpp"
#include "platform/nv_driver.hpp"
#include "platform/registry.hpp"
#include "platform/system_info.hpp"
#include "platform/webview/webview_shell.hpp"
#include "platform/win32/webview_host.hpp"
#include "platform/win32/win32_tray.hpp"
#include "platform/windows.hpp"
#include "platform/winrt.hpp"

namespace tintavo::platform {

namespace {

// Owns the native backends and lends them out by reference, so it must outlive whatever holds a
// Seams or the Tray reference.
class Win32Platform final : public NativePlatform {
  public:
    // The tray is left out and made on first use. Members are built in the order of their
    // declaration below, which this list follows.
    Win32Platform()
        : files_(make_native_files()),
          processes_(make_native_processes()),
          environment_(make_native_environment()),
          desktop_(make_native_desktop()),
          display_config_(make_native_display_config()),
          nv_driver_(make_native_nv_driver()),
          windows_(make_native_windows()),
          winrt_(make_native_winrt()),
          magnifier_(make_native_magnifier()),
          keyboard_(make_native_keyboard()),
          registry_(make_native_registry()),
          gdiplus_(make_native_gdiplus()),
          http_(make_native_http()),
          system_info_(make_native_system_info()) {}

    // The order must match that of Seams, which is filled by position. Each reference stays valid
    // as long as this object, since the pointers are never reseated.
    Seams seams() override {
        return {*files_,     *processes_, *environment_, *desktop_,    *display_config_,
                *nv_driver_, *windows_,   *winrt_,       *magnifier_,  *keyboard_,
                *registry_,  *gdiplus_,   *http_,        *system_info_};
    }

    // request.port has two roles: with a window it is only the fallback port, and with headless
    // set it is the HTTP shell's own port. ui_folder is passed on only in the headless case.
    std::unique_ptr<Shell> make_shell(const ShellRequest& request) override {
        if (!request.headless) {
            webview::WebViewShellOptions options;
            options.user_data_folder = webview_profile();
#ifdef NDEBUG
            // NDEBUG decides at compile time, so release builds open the window without developer
            // tools.
            options.developer_tools = false;
#else
            options.developer_tools = true;
#endif
            options.fallback_port = request.port;
            options.announce = request.announce;
            return std::make_unique<webview::WebViewShell>(win32::make_webview_host(),
                                                           std::move(options));
        }
        HttpShellOptions options;
        options.port = request.port;
        options.ui_folder = request.ui_folder;
        options.announce = request.announce;
        return std::make_unique<HttpShell>(std::move(options));
    }

    // The same real notification area with the window and behind the headless bridge.
    Tray& tray() override {
        // Made on the first call and kept, so later calls return the same tray, whichever shell is
        // in use.
        if (!tray_) tray_ = win32::make_win32_tray();
        return *tray_;
    }

  private:
    // The web view's profile, in the app-data folder beside state.json: WebView2's default
    // beside the executable cannot be written in an installed program's folder.
    std::filesystem::path webview_profile() {
        // With an app-data folder of C:\Data this gives C:\Data\Tintavo\WebView2.
        const std::filesystem::path folder =
            environment_->app_data_folder() / "Tintavo" / "WebView2";
        (void)files_->create_folders(folder);
        // The path is returned whether or not creating the folder succeeded.
        return folder;
    }

    std::unique_ptr<Files> files_;
    std::unique_ptr<Processes> processes_;
    std::unique_ptr<Environment> environment_;
    std::unique_ptr<Desktop> desktop_;
    std::unique_ptr<DisplayConfig> display_config_;
    std::unique_ptr<NvDriver> nv_driver_;
    std::unique_ptr<Windows> windows_;
    std::unique_ptr<WinRt> winrt_;
    std::unique_ptr<Magnifier> magnifier_;
    std::unique_ptr<Keyboard> keyboard_;
    std::unique_ptr<Registry> registry_;
    std::unique_ptr<Gdiplus> gdiplus_;
    std::unique_ptr<Http> http_;
    // Stays null until tray() is called. Members are destroyed in reverse order, so the tray goes
    // before the backends declared above it.
    std::unique_ptr<Tray> tray_;
    std::unique_ptr<SystemInfo> system_info_;
};

}  // namespace

std::unique_ptr<NativePlatform> make_native_platform() { return std::make_unique<Win32Platform>(); }

}  // namespace tintavo::platform
