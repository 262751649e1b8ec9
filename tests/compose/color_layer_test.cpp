/*
 * Follows a ColorLayer through show, hide, close and destruction on a simulated desktop, reading
 * the results from the call log, the reference counts and what the compositor would present. A
 * show builds a new effect factory and brush only when the matrix differs from the applied one,
 * then moves, sizes and shows the window as needed. The brush comes first, so a failed build
 * leaves the old color and the old place untouched. Several tests clear the log or note a count
 * just before the step under test, so that earlier calls do not blur the result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "layer_fixture.hpp"
#include "platform/sim/sim_overlay_state.hpp"

namespace tintavo::compose::testing {
namespace {

using namespace std::chrono_literals;

// The identity could pass for "nothing to draw", but a new layer has no brush on its sprite, so
// the first show has to build one for it too.
TEST_F(LayerFixture, FirstShowBuildsOneBrushEvenForTheIdentity) {
    ColorLayer& color = opened();
    EXPECT_FALSE(color.shown());
    EXPECT_FALSE(color.placed());
    color.show(MONITOR_1, identity_matrix());

    EXPECT_EQ(winrt.brush_builds(), 1);
    const auto shown = winrt.presentation(color.hwnd());
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->topmost);
    ASSERT_TRUE(shown->matrix);
    // The 5x5 matrix is presented as 20 floats, five rows of four, with the constant last column
    // left out.
    EXPECT_EQ(*shown->matrix, floats(matrix_5x4(identity_matrix())));
    EXPECT_EQ(shown->alpha_mode, 1u);
    EXPECT_TRUE(shown->clamp_output);
    EXPECT_FALSE(shown->hit_test_visible);
    EXPECT_EQ(shown->relative_size.X, 1.0f);
    EXPECT_EQ(shown->relative_size.Y, 1.0f);
    EXPECT_EQ(shown->size.X, 1920.0f);
    EXPECT_EQ(shown->size.Y, 1080.0f);

    const auto window = windows.window(color.hwnd());
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->shown);
    // Layered and drawn by the compositor: seen only because it was given its attributes.
    EXPECT_TRUE(window->layered_attributes);
    EXPECT_EQ(window->layered_alpha, 255);
    EXPECT_TRUE(window->visible);
    EXPECT_TRUE(window->topmost);
    EXPECT_EQ(window->place, MONITOR_1);
    EXPECT_EQ(window->class_name, "TintavoCompose");
    EXPECT_EQ(window->title, "TintavoColor");
    EXPECT_EQ(window->ex_style, 0x082800A8u);
    EXPECT_EQ(window->style, 0x80000000u);
    EXPECT_EQ(window->affinity, 0x11u);
    EXPECT_TRUE(color.shown());
    EXPECT_EQ(color.placed(), MONITOR_1);
    EXPECT_EQ(windows.send_message(color.hwnd(), 0x84, 0, 0), -1);  // click-through
}

// Rectangle, matrix and visibility are each compared with what is already in place, so an
// unchanged show makes no window, size or effect call. The hit-test property is the exception and
// is written again.
TEST_F(LayerFixture, TheSameRectangleAndMatrixAgainCostsOneHitTestWriteAndAPump) {
    ColorLayer& color = opened();
    color.show(MONITOR_1, brightness(0.1));
    log.clear();
    const int pumps = windows.pumps();
    color.show(MONITOR_1, brightness(0.1));
    EXPECT_EQ(log.count("SetWindowPos"), 0u);
    EXPECT_EQ(log.count("CreateEffectFactory"), 0u);
    EXPECT_EQ(log.count("ShowWindow"), 0u);
    EXPECT_EQ(log.count("put_Size"), 0u);
    EXPECT_EQ(log.count("put_IsHitTestVisible"), 1u);
    EXPECT_EQ(winrt.brush_builds(), 1);
    EXPECT_EQ(windows.pumps(), pumps + 1);
}

TEST_F(LayerFixture, MatricesEqualToFivePlacesShareABrush) {
    // Builds counts both shows of a case. A change of 0.0000049 rounds to 0.00000 and reuses the
    // brush, while 0.000006 rounds to 0.00001 and needs a second one.
    const struct {
        double delta;
        int builds;
    } cases[] = {{0.000004, 1}, {-0.000004, 1}, {0.0000049, 1}, {0.000006, 2}, {0.00001, 2}};
    for (const auto& c : cases) {
        ColorLayer& fresh = opened();
        fresh.show(MONITOR_1, identity_matrix());
        // The build count runs on across the loop's layers, so only the difference made by the
        // second show is compared.
        const int before = winrt.brush_builds();
        ColorMatrix nudged = identity_matrix();
        nudged[0][0] += c.delta;
        // This entry starts at 0, so the negative case rounds to minus zero. It must still match
        // plain zero, or a needless brush would be built.
        nudged[4][2] += c.delta;
        fresh.show(MONITOR_1, nudged);
        EXPECT_EQ(winrt.brush_builds() - before, c.builds - 1) << c.delta;
        if (c.builds == 2) {
            // The box gets the values as they are, not rounded.
            EXPECT_EQ((*shown_matrix())[0], static_cast<float>(1.0 + c.delta));
        }
    }
}

TEST_F(LayerFixture, AnotherMonitorMovesAndResizesWithoutARebuild) {
    ColorLayer& color = opened();
    color.show(MONITOR_1, brightness(0.2));
    log.clear();
    color.show(MONITOR_2, brightness(0.2));
    EXPECT_EQ(log.count("CreateEffectFactory"), 0u);
    EXPECT_EQ(log.calls("SetWindowPos"),
              std::vector<std::string>{"SetWindowPos " + std::to_string(color.hwnd()) +
                                       " topmost 1920 0 2560 1440 16"});
    // The size follows the new monitor's scale: 2560 / 1.5 = 1706.67 and 1440 / 1.5 = 960.
    EXPECT_EQ(log.calls("put_Size"), std::vector<std::string>{"put_Size 1706.67 960.00"});
    EXPECT_EQ(windows.window(color.hwnd())->place, MONITOR_2);
    EXPECT_EQ(color.placed(), MONITOR_2);
}

TEST_F(LayerFixture, VisualSizeIsInDipsOfTheMonitorTheWindowNowCovers) {
    // Size is pixels * 96 / dpi, so 1920 at 120 dpi gives 1536. An unknown dpi counts as 96, which
    // leaves 1920. Each side is at least 1: a width of 1 at 192 dpi would be 0.5 and becomes 1,
    // and so does an empty rectangle.
    const struct {
        Bounds rect;
        unsigned dpi;
        bool unknown;
        float x, y;
    } cases[] = {
        {{0, 0, 2560, 1440}, 144, false, 1706.6666f, 960.0f},
        {{0, 0, 1920, 1080}, 120, false, 1536.0f, 864.0f},
        {{0, 0, 1920, 1080}, 120, true, 1920.0f, 1080.0f},
        {{0, 0, 0, 0}, 96, false, 1.0f, 1.0f},
        {{0, 0, 1, 0}, 192, false, 1.0f, 1.0f},
    };
    for (const auto& c : cases) {
        set_monitors({{Bounds{0, 0, 2560, 1440}, c.dpi}});
        windows.set_dpi_unknown(c.unknown);
        ColorLayer& color = opened();
        color.show(c.rect, brightness(0.1));
        const auto shown = winrt.presentation(color.hwnd());
        ASSERT_TRUE(shown);
        EXPECT_NEAR(shown->size.X, c.x, 0.01) << c.dpi;
        EXPECT_NEAR(shown->size.Y, c.y, 0.01) << c.dpi;
    }
}

// Hiding keeps both the placement and the brush, so showing again in the same place takes one
// ShowWindow call and neither a move nor a build.
TEST_F(LayerFixture, HideThenShowAgainShowsInPlaceWithTheSameBrush) {
    ColorLayer& color = opened();
    color.show(MONITOR_2, brightness(0.3));
    const std::string brush = shown_brush();
    color.hide();
    EXPECT_FALSE(color.shown());
    EXPECT_FALSE(windows.window(color.hwnd())->shown);
    EXPECT_EQ(color.placed(), MONITOR_2);
    log.clear();
    color.show(MONITOR_2, brightness(0.3));
    EXPECT_TRUE(windows.window(color.hwnd())->shown);
    EXPECT_EQ(log.count("SetWindowPos"), 0u);
    EXPECT_EQ(log.count("CreateEffectFactory"), 0u);
    EXPECT_EQ(log.calls("ShowWindow"),
              std::vector<std::string>{"ShowWindow " + std::to_string(color.hwnd()) + " 4"});
    EXPECT_EQ(shown_brush(), brush);
    log.clear();
    // The second hide finds the window already hidden and makes no call.
    color.hide();
    color.hide();
    EXPECT_EQ(log.count("ShowWindow"), 1u);
}

TEST_F(LayerFixture, ANewMatrixSwapsBrushesAndLetsGoOfTheOldOnes) {
    ColorLayer& color = opened();
    color.show(MONITOR_1, brightness(0.1));
    color.show(MONITOR_1, brightness(0.2));
    EXPECT_EQ(winrt.brush_builds(), 2);
    EXPECT_EQ(shown_brush(), "brush#2");
    // Index 16 is row 4, column 0 of the flattened matrix, the red offset, where brightness shows
    // up.
    EXPECT_EQ((*shown_matrix())[16], static_cast<float>(brightness(0.2)[4][0]));
    EXPECT_EQ(winrt.refs("brush#1"), 0);
    EXPECT_EQ(winrt.refs("factory#1"), 0);
    EXPECT_EQ(winrt.refs("brush#2"), 2);  // the layer's and the sprite's
    // The layer keeps the factory for as long as it uses the brush made from it.
    EXPECT_EQ(winrt.refs("factory#2"), 1);
    // The old brush went off the sprite before the layer let go of it.
    const auto entries = log.entries();
    // Both searches run over one copy of the log, since positions can be compared only within the
    // same sequence. The number at the end of a Release entry is the count left, so 0 shows that
    // the sprite no longer held the old brush.
    const auto put = std::find(entries.begin(), entries.end(), "put_Brush sprite#1 brush#2");
    const auto gone =
        std::find(entries.begin(), entries.end(), "Release brush#1.ICompositionEffectBrush 0");
    ASSERT_NE(put, entries.end());
    ASSERT_NE(gone, entries.end());
    EXPECT_LT(put, gone);
    EXPECT_TRUE(winrt.misuse().empty());
}

TEST_F(LayerFixture, AFactoryLoadingLateIsWaitedForWhilePumping) {
    ColorLayer& color = opened();
    // The factory reports pending three times and then success, which makes four status reads. The
    // wait moves the clock on by 10 ms for each pending answer, 30 ms in all.
    winrt.set_effect_load(abi::LOAD_SUCCESS, 3);
    int pumped_during_wait = 0;
    windows.post([&] { ++pumped_during_wait; });
    const auto start = clock.now();
    color.show(MONITOR_1, brightness(0.1));
    EXPECT_EQ(winrt.brush_builds(), 1);
    EXPECT_EQ(log.count("get_LoadStatus"), 4u);
    EXPECT_EQ(clock.now() - start, 30ms);
    EXPECT_EQ(pumped_during_wait, 1);
}

// A build that never finishes must end the show with an error instead of blocking, and must leave
// the layer as it was, ready for another attempt.
TEST_F(LayerFixture, AFactoryPendingPastTheDeadlineFailsAndKeepsThePreviousBrush) {
    ColorLayer& color = opened();
    color.show(MONITOR_1, brightness(0.1));
    const std::string brush = shown_brush();
    const auto matrix = shown_matrix();

    // A count of -1 keeps the factory pending for good. The message then carries the pending
    // status, 2, and an extended error of zero.
    winrt.set_effect_load(abi::LOAD_SUCCESS, -1);
    const auto start = clock.now();
    const int pumps = windows.pumps();
    try {
        color.show(MONITOR_2, brightness(0.5));
        FAIL() << "no failure";
    } catch (const ComError& error) {
        EXPECT_STREQ(error.what(), "Color matrix was rejected (2, 0x00000000)");
    }
    // The deadline is 1500 ms, about 150 rounds of 10 ms with a pump in each. The upper bound
    // leaves room for a last round or two past it.
    EXPECT_GE(clock.now() - start, 1500ms);
    EXPECT_LT(clock.now() - start, 1520ms);
    EXPECT_GE(windows.pumps() - pumps, 149);
    EXPECT_EQ(shown_brush(), brush);
    EXPECT_EQ(shown_matrix(), matrix);
    EXPECT_EQ(winrt.refs("factory#2"), 0);
    // The failure came before the move.
    EXPECT_EQ(color.placed(), MONITOR_1);
    EXPECT_EQ(windows.window(color.hwnd())->place, MONITOR_1);

    // The key was kept, so the next show tries again.
    winrt.set_effect_load(abi::LOAD_SUCCESS, 0);
    color.show(MONITOR_2, brightness(0.5));
    // The attempt that timed out made a factory but no brush, so this is the second build and not
    // the third.
    EXPECT_EQ(winrt.brush_builds(), 2);
    EXPECT_EQ(color.placed(), MONITOR_2);
    EXPECT_TRUE(winrt.misuse().empty());
}

TEST_F(LayerFixture, ARejectedFactoryNamesItsStatusAndExtendedError) {
    ColorLayer& color = opened();
    winrt.set_effect_load(abi::LOAD_OTHER, 0, abi::hresult(0x88990012u));
    try {
        color.show(MONITOR_1, brightness(0.1));
        FAIL() << "no failure";
    } catch (const ComError& error) {
        EXPECT_STREQ(error.what(), "Color matrix was rejected (-1, 0x88990012)");
    }
    // With no earlier brush to fall back on, the failed first show leaves the sprite empty and the
    // window hidden, and the new factory is still released.
    EXPECT_EQ(winrt.refs("factory#1"), 0);
    EXPECT_FALSE(color.shown());
    EXPECT_EQ(shown_brush(), "");
}

// One step of building or applying a brush made to fail. The two flags tell which new objects
// existed by then and so have to be released again.
struct BrushFailure {
    const char* name;
    std::function<void(SimWinRt&)> arrange;
    const char* message;
    bool factory_made;
    bool brush_made;
};

class BrushFailures : public LayerFixture, public ::testing::WithParamInterface<BrushFailure> {};

// The old color must stay complete on screen whichever step fails, so the new brush replaces the
// old one only after every step has succeeded.
TEST_P(BrushFailures, ReleaseTheNewObjectsAndLeaveThePreviousBrushOnScreen) {
    ColorLayer& color = opened();
    color.show(MONITOR_1, brightness(0.1));
    const auto matrix = shown_matrix();
    GetParam().arrange(winrt);
    try {
        color.show(MONITOR_2, brightness(0.6));
        FAIL() << "no failure";
    } catch (const ComError& error) {
        EXPECT_STREQ(error.what(), GetParam().message);
    }
    EXPECT_EQ(shown_brush(), "brush#1");
    EXPECT_EQ(shown_matrix(), matrix);
    EXPECT_EQ(color.placed(), MONITOR_1);
    // A count of -1 means the object was never made, and 0 means it was made and let go of. The
    // flags choose between the two.
    EXPECT_EQ(winrt.refs("factory#2"), GetParam().factory_made ? 0 : -1);
    EXPECT_EQ(winrt.refs("brush#2"), GetParam().brush_made ? 0 : -1);
    // These are the counts of a healthy layer: two on the brush, held by layer and sprite, and one
    // on the factory.
    EXPECT_EQ(winrt.refs("brush#1"), 2);
    EXPECT_EQ(winrt.refs("factory#1"), 1);
    EXPECT_TRUE(winrt.misuse().empty());
    // The property box already holds the new matrix; the next show retries the brush.
    winrt.clear_faults();
    log.clear();
    color.show(MONITOR_2, brightness(0.6));
    // If the failed matrix had been recorded as applied, this show would find nothing changed and
    // the old color would stay.
    EXPECT_EQ(log.count("CreateEffectFactory"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    ApplyBrush, BrushFailures,
    ::testing::Values(
        BrushFailure{"compile", [](SimWinRt& w) { w.fail("CreateEffectFactory", abi::HR_FAIL); },
                     "Compile color matrix failed (0x80004005)", false, false},
        BrushFailure{"brush", [](SimWinRt& w) { w.fail("CreateBrush", abi::HR_OUTOFMEMORY); },
                     "Color brush failed (0x8007000e)", true, false},
        BrushFailure{"backdrop", [](SimWinRt& w) { w.refuse("backdrop", IID_IBRUSH); },
                     "Could not sample the screen", true, true},
        BrushFailure{"connect",
                     [](SimWinRt& w) { w.fail("SetSourceParameter", abi::HR_INVALIDARG); },
                     "Connect screen sample failed (0x80070057)", true, true},
        BrushFailure{"apply", [](SimWinRt& w) { w.fail("put_Brush", abi::HR_UNEXPECTED); },
                     "Apply color brush failed (0x8000ffff)", true, true}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(LayerFixture, AnEffectBrushWithoutTheBrushInterfaceGoesOnTheSpriteItself) {
    // For the effect brush the missing interface is not an error: the brush is set as it is. A
    // backdrop lacking the same interface does fail the show, as the "backdrop" case checks.
    winrt.refuse("brush", IID_IBRUSH);
    ColorLayer& color = opened();
    color.show(MONITOR_1, brightness(0.1));
    EXPECT_EQ(shown_brush(), "brush#1");
    EXPECT_TRUE(shown_matrix());
}

// Pins the order of release: brush and factory, then the target, the sprite, the backdrop, the
// compositor's interfaces and finally the queue controller. Code that adds a reference to the
// layer has to find its place in this list.
TEST_F(LayerFixture, CloseReleasesEachReferenceOnceInOrder) {
    ColorLayer& color = opened();
    color.show(MONITOR_1, brightness(0.1));
    color.show(MONITOR_1, brightness(0.2));
    const platform::Hwnd hwnd = color.hwnd();
    log.clear();
    color.close();
    EXPECT_EQ(color.hwnd(), 0u);
    EXPECT_FALSE(windows.window(hwnd));
    // The number is the count left after each release. Brush, sprite, backdrop and compositor
    // still stand at 1 when close is done; those last references are gone once the layer is
    // destroyed, which the check after layer.reset() shows.
    const std::vector<std::string> expected = {
        "Release brush#2.ICompositionEffectBrush 1",
        "Release factory#2.ICompositionEffectFactory 0",
        "Release target#1.ICompositionTarget 1",
        "Release target#1.IDesktopWindowTarget 0",
        "Release sprite#1.IVisual2 3",
        "Release sprite#1.IVisual 2",
        "Release sprite#1.ISpriteVisual 1",
        "Release backdrop#1.ICompositionBackdropBrush 1",
        "Release compositor#1.ICompositorDesktopInterop 4",
        "Release compositor#1.ICompositor2 3",
        "Release compositor#1.ICompositor 2",
        "Release compositor#1.ICompositor 1",
        "Release controller#1.IDispatcherQueueController 0",
    };
    EXPECT_EQ(log.calls("Release"), expected);
    // The window goes first.
    const auto entries = log.entries();
    const auto destroyed =
        std::find(entries.begin(), entries.end(), "DestroyWindow " + std::to_string(hwnd));
    const auto first_release = std::find_if(
        entries.begin(), entries.end(), [](const auto& e) { return e.starts_with("Release "); });
    EXPECT_LT(destroyed, first_release);

    // Destroying the layer lets go of the rest; only the effect object's source and its
    // marshaler stay held.
    layer.reset();
    EXPECT_EQ(undestroyed(), (std::vector<std::string>{"parameter#1 1", "marshaler#1 1"}));
    EXPECT_TRUE(winrt.misuse().empty());
    EXPECT_EQ(winrt.live_strings(), 0u);
    EXPECT_EQ(winrt.live_blocks(), 0u);
}

// The compositor was handed a raw pointer to the effect object and may still call it after close.
// The object must then answer harmlessly: fixed counts, no interfaces, and a name that can still
// be read.
TEST_F(LayerFixture, AfterCloseTheEffectObjectAnswersWithItsFallbacks) {
    ColorLayer& color = opened();
    color.show(MONITOR_1, brightness(0.1));
    color.show(MONITOR_1, brightness(0.2));
    const auto seen = winrt.effects_seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], seen[1]);  // one effect object for the life of the layer
    auto* effect = static_cast<abi::IGraphicsEffect*>(seen[0]);
    const auto& unknown = effect->vtbl->inspectable.unknown;
    // The pair leaves the count as it was, so the live total taken next is not disturbed.
    EXPECT_GT(unknown.AddRef(effect), 1u);
    unknown.Release(effect);
    const std::size_t live = live_effects().size();
    color.close();
    EXPECT_EQ(live_effects().size(), live - 3);
    // From here the answers are constants, 1 and 0, where the same call gave more than 1 before
    // close.
    EXPECT_EQ(unknown.AddRef(effect), 1u);
    EXPECT_EQ(unknown.Release(effect), 0u);
    void* out = nullptr;
    const abi::GUID iid = to_guid(IID_ID2D_EFFECT);
    EXPECT_EQ(unknown.QueryInterface(effect, &iid, &out), abi::HR_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    abi::HSTRING name = nullptr;
    EXPECT_EQ(effect->vtbl->get_Name(effect, &name), abi::HR_OK);
    EXPECT_EQ(hstring_text(winrt, name), "matrix");
    // The caller owns the name it was given, so the test has to delete it.
    winrt.delete_string(name);
}

// The destructor has to do the work of close. The two trailing amounts bring the trail window into
// play, so its window and drawing surfaces must go as well.
TEST_F(LayerFixture, ALayerDestroyedWithoutCloseStillLetsGoOfEverything) {
    ColorLayer& color = opened();
    color.show(MONITOR_1, brightness(0.1), 0.5, 0.5);
    layer.reset();
    EXPECT_EQ(undestroyed(), (std::vector<std::string>{"parameter#1 1", "marshaler#1 1"}));
    EXPECT_TRUE(windows.windows().empty());
    EXPECT_EQ(windows.live_surfaces(), 0);
}

// The color pass does not depend on capture exclusion, but the trail does: even with both amounts
// at full, no trail window appears and no screen copy is made.
TEST_F(LayerFixture, WithoutCaptureExclusionTheColorStillWorks) {
    set_capture_exclusion(false);
    ColorLayer& color = opened();
    color.show(MONITOR_1, brightness(0.1), 1.0, 1.0);
    EXPECT_TRUE(color.shown());
    EXPECT_TRUE(shown_matrix());
    EXPECT_EQ(windows.window(color.hwnd())->affinity, 0u);
    EXPECT_TRUE(windows.find("TintavoTrail").empty());
    EXPECT_EQ(log.count("StretchBlt"), 0u);
}

}  // namespace
}  // namespace tintavo::compose::testing

namespace tintavo::compose::testing {
namespace {

TEST_F(LayerFixture, TheSimulatedDesktopReportsWhatTheMonitorShows) {
    using platform::sim::color_layer_json;
    // Before a layer has opened, the report gives nulls and a zero count instead of failing.
    EXPECT_EQ(color_layer_json(windows, winrt).dump(),
              R"({"shown":false,"rect":null,"matrix":null,"brushBuilds":0})");
    ColorLayer& color = opened();
    // The third amount asks for the trail, which is why a second window turns up in the list
    // below.
    color.show(MONITOR_2, brightness(0.2), 0.5);
    const Record state = color_layer_json(windows, winrt);
    EXPECT_EQ(state["shown"], true);
    EXPECT_EQ(state["rect"].dump(), "[1920,0,2560,1440]");
    EXPECT_EQ(state["brushBuilds"], 1);
    Record expected = Record::array();
    for (double value : matrix_5x4(brightness(0.2))) expected.push_back(value);
    EXPECT_EQ(state["matrix"], expected);
    EXPECT_EQ(platform::sim::trail_json(windows).dump(), R"({"shown":true})");

    const Record list = platform::sim::windows_json(windows);
    ASSERT_EQ(list.size(), 2u);
    // The trail is listed first although the color window already exists when open returns, so the
    // list is not in order of creation.
    EXPECT_EQ(list[0]["class"], "TintavoTrail");
    EXPECT_EQ(list[1]["class"], "TintavoCompose");
    EXPECT_EQ(list[1]["title"], "TintavoColor");
    EXPECT_EQ(list[1]["topmost"], true);
    // One hide takes both windows off the screen.
    color.hide();
    EXPECT_EQ(color_layer_json(windows, winrt)["shown"], false);
    EXPECT_EQ(platform::sim::trail_json(windows).dump(), R"({"shown":false})");
}

}  // namespace
}  // namespace tintavo::compose::testing
