// Start-up until the control panel exists: load the settings and show what the panel would.
#include <cstdio>
#include <exception>

#include "platform/system.hpp"
#include "store/store.hpp"
#include "support/json_text.hpp"
#include "support/utf.hpp"

int main() {
    try {
        auto system = tintavo::platform::make_native_system();
        tintavo::Store store(*system);
        std::printf("Tintavo settings: %s\n", tintavo::path_to_utf8(store.state_path()).c_str());
        std::printf("%s\n", tintavo::dump_user(store.snapshot()).c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Tintavo could not start: %s\n", e.what());
        return 1;
    }
}
