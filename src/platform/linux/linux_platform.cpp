// The Linux program runs on the simulated desktop (TINTAVO_SIM_DESKTOP, else the default
// one): every desktop seam is simulated, the Run entry lands in the simulated registry, and the
// control panel is the GTK window when a display can be opened, else the headless bridge.
#include <memory>

#include "platform/gdiplus.hpp"
#include "platform/http.hpp"
#include "platform/http_shell/http_shell.hpp"
#include "platform/linux/gtk_shell.hpp"
#include "platform/linux/indicator_tray.hpp"
#include "platform/linux/peer_windows.hpp"
#include "platform/native.hpp"
#include "platform/native_platform.hpp"
#include "platform/sha256.hpp"
#include "platform/sim/sim_bridge.hpp"
#include "platform/sim/sim_keyboard.hpp"
#include "platform/sim/sim_log.hpp"
#include "platform/sim/sim_magnifier.hpp"
#include "platform/sim/sim_registry.hpp"
#include "platform/sim/sim_seams.hpp"
#include "platform/sim/sim_system_info.hpp"
#include "platform/sim/sim_tray.hpp"
#include "platform/sim/sim_windows.hpp"
#include "platform/sim/sim_winrt.hpp"
#include "platform/windows.hpp"

namespace tintavo::platform {

namespace {

class LinuxPlatform final : public NativePlatform {
  public:
    LinuxPlatform()
        : files_(make_native_files()),
          processes_(make_native_processes()),
          environment_(make_native_environment()),
          desktop_(sim::load_desktop(*environment_, *files_)),
          desktop_seam_(*desktop_),
          display_config_(*desktop_),
          nv_driver_(*desktop_),
          windows_(*desktop_, log_),
          winrt_(*desktop_, log_),
          gdiplus_(make_native_gdiplus()),
          http_(make_native_http()),
          peer_windows_(windows_, linux_backend::peer_socket_path()),
          system_info_(windows_),
          bridge_({*desktop_, registry_, keyboard_, windows_, winrt_, [] { return make_sha256(); },
                   &magnifier_, &tray_}) {
        magnifier_.set_available(desktop_->snapshot().magnifier);
        windows_.set_presenter([this](Hwnd window) -> std::optional<std::array<float, 20>> {
            const auto shown = winrt_.presentation(window);
            if (!shown) return std::nullopt;
            return shown->matrix;
        });
    }

    Seams seams() override {
        return {*files_,    *processes_,   *environment_, desktop_seam_, display_config_,
                nv_driver_, peer_windows_, winrt_,        magnifier_,    keyboard_,
                registry_,  *gdiplus_,     *http_,        system_info_};
    }

    std::unique_ptr<Shell> make_shell(const ShellRequest& request) override {
        // Only the first copy gets this far: from now on a second one can find its panel.
        peer_listener_ = std::make_unique<linux_backend::PeerListener>(
            linux_backend::peer_socket_path(), windows_);
        if (!request.headless && linux_backend::gtk_display_available()) {
            window_tray_ = linux_backend::make_indicator_tray();
            return linux_backend::make_gtk_shell({&bridge_});
        }
        HttpShellOptions options;
        options.port = request.port;
        options.ui_folder = request.ui_folder;
        options.sim = &bridge_;
        options.announce = request.announce;
        return std::make_unique<HttpShell>(std::move(options));
    }

    Tray& tray() override { return window_tray_ ? *window_tray_ : tray_; }

  private:
    std::unique_ptr<Files> files_;
    std::unique_ptr<Processes> processes_;
    std::unique_ptr<Environment> environment_;
    std::unique_ptr<sim::SimDesktop> desktop_;
    sim::SimDesktopSeam desktop_seam_;
    sim::SimDisplayConfig display_config_;
    sim::SimNvDriver nv_driver_;
    sim::SimLog log_;
    sim::SimWindows windows_;
    sim::SimWinRt winrt_;
    sim::SimMagnifier magnifier_;
    sim::SimKeyboard keyboard_;
    sim::SimRegistry registry_;
    sim::SimTray tray_{*desktop_};
    std::unique_ptr<Gdiplus> gdiplus_;
    std::unique_ptr<Http> http_;
    linux_backend::PeerAwareWindows peer_windows_;
    sim::SimSystemInfo system_info_;
    sim::SimBridge bridge_;
    std::unique_ptr<linux_backend::PeerListener> peer_listener_;
    std::unique_ptr<Tray> window_tray_;  // beside the GTK window
};

// A program without a desktop of its own (the updater): its own windows would land on an
// empty simulated desktop; other programs' windows are reached as the program reaches them.
class DesktopOfItsOwn {
  protected:
    sim::SimDesktop own_desktop_;
    sim::SimWindows own_windows_{own_desktop_};
};

class StandaloneWindows final : private DesktopOfItsOwn, public linux_backend::PeerAwareWindows {
  public:
    StandaloneWindows() : PeerAwareWindows(own_windows_, linux_backend::peer_socket_path()) {}
};

}  // namespace

std::unique_ptr<NativePlatform> make_native_platform() { return std::make_unique<LinuxPlatform>(); }

std::unique_ptr<Windows> make_native_windows() { return std::make_unique<StandaloneWindows>(); }

}  // namespace tintavo::platform
