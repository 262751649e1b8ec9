/*
 * Tests the effect object that describes a color matrix to a compositor, and the property box that
 * supplies its values, over the simulated runtime. The fixture builds the value statics, the box,
 * the source parameter and then the effect; tests call the effect's function tables directly and
 * compare results with reference counts and simulator records. Property reads go through the
 * interop table to the box's current values, so a replaced matrix appears in the next read.
 * Withdrawal ends the effect's service: its functions stay callable but give fallbacks. Tests that
 * withdraw the fixture's effect clear its pointer, so teardown does not withdraw it again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "compose/color_matrix_effect.hpp"
#include "compose/property_box.hpp"
#include "platform/sim/sim_winrt.hpp"

namespace tintavo::compose {
namespace {

using platform::sim::SimLog;
using platform::sim::SimWinRt;

// The effect object over the simulated runtime's property values and source parameter.
class EffectFixture : public ::testing::Test {
  protected:
    // The simulator and what it uses are declared before the references obtained from it, so those
    // references are destroyed first.
    platform::sim::SimDesktop desktop;
    SimLog log;
    SimWinRt winrt{desktop, log};
    ComRef<abi::IPropertyValueStatics> statics;
    std::unique_ptr<PropertyBox> props;
    ComRef<abi::ICompositionEffectSourceParameter> parameter;
    // Carries the reference that qi returned. The fixture does not release it, because the effect
    // holds it as its own.
    abi::IGraphicsEffectSource* source = nullptr;
    // Not owned by a smart pointer; the effect's use ends with withdraw, not with the fixture's
    // destruction.
    ColorMatrixEffect* effect = nullptr;

    void SetUp() override {
        statics.reset(property_statics());
        // The box has to exist before the effect, which is created with a reference to it.
        props = std::make_unique<PropertyBox>(statics.get());
        HString class_name =
            hstring(winrt, "Windows.UI.Composition.CompositionEffectSourceParameter");
        ComRef<abi::ICompositionEffectSourceParameterFactory> factory;
        // A failed ASSERT in SetUp keeps the test body from running with half-built members.
        ASSERT_EQ(winrt.get_activation_factory(
                      class_name.get(), to_guid(IID_SOURCE_PARAMETER_FACTORY), factory.put_void()),
                  abi::HR_OK);
        HString name = hstring(winrt, "source");
        ASSERT_EQ(call(factory.get(), &abi::ICompositionEffectSourceParameterFactoryVtbl::Create,
                       name.get(), parameter.put()),
                  abi::HR_OK);
        source = qi<abi::IGraphicsEffectSource>(parameter.get(), IID_IGRAPHICS_SOURCE);
        effect = &ColorMatrixEffect::create(winrt, source, *props);
    }
    void TearDown() override {
        // Runs before the members are destroyed, so the box and the simulator are still there
        // during withdrawal. The pointer is null when a test withdrew the effect itself or when
        // SetUp stopped early.
        if (effect != nullptr) effect->withdraw();
    }

    abi::IPropertyValueStatics* property_statics() {
        HString name = hstring(winrt, "Windows.Foundation.PropertyValue");
        void* out = nullptr;
        EXPECT_EQ(winrt.get_activation_factory(name.get(), to_guid(IID_PROPERTY_STATICS), &out),
                  abi::HR_OK);
        // The reference passes to the caller; SetUp hands it to statics.
        return static_cast<abi::IPropertyValueStatics*>(out);
    }

    abi::IGraphicsEffectD2D1Interop* d2d() { return effect->d2d_pointer(); }
    const abi::IGraphicsEffectD2D1InteropVtbl& d2d_table() { return *d2d()->vtbl; }

    std::vector<float> matrix_in(abi::IPropertyValue* value) {
        std::uint32_t count = 0;
        float* values = nullptr;
        EXPECT_EQ(call(value, &abi::IPropertyValueVtbl::GetSingleArray, &count, &values),
                  abi::HR_OK);
        // The getter returns an array the caller owns, so the values are copied out before the
        // block is freed.
        std::vector<float> out(values, values + count);
        winrt.task_mem_free(values);
        return out;
    }

    // Queries through whichever interface pointer is given, which works because each table starts
    // with the IUnknown functions. On success the caller receives a counted reference, which some
    // tests leave outstanding on purpose.
    void* query(void* through, std::string_view iid, abi::HRESULT expected = abi::HR_OK) {
        const abi::GUID guid = to_guid(iid);
        // Starts as a non-null junk pointer, so a refusal passes the null checks only if the
        // callee really clears the output.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(static_cast<abi::IUnknown*>(through)->vtbl->unknown.QueryInterface(through, &guid,
                                                                                     &out),
                  expected);
        return out;
    }
};

const std::vector<float> IDENTITY = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0};

TEST_F(EffectFixture, EveryPointerAnswersForTheSameThreeIdentities) {
    // COM identity requires the same IUnknown from whichever pointer is asked, so the three
    // pointers are each tried with all six identifiers.
    void* pointers[] = {effect->pointer(), effect->source_pointer(), d2d()};
    const struct {
        std::string_view iid;
        void* expected;
    } answers[] = {
        {IID_IUNKNOWN, effect->pointer()},
        {IID_IINSPECTABLE, effect->pointer()},
        {IID_IGRAPHICS_EFFECT, effect->pointer()},
        {IID_IAGILE, effect->pointer()},
        {IID_IGRAPHICS_SOURCE, effect->source_pointer()},
        {IID_ID2D_EFFECT, d2d()},
    };
    for (void* through : pointers) {
        for (const auto& answer : answers) {
            const std::uint32_t before = effect->count();
            EXPECT_EQ(query(through, answer.iid), answer.expected) << answer.iid;
            // These references are not released, so the count climbs by one per query, from 1 to
            // 19 after 18 queries. Teardown withdraws the effect whatever the count is.
            EXPECT_EQ(effect->count(), before + 1);
        }
    }
    // Three distinct pointers, each with its own table.
    EXPECT_NE(effect->pointer()->vtbl, static_cast<const void*>(d2d()->vtbl));
}

TEST_F(EffectFixture, AnUnlistedInterfaceIsRefusedWithoutAReference) {
    const std::uint32_t before = effect->count();
    EXPECT_EQ(query(effect->pointer(), IID_IVISUAL, abi::HR_NOINTERFACE), nullptr);
    EXPECT_EQ(query(d2d(), IID_ISPRITE, abi::HR_NOINTERFACE), nullptr);
    EXPECT_EQ(effect->count(), before);
    const auto& unknown = effect->pointer()->vtbl->inspectable.unknown;
    void* out = reinterpret_cast<void*>(1);
    // A null identifier is refused like an unknown one, and the output must still be cleared.
    EXPECT_EQ(unknown.QueryInterface(effect->pointer(), nullptr, &out), abi::HR_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}

TEST_F(EffectFixture, IMarshalIsTheAggregatedMarshalerCountedOnTheObject) {
    ASSERT_EQ(log.count("CoCreateFreeThreadedMarshaler"), 1u);
    const std::string marshaler = "marshaler#1";
    // This single reference is the one the effect holds on its marshaler. It stays at 1
    // throughout, since references handed to callers are counted on the effect instead.
    ASSERT_EQ(winrt.refs(marshaler), 1);
    void* pointers[] = {effect->pointer(), effect->source_pointer(), d2d()};
    for (void* through : pointers) {
        const std::uint32_t before = effect->count();
        void* marshal = query(through, IID_IMARSHAL);
        ASSERT_NE(marshal, nullptr);
        EXPECT_EQ(winrt.name_of(marshal), marshaler);
        // The reference it hands out is the object's, as an aggregated part's must be.
        EXPECT_EQ(effect->count(), before + 1);
        EXPECT_EQ(winrt.refs(marshaler), 1);

        // Its IUnknown calls reach the object: the identity, the count.
        EXPECT_EQ(query(marshal, IID_IUNKNOWN), effect->pointer());
        EXPECT_EQ(query(marshal, IID_ID2D_EFFECT), d2d());
        EXPECT_EQ(effect->count(), before + 3);
        const auto& unknown = static_cast<abi::IUnknown*>(marshal)->vtbl->unknown;
        // The IMarshal query and the two queries through it brought the count to before + 3, so
        // AddRef gives before + 4 and Release returns to before + 3.
        EXPECT_EQ(unknown.AddRef(marshal), before + 4);
        EXPECT_EQ(unknown.Release(marshal), before + 3);
        // The three outstanding references are dropped through three different pointers, which
        // works because they all feed one count.
        release(effect->pointer());
        release(d2d());
        EXPECT_EQ(unknown.Release(marshal), before);
        EXPECT_EQ(winrt.refs(marshaler), 1);
    }
    EXPECT_EQ(effect->count(), 1u);
    EXPECT_TRUE(winrt.misuse().empty());
}

TEST_F(EffectFixture, WithoutAMarshalerTheObjectAnswersNoIMarshal) {
    // Set after SetUp has created the fixture's effect, so the fault meets the marshaler of the
    // second one.
    winrt.fail("CoCreateFreeThreadedMarshaler", abi::HR_OUTOFMEMORY, 1);
    ColorMatrixEffect& bare = ColorMatrixEffect::create(winrt, source, *props);
    addref(source);  // each effect holds one reference of its own
    EXPECT_EQ(query(bare.pointer(), IID_IMARSHAL, abi::HR_NOINTERFACE), nullptr);
    EXPECT_EQ(bare.count(), 1u);
    // Creation succeeded despite the fault: only IMarshal is missing, and the other identities
    // still answer.
    EXPECT_EQ(query(bare.d2d_pointer(), IID_IGRAPHICS_EFFECT), bare.pointer());
    bare.withdraw();
}

TEST_F(EffectFixture, AfterWithdrawalIMarshalIsRefusedAndItsCallsFindNoObject) {
    void* marshal = query(d2d(), IID_IMARSHAL);
    ASSERT_NE(marshal, nullptr);
    EXPECT_EQ(effect->count(), 2u);
    // Withdraws while a reference to the marshal interface is outstanding. The effect's pointers
    // and tables must stay readable afterwards, since the calls below still go through them.
    effect->withdraw();
    EXPECT_EQ(query(effect->pointer(), IID_IMARSHAL, abi::HR_NOINTERFACE), nullptr);
    // A compositor still holding the interface gets the fallbacks, never a freed marshaler.
    const auto& unknown = static_cast<abi::IUnknown*>(marshal)->vtbl->unknown;
    // The fallbacks are the fixed answers 1 and 0, not the real count, which stays at 2 as checked
    // below.
    EXPECT_EQ(unknown.AddRef(marshal), 1u);
    EXPECT_EQ(unknown.Release(marshal), 0u);
    EXPECT_EQ(query(marshal, IID_IUNKNOWN, abi::HR_NOINTERFACE), nullptr);
    EXPECT_EQ(effect->count(), 2u);
    // The marshaler keeps its reference after withdrawal, so the table that a holder still calls
    // through remains valid.
    EXPECT_EQ(winrt.refs("marshaler#1"), 1);
    EXPECT_TRUE(winrt.misuse().empty());
    effect = nullptr;
}

TEST_F(EffectFixture, CountGoesUpAndDownButNeverBelowZero) {
    const auto& unknown = d2d()->vtbl->unknown;
    EXPECT_EQ(effect->count(), 1u);
    EXPECT_EQ(unknown.AddRef(d2d()), 2u);
    // Taken through the interop pointer and dropped through the source pointer: both reach the
    // same counter.
    EXPECT_EQ(unknown.Release(effect->source_pointer()), 1u);
    EXPECT_EQ(unknown.Release(d2d()), 0u);
    // One release too many answers 0 again; an unchecked unsigned decrement would wrap to
    // 4294967295. Reaching zero does not destroy the object either, because its end is withdraw.
    EXPECT_EQ(unknown.Release(d2d()), 0u);
    EXPECT_EQ(effect->count(), 0u);
    // Still usable at 0.
    EXPECT_EQ(query(effect->pointer(), IID_ID2D_EFFECT), d2d());
    EXPECT_EQ(effect->count(), 1u);
}

TEST_F(EffectFixture, PropertyMappingTakesThePartAfterTheLastDot) {
    // Matching is case-sensitive and takes the whole last part. "a.b.AlphaMode" is looked up as
    // "AlphaMode" and gives index 1, while "ColorMatrix." leaves an empty name and is refused.
    const struct {
        const char16_t* name;
        abi::HRESULT result;
        std::uint32_t index;
        std::int32_t mapping;
    } cases[] = {
        {u"ColorMatrix", abi::HR_OK, 0, 1},
        {u"AlphaMode", abi::HR_OK, 1, 8},
        {u"ClampOutput", abi::HR_OK, 2, 1},
        {u"Effect.ColorMatrix", abi::HR_OK, 0, 1},
        {u"a.b.AlphaMode", abi::HR_OK, 1, 8},
        {u"colormatrix", abi::HR_INVALIDARG, 77, 77},
        {u"ColorMatrix.", abi::HR_INVALIDARG, 77, 77},
        {u"ColorMatrix2", abi::HR_INVALIDARG, 77, 77},
        {u"", abi::HR_INVALIDARG, 77, 77},
    };
    for (const auto& c : cases) {
        // 77 is no valid answer here, so finding it unchanged after a refusal shows that neither
        // output was written.
        std::uint32_t index = 77;
        std::int32_t mapping = 77;
        EXPECT_EQ(d2d_table().GetNamedPropertyMapping(d2d(), c.name, &index, &mapping), c.result);
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(mapping, c.mapping);
    }
    EXPECT_EQ(d2d_table().GetNamedPropertyMapping(d2d(), nullptr, nullptr, nullptr),
              abi::HR_INVALIDARG);
}

TEST_F(EffectFixture, DescribesOneColorMatrixEffectWithItsThreeValuesAndOneSource) {
    abi::GUID id{};
    EXPECT_EQ(d2d_table().GetEffectId(d2d(), &id), abi::HR_OK);
    EXPECT_TRUE(is_guid(&id, CLSID_COLOR_MATRIX));
    std::uint32_t count = 0;
    EXPECT_EQ(d2d_table().GetPropertyCount(d2d(), &count), abi::HR_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(d2d_table().GetSourceCount(d2d(), &count), abi::HR_OK);
    EXPECT_EQ(count, 1u);

    abi::IPropertyValue* value = nullptr;
    ASSERT_EQ(d2d_table().GetProperty(d2d(), 0, &value), abi::HR_OK);
    // The effect hands out the very object in the box's slot, with a reference added that the
    // caller must release.
    EXPECT_EQ(static_cast<void*>(value), static_cast<void*>(props->pointer(0)));
    EXPECT_EQ(matrix_in(value), IDENTITY);
    release(value);
    ASSERT_EQ(d2d_table().GetProperty(d2d(), 1, &value), abi::HR_OK);
    std::uint32_t alpha = 0;
    EXPECT_EQ(call(value, &abi::IPropertyValueVtbl::GetUInt32, &alpha), abi::HR_OK);
    EXPECT_EQ(alpha, 1u);
    release(value);
    ASSERT_EQ(d2d_table().GetProperty(d2d(), 2, &value), abi::HR_OK);
    abi::Boolean clamp = 0;
    EXPECT_EQ(call(value, &abi::IPropertyValueVtbl::GetBoolean, &clamp), abi::HR_OK);
    EXPECT_EQ(clamp, 1);
    release(value);
    // Cleared first, because the pointer still holds the value just released. Index 3 is the first
    // one past the three properties, and a refusal must not leave a pointer behind.
    value = nullptr;
    EXPECT_EQ(d2d_table().GetProperty(d2d(), 3, &value), abi::HR_INVALIDARG);
    EXPECT_EQ(value, nullptr);

    // Compared relative to this starting count, because the fixture and the effect already hold
    // references to the parameter.
    const int source_refs = winrt.refs("parameter#1");
    abi::IGraphicsEffectSource* input = nullptr;
    EXPECT_EQ(d2d_table().GetSource(d2d(), 0, &input), abi::HR_OK);
    EXPECT_EQ(input, source);
    EXPECT_EQ(winrt.refs("parameter#1"), source_refs + 1);
    release(input);
    input = nullptr;
    EXPECT_EQ(d2d_table().GetSource(d2d(), 1, &input), abi::HR_INVALIDARG);
    EXPECT_EQ(input, nullptr);
}

TEST_F(EffectFixture, NamesAreNewStringsOwnedByTheCaller) {
    const auto& inspectable = effect->pointer()->vtbl->inspectable;
    abi::HSTRING name = nullptr;
    // The function comes from the main table but receives the source pointer, so it must accept
    // any of the object's interface pointers.
    EXPECT_EQ(inspectable.GetRuntimeClassName(effect->source_pointer(), &name), abi::HR_OK);
    EXPECT_EQ(hstring_text(winrt, name), "ColorMatrixEffect");
    winrt.delete_string(name);
    EXPECT_EQ(effect->pointer()->vtbl->get_Name(effect->pointer(), &name), abi::HR_OK);
    EXPECT_EQ(hstring_text(winrt, name), "matrix");
    HString other = hstring(winrt, "other");
    // Setting a name reports success but changes nothing: the next read still gives "matrix".
    EXPECT_EQ(effect->pointer()->vtbl->put_Name(effect->pointer(), other.get()), abi::HR_OK);
    // get_Name overwrites the handle without freeing it, so the previous string has to be deleted
    // before the next read.
    winrt.delete_string(name);
    EXPECT_EQ(effect->pointer()->vtbl->get_Name(effect->pointer(), &name), abi::HR_OK);
    EXPECT_EQ(hstring_text(winrt, name), "matrix");
    winrt.delete_string(name);
    std::int32_t trust = 9;
    EXPECT_EQ(inspectable.GetTrustLevel(effect->pointer(), &trust), abi::HR_OK);
    EXPECT_EQ(trust, 0);
    EXPECT_EQ(winrt.live_strings(), 1u);  // only `other`
}

TEST_F(EffectFixture, GetIidsFillsOneBlockOf48Bytes) {
    const auto& inspectable = effect->pointer()->vtbl->inspectable;
    std::uint32_t count = 0;
    abi::GUID* iids = nullptr;
    ASSERT_EQ(inspectable.GetIids(effect->source_pointer(), &count, &iids), abi::HR_OK);
    EXPECT_EQ(count, 3u);
    // Three GUIDs of 16 bytes each in one allocation, so the caller frees everything with a single
    // call.
    EXPECT_EQ(winrt.block_size(iids), 48u);
    EXPECT_TRUE(is_guid(&iids[0], IID_IGRAPHICS_EFFECT));
    EXPECT_TRUE(is_guid(&iids[1], IID_IGRAPHICS_SOURCE));
    EXPECT_TRUE(is_guid(&iids[2], IID_ID2D_EFFECT));
    winrt.task_mem_free(iids);
    EXPECT_EQ(winrt.live_blocks(), 0u);

    winrt.fail("CoTaskMemAlloc", abi::HR_FAIL, 1);
    // Sentinel value: when allocation fails, the count must not be changed to 3 while there is no
    // array to go with it.
    count = 7;
    iids = nullptr;
    EXPECT_EQ(inspectable.GetIids(effect->pointer(), &count, &iids), abi::HR_OUTOFMEMORY);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(iids, nullptr);
}

TEST_F(EffectFixture, AfterWithdrawalEveryFunctionGivesItsFallback) {
    // The tables are read after this call on purpose: a compositor may keep calling through
    // pointers it obtained earlier.
    effect->withdraw();
    const auto& unknown = d2d()->vtbl->unknown;
    const auto& inspectable = effect->pointer()->vtbl->inspectable;
    // The lookup from interface pointer to object finds nothing for a withdrawn effect, and a null
    // pointer gives the same empty result.
    EXPECT_FALSE(effect_for(d2d()));
    EXPECT_FALSE(effect_for(nullptr));

    EXPECT_EQ(query(effect->pointer(), IID_IUNKNOWN, abi::HR_NOINTERFACE), nullptr);
    EXPECT_EQ(query(d2d(), IID_ID2D_EFFECT, abi::HR_NOINTERFACE), nullptr);
    // Fixed answers again. They do not touch the stored count, which stays at the 1 it had before
    // withdrawal.
    EXPECT_EQ(unknown.AddRef(d2d()), 1u);
    EXPECT_EQ(unknown.Release(d2d()), 0u);
    EXPECT_EQ(effect->count(), 1u);  // untouched

    std::uint32_t count = 7;
    abi::GUID* iids = nullptr;
    // Functions that need the live object, its interface list, its properties or its source,
    // report failure and leave their outputs as they were.
    EXPECT_EQ(inspectable.GetIids(effect->pointer(), &count, &iids), abi::HR_FAIL);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(iids, nullptr);
    abi::IPropertyValue* value = nullptr;
    EXPECT_EQ(d2d_table().GetProperty(d2d(), 0, &value), abi::HR_INVALIDARG);
    abi::IGraphicsEffectSource* input = nullptr;
    EXPECT_EQ(d2d_table().GetSource(d2d(), 0, &input), abi::HR_INVALIDARG);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(input, nullptr);

    abi::GUID id{};
    // Answers that are the same for every effect, such as the class id, the name mapping and the
    // two counts, remain available after withdrawal.
    EXPECT_EQ(d2d_table().GetEffectId(d2d(), &id), abi::HR_OK);
    EXPECT_TRUE(is_guid(&id, CLSID_COLOR_MATRIX));
    std::uint32_t index = 0;
    std::int32_t mapping = 0;
    EXPECT_EQ(d2d_table().GetNamedPropertyMapping(d2d(), u"AlphaMode", &index, &mapping),
              abi::HR_OK);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(d2d_table().GetPropertyCount(d2d(), &count), abi::HR_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(d2d_table().GetSourceCount(d2d(), &count), abi::HR_OK);
    EXPECT_EQ(count, 1u);
    abi::HSTRING name = nullptr;
    // Even now each name is a newly created string that the caller must delete.
    EXPECT_EQ(inspectable.GetRuntimeClassName(effect->pointer(), &name), abi::HR_OK);
    EXPECT_EQ(hstring_text(winrt, name), "ColorMatrixEffect");
    winrt.delete_string(name);
    EXPECT_EQ(effect->pointer()->vtbl->get_Name(effect->pointer(), &name), abi::HR_OK);
    EXPECT_EQ(hstring_text(winrt, name), "matrix");
    winrt.delete_string(name);
    EXPECT_EQ(effect->pointer()->vtbl->put_Name(effect->pointer(), nullptr), abi::HR_OK);
    std::int32_t trust = 9;
    EXPECT_EQ(inspectable.GetTrustLevel(effect->pointer(), &trust), abi::HR_OK);
    EXPECT_EQ(trust, 0);
    effect = nullptr;
}

TEST_F(EffectFixture, SetMatrixReplacesSlotZeroThenReleasesTheOldValue) {
    // Saved by name because the slot will point to another object later, while the simulator can
    // still report the old one's count.
    const std::string old_value = winrt.name_of(props->pointer(0));
    abi::IPropertyValue* held = nullptr;  // as a compiled factory would keep it
    ASSERT_EQ(d2d_table().GetProperty(d2d(), 0, &held), abi::HR_OK);
    // One reference belongs to the box and one to the holder.
    ASSERT_EQ(winrt.refs(old_value), 2);

    std::array<double, 20> values{};
    // Gives 0.5, 1.5 and so on up to 19.5. These values are exact in float, so narrowing from
    // double loses nothing, and they are distinct, so the two ends show the order.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = 0.5 + static_cast<double>(i);
    props->set_matrix(values);
    EXPECT_NE(winrt.name_of(props->pointer(0)), old_value);
    EXPECT_EQ(winrt.refs(old_value), 1);  // only the holder's reference is left
    // A value already handed out does not change: the holder still reads the identity matrix after
    // the box has moved on.
    EXPECT_EQ(matrix_in(held), IDENTITY);
    abi::IPropertyValue* fresh = nullptr;
    ASSERT_EQ(d2d_table().GetProperty(d2d(), 0, &fresh), abi::HR_OK);
    const std::vector<float> seen = matrix_in(fresh);
    ASSERT_EQ(seen.size(), 20u);
    EXPECT_FLOAT_EQ(seen[0], 0.5f);
    EXPECT_FLOAT_EQ(seen[19], 19.5f);
    release(fresh);
    release(held);
    EXPECT_EQ(winrt.refs(old_value), 0);
    EXPECT_TRUE(winrt.misuse().empty());
}

TEST_F(EffectFixture, AFailedSetMatrixKeepsServingThePreviousValue) {
    abi::IInspectable* before = props->pointer(0);
    winrt.fail("CreateSingleArray", abi::HR_FAIL, 1);
    try {
        // An empty initializer means twenty zeros, which would differ visibly from the identity
        // matrix if it were stored.
        props->set_matrix({});
        FAIL() << "no failure";
    } catch (const ComError& error) {
        EXPECT_STREQ(error.what(), "Color matrix value failed (0x80004005)");
    }
    // The replacement has to be created before the old value is given up; otherwise a failed
    // creation would leave the slot empty or pointing to a released object.
    EXPECT_EQ(props->pointer(0), before);
    abi::IPropertyValue* value = nullptr;
    ASSERT_EQ(d2d_table().GetProperty(d2d(), 0, &value), abi::HR_OK);
    EXPECT_EQ(matrix_in(value), IDENTITY);
    release(value);
}

TEST_F(EffectFixture, GetPropertyRacingSetMatrixNeverHandsOutAReleasedValue) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                abi::IPropertyValue* value = nullptr;
                // Reading the slot and adding the reference must act as one step against
                // set_matrix. If the writer could swap and release in between, the reader would be
                // handed a value whose last reference was gone.
                if (d2d_table().GetProperty(d2d(), 0, &value) == abi::HR_OK) {
                    std::int32_t type = 0;
                    // Uses the value while the reader holds its reference, so that a call on a
                    // dead object can show up in the misuse list.
                    call(value, &abi::IPropertyValueVtbl::get_Type, &type);
                    release(value);
                }
            }
        });
    }
    std::array<double, 20> values{};
    for (int i = 0; i < 300; ++i) {
        values[0] = i;
        // Each round drops the box's reference to the previous matrix, giving the readers 300
        // chances to meet a swap.
        props->set_matrix(values);
    }
    stop.store(true);
    // Joining before the simulator's records are read means no reader still holds a reference, so
    // the live count below is settled. A thread object that is still joinable when destroyed would
    // also end the program.
    for (std::thread& reader : readers) reader.join();
    EXPECT_TRUE(winrt.misuse().empty());
    int live_matrices = 0;
    // The list still includes destroyed objects, hence the flag. The first matrix and 300
    // replacements make 301, of which 300 must be gone by now.
    for (const auto& object : winrt.objects()) {
        if (object.name.starts_with("value#") && !object.destroyed) ++live_matrices;
    }
    EXPECT_EQ(live_matrices, 3);  // alpha mode, clamp and the current matrix
}

// Each parameter pairs the simulator call to fail with the full error text expected from the box.
class PropertyBoxFailures
    : public EffectFixture,
      public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(PropertyBoxFailures, EachBoxingCallHasItsLabel) {
    const auto [call, message] = GetParam();
    // The fixture's own box was built in SetUp, before this fault, so only the box constructed
    // below runs into it.
    winrt.fail(call, abi::HR_OUTOFMEMORY);
    try {
        // When a constructor throws, the destructor of that object does not run. Values boxed
        // before the failing call must therefore be released by the members already constructed.
        PropertyBox box(statics.get());
        FAIL() << "no failure";
    } catch (const ComError& error) {
        EXPECT_STREQ(error.what(), message);
    }
    winrt.clear_faults();
    // Drops the fixture's own three values as well, so that any value object still alive in the
    // loop below was leaked by the failed construction.
    props.reset();
    for (const auto& object : winrt.objects()) {
        if (object.name.starts_with("value#")) {
            EXPECT_TRUE(object.destroyed) << object.name;
        }
    }
}

// Each pair runs as a separate test with a fresh fixture. The code is the same in all three texts,
// so the label alone tells which boxing call failed.
INSTANTIATE_TEST_SUITE_P(
    Labels, PropertyBoxFailures,
    ::testing::Values(std::pair{"CreateUInt32", "Alpha mode value failed (0x8007000e)"},
                      std::pair{"CreateBoolean", "Clamp value failed (0x8007000e)"},
                      std::pair{"CreateSingleArray", "Color matrix value failed (0x8007000e)"}));

}  // namespace
}  // namespace tintavo::compose
