// Saves the known looks in turn, for ever, through Store::save in the APPDATA folder the
// environment names, until it is killed. Prints "ready" once the Store has loaded.
//
// Usage: store_save_loop <first look>
#include <cstdio>
#include <cstdlib>

#include "looks.hpp"
#include "platform/native.hpp"

int main(int argc, char** argv) {
    using namespace tintavo;
    const int first = argc > 1 ? std::atoi(argv[1]) : 0;
    auto files = platform::make_native_files();
    auto processes = platform::make_native_processes();
    auto environment = platform::make_native_environment();
    Store store(*files, *processes, *environment);
    std::puts("ready");
    std::fflush(stdout);
    for (long long i = first;; ++i) {
        const int look = static_cast<int>(i % testing::LOOK_COUNT);
        store.edit([&](StoreState& s) { s = testing::known_look(look); });
        store.save();
    }
}
