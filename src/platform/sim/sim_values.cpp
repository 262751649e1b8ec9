// Property values and their statics, the effect source parameter, and the compile step that
// reads the program's effect description through its Direct2D interop interface.
#include <cstring>
#include <memory>
#include <utility>

#include "platform/sim/sim_objects.hpp"
#include "support/utf.hpp"

namespace tintavo::platform::sim {

namespace {

// ---- property values -------------------------------------------------------------------------

abi::HRESULT make_value(StaticsObject& statics, std::string_view call, std::int32_t type,
                        abi::IInspectable** value, ValueObject** made) {
    // The common path of the four creators. On every failure *made stays null, so a creator tests
    // it before storing its payload, and on success *value carries the reference handed to the
    // caller.
    SimRuntime& runtime = statics.runtime;
    // Logged ahead of the checks, so a refused call shows in the log too.
    runtime.log.add(std::string(call));
    if (value == nullptr) return abi::HR_POINTER;
    *value = nullptr;
    if (!statics.usable(call)) return abi::HR_OBJECT_CLOSED;
    // Only a negative HRESULT counts as failure; zero or a positive code lets the creation go on.
    if (const abi::HRESULT code = runtime.fault(call); code < 0) return code;
    *made = &runtime.make<ValueObject>(type);
    *value = static_cast<abi::IInspectable*>((*made)->identity());
    return abi::HR_OK;
}

// An empty value has no payload, so made only satisfies the signature of make_value.
abi::HRESULT TINTAVO_STDCALL create_empty(void* self, abi::IInspectable** value) {
    ValueObject* made = nullptr;
    return make_value(owner_of_self<StaticsObject>(self), "CreateEmpty", abi::PROPERTY_EMPTY, value,
                      &made);
}

abi::HRESULT TINTAVO_STDCALL create_uint32(void* self, std::uint32_t v, abi::IInspectable** value) {
    ValueObject* made = nullptr;
    const abi::HRESULT code = make_value(owner_of_self<StaticsObject>(self), "CreateUInt32",
                                         abi::PROPERTY_UINT32, value, &made);
    // The type was fixed when the object was made; the number is added afterwards, and only if
    // there is an object.
    if (made != nullptr) made->uint32 = v;
    return code;
}

abi::HRESULT TINTAVO_STDCALL create_boolean(void* self, abi::Boolean v, abi::IInspectable** value) {
    ValueObject* made = nullptr;
    const abi::HRESULT code = make_value(owner_of_self<StaticsObject>(self), "CreateBoolean",
                                         abi::PROPERTY_BOOLEAN, value, &made);
    // Any non-zero byte becomes true, so a value made from 5 reads back as 1.
    if (made != nullptr) made->boolean = v != 0;
    return code;
}

abi::HRESULT TINTAVO_STDCALL create_single_array(void* self, std::uint32_t count,
                                                 const float* values, abi::IInspectable** value) {
    // Null with a count of 0 is a valid empty array, while null with a count of 3 is refused. This
    // comes before make_value, so that refusal is not logged and leaves *value as it was.
    if (values == nullptr && count > 0) return abi::HR_POINTER;
    ValueObject* made = nullptr;
    const abi::HRESULT code = make_value(owner_of_self<StaticsObject>(self), "CreateSingleArray",
                                         abi::PROPERTY_SINGLE_ARRAY, value, &made);
    // Copies the floats, so the caller may reuse or free its buffer as soon as the call returns.
    if (made != nullptr) made->singles.assign(values, values + count);
    return code;
}

abi::HRESULT TINTAVO_STDCALL value_type(void* self, std::int32_t* type) {
    auto& value = owner_of_self<ValueObject>(self);
    if (type == nullptr) return abi::HR_POINTER;
    if (!value.usable("get_Type")) return abi::HR_OBJECT_CLOSED;
    *type = value.type;
    return abi::HR_OK;
}

// Both ends of the range count: type 9 gives 1, while types 0 and 10 give 0.
abi::HRESULT TINTAVO_STDCALL value_is_numeric(void* self, abi::Boolean* numeric) {
    auto& value = owner_of_self<ValueObject>(self);
    if (numeric == nullptr) return abi::HR_POINTER;
    *numeric = value.type >= 1 && value.type <= 9 ? 1 : 0;
    return abi::HR_OK;
}

abi::HRESULT TINTAVO_STDCALL value_uint32(void* self, std::uint32_t* out) {
    auto& value = owner_of_self<ValueObject>(self);
    if (out == nullptr) return abi::HR_POINTER;
    if (!value.usable("GetUInt32")) return abi::HR_OBJECT_CLOSED;
    // No conversion between types: asking a boolean value for a uint32 is a mismatch, and *out is
    // not written.
    if (value.type != abi::PROPERTY_UINT32) return abi::HR_TYPE_MISMATCH;
    *out = value.uint32;
    return abi::HR_OK;
}

abi::HRESULT TINTAVO_STDCALL value_boolean(void* self, abi::Boolean* out) {
    auto& value = owner_of_self<ValueObject>(self);
    if (out == nullptr) return abi::HR_POINTER;
    if (!value.usable("GetBoolean")) return abi::HR_OBJECT_CLOSED;
    if (value.type != abi::PROPERTY_BOOLEAN) return abi::HR_TYPE_MISMATCH;
    *out = value.boolean ? 1 : 0;
    return abi::HR_OK;
}

// Once both pointers are known to be non-null, the outputs are cleared before any further check,
// so a later failure leaves a count of 0 and a null array.
abi::HRESULT TINTAVO_STDCALL value_single_array(void* self, std::uint32_t* count, float** values) {
    auto& value = owner_of_self<ValueObject>(self);
    if (count == nullptr || values == nullptr) return abi::HR_POINTER;
    *count = 0;
    *values = nullptr;
    if (!value.usable("GetSingleArray")) return abi::HR_OBJECT_CLOSED;
    if (value.type != abi::PROPERTY_SINGLE_ARRAY) return abi::HR_TYPE_MISMATCH;
    // The caller gets its own copy in a block from the runtime's allocator, not a view of singles,
    // and must give it back to the runtime, as compile() does with free_block(). Twenty floats
    // take 80 bytes.
    const std::size_t bytes = value.singles.size() * sizeof(float);
    void* block = value.runtime.allocate(bytes);
    if (block == nullptr) return abi::HR_OUTOFMEMORY;
    // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
    if (bytes > 0) std::memcpy(block, value.singles.data(), bytes);
    *count = static_cast<std::uint32_t>(value.singles.size());
    *values = static_cast<float*>(block);
    return abi::HR_OK;
}

// Stands in for every scalar getter whose type the model never holds. It ignores its arguments, so
// the out value is left unwritten.
abi::HRESULT TINTAVO_STDCALL value_other(void*, void*) { return abi::HR_TYPE_MISMATCH; }
abi::HRESULT TINTAVO_STDCALL value_other_array(void*, std::uint32_t*, void**) {
    return abi::HR_TYPE_MISMATCH;
}

// Built once on the first call and kept for the life of the program, so every statics object can
// share its address.
const abi::IPropertyValueStaticsVtbl& statics_table() {
    static const abi::IPropertyValueStaticsVtbl table = [] {
        abi::IPropertyValueStaticsVtbl t{};
        t.inspectable = sim_inspectable_slots();
        t.CreateEmpty = &create_empty;
        // Callers reach methods by slot position, so the gaps must keep their exact size: slots 7
        // to 10 lie between CreateEmpty in slot 6 and CreateUInt32 in slot 11.
        fill_unused(t.unused_7_10);
        t.CreateUInt32 = &create_uint32;
        fill_unused(t.unused_12_16);
        t.CreateBoolean = &create_boolean;
        fill_unused(t.unused_18_32);
        t.CreateSingleArray = &create_single_array;
        return t;
    }();
    return table;
}

// Taking the array by reference lets N be deduced, so the whole run is filled whatever its length.
// Slot is deduced from both arguments and they must agree, hence the spelled-out getter types at
// the calls.
template <class Slot, std::size_t N>
void fill(Slot (&slots)[N], Slot with) {
    for (Slot& slot : slots) slot = with;
}

// Every getter slot gets a function. Those for types not modelled answer with a type mismatch,
// where an empty slot would be a jump through null.
const abi::IPropertyValueVtbl& value_table() {
    static const abi::IPropertyValueVtbl table = [] {
        abi::IPropertyValueVtbl t{};
        t.inspectable = sim_inspectable_slots();
        t.get_Type = &value_type;
        t.get_IsNumericScalar = &value_is_numeric;
        fill(t.GetUInt8_to_GetUInt16, abi::ScalarGetter{&value_other});
        t.GetInt32 = &value_other;
        t.GetUInt32 = &value_uint32;
        fill(t.GetInt64_to_GetChar16, abi::ScalarGetter{&value_other});
        t.GetBoolean = &value_boolean;
        fill(t.GetString_to_GetRect, abi::ScalarGetter{&value_other});
        fill(t.GetUInt8Array_to_GetUInt64Array, abi::ArrayGetter{&value_other_array});
        t.GetSingleArray = &value_single_array;
        fill(t.GetDoubleArray_to_GetRectArray, abi::ArrayGetter{&value_other_array});
        return t;
    }();
    return table;
}

// ---- source parameter ------------------------------------------------------------------------

abi::HRESULT TINTAVO_STDCALL create_parameter(void* self, abi::HSTRING name,
                                              abi::ICompositionEffectSourceParameter** out) {
    // Follows the same order as make_value: log, out pointer, usable, fault, and only then the
    // object. The name is turned into a string the new object owns.
    auto& factory = owner_of_self<ParameterFactoryObject>(self);
    SimRuntime& runtime = factory.runtime;
    runtime.log.add("CreateSourceParameter");
    if (out == nullptr) return abi::HR_POINTER;
    *out = nullptr;
    if (!factory.usable("Create")) return abi::HR_OBJECT_CLOSED;
    if (const abi::HRESULT code = runtime.fault("CreateSourceParameter"); code < 0) return code;
    *out = static_cast<abi::ICompositionEffectSourceParameter*>(
        runtime.make<ParameterObject>(runtime.text_of(name)).identity());
    return abi::HR_OK;
}

abi::HRESULT TINTAVO_STDCALL parameter_name(void* self, abi::HSTRING* name) {
    auto& parameter = owner_of_self<ParameterObject>(self);
    if (!parameter.usable("get_Name")) return abi::HR_OBJECT_CLOSED;
    // Makes a new string for each call and passes on the code of that step as the result.
    return parameter.runtime.new_string(parameter.parameter_name, name);
}

const abi::ICompositionEffectSourceParameterFactoryVtbl& parameter_factory_table() {
    // Initialised by position: the inspectable slots must come first, then the methods in the
    // order of the interface.
    static const abi::ICompositionEffectSourceParameterFactoryVtbl table = {sim_inspectable_slots(),
                                                                            &create_parameter};
    return table;
}

const abi::ICompositionEffectSourceParameterVtbl& parameter_table() {
    static const abi::ICompositionEffectSourceParameterVtbl table = {sim_inspectable_slots(),
                                                                     &parameter_name};
    return table;
}

// This interface adds no methods of its own, so its table is just the inspectable slots.
const abi::IInspectableVtbl& source_table() {
    static const abi::IInspectableVtbl table = {sim_inspectable_slots()};
    return table;
}

// Lets go of a reference the runtime took, at the end of a scope.
struct Held {
    SimRuntime& runtime;
    // Null until set, and null again once the reference has been handed on; the destructor then
    // passes null to drop().
    void* pointer = nullptr;
    explicit Held(SimRuntime& owner) : runtime(owner) {}
    // A copy would drop the same reference twice.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { runtime.drop(pointer); }
};

}  // namespace

StaticsObject::StaticsObject(SimRuntime& owner)
    : SimObject(owner, "statics", "Windows.Foundation.PropertyValue") {
    add_interface(abi::IID_PROPERTY_STATICS, &statics_table(), "IPropertyValueStatics");
}

// Sets only the type; the creator that asked for the object stores the matching payload field.
ValueObject::ValueObject(SimRuntime& owner, std::int32_t value_type)
    : SimObject(owner, "value", "Windows.Foundation.IReference"), type(value_type) {
    add_interface(abi::IID_IPROPERTY_VALUE, &value_table(), "IPropertyValue");
}

ParameterFactoryObject::ParameterFactoryObject(SimRuntime& owner)
    : SimObject(owner, "parameter-factory",
                "Windows.UI.Composition.CompositionEffectSourceParameter") {
    add_interface(abi::IID_SOURCE_PARAMETER_FACTORY, &parameter_factory_table(),
                  "ICompositionEffectSourceParameterFactory");
}

// Offers two interfaces on one object: the parameter itself, and the effect source under which an
// effect description can return it to compile().
ParameterObject::ParameterObject(SimRuntime& owner, std::u16string text)
    : SimObject(owner, "parameter", "Windows.UI.Composition.CompositionEffectSourceParameter"),
      parameter_name(std::move(text)) {
    add_interface(abi::IID_SOURCE_PARAMETER, &parameter_table(),
                  "ICompositionEffectSourceParameter");
    add_interface(abi::IID_IGRAPHICS_SOURCE, &source_table(), "IGraphicsEffectSource");
}

// ---- compiling an effect description ---------------------------------------------------------

abi::HRESULT SimRuntime::compile(void* effect, CompiledEffect& compiled, void** matrix_value,
                                 std::string& reason) {
    *matrix_value = nullptr;
    // Every refusal goes through here, so none leaves the caller holding a matrix reference.
    // Before property 0 has been accepted there is only a null to drop.
    auto reject = [&](std::string why) {
        reason = std::move(why);
        drop(*matrix_value);
        *matrix_value = nullptr;
        return abi::HR_INVALIDARG;
    };
    if (effect == nullptr) return reject("no effect");
    // The query result is a reference to release; holding it in a scope object covers each of the
    // early returns below.
    Held interop_held(*this);
    interop_held.pointer = query(effect, abi::IID_ID2D_EFFECT);
    auto* interop = static_cast<abi::IGraphicsEffectD2D1Interop*>(interop_held.pointer);
    if (interop == nullptr) return reject("no Direct2D interop");
    const auto& d2d = *interop->vtbl;

    abi::GUID id{};
    if (d2d.GetEffectId(interop, &id) < 0 ||
        !same_guid(id, abi::parse_guid(abi::CLSID_COLOR_MATRIX))) {
        return reject("not the colour-matrix effect");
    }
    std::uint32_t count = 0;
    // Exactly three are required, because the loop reads them by position: 0 is the matrix, 1 the
    // alpha mode and 2 the clamp flag.
    if (d2d.GetPropertyCount(interop, &count) < 0 || count != 3) {
        return reject("property count " + std::to_string(count));
    }
    for (std::uint32_t index = 0; index < count; ++index) {
        abi::IPropertyValue* value = nullptr;
        if (d2d.GetProperty(interop, index, &value) < 0 || value == nullptr) {
            return reject("property " + std::to_string(index) + " missing");
        }
        // Lives for one turn of the loop, so each property is let go before the next is fetched,
        // on a refusal as well.
        Held value_held(*this);
        value_held.pointer = value;
        const auto& box = *value->vtbl;
        // The result of get_Type is not tested. If it fails without writing, -1 remains and the
        // type comparison below refuses the property.
        std::int32_t type = -1;
        box.get_Type(value, &type);
        if (index == 0) {
            std::uint32_t n = 0;
            float* singles = nullptr;
            if (type != abi::PROPERTY_SINGLE_ARRAY || box.GetSingleArray(value, &n, &singles) < 0) {
                return reject("matrix is not an array of floats");
            }
            // Copies only on the exact count, since the copy length comes from the destination.
            // With 16 values nothing is copied, the block is still freed, and the refusal follows.
            if (n == 20) std::memcpy(compiled.matrix.data(), singles, sizeof compiled.matrix);
            free_block(singles);
            // Past this check the reference moves from value_held to *matrix_value, so the matrix
            // object outlives this turn of the loop and value_held has nothing left to drop.
            if (n != 20) return reject("matrix of " + std::to_string(n) + " values");
            *matrix_value = std::exchange(value_held.pointer, nullptr);
        } else if (index == 1) {
            // The number is written into compiled before its range is checked, so compiled can be
            // partly filled after a refusal and must not be used then.
            if (type != abi::PROPERTY_UINT32 || box.GetUInt32(value, &compiled.alpha_mode) < 0 ||
                (compiled.alpha_mode != 1 && compiled.alpha_mode != 2)) {
                return reject("alpha mode");
            }
        } else {
            abi::Boolean clamp = 0;
            if (type != abi::PROPERTY_BOOLEAN || box.GetBoolean(value, &clamp) < 0) {
                return reject("clamp output");
            }
            compiled.clamp_output = clamp != 0;
        }
    }
    std::uint32_t sources = 0;
    // With exactly one source required, index 0 below is the only one to ask for.
    if (d2d.GetSourceCount(interop, &sources) < 0 || sources != 1) {
        return reject("source count " + std::to_string(sources));
    }
    abi::IGraphicsEffectSource* source = nullptr;
    if (d2d.GetSource(interop, 0, &source) < 0 || source == nullptr) {
        return reject("source missing");
    }
    Held source_held(*this);
    source_held.pointer = source;
    // Finds the simulated object behind the interface pointer; one of another kind casts to null.
    // The pointer adds no reference, so source_held must keep the object alive until its name has
    // been copied.
    const auto* parameter = dynamic_cast<const ParameterObject*>(object_of(source));
    if (parameter == nullptr) return reject("source is not a source parameter");
    compiled.source_name = utf16_to_utf8(parameter->parameter_name);
    // On success the caller takes over the reference in *matrix_value and has to drop it.
    return abi::HR_OK;
}

}  // namespace tintavo::platform::sim
