// The display settings and the driver library through the real calls (under Wine in the test
// run). Nothing here changes a mode.
#include <gtest/gtest.h>

#include "displays/displays.hpp"
#include "platform/native.hpp"
#include "resolution/resolution.hpp"

namespace tintavo::resolution {
namespace {

// Members are built in the order declared: the switcher takes references to config and nv, so it
// must stay below them, and primary needs desktop. They are destroyed in reverse, so the switcher
// goes before what it refers to.
struct Real {
    std::unique_ptr<platform::Desktop> desktop = platform::make_native_desktop();
    std::unique_ptr<platform::DisplayConfig> config = platform::make_native_display_config();
    std::unique_ptr<platform::NvDriver> nv = platform::make_native_nv_driver();
    ResolutionSwitcher switcher{*config, *nv};
    std::string primary = displays::primary_id(*desktop);
};

TEST(Win32Resolution, ModeEnumeration) {
    Real real;
    ASSERT_FALSE(real.primary.empty());
    platform::DevMode mode;
    std::uint32_t count = 0;
    // The count doubles as the index of the next mode. The loop ends at the first index the system
    // has no mode for.
    while (real.config->enum_display_settings(real.primary, count, mode, 0)) {
        EXPECT_GT(mode.width, 0u);
        EXPECT_GT(mode.height, 0u);
        ++count;
    }
    EXPECT_GT(count, 0u);
    // The table keeps each size once, in the order met, and only rates above 0.
    const ModeTable table = real.switcher.mode_table(real.primary);
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Starting at i + 1 compares each pair of rows once and never a row with itself.
        for (std::size_t j = i + 1; j < table.size(); ++j)
            EXPECT_FALSE(table[i].width == table[j].width && table[i].height == table[j].height);
        EXPECT_FALSE(table[i].rates.empty());
        for (long long rate : table[i].rates) EXPECT_GT(rate, 0);
    }
}

TEST(Win32Resolution, CurrentModeIsThePrimaryScreen) {
    Real real;
    const std::optional<CurrentMode> current = real.switcher.layouts().current_mode(real.primary);
    ASSERT_TRUE(current);
    EXPECT_EQ(current->device, real.primary);
    // Metrics 0 and 1 are the width and height of the primary screen in pixels, an independent
    // source to compare with.
    EXPECT_EQ(current->width, real.desktop->system_metrics(0));
    EXPECT_EQ(current->height, real.desktop->system_metrics(1));
    EXPECT_GT(current->bits, 0);
    EXPECT_FALSE(real.switcher.layouts().current_mode("\\\\.\\DISPLAY99"));

    const std::vector<ModeChoice> list =
        real.switcher.describe(real.primary, std::nullopt, "native");
    // Fatal, because the first entry is read right after.
    ASSERT_GE(list.size(), 5u);
    EXPECT_EQ(list[0].id, "native");
    EXPECT_EQ(list[0].width, current->width);
    // With no record given, the native entry describes the mode in use now.
    EXPECT_EQ(list[0].detail, label(current->width, current->height, current->hz));
    EXPECT_TRUE(list[0].active);

    const Layout layout = real.switcher.layouts().snapshot_layout();
    ASSERT_FALSE(layout.empty());
    EXPECT_EQ(layout[0].width, current->width);
}

TEST(Win32Resolution, AbsentDriverLibrary) {
    Real real;
    // This expects a system without the NVIDIA library, and would fail on one that has it.
    EXPECT_EQ(real.nv->load_export("nvapi64", "nvapi_QueryInterface"), 0u);
    EXPECT_FALSE(real.switcher.nvidia().nv_api());
    EXPECT_TRUE(real.switcher.nvidia().nv_state().empty());
    real.switcher.nvidia().nvidia_lock_scale({4096});  // does nothing, quietly
}

}  // namespace
}  // namespace tintavo::resolution
