// The entry point: the program on the platform it was built for.
#include <memory>

#include "main/app.hpp"
#include "main/app_log.hpp"
#include "main/failure_report.hpp"
#include "platform/native.hpp"
#include "platform/native_platform.hpp"

int main(int argc, char** argv) {
    // Before anything is printed: the bridge line, --version, "already running".
    tintavo::platform::connect_standard_streams();
    const std::unique_ptr<tintavo::platform::Environment> environment =
        tintavo::platform::make_native_environment();
    const std::unique_ptr<tintavo::platform::Files> files = tintavo::platform::make_native_files();
    const std::vector<std::string> arguments = environment->arguments(argc, argv);
    std::unique_ptr<tintavo::platform::NativePlatform> native;
    try {
        native = tintavo::in_step("start-up: preparing the platform",
                                  [] { return tintavo::platform::make_native_platform(); });
    } catch (...) {
        tintavo::write_failure_report(*files, *environment, std::current_exception());
        return 1;
    }
    return tintavo::run_app(*native, arguments);
}
