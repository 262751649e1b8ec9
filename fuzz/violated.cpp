/*
 * Reports a broken property on stderr, then aborts so the fuzzer records a crash.
 */
#include <cstdio>
#include <cstdlib>

#include "memory_system.hpp"

namespace tintavo::fuzzing {

void violated(std::string_view what) {
    std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

}  // namespace tintavo::fuzzing
