// The Linux program runs on the simulated desktop (TINTAVO_SIM_DESKTOP, else the default
// one): every desktop seam is simulated, the Run entry lands in the simulated registry, and the
// control panel is the GTK window when a display can be opened, else the headless bridge.
#include <memory>

#include "platform/gdiplus.hpp"
#include "platform/http.hpp"
#include "platform/http_shell/http_shell.hpp"
#include "platform/linux/gtk_shell.hpp"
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
#include "platform/sim/sim_window_calls.hpp"
#include "platform/sim/sim_windows.hpp"
#include "platform/sim/sim_winrt.hpp"

namespace tintavo::platform {

namespace {

class LinuxPlatform final : public NativePlatform {
  public:
    LinuxPlatform()
        : files_(make_native_files()),
          processes_(make_native_processes()),
          environment_(make_native_environment()),
          system_(make_native_system()),
          desktop_(sim::load_desktop(*environment_, *files_)),
          desktop_seam_(*desktop_),
          display_config_(*desktop_),
          nv_driver_(*desktop_),
          windows_(*desktop_, log_),
          winrt_(*desktop_, log_),
          gdiplus_(make_native_gdiplus()),
          http_(make_native_http()),
          sim_calls_(*desktop_),
          window_calls_(sim_calls_, linux_backend::peer_socket_path()),
          bridge_({*desktop_, registry_, sim_calls_, keyboard_, windows_, winrt_,
                   [] { return make_sha256(); }, &magnifier_}) {
        magnifier_.set_available(desktop_->snapshot().magnifier);
        windows_.set_presenter([this](Hwnd window) -> std::optional<std::array<float, 20>> {
            const auto shown = winrt_.presentation(window);
            if (!shown) return std::nullopt;
            return shown->matrix;
        });
    }

    Seams seams() override {
        return {*files_,    *processes_, *environment_, desktop_seam_, display_config_,
                nv_driver_, windows_,    winrt_,        magnifier_,    keyboard_,
                registry_,  *gdiplus_,   *http_,        window_calls_, *system_};
    }

    std::unique_ptr<Shell> make_shell(const ShellRequest& request) override {
        // Only the first copy gets this far: from now on a second one can find its panel.
        peer_listener_ = std::make_unique<linux_backend::PeerListener>(
            linux_backend::peer_socket_path(), sim_calls_);
        if (!request.headless && linux_backend::gtk_display_available())
            return linux_backend::make_gtk_shell({&bridge_});
        HttpShellOptions options;
        options.port = request.port;
        options.ui_folder = request.ui_folder;
        options.sim = &bridge_;
        options.announce = request.announce;
        return std::make_unique<HttpShell>(std::move(options));
    }

  private:
    std::unique_ptr<Files> files_;
    std::unique_ptr<Processes> processes_;
    std::unique_ptr<Environment> environment_;
    std::unique_ptr<System> system_;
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
    std::unique_ptr<Gdiplus> gdiplus_;
    std::unique_ptr<Http> http_;
    sim::SimWindowCalls sim_calls_;
    linux_backend::PeerAwareWindowCalls window_calls_;
    sim::SimBridge bridge_;
    std::unique_ptr<linux_backend::PeerListener> peer_listener_;
};

}  // namespace

std::unique_ptr<NativePlatform> make_native_platform() { return std::make_unique<LinuxPlatform>(); }

}  // namespace tintavo::platform
