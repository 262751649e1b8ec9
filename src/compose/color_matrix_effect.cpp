/*
 * Answers the compositor's calls on a colour-matrix effect description through static functions
 * laid out in three constant tables. `create` puts the object in an owning list and then enters
 * the addresses of its three headers in a lookup map, so a pointer to any header leads back to the
 * same object. A function that needs object state takes an EffectLease from `effect_for` and keeps
 * it while it reads; the others use only their arguments, constants or the header's platform
 * pointer. `withdraw` removes the addresses from the map but leaves the object in the owning list,
 * so its headers stay readable for late calls.
 */
#include "compose/color_matrix_effect.hpp"

#include <cstring>
#include <string_view>

namespace tintavo::compose {

namespace {

constexpr std::u16string_view RUNTIME_CLASS_NAME = u"ColorMatrixEffect";
constexpr std::u16string_view EFFECT_NAME = u"matrix";
// Bounds the index in `get_property`, so it must grow together with PROPERTY_NAMES; indexes 0 to 2
// are valid.
constexpr std::uint32_t PROPERTY_COUNT = 3;

struct PropertyName {
    std::u16string_view name;
    std::uint32_t index;
    std::int32_t mapping;
};
constexpr PropertyName PROPERTY_NAMES[] = {
    {u"ColorMatrix", 0, abi::MAPPING_DIRECT},
    {u"AlphaMode", 1, abi::MAPPING_COLORMATRIX_ALPHA_MODE},
    {u"ClampOutput", 2, abi::MAPPING_DIRECT},
};

// Reads the platform pointer straight from the header, without a lease. That works after
// `withdraw` too, because the object's memory is kept, and for either inspectable pointer, because
// both are a Header.
abi::HRESULT new_hstring(void* self, std::u16string_view text, abi::HSTRING* out) {
    if (out == nullptr) return abi::HR_POINTER;
    platform::WinRt& winrt = *static_cast<Header*>(self)->platform;
    return winrt.create_string(text.data(), static_cast<std::uint32_t>(text.size()), out);
}

}  // namespace

// The object's 14 functions. Those whose answer depends on the object look it up by the
// pointer they were called through; the rest answer the same whether it is live or not.
struct EffectFunctions {
    static abi::HRESULT TINTAVO_STDCALL query_interface(void* self, const abi::GUID* iid,
                                                        void** out) {
        // The result is cleared before the lookup, so every refusal below leaves null in it.
        if (out == nullptr) return abi::HR_POINTER;
        *out = nullptr;
        abi::IUnknown* marshaler = nullptr;
        {
            EffectLease effect = effect_for(self);
            if (!effect) return abi::HR_NOINTERFACE;
            // The effect pointer answers IUnknown whichever of the three pointers was asked,
            // because COM compares objects by their IUnknown address.
            if (is_guid(iid, IID_IUNKNOWN) || is_guid(iid, IID_IINSPECTABLE) ||
                is_guid(iid, IID_IGRAPHICS_EFFECT) || is_guid(iid, IID_IAGILE)) {
                *out = effect->pointer();
            } else if (is_guid(iid, IID_IGRAPHICS_SOURCE)) {
                *out = effect->source_pointer();
            } else if (is_guid(iid, IID_ID2D_EFFECT)) {
                *out = effect->d2d_pointer();
            } else if (is_guid(iid, IID_IMARSHAL) && effect->marshaler_ != nullptr) {
                marshaler = effect->marshaler_;
            } else {
                return abi::HR_NOINTERFACE;
            }
            // Null here means one of the object's own pointers was written to `out`, so the
            // reference is counted while the lease is still held.
            if (marshaler == nullptr) {
                effect->ref_.fetch_add(1);
                return abi::HR_OK;
            }
        }
        // Asked with the lease given back: the marshaler counts its IMarshal on this object,
        // whose AddRef takes the registry's lock again.
        return marshaler->vtbl->unknown.QueryInterface(marshaler, iid, out);
    }

    // `fetch_add` gives the old count, hence the + 1. A withdrawn object reports 1 and its count
    // stays as it was.
    static std::uint32_t TINTAVO_STDCALL add_ref(void* self) {
        EffectLease effect = effect_for(self);
        if (!effect) return 1;
        return effect->ref_.fetch_add(1) + 1;
    }

    static std::uint32_t TINTAVO_STDCALL release(void* self) {
        EffectLease effect = effect_for(self);
        if (!effect) return 0;
        // The count stops at 0 instead of wrapping: from 2 the exchange stores 1 and 1 is
        // returned, while from 0 the loop is skipped and 0 is returned. A failed exchange reloads
        // `count`, so the test runs on the fresh value. Reaching 0 destroys nothing, since the
        // registry's list owns the object.
        std::uint32_t count = effect->ref_.load();
        while (count > 0 && !effect->ref_.compare_exchange_weak(count, count - 1)) {
        }
        return count > 0 ? count - 1 : 0;
    }

    static abi::HRESULT TINTAVO_STDCALL get_iids(void* self, std::uint32_t* count,
                                                 abi::GUID** iids) {
        EffectLease effect = effect_for(self);
        if (!effect) return abi::HR_FAIL;
        if (count == nullptr || iids == nullptr) return abi::HR_POINTER;
        // The caller frees this array, so it must come from the COM task allocator and not from
        // new.
        void* block = effect->effect_.platform->task_mem_alloc(3 * sizeof(abi::GUID));
        if (block == nullptr) return abi::HR_OUTOFMEMORY;
        // IUnknown and IInspectable are left out, as is usual for GetIids, though
        // `query_interface` answers them.
        const abi::GUID list[3] = {to_guid(IID_IGRAPHICS_EFFECT), to_guid(IID_IGRAPHICS_SOURCE),
                                   to_guid(IID_ID2D_EFFECT)};
        std::memcpy(block, list, sizeof list);
        *count = 3;
        *iids = static_cast<abi::GUID*>(block);
        return abi::HR_OK;
    }

    static abi::HRESULT TINTAVO_STDCALL get_runtime_class_name(void* self, abi::HSTRING* name) {
        return new_hstring(self, RUNTIME_CLASS_NAME, name);
    }

    static abi::HRESULT TINTAVO_STDCALL get_trust_level(void*, std::int32_t* level) {
        if (level == nullptr) return abi::HR_POINTER;
        *level = abi::TRUST_BASE;
        return abi::HR_OK;
    }

    static abi::HRESULT TINTAVO_STDCALL get_name(void* self, abi::HSTRING* name) {
        return new_hstring(self, EFFECT_NAME, name);
    }

    // Accepts a name and drops it; `get_name` goes on returning EFFECT_NAME.
    static abi::HRESULT TINTAVO_STDCALL put_name(void*, abi::HSTRING) { return abi::HR_OK; }

    static abi::HRESULT TINTAVO_STDCALL get_effect_id(void*, abi::GUID* id) {
        if (id == nullptr) return abi::HR_POINTER;
        *id = to_guid(CLSID_COLOR_MATRIX);
        return abi::HR_OK;
    }

    static abi::HRESULT TINTAVO_STDCALL get_named_property_mapping(void*, abi::WideText name,
                                                                   std::uint32_t* index,
                                                                   std::int32_t* mapping) {
        if (name == nullptr) return abi::HR_INVALIDARG;
        std::u16string_view text(name);
        // Only the part after the last dot is compared, so "Tint.AlphaMode" becomes "AlphaMode"
        // and gives index 1. A name without a dot is compared whole, and one that ends in a dot
        // becomes empty and matches nothing.
        if (const auto dot = text.rfind(u'.'); dot != std::u16string_view::npos) {
            text.remove_prefix(dot + 1);
        }
        for (const PropertyName& property : PROPERTY_NAMES) {
            if (property.name != text) continue;
            // Checked only after a match, so an unknown name gives HR_INVALIDARG even when the
            // result pointers are null.
            if (index == nullptr || mapping == nullptr) return abi::HR_POINTER;
            *index = property.index;
            *mapping = property.mapping;
            return abi::HR_OK;
        }
        return abi::HR_INVALIDARG;
    }

    static abi::HRESULT TINTAVO_STDCALL get_property_count(void*, std::uint32_t* count) {
        if (count == nullptr) return abi::HR_POINTER;
        *count = PROPERTY_COUNT;
        return abi::HR_OK;
    }

    static abi::HRESULT TINTAVO_STDCALL get_property(void* self, std::uint32_t index,
                                                     abi::IPropertyValue** value) {
        EffectLease effect = effect_for(self);
        // A withdrawn object and an index of 3 or more get the same answer, and both are tested
        // before the null check.
        if (!effect || index >= PROPERTY_COUNT) return abi::HR_INVALIDARG;
        if (value == nullptr) return abi::HR_POINTER;
        abi::IInspectable* boxed = effect->props_->share(index);
        if (boxed == nullptr) return abi::HR_FAIL;
        *value = reinterpret_cast<abi::IPropertyValue*>(boxed);
        return abi::HR_OK;
    }

    static abi::HRESULT TINTAVO_STDCALL get_source(void* self, std::uint32_t index,
                                                   abi::IGraphicsEffectSource** source) {
        EffectLease effect = effect_for(self);
        if (!effect || index >= 1) return abi::HR_INVALIDARG;
        if (source == nullptr) return abi::HR_POINTER;
        abi::IGraphicsEffectSource* input = effect->source_;
        // The caller gets a reference of its own, counted before the pointer leaves the lease; the
        // effect keeps the one it took over in `create`.
        addref(input);
        *source = input;
        return abi::HR_OK;
    }

    static abi::HRESULT TINTAVO_STDCALL get_source_count(void*, std::uint32_t* count) {
        if (count == nullptr) return abi::HR_POINTER;
        *count = 1;
        return abi::HR_OK;
    }

    // Callers pick a function by its position, so the order of the slots is the binary interface:
    // three of IUnknown, then three of IInspectable. Reordering them would send calls to the wrong
    // function.
    static constexpr abi::InspectableSlots INSPECTABLE = {{&query_interface, &add_ref, &release},
                                                          &get_iids,
                                                          &get_runtime_class_name,
                                                          &get_trust_level};
    static constexpr abi::IGraphicsEffectVtbl EFFECT_TABLE = {INSPECTABLE, &get_name, &put_name};
    static constexpr abi::IInspectableVtbl SOURCE_TABLE = {INSPECTABLE};
    // The interop interface derives from IUnknown directly, so its own functions start at the
    // fourth slot, with no IInspectable slots before them.
    static constexpr abi::IGraphicsEffectD2D1InteropVtbl D2D_TABLE = {
        {&query_interface, &add_ref, &release},
        &get_effect_id,
        &get_named_property_mapping,
        &get_property_count,
        &get_property,
        &get_source,
        &get_source_count};
};

// `props` is borrowed: the box must outlive the last lease on this object, because `get_property`
// reads it under one.
ColorMatrixEffect::ColorMatrixEffect(platform::WinRt& winrt, abi::IGraphicsEffectSource* source,
                                     const PropertyBox& props)
    : effect_{&EffectFunctions::EFFECT_TABLE, &winrt},
      source_header_{&EffectFunctions::SOURCE_TABLE, &winrt},
      d2d_{&EffectFunctions::D2D_TABLE, &winrt},
      source_(source),
      props_(&props) {}

ColorMatrixEffect& ColorMatrixEffect::create(platform::WinRt& winrt,
                                             abi::IGraphicsEffectSource* source,
                                             const PropertyBox& props) {
    ColorMatrixEffect& effect = live_effects().keep(
        std::unique_ptr<ColorMatrixEffect>(new ColorMatrixEffect(winrt, source, props)));
    LiveEffects& live = live_effects();
    // The pointers are entered before the marshaler is made, because the marshaler receives the
    // effect pointer as its outer object and calls through that pointer find the object only by
    // way of the registry.
    live.enter(&effect.effect_, &effect);
    live.enter(&effect.source_header_, &effect);
    live.enter(&effect.d2d_, &effect);
    // As runtime classes do: a compositor that hands the description to another apartment
    // then gets the object itself rather than a proxy it cannot make. Without the marshaler
    // the object simply answers no IMarshal.
    abi::IUnknown* marshaler = nullptr;
    if (winrt.create_free_threaded_marshaler(reinterpret_cast<abi::IUnknown*>(effect.pointer()),
                                             &marshaler) >= 0) {
        effect.marshaler_ = marshaler;
    }
    return effect;
}

// Each removal takes the write lock, so a thread that still holds a lease must not call this: it
// would wait for itself.
void ColorMatrixEffect::withdraw() {
    LiveEffects& live = live_effects();
    live.remove(&effect_);
    live.remove(&source_header_);
    live.remove(&d2d_);
}

// Entering an address that is already present replaces its object.
void LiveEffects::enter(const void* pointer, ColorMatrixEffect* effect) {
    std::unique_lock guard(lock_);
    live_[reinterpret_cast<std::uintptr_t>(pointer)] = effect;
}

void LiveEffects::remove(const void* pointer) {
    std::unique_lock guard(lock_);
    live_.erase(reinterpret_cast<std::uintptr_t>(pointer));
}

EffectLease LiveEffects::find(const void* pointer) {
    std::shared_lock guard(lock_);
    const auto it = live_.find(reinterpret_cast<std::uintptr_t>(pointer));
    ColorMatrixEffect* effect = it == live_.end() ? nullptr : it->second;
    // The read lock moves into the lease even when nothing was found, so an empty lease also holds
    // up writers until it is destroyed. The lock is not recursive: a thread must give its lease
    // back before it looks up, enters or removes a pointer.
    return EffectLease(std::move(guard), effect);
}

// Counts pointers and not objects, so one live effect adds 3.
std::size_t LiveEffects::size() {
    std::shared_lock guard(lock_);
    return live_.size();
}

// The list has a mutex of its own, so adding to it does not wait for leases. When the vector grows
// it moves the owning pointers and not the objects, so the returned reference and the header
// addresses stay valid.
ColorMatrixEffect& LiveEffects::keep(std::unique_ptr<ColorMatrixEffect> effect) {
    std::lock_guard guard(kept_lock_);
    kept_.push_back(std::move(effect));
    return *kept_.back();
}

LiveEffects& live_effects() {
    // Process-wide by nature: the functions of a hand-built table receive nothing but their
    // interface pointer. Never destroyed, so a late call during exit still finds a registry.
    static LiveEffects* const registry = new LiveEffects;
    return *registry;
}

EffectLease effect_for(const void* pointer) { return live_effects().find(pointer); }

}  // namespace tintavo::compose
