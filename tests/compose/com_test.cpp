/*
 * Covers the COM helpers in two parts: value tests for GUIDs, result codes, packed vectors and
 * matrices, then reference, slot-call and string tests against the simulated Windows Runtime. The
 * second part shares a fixture whose simulator counts references per object name, logs calls and
 * collects misuse. Tests act through the helpers and then read those counters or the error text.
 * Raw interface pointers are released by hand here, so the counts before and after each release
 * are part of what is verified.
 */
#include "compose/com.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/sim/sim_winrt.hpp"

namespace tintavo::compose {
namespace {

using platform::sim::SimLog;
using platform::sim::SimWinRt;

TEST(Guid, ParsesGroupsAsLittleEndianNumbersAndTailBytesInTextOrder) {
    // The first three groups are numbers, so B403CA50 is stored as 50 CA 03 B4. The last two
    // groups keep their text order: 98 5F, then CC 45 06 00 36 D8.
    const abi::GUID guid = to_guid("B403CA50-7F8C-4E83-985F-CC45060036D8");
    const unsigned char expected[16] = {0x50, 0xCA, 0x03, 0xB4, 0x8C, 0x7F, 0x83, 0x4E,
                                        0x98, 0x5F, 0xCC, 0x45, 0x06, 0x00, 0x36, 0xD8};
    EXPECT_EQ(std::memcmp(&guid, expected, 16), 0);
    const abi::GUID lower = to_guid("b403ca50-7f8c-4e83-985f-cc45060036d8");
    EXPECT_EQ(std::memcmp(&guid, &lower, 16), 0);
}

TEST(Guid, RejectsTextOfTheWrongShape) {
    // The braces make the text 38 characters long. The next two have the right length of 36 and
    // fail on content: G is no hex digit, and an underscore stands where the first hyphen belongs.
    EXPECT_THROW((void)to_guid("{00000000-0000-0000-C000-000000000046}"), std::invalid_argument);
    EXPECT_THROW((void)to_guid("00000000-0000-0000-C000-00000000004G"), std::invalid_argument);
    EXPECT_THROW((void)to_guid("00000000_0000-0000-C000-000000000046"), std::invalid_argument);
}

TEST(Same, ComparesAllSixteenBytesOfTheInMemoryForm) {
    const unsigned char unknown[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    EXPECT_TRUE(is_guid(unknown, IID_IUNKNOWN));
    EXPECT_FALSE(is_guid(nullptr, IID_IUNKNOWN));
    for (int i = 0; i < 16; ++i) {
        unsigned char changed[16];
        std::memcpy(changed, unknown, 16);
        // Flipping one bit in one byte at a time catches a comparison that stops early or skips a
        // field; at i = 8, for instance, 0xC0 becomes 0xC1.
        changed[i] ^= 0x01;
        EXPECT_FALSE(is_guid(changed, IID_IUNKNOWN)) << "byte " << i;
    }
    // Data1 written big-endian is another GUID.
    const unsigned char compositor[16] = {0x50, 0xCA, 0x03, 0xB4, 0x8C, 0x7F, 0x83, 0x4E,
                                          0x98, 0x5F, 0xCC, 0x45, 0x06, 0x00, 0x36, 0xD8};
    unsigned char swapped[16];
    std::memcpy(swapped, compositor, 16);
    // Turns 50 CA 03 B4 into B4 03 CA 50 and leaves the other twelve bytes equal, so only the
    // order within Data1 can decide the result.
    std::swap(swapped[0], swapped[3]);
    std::swap(swapped[1], swapped[2]);
    EXPECT_TRUE(is_guid(compositor, IID_ICOMPOSITOR));
    EXPECT_FALSE(is_guid(swapped, IID_ICOMPOSITOR));
}

TEST(Check, PassesBelowTheSeverityBitAndNamesTheCodeInLowerCase) {
    // 0x7FFFFFFF is the largest code with bit 31 clear. Nonzero success codes such as 1 must pass
    // too, so a test against zero would be wrong.
    for (std::uint32_t code : {0u, 1u, 0x7FFFFFFFu}) {
        EXPECT_NO_THROW(check(abi::hresult(code), "Backdrop")) << code;
    }
    const struct {
        std::uint32_t code;
        const char* message;
    } failures[] = {
        {0x80004005u, "Backdrop failed (0x80004005)"},
        {0x8007000Eu, "Backdrop failed (0x8007000e)"},
        {0x80000000u, "Backdrop failed (0x80000000)"},
        {0xFFFFFFFFu, "Backdrop failed (0xffffffff)"},
    };
    for (const auto& failure : failures) {
        try {
            check(abi::hresult(failure.code), "Backdrop");
            // Reached only when check returns normally; otherwise a missing exception would go
            // unnoticed.
            ADD_FAILURE() << "no failure for " << failure.code;
        } catch (const ComError& error) {
            EXPECT_STREQ(error.what(), failure.message);
        }
    }
}

TEST(Pack2, PutsXInTheLowHalfAndYInTheHighHalf) {
    // Equal halves cannot show which one comes first. The next case can: 1920.0f is 0x44F00000 in
    // the low half and 1080.0f is 0x44870000 in the high half.
    EXPECT_EQ(pack2(1.0f, 1.0f), 0x3F8000003F800000ull);
    EXPECT_EQ(pack2(1920.0f, 1080.0f), 0x4487000044F00000ull);
    const abi::Vector2 v = vector2(pack2(1920.0f, 1080.0f));
    EXPECT_EQ(v.X, 1920.0f);
    EXPECT_EQ(v.Y, 1080.0f);
}

TEST(Matrix5x4, TakesRowsInOrderAndDropsColumnFour) {
    const std::array<double, 20> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0,
                                             1, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(matrix_5x4(identity_matrix()), identity);
    ColorMatrix m{};
    for (int r = 0; r < 5; ++r) {
        // The extra 100 makes a leaked fifth column visible. Stepping by five would put m[0][4] =
        // 104 at flat[4], where m[1][0] = 10 belongs.
        for (int c = 0; c < 5; ++c) m[r][c] = r * 10 + c + (c == 4 ? 100 : 0);
    }
    const auto flat = matrix_5x4(m);
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 4; ++c) EXPECT_EQ(flat[4 * r + c], r * 10 + c);
    }
}

// Members are destroyed in reverse order, so the queue controller goes first, while the simulator
// that made it still exists, and the simulator goes before the desktop and log it was built on.
class ToolkitOnSim : public ::testing::Test {
  protected:
    platform::sim::SimDesktop desktop;
    SimLog log;
    SimWinRt winrt{desktop, log};

    ComRef<abi::IDispatcherQueueController> queue;

    // On this thread, which then has a dispatcher queue as a compositor's thread must.
    abi::IInspectable* make_compositor() {
        // One controller serves the whole test, so a second call reuses it. The checks are EXPECT
        // because ASSERT cannot be used in a function that returns a value.
        if (!queue) {
            const abi::DispatcherQueueOptions options{sizeof(abi::DispatcherQueueOptions),
                                                      abi::DQTYPE_THREAD_CURRENT,
                                                      abi::DQTAT_COM_NONE};
            EXPECT_EQ(winrt.create_dispatcher_queue_controller(options, queue.put()), abi::HR_OK);
        }
        HString name = hstring(winrt, "Windows.UI.Composition.Compositor");
        abi::IInspectable* compositor = nullptr;
        EXPECT_EQ(winrt.activate_instance(name.get(), &compositor), abi::HR_OK);
        // The caller owns the one reference that activation gave and must release it.
        return compositor;
    }
};

TEST_F(ToolkitOnSim, QiGivesANewReferenceOrNullWithoutOne) {
    abi::IInspectable* compositor = make_compositor();
    winrt.refuse("compositor", IID_ICOMPOSITOR2);
    ASSERT_EQ(winrt.refs("compositor#1"), 1);
    // Two ways to fail, an interface the simulator was told to refuse and one a compositor does
    // not have. Both must leave the count at 1.
    EXPECT_EQ(qi(compositor, IID_ICOMPOSITOR2), nullptr);
    EXPECT_EQ(qi(compositor, IID_IVISUAL), nullptr);
    EXPECT_EQ(winrt.refs("compositor#1"), 1);
    auto* interop = qi<abi::ICompositorDesktopInterop>(compositor, IID_IDESKTOP);
    ASSERT_NE(interop, nullptr);
    // The interop interface has its own address but shares the compositor's count, so releasing it
    // takes compositor#1 from 2 back to 1.
    EXPECT_NE(static_cast<void*>(interop), static_cast<void*>(compositor));
    EXPECT_EQ(winrt.refs("compositor#1"), 2);
    EXPECT_EQ(qi(nullptr, IID_IUNKNOWN), nullptr);
    addref(nullptr);
    release(nullptr);
    release(interop);
    EXPECT_EQ(winrt.refs("compositor#1"), 1);
    release(compositor);
    EXPECT_EQ(winrt.refs("compositor#1"), 0);
    EXPECT_TRUE(winrt.misuse().empty());
}

TEST_F(ToolkitOnSim, NativePtrIsTheObjectsIUnknownAsANewReference) {
    abi::IInspectable* compositor = make_compositor();
    auto* typed = qi<abi::ICompositor>(compositor, IID_ICOMPOSITOR);
    abi::IUnknown* unknown = native_ptr(typed);
    EXPECT_EQ(static_cast<void*>(unknown), static_cast<void*>(compositor));
    // One reference each from activation, qi and native_ptr.
    EXPECT_EQ(winrt.refs("compositor#1"), 3);
    winrt.refuse("compositor", IID_IUNKNOWN);
    // With the identity query refused, the result must be null and not the pointer passed in.
    EXPECT_EQ(native_ptr(compositor), nullptr);
    EXPECT_EQ(native_ptr(nullptr), nullptr);
    release(unknown);
    release(typed);
    release(compositor);
    EXPECT_EQ(winrt.refs("compositor#1"), 0);
}

TEST_F(ToolkitOnSim, CallReachesTheDeclaredSlot) {
    abi::IInspectable* compositor = make_compositor();
    auto* typed = qi<abi::ICompositor>(compositor, IID_ICOMPOSITOR);
    abi::ISpriteVisual* sprite = nullptr;
    EXPECT_EQ(call(typed, &abi::ICompositorVtbl::CreateSpriteVisual, &sprite), abi::HR_OK);
    // The new object's name and the log entry together show that the intended slot ran, not a
    // neighbour that also returned success.
    EXPECT_EQ(winrt.name_of(sprite), "sprite#1");
    EXPECT_EQ(log.count("CreateSpriteVisual"), 1u);
    release(sprite);
    release(typed);
    release(compositor);
    EXPECT_TRUE(winrt.misuse().empty());
}

TEST_F(ToolkitOnSim, HStringRoundTripsAndIsFreedOnce) {
    {
        // The non-ASCII character takes two bytes in UTF-8 but one UTF-16 unit, so the round trip
        // exercises real conversion. The inner scope ends the string's life before the count is
        // read.
        HString text = hstring(winrt, "Windows.Foundation.PropertyValue \u00b7");
        EXPECT_EQ(winrt.live_strings(), 1u);
        EXPECT_EQ(hstring_text(winrt, text.get()), "Windows.Foundation.PropertyValue \u00b7");
    }
    EXPECT_EQ(winrt.live_strings(), 0u);
    HString empty = hstring(winrt, "");
    // The Windows Runtime represents an empty string as a null handle, so null must also read back
    // as empty text.
    EXPECT_EQ(empty.get(), nullptr);
    EXPECT_EQ(hstring_text(winrt, empty.get()), "");
    EXPECT_TRUE(winrt.misuse().empty());
}

TEST_F(ToolkitOnSim, HStringFailureNamesWindowsCreateString) {
    winrt.fail("WindowsCreateString", abi::HR_OUTOFMEMORY);
    try {
        (void)hstring(winrt, "source");
        FAIL() << "no failure";
    } catch (const ComError& error) {
        EXPECT_STREQ(error.what(), "WindowsCreateString failed (0x8007000e)");
    }
}

TEST_F(ToolkitOnSim, PlatformFailureCarriesTheSystemTextAndCode) {
    EXPECT_EQ(platform_failure(winrt, abi::HR_CLASSNOTREG), "Class not registered (0x80040154)");
    // A code without a system text falls back to a general sentence but still shows its number.
    EXPECT_EQ(platform_failure(winrt, abi::hresult(0x8899AABBu)),
              "Windows Runtime call failed (0x8899aabb)");
}

}  // namespace
}  // namespace tintavo::compose
