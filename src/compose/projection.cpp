/*
 * Creates composition objects by calling the Windows Runtime ABI directly, and turns failed
 * HRESULTs into ComError exceptions. A class name leads to an instance or to a factory, and
 * further calls go through the vtable of an interface queried for that purpose. Results sit in a
 * ComRef until the end, so a throw on the way releases what was already obtained.
 */
#include "compose/projection.hpp"

namespace tintavo::compose {

namespace {

// Tests the sign rather than comparing with zero, because success codes such as S_FALSE are
// positive.
void raise_on_failure(platform::WinRt& winrt, abi::HRESULT code) {
    if (code < 0) throw ComError(platform_failure(winrt, code));
}

}  // namespace

Projected make_compositor(platform::WinRt& winrt) {
    HString class_id = hstring(winrt, "Windows.UI.Composition.Compositor");
    Projected compositor;
    raise_on_failure(winrt, winrt.activate_instance(class_id.get(), compositor.put()));
    return compositor;
}

Projected make_source_parameter(platform::WinRt& winrt, std::string_view name) {
    HString class_id = hstring(winrt, "Windows.UI.Composition.CompositionEffectSourceParameter");
    ComRef<abi::ICompositionEffectSourceParameterFactory> factory;
    raise_on_failure(
        winrt, winrt.get_activation_factory(class_id.get(), to_guid(IID_SOURCE_PARAMETER_FACTORY),
                                            factory.put_void()));
    HString parameter_name = hstring(winrt, name);
    ComRef<abi::ICompositionEffectSourceParameter> parameter;
    raise_on_failure(winrt,
                     call(factory.get(), &abi::ICompositionEffectSourceParameterFactoryVtbl::Create,
                          parameter_name.get(), parameter.put()));
    // detach keeps the ComRef from releasing the pointer on return. The cast holds because a
    // Windows Runtime interface's vtable begins with the IInspectable slots.
    return Projected(reinterpret_cast<abi::IInspectable*>(parameter.detach()));
}

Projected create_sprite_visual(platform::WinRt& winrt, const Projected& compositor) {
    ComRef<abi::ICompositor> typed(qi<abi::ICompositor>(compositor.get(), IID_ICOMPOSITOR));
    // The query yields a pointer and no HRESULT, so the error code is supplied here.
    if (!typed) raise_on_failure(winrt, abi::HR_NOINTERFACE);
    ComRef<abi::ISpriteVisual> sprite;
    raise_on_failure(winrt,
                     call(typed.get(), &abi::ICompositorVtbl::CreateSpriteVisual, sprite.put()));
    return Projected(reinterpret_cast<abi::IInspectable*>(sprite.detach()));
}

bool set_is_hit_test_visible(platform::WinRt& winrt, const Projected& visual, bool visible) {
    ComRef<abi::IVisual3> typed(qi<abi::IVisual3>(visual.get(), IID_IVISUAL3));
    // A missing interface is an ordinary answer here, unlike in create_sprite_visual; a failing
    // setter still throws.
    if (!typed) return false;
    raise_on_failure(winrt, call(typed.get(), &abi::IVisual3Vtbl::put_IsHitTestVisible,
                                 abi::Boolean{visible ? std::uint8_t{1} : std::uint8_t{0}}));
    return true;
}

}  // namespace tintavo::compose
