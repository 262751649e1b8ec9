// A long run of filter changes on the simulated desktop: what the layer lets go of is freed,
// and the call log keeps its newest entries, so the Linux build can run for days.
#include <gtest/gtest.h>

#include "compose/layer_fixture.hpp"

namespace tintavo::compose::testing {
namespace {

TEST_F(LayerFixture, ManyFilterChangesLeaveAsManyObjectsAndLogEntriesAsAFew) {
    ColorLayer& color = opened();
    color.show(MONITOR_1, brightness(0.0));
    const std::size_t live = undestroyed().size();
    const std::size_t builds = log.count("CreateBrush");
    constexpr int changes = 1000;
    for (int i = 1; i <= changes; ++i) color.show(MONITOR_1, brightness((i % 100) / 1000.0));

    EXPECT_EQ(undestroyed().size(), live);
    EXPECT_LE(winrt.objects().size(), live + 300);
    EXPECT_LE(winrt.effects_seen().size(), 300u);
    EXPECT_LE(log.entries().size(), SimLog::DEFAULT_KEPT);
    EXPECT_EQ(log.count("CreateBrush"), builds + changes);  // counted past what is kept
    EXPECT_EQ(shown_matrix(), floats(matrix_5x4(brightness(0.0))));
    EXPECT_TRUE(winrt.misuse().empty());
    layer.reset();
    for (const std::string& left : undestroyed())
        EXPECT_TRUE(left.starts_with("parameter#") || left.starts_with("marshaler#")) << left;
}

}  // namespace
}  // namespace tintavo::compose::testing
