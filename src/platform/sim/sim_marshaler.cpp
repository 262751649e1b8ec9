// The simulated free-threaded marshaler: an object aggregated into the caller's object, by the
// rules of COM aggregation. Its own IUnknown counts its own references; its IMarshal hands
// every IUnknown call on to the outer object, which it holds without a reference. The
// simulation never crosses an apartment, so nothing marshals through it: a call to one of the
// marshaling slots is recorded as misuse.
#include "platform/sim/sim_objects.hpp"

namespace tintavo::platform::sim {

namespace {

class MarshalerObject final : public SimObject {
  public:
    MarshalerObject(SimRuntime& owner, void* outer_unknown);

    // The non-delegating QueryInterface: IUnknown is the marshaler itself, IMarshal counts on
    // the outer object.
    abi::HRESULT inner_query(const abi::GUID* iid, void** out);

    void* outer = nullptr;
};

abi::HRESULT TINTAVO_STDCALL inner_query(void* self, const abi::GUID* iid, void** out) {
    return owner_of_self<MarshalerObject>(self).inner_query(iid, out);
}
std::uint32_t TINTAVO_STDCALL inner_add_ref(void* self) {
    auto* face = static_cast<SimInterface*>(self);
    return face->owner->add_ref(*face);
}
std::uint32_t TINTAVO_STDCALL inner_release(void* self) {
    auto* face = static_cast<SimInterface*>(self);
    return face->owner->release(*face);
}

void* outer_of(void* self) { return owner_of_self<MarshalerObject>(self).outer; }

abi::HRESULT TINTAVO_STDCALL marshal_query(void* self, const abi::GUID* iid, void** out) {
    void* outer = outer_of(self);
    return static_cast<abi::IUnknown*>(outer)->vtbl->unknown.QueryInterface(outer, iid, out);
}
std::uint32_t TINTAVO_STDCALL marshal_add_ref(void* self) {
    void* outer = outer_of(self);
    return static_cast<abi::IUnknown*>(outer)->vtbl->unknown.AddRef(outer);
}
std::uint32_t TINTAVO_STDCALL marshal_release(void* self) {
    void* outer = outer_of(self);
    return static_cast<abi::IUnknown*>(outer)->vtbl->unknown.Release(outer);
}

const abi::IUnknownVtbl& inner_table() {
    static const abi::IUnknownVtbl table = {{&inner_query, &inner_add_ref, &inner_release}};
    return table;
}

const abi::IMarshalVtbl& marshal_table() {
    static const abi::IMarshalVtbl table = [] {
        abi::IMarshalVtbl made{};
        made.unknown = {&marshal_query, &marshal_add_ref, &marshal_release};
        fill_unused(made.unused_3_8);
        return made;
    }();
    return table;
}

MarshalerObject::MarshalerObject(SimRuntime& owner, void* outer_unknown)
    : SimObject(owner, "marshaler", "") {
    add_interface(abi::IID_IUNKNOWN, &inner_table(), "IUnknown");
    add_interface(abi::IID_IMARSHAL, &marshal_table(), "IMarshal");
    // Without an outer object the marshaler stands alone and counts on itself.
    outer = outer_unknown != nullptr ? outer_unknown : identity();
}

abi::HRESULT MarshalerObject::inner_query(const abi::GUID* iid, void** out) {
    if (out == nullptr) return abi::HR_POINTER;
    *out = nullptr;
    if (iid == nullptr) return abi::HR_INVALIDARG;
    if (!usable("QueryInterface")) return abi::HR_OBJECT_CLOSED;
    if (runtime.refused(kind, *iid)) return abi::HR_NOINTERFACE;
    if (same_guid(*iid, abi::parse_guid(abi::IID_IUNKNOWN))) {
        *out = identity();
        addref_pointer(*out);
        return abi::HR_OK;
    }
    if (same_guid(*iid, abi::parse_guid(abi::IID_IMARSHAL))) {
        *out = pointer("IMarshal");
        addref_pointer(*out);
        return abi::HR_OK;
    }
    return abi::HR_NOINTERFACE;
}

}  // namespace

abi::HRESULT SimWinRt::create_free_threaded_marshaler(abi::IUnknown* outer, abi::IUnknown** out) {
    runtime_->log.add("CoCreateFreeThreadedMarshaler");
    if (out == nullptr) return abi::HR_POINTER;
    *out = nullptr;
    if (const abi::HRESULT code = runtime_->fault("CoCreateFreeThreadedMarshaler"); code < 0) {
        return code;
    }
    auto& made = runtime_->make<MarshalerObject>(outer);
    *out = static_cast<abi::IUnknown*>(made.identity());
    return abi::HR_OK;
}

}  // namespace tintavo::platform::sim
