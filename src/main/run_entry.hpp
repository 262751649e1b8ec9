// The Run entry: starting the program at login through HKEY_CURRENT_USER's Run key.
#pragma once

#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/registry.hpp"

namespace tintavo {

// Writes the value "Tintavo" (the quoted path of TintavoLoader.exe beside the executable when
// it exists, else of the executable, then " --background"), or deletes it when not enabled.
// The earlier product's value "Glasmere" is deleted either way. Throws std::runtime_error when
// the key cannot be opened or a value cannot be written or deleted.
void set_run_at_startup(platform::Registry& registry, platform::Environment& environment,
                        platform::Files& files, bool enabled);

}  // namespace tintavo
