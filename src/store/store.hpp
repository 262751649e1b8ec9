// The settings store: every setting kept between runs, mirrored in state.json in the user's
// app-data folder, and the user's profiles (looks).
//
// Thread safety: every member may be called from any thread. Fields are read and replaced
// under one lock; `save` builds its text under that lock and writes under the process-wide
// save lock, taken only after the first is released.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/processes.hpp"
#include "resolution/saved_mode.hpp"
#include "store/defaults.hpp"
#include "store/games.hpp"
#include "support/record.hpp"

namespace tintavo {

// How the colour reaches the screen: the compositor pass on the chosen monitor, or the
// Magnification API's full-screen effect on every monitor.
inline constexpr const char* COLOR_METHOD_MONITOR = "monitor";
inline constexpr const char* COLOR_METHOD_SCREEN = "screen";

struct Hotkey {
    long long vk = 0;  // Windows virtual-key code; 0 = none
    std::string label;
};

// The keys that step the current look through the panel's looks, forward and back.
struct LookHotkeys {
    Hotkey next;
    Hotkey previous;
};

// The key a stored vk names: 0 (none) outside 1..0xFFFF, where virtual-key codes are.
[[nodiscard]] int key_code(long long vk);

// `lookHotkeys` as the state file and the page have it: {"next": {vk, label}, "previous": ...}.
[[nodiscard]] Record look_hotkeys_record(const LookHotkeys& keys);

// The panel window's corner; without both sides the window opens centred.
struct WindowPlace {
    std::optional<long long> x;
    std::optional<long long> y;

    bool operator==(const WindowPlace&) const = default;
};

struct WindowBounds {
    WindowPlace place;
    long long width = 900;
    long long height = 600;
};

struct StoreState {
    Record filters = neutral_filters();
    Record baseline = neutral_filters();
    std::string baseline_id = "custom";
    Record user_profiles = Record::array();
    Record crosshair = DEFAULT_CROSSHAIR;
    bool auto_apply = true;
    bool engine_enabled = true;
    Hotkey hotkey;
    std::string monitor_id;
    // The own mode of the monitor a stretch is active on; nothing when none is to be undone.
    std::optional<resolution::SavedMode> quickres_native;
    std::string quickres_active = "native";
    std::string update_channel = "stable";
    bool start_with_windows = true;
    bool apply_with_game = false;
    WindowBounds window_bounds;
    std::string color_method = COLOR_METHOD_MONITOR;  // COLOR_METHOD_MONITOR or _SCREEN
    bool color_probe_done = false;  // the first-start self-test of the colour pass has run
    LookHotkeys look_hotkeys;       // no two of these and `hotkey` name one key
    // The panel's close button hides the panel and the engine keeps running.
    bool close_to_tray = false;
    std::vector<GameBinding> games;  // one per game, in the order they were added
};

class Store {
  public:
    // Makes a new profile id; the default draws 32 random bits as 8 lower-case hex digits.
    using IdSource = std::function<std::string()>;

    // Sets the defaults, then loads state.json.
    Store(platform::Files& files, platform::Processes& processes,
          platform::Environment& environment, IdSource new_id = {});
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Writes state.json now. False when the write kept failing (the file keeps its previous
    // content); a folder that cannot be prepared throws std::runtime_error.
    bool save();
    // Deep copies of the fields the page shows, with the built-in looks.
    [[nodiscard]] Record snapshot() const;

    [[nodiscard]] std::filesystem::path state_path() const;
    [[nodiscard]] std::filesystem::path log_path() const;

    // A deep copy of every field.
    [[nodiscard]] StoreState state() const;
    // The stretched-mode record: the monitor's own mode as first seen, and the mode in use.
    struct Modes {
        std::optional<resolution::SavedMode> native;
        std::string active;
    };
    [[nodiscard]] Modes modes() const;
    // Keeps what a switch or a restore left (no mode in use is the monitor's own); true when
    // that changed the record.
    bool keep_modes(const std::optional<resolution::SavedMode>& native, std::string_view active);

    // Runs `change` on the fields under the lock; it must not call back into the Store.
    template <class Change>
    decltype(auto) edit(Change&& change) {
        std::lock_guard guard(lock_);
        return change(state_);
    }

    // Profiles. Each changes the store and saves at once.
    Record add_profile(std::string_view name, const Record& thumbnail = "");
    void delete_profile(std::string_view profile_id);
    void note_identity(const Record& profile_id);
    // Throws ValueError with the user's sentence when the item is not a preset. A crosshair
    // picture outside the picture limits is left out, the rest of the look kept, and `notes`
    // (when given) receives a sentence about it; so for import_profiles.
    Record adopt_preset(const Record& item, std::vector<std::string>* notes = nullptr);
    // Throws ValueError when an element's filters or crosshair is of the wrong kind; the
    // elements added before it stay.
    int import_profiles(const Record& data, std::vector<std::string>* notes = nullptr);
    // The profiles backup in the user-file text form.
    [[nodiscard]] std::string profiles_export_text() const;

    [[nodiscard]] static std::string clean_thumbnail(const Record& value);

    // The sentence to show once about this start's settings file (an unreadable one was kept
    // aside), or nothing; the first caller takes it.
    [[nodiscard]] std::optional<std::string> take_notice();

  private:
    [[nodiscard]] std::filesystem::path app_dir() const;
    void load();
    void apply_loaded(const Record& data);
    [[nodiscard]] Record loaded_profile(Record item, const Record& kept) const;
    // Moves an unreadable state file aside, so no save replaces it, and says so once.
    void keep_unreadable(const std::filesystem::path& path, const std::string& reason);
    // Removes the temporary saves of processes that no longer run.
    void remove_left_temporaries(const std::filesystem::path& folder);
    [[nodiscard]] Record state_record() const;   // caller holds lock_
    [[nodiscard]] std::string fresh_id() const;  // caller holds lock_
    [[nodiscard]] std::string unused_id(const Record& profiles) const;

    platform::Files& files_;
    platform::Processes& processes_;
    platform::Environment& environment_;
    IdSource new_id_;
    mutable std::mutex lock_;
    StoreState state_;
    std::optional<std::string> notice_;  // under lock_
    // An unreadable state file that could not be moved aside stays where it is: nothing is
    // saved over it this run. Set during construction only.
    bool saves_held_ = false;
    std::uint64_t generation_ = 0;          // texts built, under lock_
    std::uint64_t written_generation_ = 0;  // newest text on disk, under the save lock
};

}  // namespace tintavo
