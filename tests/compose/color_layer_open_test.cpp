/*
 * Drives ColorLayer::open against a simulated desktop, first with one step made to fail per case,
 * then on the paths that succeed. A failing case arranges its fault before the layer is made and
 * expects one message from both the thrown ComError and error(), a show that does nothing, and a
 * close that removes the window if there was one. The other tests pin the order of a successful
 * open, the interfaces it can do without, and what happens when a second layer opens on the same
 * thread or the window class is registered twice.
 */
#include <gtest/gtest.h>

#include <functional>

#include "layer_fixture.hpp"

namespace tintavo::compose::testing {
namespace {

// One fault and its visible result. The message leaves out the common "Color engine error: "
// prefix, which the test adds. The last field tells whether the fault strikes after the window was
// created.
struct OpenFailure {
    const char* name;
    std::function<void(SimDesktop&, SimWinRt&, SimWindows&)> arrange;
    const char* message;
    bool window_made;
};

class OpenFailures : public LayerFixture, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(OpenFailures, EachStepFailsWithItsOwnMessage) {
    GetParam().arrange(desktop, winrt, windows);
    ColorLayer& color = make_layer();
    const std::string expected = std::string("Color engine error: ") + GetParam().message;
    try {
        color.open();
        ADD_FAILURE() << "the layer opened";
    } catch (const ComError& failure) {
        EXPECT_EQ(failure.what(), expected);
    }
    EXPECT_EQ(color.error(), expected);
    // A failed open does not take back its window: when the fault comes after creation, the handle
    // stays set until close.
    EXPECT_EQ(color.hwnd() != 0, GetParam().window_made);

    // A failed layer shows nothing.
    log.clear();
    // The call must return without throwing and without a single logged call, even with both
    // trailing amounts at full.
    color.show(MONITOR_1, brightness(0.2), 1.0, 1.0);
    EXPECT_FALSE(color.shown());
    EXPECT_TRUE(log.entries().empty());

    // The handle is kept here because close sets it to zero. A layer that never got a window must
    // not call DestroyWindow at all.
    const platform::Hwnd hwnd = color.hwnd();
    color.close();
    EXPECT_EQ(color.hwnd(), 0u);
    EXPECT_EQ(log.count("DestroyWindow"), hwnd != 0 ? 1u : 0u);
    EXPECT_TRUE(windows.windows().empty());
    layer.reset();
    // Only what the effect object holds for the life of the process stays.
    for (const std::string& left : undestroyed()) {
        EXPECT_TRUE(left.starts_with("parameter#") || left.starts_with("marshaler#")) << left;
    }
    EXPECT_TRUE(winrt.misuse().empty());
    // Strings are counted apart from the objects, so an open that stops early has to free the
    // names it had created as well.
    EXPECT_EQ(winrt.live_strings(), 0u);
}

// Messages come in several shapes. Some steps put their own label before the result code, as in
// "Backdrop failed (0x80004005)". Others give the system's text for the code, so
// put_IsHitTestVisible failing with the same code reads "Unspecified error". A refused interface
// gives a sentence without a code. The window is created late, so the last four cases alone expect
// one to be left behind.
const OpenFailure OPEN_FAILURES[] = {
    {"no_compositor",
     [](SimDesktop& d, SimWinRt&, SimWindows&) {
         // Here the class is missing from the desktop itself, instead of a call being told to
         // fail.
         d.edit([](SimState& state) { state.compositor = false; });
     },
     "Class not registered (0x80040154)", false},
    {"dispatcher_queue",
     [](SimDesktop&, SimWinRt& w, SimWindows&) {
         w.fail("CreateDispatcherQueueController", abi::hresult(0x8007007Eu));
     },
     "Dispatcher queue failed (0x8007007e)", false},
    {"activation",
     [](SimDesktop&, SimWinRt& w, SimWindows&) { w.fail("RoActivateInstance", abi::HR_FAIL); },
     "Unspecified error (0x80004005)", false},
    {"first_string",
     [](SimDesktop&, SimWinRt& w, SimWindows&) {
         // The same out-of-memory code appears in the "sprite" case with the system's text; here
         // the name of the call replaces it.
         w.fail("WindowsCreateString", abi::HR_OUTOFMEMORY);
     },
     "WindowsCreateString failed (0x8007000e)", false},
    {"unreachable",
     [](SimDesktop&, SimWinRt& w, SimWindows&) { w.refuse("compositor", IID_IUNKNOWN); },
     "Could not reach the compositor", false},
    {"no_compositor_interface",
     [](SimDesktop&, SimWinRt& w, SimWindows&) { w.refuse("compositor", IID_ICOMPOSITOR); },
     "This Windows build cannot host a one-screen color pass", false},
    {"no_compositor2",
     [](SimDesktop&, SimWinRt& w, SimWindows&) { w.refuse("compositor", IID_ICOMPOSITOR2); },
     "This Windows build cannot host a one-screen color pass", false},
    {"no_desktop_interop",
     [](SimDesktop&, SimWinRt& w, SimWindows&) { w.refuse("compositor", IID_IDESKTOP); },
     "This Windows build cannot host a one-screen color pass", false},
    {"property_statics",
     [](SimDesktop&, SimWinRt& w, SimWindows&) {
         // The fault is keyed by call and class name, because open asks for two activation
         // factories and the "parameter_factory" case has to hit the other one.
         w.fail("RoGetActivationFactory Windows.Foundation.PropertyValue", abi::HR_CLASSNOTREG);
     },
     "Property values failed (0x80040154)", false},
    {"trial_empty",
     [](SimDesktop&, SimWinRt& w, SimWindows&) { w.fail("CreateEmpty", abi::HR_FAIL); },
     "Property values failed (0x80004005)", false},
    {"alpha_mode",
     [](SimDesktop&, SimWinRt& w, SimWindows&) { w.fail("CreateUInt32", abi::HR_FAIL); },
     "Alpha mode value failed (0x80004005)", false},
    {"clamp", [](SimDesktop&, SimWinRt& w, SimWindows&) { w.fail("CreateBoolean", abi::HR_FAIL); },
     "Clamp value failed (0x80004005)", false},
    {"matrix_value",
     [](SimDesktop&, SimWinRt& w, SimWindows&) {
         w.fail("CreateSingleArray", abi::HR_OUTOFMEMORY);
     },
     "Color matrix value failed (0x8007000e)", false},
    {"parameter_factory",
     [](SimDesktop&, SimWinRt& w, SimWindows&) {
         w.fail("RoGetActivationFactory Windows.UI.Composition.CompositionEffectSourceParameter",
                abi::HR_NOINTERFACE);
     },
     "No such interface supported (0x80004002)", false},
    {"parameter",
     [](SimDesktop&, SimWinRt& w, SimWindows&) { w.fail("CreateSourceParameter", abi::HR_FAIL); },
     "Unspecified error (0x80004005)", false},
    {"source_unreachable",
     [](SimDesktop&, SimWinRt& w, SimWindows&) { w.refuse("parameter", IID_IUNKNOWN); },
     "Could not build the color source", false},
    {"source_interface",
     [](SimDesktop&, SimWinRt& w, SimWindows&) { w.refuse("parameter", IID_IGRAPHICS_SOURCE); },
     "Could not build the color source", false},
    {"backdrop",
     [](SimDesktop&, SimWinRt& w, SimWindows&) { w.fail("CreateBackdropBrush", abi::HR_FAIL); },
     "Backdrop failed (0x80004005)", false},
    {"sprite",
     [](SimDesktop&, SimWinRt& w, SimWindows&) {
         w.fail("CreateSpriteVisual", abi::HR_OUTOFMEMORY);
     },
     "Not enough memory resources are available to complete this operation. (0x8007000e)", false},
    {"hit_test",
     [](SimDesktop&, SimWinRt& w, SimWindows&) { w.fail("put_IsHitTestVisible", abi::HR_FAIL); },
     "Unspecified error (0x80004005)", false},
    {"sprite_unreachable",
     [](SimDesktop&, SimWinRt& w, SimWindows&) { w.refuse("sprite", IID_IUNKNOWN); },
     "Could not build the color layer", false},
    {"sprite_interface",
     [](SimDesktop&, SimWinRt& w, SimWindows&) { w.refuse("sprite", IID_ISPRITE); },
     "Could not build the color layer", false},
    {"visual", [](SimDesktop&, SimWinRt& w, SimWindows&) { w.refuse("sprite", IID_IVISUAL); },
     "Could not size the color pass", false},
    {"window",
     [](SimDesktop&, SimWinRt&, SimWindows& windows) {
         // Window faults are keyed by window class, so they leave windows of other classes alone.
         windows.fail_create_window("TintavoCompose");
     },
     "Could not create the color window", false},
    {"layered_attributes",
     [](SimDesktop&, SimWinRt&, SimWindows& windows) {
         windows.fail_layered_attributes("TintavoCompose");
     },
     "Could not show the color window", true},
    {"bind",
     [](SimDesktop&, SimWinRt& w, SimWindows&) {
         w.fail("CreateDesktopWindowTarget", abi::HR_INVALIDARG);
     },
     "Bind color window failed (0x80070057)", true},
    {"target",
     [](SimDesktop&, SimWinRt& w, SimWindows&) { w.refuse("target", IID_ICOMPOSITION_TARGET); },
     "Could not attach the color pass", true},
    {"attach", [](SimDesktop&, SimWinRt& w, SimWindows&) { w.fail("put_Root", abi::HR_FAIL); },
     "Attach color pass failed (0x80004005)", true},
};

// The case name becomes part of the test name, where GoogleTest accepts letters, digits and
// underscores and requires each name to be unique.
INSTANTIATE_TEST_SUITE_P(Open, OpenFailures, ::testing::ValuesIn(OPEN_FAILURES),
                         [](const auto& test) { return std::string(test.param.name); });

// The effect's values and source are made before the backdrop and sprite, and the window comes
// after all of them, so a fault in the earlier steps leaves no window to remove. The window gets
// its layered attributes and display affinity before the compositor is bound to it, and the sprite
// becomes the root last but for its relative size.
TEST_F(LayerFixture, OpenRunsTheStepsInOrderAndEndsWithAPump) {
    ColorLayer& color = opened();
    const std::vector<std::string> expected = {
        "RoInitialize",
        "CreateDispatcherQueueController size=12 thread=2 apartment=0",
        "RoActivateInstance Windows.UI.Composition.Compositor",
        "RoGetActivationFactory Windows.Foundation.PropertyValue",
        "CreateEmpty",
        "CreateUInt32",
        "CreateBoolean",
        "CreateSingleArray",
        "RoGetActivationFactory Windows.UI.Composition.CompositionEffectSourceParameter",
        "CreateSourceParameter",
        "CoCreateFreeThreadedMarshaler",
        "CreateBackdropBrush",
        "CreateSpriteVisual",
        "put_IsHitTestVisible 0",
        "RegisterClassW TintavoCompose",
        "CreateWindowExW TintavoCompose TintavoColor",
        "SetLayeredWindowAttributes " + std::to_string(color.hwnd()) + " 0 255 2",
        "SetWindowDisplayAffinity " + std::to_string(color.hwnd()) + " 17",
        "CreateDesktopWindowTarget hwnd=" + std::to_string(color.hwnd()) + " topmost=1",
        "put_Root target#1",
        "put_RelativeSizeAdjustment 1.00 1.00",
    };
    std::vector<std::string> calls;
    for (const std::string& entry : log.entries()) {
        // Open lets go of temporary references along the way. Those entries are dropped, so the
        // comparison covers the forward steps alone.
        if (!entry.starts_with("Release ") && !entry.starts_with("Drop ")) calls.push_back(entry);
    }
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(windows.pumps(), 1);
    // Open leaves the window hidden; it is show that makes it visible.
    EXPECT_FALSE(windows.window(color.hwnd())->shown);
    // The trial empty value was let go of at once.
    EXPECT_EQ(winrt.refs("value#1"), 0);
}

TEST_F(LayerFixture, OpenToleratesAMissingVisual2) {
    // This interface carries the relative size adjustment. Without it that one call is skipped and
    // open goes on, whereas a refused IID_IVISUAL fails the open.
    winrt.refuse("sprite", IID_IVISUAL2);
    ColorLayer& color = opened();
    EXPECT_EQ(log.count("put_RelativeSizeAdjustment"), 0u);
    color.show(MONITOR_1, brightness(0.1));
    EXPECT_TRUE(shown_matrix());
}

TEST_F(LayerFixture, BeforeWindows10Version2004TheLayerOpensWithoutTheHitTestProperty) {
    // Hit testing on the sprite needs this interface. Two shows follow, because a repeated show
    // normally writes the property again and here must not try.
    winrt.refuse("sprite", IID_IVISUAL3);
    ColorLayer& color = opened();
    EXPECT_FALSE(color.hit_test_property());
    color.show(MONITOR_1, brightness(0.1));
    color.show(MONITOR_1, brightness(0.1));
    EXPECT_TRUE(color.shown());
    EXPECT_TRUE(shown_matrix());
    EXPECT_EQ(log.count("put_IsHitTestVisible"), 0u);
    // The window itself lets the mouse through.
    EXPECT_EQ(windows.send_message(color.hwnd(), platform::MESSAGE_NCHITTEST, 0, 0),
              platform::HIT_TRANSPARENT);
    EXPECT_EQ(windows.window(color.hwnd())->ex_style & platform::EX_TRANSPARENT,
              platform::EX_TRANSPARENT);
    EXPECT_TRUE(winrt.misuse().empty());
}

TEST_F(LayerFixture, TheDispatcherQueueJoinsTheThreadsApartment) {
    ColorLayer& color = opened();
    EXPECT_TRUE(color.hit_test_property());
    EXPECT_EQ(
        log.calls("CreateDispatcherQueueController"),
        std::vector<std::string>{"CreateDispatcherQueueController size=12 thread=2 apartment=0"});
    // A second layer on the same thread: its queue is refused, the thread's first one serves.
    ColorLayer second(windows, winrt, clock);
    // A refused queue is not a failure when the thread already has one, so open must go on instead
    // of reporting "Dispatcher queue failed".
    EXPECT_NO_THROW(second.open());
    EXPECT_EQ(log.count("CreateDispatcherQueueController"), 2u);
    EXPECT_EQ(winrt.refs("controller#2"), -1);  // none was made
    second.show(MONITOR_2, brightness(0.3));
    const auto presented = winrt.presentation(second.hwnd());
    ASSERT_TRUE(presented);
    EXPECT_TRUE(presented->matrix);
    // The second layer has no queue controller of its own, so it is closed while the first still
    // holds the one that serves both.
    second.close();
    color.close();
    EXPECT_TRUE(winrt.misuse().empty());
}

TEST_F(LayerFixture, ARepeatedClassRegistrationIsHarmless) {
    ColorLayer& first = opened();
    first.close();
    ColorLayer& second = opened();
    EXPECT_NE(second.hwnd(), 0u);
    // Each open registers the class anew, and finding it already registered must not stop the
    // window from being created.
    EXPECT_EQ(log.count("RegisterClassW"), 2u);
}

}  // namespace
}  // namespace tintavo::compose::testing
