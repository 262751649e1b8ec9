// The entry point: the program on the platform it was built for.
#include <memory>

#include "main/app.hpp"
#include "main/app_log.hpp"
#include "main/failure_report.hpp"
#include "platform/native.hpp"
#include "platform/native_platform.hpp"
#include "platform/system.hpp"

int main(int argc, char** argv) {
    // Before anything is printed: the bridge line, --version, "already running".
    tintavo::platform::connect_standard_streams();
    std::unique_ptr<tintavo::platform::System> system = tintavo::platform::make_native_system();
    const std::vector<std::string> arguments = system->arguments(argc, argv);
    std::unique_ptr<tintavo::platform::NativePlatform> native;
    try {
        native = tintavo::in_step("start-up: preparing the platform",
                                  [] { return tintavo::platform::make_native_platform(); });
    } catch (...) {
        tintavo::write_failure_report(*system, std::current_exception());
        return 1;
    }
    return tintavo::run_app(*native, arguments);
}
