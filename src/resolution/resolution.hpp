// The resolution switcher's face towards the program: the mode list the control panel shows,
// the switch behind its mode buttons, and the restore run at start-up, on close and before the
// chosen monitor changes. It keeps no state: the caller hands in the saved native mode and the
// active mode id and stores what comes back. Calls run on the caller's thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/display_config.hpp"
#include "platform/nv_driver.hpp"
#include "resolution/display_layouts.hpp"
#include "resolution/mode_math.hpp"
#include "resolution/nv_scaling.hpp"
#include "resolution/saved_mode.hpp"

namespace tintavo::resolution {

struct SwitchResult {
    std::optional<SavedMode> native;  // nothing when no stretch is to be undone
    std::string active;               // the active mode id, never empty
    std::string message;              // empty on success, else a sentence for the user
};

struct RestoreResult {
    std::optional<SavedMode> native;
    std::string active;
};

// One entry of the mode list the control panel shows.
struct ModeChoice {
    std::string id;      // "native" or a size id such as "1440x1080"
    std::string name;    // "Native", "1440×1080"
    std::string detail;  // "2560×1440 · 240 Hz", or what to do when the size is missing
    long long width = 0;
    long long height = 0;
    bool available = false;
    bool active = false;

    bool operator==(const ModeChoice&) const = default;
};

struct Target {
    long long width = 0;
    long long height = 0;
    long long rate = 0;
};

class ResolutionSwitcher {
  public:
    ResolutionSwitcher(platform::DisplayConfig& config, platform::NvDriver& driver)
        : config_(config), nvidia_(driver), layouts_(config, nvidia_) {}
    ResolutionSwitcher(const ResolutionSwitcher&) = delete;
    ResolutionSwitcher& operator=(const ResolutionSwitcher&) = delete;

    // The mode list: "native" first when its size is known, the presets, then other sizes.
    [[nodiscard]] std::vector<ModeChoice> describe(std::string_view device,
                                                   const std::optional<SavedMode>& native,
                                                   std::string_view active);
    // Switches the monitor to "native" or to a size id such as "1440x1080".
    [[nodiscard]] SwitchResult use_mode(std::string_view device, std::string_view mode_id,
                                        const std::optional<SavedMode>& native,
                                        std::string_view active);
    // Puts a stretched monitor back; a failed restore leaves the pair for a later try. A saved
    // mode that is not readable counts as none.
    [[nodiscard]] RestoreResult restore_saved(const std::optional<SavedMode>& native,
                                              std::string_view active);

    // The size and rate a size id names on this monitor, or nothing.
    [[nodiscard]] std::optional<Target> find_target(std::string_view device,
                                                    std::string_view mode_id,
                                                    const SavedMode& home);
    [[nodiscard]] ModeTable mode_table(std::string_view device);

    [[nodiscard]] DisplayLayouts& layouts() { return layouts_; }
    [[nodiscard]] NvScaling& nvidia() { return nvidia_; }

  private:
    platform::DisplayConfig& config_;
    NvScaling nvidia_;
    DisplayLayouts layouts_;
};

}  // namespace tintavo::resolution
