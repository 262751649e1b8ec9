// The simulated compositor's objects: the compositor, sprite visual, backdrop brush, desktop
// window target, effect factory and effect brush, and how an effect description is compiled.
#include <cmath>
#include <cstdio>

#include "platform/sim/sim_objects.hpp"
#include "support/utf.hpp"

namespace tintavo::platform::sim {

namespace {

// Gives the program COM-style objects to build a window effect with, and records what it did with
// them. The compositor compiles an effect description into a factory; once its load status is no
// longer pending and is a success, the factory makes a brush, which takes a backdrop as its
// source, goes onto a sprite and with it under a window's target. Calls that create or change
// something are logged before they are checked, so refused ones are on record too. Object state is
// shared through the runtime and guarded by its lock. At the end, presentation walks the finished
// chain back from the window to report what it shows.
std::string number(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
    return text;
}

// A brush handed in by the program must be a simulated brush (or null).
bool is_brush(SimRuntime& runtime, void* pointer) {
    SimInterface* face = runtime.interface_of(pointer);
    // These names must match the ones the constructors further down pass to add_interface; a brush
    // interface registered under another name would be refused by put_Brush and
    // SetSourceParameter.
    return face != nullptr &&
           (face->name == "ICompositionBrush" || face->name == "ICompositionEffectBrush" ||
            face->name == "ICompositionBackdropBrush");
}

// ---- compositor ------------------------------------------------------------------------------

abi::HRESULT TINTAVO_STDCALL create_effect_factory(void* self, abi::IGraphicsEffect* effect,
                                                   abi::ICompositionEffectFactory** factory) {
    auto& compositor = owner_of_self<CompositorObject>(self);
    SimRuntime& runtime = compositor.runtime;
    runtime.log.add("CreateEffectFactory");
    // Without an out pointer there is nowhere to put a result, so this comes first. After it the
    // result is set to null, which leaves null with the caller on every later failure.
    if (factory == nullptr) return abi::HR_POINTER;
    *factory = nullptr;
    // A closed compositor answers before a planned fault is looked up, so the closed error wins
    // over the fault.
    if (!compositor.usable("CreateEffectFactory")) return abi::HR_OBJECT_CLOSED;
    if (const abi::HRESULT code = runtime.fault("CreateEffectFactory"); code < 0) return code;
    {
        // The inner block keeps the lock only for the list of seen effects; compiling below starts
        // with it released.
        std::lock_guard guard(runtime.lock);
        runtime.effects_seen.push_back(effect);
        // One entry is added per call, so dropping the single oldest one is enough to keep the
        // list within KEPT_EFFECTS.
        if (runtime.effects_seen.size() > SimRuntime::KEPT_EFFECTS)
            runtime.effects_seen.erase(runtime.effects_seen.begin());
    }
    CompiledEffect compiled;
    void* matrix_value = nullptr;
    std::string reason;
    // The compiler fills the description, the matrix value and, on rejection, the reason, which
    // goes to the log because the caller gets only the code. The matrix value passes to the
    // factory, which lets go of it in on_destroyed.
    if (const abi::HRESULT code = runtime.compile(effect, compiled, &matrix_value, reason);
        code < 0) {
        runtime.log.add("EffectRejected " + reason);
        return code;
    }
    LoadPlan plan;
    {
        // The plan is copied under the lock, so each factory carries its own countdown and
        // outcome; changing the runtime's plan later affects only factories made after that.
        std::lock_guard guard(runtime.lock);
        plan = runtime.load;
    }
    // Creation succeeds even when the plan says that loading will fail. The caller learns of it
    // from get_LoadStatus, and CreateBrush refuses until the status is a success.
    auto& made = runtime.make<FactoryObject>(compiled, matrix_value, plan);
    *factory = static_cast<abi::ICompositionEffectFactory*>(made.identity());
    return abi::HR_OK;
}

// Takes the same steps as the other create calls: log, out pointer, closed state, planned fault,
// then a new object. The order decides which error is reported when several apply.
abi::HRESULT TINTAVO_STDCALL create_sprite_visual(void* self, abi::ISpriteVisual** visual) {
    auto& compositor = owner_of_self<CompositorObject>(self);
    compositor.runtime.log.add("CreateSpriteVisual");
    if (visual == nullptr) return abi::HR_POINTER;
    *visual = nullptr;
    if (!compositor.usable("CreateSpriteVisual")) return abi::HR_OBJECT_CLOSED;
    // A negative HRESULT is a failure; zero and positive codes let the call go on.
    if (const abi::HRESULT code = compositor.runtime.fault("CreateSpriteVisual"); code < 0) {
        return code;
    }
    *visual = static_cast<abi::ISpriteVisual*>(compositor.runtime.make<SpriteObject>().identity());
    return abi::HR_OK;
}

// The brush made here has no settings. Its use is as the source of an effect brush, where
// presentation recognises it by its type.
abi::HRESULT TINTAVO_STDCALL create_backdrop_brush(void* self,
                                                   abi::ICompositionBackdropBrush** brush) {
    auto& compositor = owner_of_self<CompositorObject>(self);
    compositor.runtime.log.add("CreateBackdropBrush");
    if (brush == nullptr) return abi::HR_POINTER;
    *brush = nullptr;
    if (!compositor.usable("CreateBackdropBrush")) return abi::HR_OBJECT_CLOSED;
    if (const abi::HRESULT code = compositor.runtime.fault("CreateBackdropBrush"); code < 0) {
        return code;
    }
    *brush = static_cast<abi::ICompositionBackdropBrush*>(
        compositor.runtime.make<BackdropObject>().identity());
    return abi::HR_OK;
}

// Ties a new target to a window, with at most one live target per window handle. The topmost flag
// is fixed here, since the target offers no setter for it.
abi::HRESULT TINTAVO_STDCALL create_desktop_window_target(void* self, abi::WindowHandle window,
                                                          abi::Bool32 topmost,
                                                          abi::IDesktopWindowTarget** target) {
    auto& compositor = owner_of_self<CompositorObject>(self);
    SimRuntime& runtime = compositor.runtime;
    const auto hwnd = reinterpret_cast<std::uintptr_t>(window);
    // The handle is logged in decimal and the flag as the raw number passed in, before any check.
    runtime.log.add("CreateDesktopWindowTarget hwnd=" + std::to_string(hwnd) +
                    " topmost=" + std::to_string(topmost));
    if (target == nullptr) return abi::HR_POINTER;
    *target = nullptr;
    if (!compositor.usable("CreateDesktopWindowTarget")) return abi::HR_OBJECT_CLOSED;
    if (const abi::HRESULT code = runtime.fault("CreateDesktopWindowTarget"); code < 0) {
        return code;
    }
    // A null window is refused only after the closed and fault checks, so those codes come first.
    if (hwnd == 0) return abi::HR_INVALIDARG;
    {
        std::lock_guard guard(runtime.lock);
        // The runtime's list can still hold destroyed targets, so these are skipped; a window
        // whose target is gone can get a new one. The topmost flag is not compared: a second
        // target is refused even if it differs there.
        for (const auto& object : runtime.objects) {
            const auto* existing = dynamic_cast<const TargetObject*>(object.get());
            if (existing != nullptr && existing->hwnd == hwnd && !existing->destroyed()) {
                return abi::hresult(0x88980801u);  // the window already has a target
            }
        }
    }
    *target = static_cast<abi::IDesktopWindowTarget*>(
        runtime.make<TargetObject>(hwnd, topmost != 0).identity());
    return abi::HR_OK;
}

// Accepts any thread id and does nothing; it is there to fill its slot in the interop table.
abi::HRESULT TINTAVO_STDCALL ensure_on_thread(void*, std::uint32_t) { return abi::HR_OK; }

// ---- sprite visual ---------------------------------------------------------------------------

abi::HRESULT TINTAVO_STDCALL sprite_get_brush(void* self, abi::ICompositionBrush** brush) {
    // An empty slot is not an error: the caller gets null and HR_OK.
    auto& sprite = owner_of_self<SpriteObject>(self);
    if (brush == nullptr) return abi::HR_POINTER;
    *brush = nullptr;
    if (!sprite.usable("get_Brush")) return abi::HR_OBJECT_CLOSED;
    std::lock_guard guard(sprite.runtime.lock);
    // The reference is added for the caller, who has to release it. Doing so under the lock keeps
    // another thread's put_Brush from replacing the brush between reading and counting it.
    addref_pointer(sprite.brush);
    *brush = static_cast<abi::ICompositionBrush*>(sprite.brush);
    return abi::HR_OK;
}

// Replaces the sprite's brush; null clears it. A refused call leaves the old brush in place, as
// the slot is touched only after all checks.
abi::HRESULT TINTAVO_STDCALL sprite_put_brush(void* self, abi::ICompositionBrush* brush) {
    auto& sprite = owner_of_self<SpriteObject>(self);
    SimRuntime& runtime = sprite.runtime;
    // Looked up before the checks only for the log line, where a pointer the runtime does not know
    // is written as "null" too.
    SimObject* incoming = runtime.object_of(brush);
    runtime.log.add("put_Brush " + sprite.name + " " +
                    (incoming == nullptr ? std::string("null") : incoming->name));
    if (!sprite.usable("put_Brush")) return abi::HR_OBJECT_CLOSED;
    if (const abi::HRESULT code = runtime.fault("put_Brush"); code < 0) return code;
    // Null skips the brush test because it is the way to take the brush off.
    if (brush != nullptr && !is_brush(runtime, brush)) return abi::HR_INVALIDARG;
    std::lock_guard guard(runtime.lock);
    sprite.runtime.hold(sprite.brush, brush);
    return abi::HR_OK;
}

// Returns the stored size without a log entry and without asking whether the sprite is closed.
abi::HRESULT TINTAVO_STDCALL visual_get_size(void* self, abi::Vector2* size) {
    auto& sprite = owner_of_self<SpriteObject>(self);
    if (size == nullptr) return abi::HR_POINTER;
    std::lock_guard guard(sprite.runtime.lock);
    *size = sprite.size;
    return abi::HR_OK;
}

// The log rounds to two decimals, so 1920 by 1080 reads "put_Size 1920.00 1080.00", while the
// sprite keeps the exact floats. The values are not range checked.
abi::HRESULT TINTAVO_STDCALL visual_put_size(void* self, abi::Vector2 size) {
    auto& sprite = owner_of_self<SpriteObject>(self);
    sprite.runtime.log.add("put_Size " + number(size.X) + " " + number(size.Y));
    if (!sprite.usable("put_Size")) return abi::HR_OBJECT_CLOSED;
    std::lock_guard guard(sprite.runtime.lock);
    sprite.size = size;
    return abi::HR_OK;
}

// Reads the factor kept apart from the absolute size; setting one leaves the other as it was.
abi::HRESULT TINTAVO_STDCALL visual_get_relative(void* self, abi::Vector2* size) {
    auto& sprite = owner_of_self<SpriteObject>(self);
    if (size == nullptr) return abi::HR_POINTER;
    std::lock_guard guard(sprite.runtime.lock);
    *size = sprite.relative_size;
    return abi::HR_OK;
}

// The two numbers are fractions of the parent's size, so 1 and 1 make the sprite as large as its
// parent. They are stored as given; no pixel size is worked out here.
abi::HRESULT TINTAVO_STDCALL visual_put_relative(void* self, abi::Vector2 size) {
    auto& sprite = owner_of_self<SpriteObject>(self);
    sprite.runtime.log.add("put_RelativeSizeAdjustment " + number(size.X) + " " + number(size.Y));
    if (!sprite.usable("put_RelativeSizeAdjustment")) return abi::HR_OBJECT_CLOSED;
    std::lock_guard guard(sprite.runtime.lock);
    sprite.relative_size = size;
    return abi::HR_OK;
}

// Gives back exactly 1 or 0, whatever nonzero value was used to switch it on.
abi::HRESULT TINTAVO_STDCALL visual_get_hit_test(void* self, abi::Boolean* visible) {
    auto& sprite = owner_of_self<SpriteObject>(self);
    if (visible == nullptr) return abi::HR_POINTER;
    std::lock_guard guard(sprite.runtime.lock);
    *visible = sprite.hit_test_visible ? 1 : 0;
    return abi::HR_OK;
}

// The raw value is logged but only its truth is kept: 2 is logged as 2, stored as true and read
// back as 1.
abi::HRESULT TINTAVO_STDCALL visual_put_hit_test(void* self, abi::Boolean visible) {
    auto& sprite = owner_of_self<SpriteObject>(self);
    sprite.runtime.log.add("put_IsHitTestVisible " + std::to_string(visible));
    if (!sprite.usable("put_IsHitTestVisible")) return abi::HR_OBJECT_CLOSED;
    if (const abi::HRESULT code = sprite.runtime.fault("put_IsHitTestVisible"); code < 0) {
        return code;
    }
    std::lock_guard guard(sprite.runtime.lock);
    sprite.hit_test_visible = visible != 0;
    return abi::HR_OK;
}

// ---- desktop window target -------------------------------------------------------------------

abi::HRESULT TINTAVO_STDCALL target_get_topmost(void* self, abi::Boolean* topmost) {
    // Read without the lock: the constructor sets the flag and no method in the target's tables
    // changes it.
    auto& target = owner_of_self<TargetObject>(self);
    if (topmost == nullptr) return abi::HR_POINTER;
    *topmost = target.topmost ? 1 : 0;
    return abi::HR_OK;
}

// Adds a reference for the caller under the lock, as sprite_get_brush does; a target without a
// root gives null and HR_OK.
abi::HRESULT TINTAVO_STDCALL target_get_root(void* self, abi::IVisual** root) {
    auto& target = owner_of_self<TargetObject>(self);
    if (root == nullptr) return abi::HR_POINTER;
    std::lock_guard guard(target.runtime.lock);
    addref_pointer(target.root);
    *root = static_cast<abi::IVisual*>(target.root);
    return abi::HR_OK;
}

// Puts a visual under the window, or takes it off when root is null. The old root stays if any
// check fails.
abi::HRESULT TINTAVO_STDCALL target_put_root(void* self, abi::IVisual* root) {
    auto& target = owner_of_self<TargetObject>(self);
    SimRuntime& runtime = target.runtime;
    runtime.log.add("put_Root " + target.name);
    if (!target.usable("put_Root")) return abi::HR_OBJECT_CLOSED;
    if (const abi::HRESULT code = runtime.fault("put_Root"); code < 0) return code;
    if (root != nullptr) {
        SimInterface* face = runtime.interface_of(root);
        // Only the IVisual pointer will do, as target_get_root hands the slot back as an IVisual.
        // The same sprite's ISpriteVisual pointer is refused, so callers must query for IVisual
        // first.
        if (face == nullptr || face->name != "IVisual") return abi::HR_INVALIDARG;
    }
    std::lock_guard guard(runtime.lock);
    target.runtime.hold(target.root, root);
    return abi::HR_OK;
}

// ---- effect factory and brush ----------------------------------------------------------------

abi::HRESULT TINTAVO_STDCALL factory_create_brush(void* self,
                                                  abi::ICompositionEffectBrush** brush) {
    // Makes a brush only after the load has finished well; until then the caller has to poll
    // get_LoadStatus, since nothing else here counts the pending reads down.
    auto& factory = owner_of_self<FactoryObject>(self);
    SimRuntime& runtime = factory.runtime;
    runtime.log.add("CreateBrush " + factory.name);
    if (brush == nullptr) return abi::HR_POINTER;
    *brush = nullptr;
    if (!factory.usable("CreateBrush")) return abi::HR_OBJECT_CLOSED;
    if (const abi::HRESULT code = runtime.fault("CreateBrush"); code < 0) return code;
    {
        std::lock_guard guard(runtime.lock);
        // Any nonzero count means still loading, a negative one included, matching the test in
        // factory_load_status.
        if (factory.pending_reads != 0 || factory.final_status != abi::LOAD_SUCCESS) {
            return abi::HR_FAIL;
        }
        // Counts only the calls that passed every check. The new brush gets its own copy of the
        // compiled effect, so it does not depend on the factory staying alive.
        ++runtime.brush_builds;
    }
    *brush = static_cast<abi::ICompositionEffectBrush*>(
        runtime.make<EffectBrushObject>(factory.compiled).identity());
    return abi::HR_OK;
}

// The call's own result says only whether the read worked; the load error from the plan comes back
// through the out pointer.
abi::HRESULT TINTAVO_STDCALL factory_extended_error(void* self, abi::HRESULT* error) {
    auto& factory = owner_of_self<FactoryObject>(self);
    factory.runtime.log.add("get_ExtendedError " + factory.name);
    if (error == nullptr) return abi::HR_POINTER;
    if (!factory.usable("get_ExtendedError")) return abi::HR_OBJECT_CLOSED;
    *error = factory.extended_error;
    return abi::HR_OK;
}

// Each read of a pending status uses up one of the planned reads. With pending_reads at 2, the
// first two calls answer LOAD_PENDING and the third gives final_status.
abi::HRESULT TINTAVO_STDCALL factory_load_status(void* self, std::int32_t* status) {
    auto& factory = owner_of_self<FactoryObject>(self);
    factory.runtime.log.add("get_LoadStatus " + factory.name);
    if (status == nullptr) return abi::HR_POINTER;
    if (!factory.usable("get_LoadStatus")) return abi::HR_OBJECT_CLOSED;
    std::lock_guard guard(factory.runtime.lock);
    if (factory.pending_reads != 0) {
        // Only a positive count goes down; a negative one stays as it is, so that factory answers
        // pending forever.
        if (factory.pending_reads > 0) --factory.pending_reads;
        *status = abi::LOAD_PENDING;
    } else {
        *status = factory.final_status;
    }
    return abi::HR_OK;
}

abi::HRESULT TINTAVO_STDCALL brush_get_source(void* self, abi::HSTRING name,
                                              abi::ICompositionBrush** source) {
    auto& brush = owner_of_self<EffectBrushObject>(self);
    if (source == nullptr) return abi::HR_POINTER;
    *source = nullptr;
    if (!brush.usable("GetSourceParameter")) return abi::HR_OBJECT_CLOSED;
    // An effect has one named source. The compiled name is UTF-8 and the caller's string is
    // UTF-16, so one is converted before comparing; the match is exact, case included.
    if (brush.runtime.text_of(name) != utf8_to_utf16(brush.compiled.source_name)) {
        return abi::HR_INVALIDARG;
    }
    std::lock_guard guard(brush.runtime.lock);
    addref_pointer(brush.source);
    *source = static_cast<abi::ICompositionBrush*>(brush.source);
    return abi::HR_OK;
}

// Connects the brush to what it draws from; null disconnects it. The name is checked before the
// pointer, and a failed check leaves the earlier source in place.
abi::HRESULT TINTAVO_STDCALL brush_set_source(void* self, abi::HSTRING name,
                                              abi::ICompositionBrush* source) {
    auto& brush = owner_of_self<EffectBrushObject>(self);
    SimRuntime& runtime = brush.runtime;
    // Read once up front, since both the log line and the name check need it.
    const std::u16string text = runtime.text_of(name);
    runtime.log.add("SetSourceParameter " + brush.name + " " + utf16_to_utf8(text));
    if (!brush.usable("SetSourceParameter")) return abi::HR_OBJECT_CLOSED;
    if (const abi::HRESULT code = runtime.fault("SetSourceParameter"); code < 0) return code;
    if (text != utf8_to_utf16(brush.compiled.source_name)) return abi::HR_INVALIDARG;
    if (source != nullptr && !is_brush(runtime, source)) return abi::HR_INVALIDARG;
    std::lock_guard guard(runtime.lock);
    brush.runtime.hold(brush.source, source);
    return abi::HR_OK;
}

// ---- tables ----------------------------------------------------------------------------------

const abi::ICompositorVtbl& compositor_table() {
    // A function-local static is built once, on first use and safely across threads, and lives
    // until the program ends, so objects can keep pointing at it.
    static const abi::ICompositorVtbl table = [] {
        abi::ICompositorVtbl t{};
        t.inspectable = sim_inspectable_slots();
        // Callers reach methods by slot position. The inspectable part takes slots 0 to 5 and the
        // fillers cover 6 to 10, so CreateEffectFactory lands in 11 and, after 12 to 21,
        // CreateSpriteVisual in 22. A filler of the wrong length would shift all that follow.
        fill_unused(t.unused_6_10);
        t.CreateEffectFactory = &create_effect_factory;
        fill_unused(t.unused_12_21);
        t.CreateSpriteVisual = &create_sprite_visual;
        return t;
    }();
    return table;
}

// A second interface on the same compositor object; two fillers put CreateBackdropBrush in slot 8.
const abi::ICompositor2Vtbl& compositor2_table() {
    static const abi::ICompositor2Vtbl table = [] {
        abi::ICompositor2Vtbl t{};
        t.inspectable = sim_inspectable_slots();
        fill_unused(t.unused_6_7);
        t.CreateBackdropBrush = &create_backdrop_brush;
        return t;
    }();
    return table;
}

// This interface derives directly from IUnknown, so it starts with three slots instead of six and
// its own methods are in slots 3 and 4.
const abi::ICompositorDesktopInteropVtbl& desktop_table() {
    static const abi::ICompositorDesktopInteropVtbl table = {
        sim_unknown_slots(), &create_desktop_window_target, &ensure_on_thread};
    return table;
}

// Shared by the interfaces for which only the inspectable slots are provided: both backdrop
// interfaces, the effect brush's plain brush interface and the dispatcher controller.
const abi::IInspectableVtbl& plain_table() {
    static const abi::IInspectableVtbl table = {sim_inspectable_slots()};
    return table;
}

// Filled by position, so the getter must stay before the setter; the same goes for the other
// tables written as a plain list.
const abi::ISpriteVisualVtbl& sprite_table() {
    static const abi::ISpriteVisualVtbl table = {sim_inspectable_slots(), &sprite_get_brush,
                                                 &sprite_put_brush};
    return table;
}

const abi::IVisualVtbl& visual_table() {
    static const abi::IVisualVtbl table = [] {
        abi::IVisualVtbl t{};
        t.inspectable = sim_inspectable_slots();
        // Slots 6 to 34 are filler, which puts get_Size in 35 and put_Size in 36.
        fill_unused(t.unused_6_34);
        t.get_Size = &visual_get_size;
        t.put_Size = &visual_put_size;
        return t;
    }();
    return table;
}

const abi::IVisual2Vtbl& visual2_table() {
    static const abi::IVisual2Vtbl table = [] {
        abi::IVisual2Vtbl t{};
        t.inspectable = sim_inspectable_slots();
        // Four fillers, 6 to 9, put the relative size getter and setter in slots 10 and 11.
        fill_unused(t.unused_6_9);
        t.get_RelativeSizeAdjustment = &visual_get_relative;
        t.put_RelativeSizeAdjustment = &visual_put_relative;
        return t;
    }();
    return table;
}

// Hit testing has an interface of its own, so a caller must query the sprite for IVisual3 to reach
// it.
const abi::IVisual3Vtbl& visual3_table() {
    static const abi::IVisual3Vtbl table = {sim_inspectable_slots(), &visual_get_hit_test,
                                            &visual_put_hit_test};
    return table;
}

// Gives only the topmost flag; the root is set through the composition target table, on another
// interface of the same object.
const abi::IDesktopWindowTargetVtbl& target_table() {
    static const abi::IDesktopWindowTargetVtbl table = {sim_inspectable_slots(),
                                                        &target_get_topmost};
    return table;
}

const abi::ICompositionTargetVtbl& composition_target_table() {
    static const abi::ICompositionTargetVtbl table = {sim_inspectable_slots(), &target_get_root,
                                                      &target_put_root};
    return table;
}

// The order of the three methods is part of the binary layout: brush, extended error, load status.
const abi::ICompositionEffectFactoryVtbl& factory_table() {
    static const abi::ICompositionEffectFactoryVtbl table = {
        sim_inspectable_slots(), &factory_create_brush, &factory_extended_error,
        &factory_load_status};
    return table;
}

const abi::ICompositionEffectBrushVtbl& effect_brush_table() {
    static const abi::ICompositionEffectBrushVtbl table = {sim_inspectable_slots(),
                                                           &brush_get_source, &brush_set_source};
    return table;
}

}  // namespace

// ---- objects ---------------------------------------------------------------------------------

CompositorObject::CompositorObject(SimRuntime& owner)
    : SimObject(owner, "compositor", "Windows.UI.Composition.Compositor") {
    // The three tables serve one object: owner_of_self leads back to the same CompositorObject
    // whichever interface a call came through.
    add_interface(abi::IID_ICOMPOSITOR, &compositor_table(), "ICompositor");
    add_interface(abi::IID_ICOMPOSITOR2, &compositor2_table(), "ICompositor2");
    add_interface(abi::IID_IDESKTOP, &desktop_table(), "ICompositorDesktopInterop");
}

// Registered as a plain brush as well, so that it can be passed wherever an ICompositionBrush is
// expected.
BackdropObject::BackdropObject(SimRuntime& owner)
    : SimObject(owner, "backdrop", "Windows.UI.Composition.CompositionBackdropBrush") {
    add_interface(abi::IID_BACKDROP_BRUSH, &plain_table(), "ICompositionBackdropBrush");
    add_interface(abi::IID_IBRUSH, &plain_table(), "ICompositionBrush");
}

// All four interfaces work on one set of fields, so a size set through IVisual belongs to the same
// sprite whose brush is set through ISpriteVisual.
SpriteObject::SpriteObject(SimRuntime& owner)
    : SimObject(owner, "sprite", "Windows.UI.Composition.SpriteVisual") {
    add_interface(abi::IID_ISPRITE, &sprite_table(), "ISpriteVisual");
    add_interface(abi::IID_IVISUAL, &visual_table(), "IVisual");
    add_interface(abi::IID_IVISUAL2, &visual2_table(), "IVisual2");
    add_interface(abi::IID_IVISUAL3, &visual3_table(), "IVisual3");
}

// Empties the brush slot so that a destroyed sprite no longer holds its brush.
void SpriteObject::on_destroyed() {
    std::lock_guard guard(runtime.lock);
    runtime.hold(brush, nullptr);
}

TargetObject::TargetObject(SimRuntime& owner, std::uintptr_t window, bool on_top)
    : SimObject(owner, "target", "Windows.UI.Composition.Desktop.DesktopWindowTarget"),
      hwnd(window),
      topmost(on_top) {
    add_interface(abi::IID_IDESKTOP_TARGET, &target_table(), "IDesktopWindowTarget");
    add_interface(abi::IID_ICOMPOSITION_TARGET, &composition_target_table(), "ICompositionTarget");
}

// Lets go of the root visual; the window handle stays, which is why searches by handle also test
// destroyed().
void TargetObject::on_destroyed() {
    std::lock_guard guard(runtime.lock);
    runtime.hold(root, nullptr);
}

// Unpacks the load plan into fields of its own, so that polling one factory does not use up the
// reads of another.
FactoryObject::FactoryObject(SimRuntime& owner, CompiledEffect effect, void* value, LoadPlan plan)
    : SimObject(owner, "factory", "Windows.UI.Composition.CompositionEffectFactory"),
      compiled(std::move(effect)),
      matrix_value(value),
      pending_reads(plan.pending_reads),
      final_status(plan.status),
      extended_error(plan.extended_error) {
    add_interface(abi::IID_EFFECT_FACTORY, &factory_table(), "ICompositionEffectFactory");
}

// Ends the hold on the matrix value that came from compiling the effect.
void FactoryObject::on_destroyed() {
    std::lock_guard guard(runtime.lock);
    runtime.hold(matrix_value, nullptr);
}

EffectBrushObject::EffectBrushObject(SimRuntime& owner, CompiledEffect effect)
    : SimObject(owner, "brush", "Windows.UI.Composition.CompositionEffectBrush"),
      compiled(std::move(effect)) {
    add_interface(abi::IID_EFFECT_BRUSH, &effect_brush_table(), "ICompositionEffectBrush");
    add_interface(abi::IID_IBRUSH, &plain_table(), "ICompositionBrush");
}

// Lets go of the source, in use the backdrop, when the effect brush goes.
void EffectBrushObject::on_destroyed() {
    std::lock_guard guard(runtime.lock);
    runtime.hold(source, nullptr);
}

// Remembers the thread that creates the controller, because on_destroyed may run on another one.
ControllerObject::ControllerObject(SimRuntime& owner)
    : SimObject(owner, "controller", "Windows.System.DispatcherQueueController"),
      thread(std::this_thread::get_id()) {
    add_interface(abi::IID_DISPATCHER_CONTROLLER, &plain_table(), "IDispatcherQueueController");
}

// Removes the creating thread's entry from the set of threads with a queue, using the stored id
// and not that of the current thread.
void ControllerObject::on_destroyed() {
    std::lock_guard guard(runtime.lock);
    runtime.queue_threads.erase(thread);
}

// ---- what a window shows ---------------------------------------------------------------------

std::optional<SimPresentation> SimWinRt::presentation(std::uintptr_t hwnd) const {
    // Held for the whole walk, so that the target, sprite, brush and source belong to one moment
    // and none is replaced halfway.
    std::lock_guard guard(runtime_->lock);
    const TargetObject* target = nullptr;
    for (const auto& object : runtime_->objects) {
        const auto* candidate = dynamic_cast<const TargetObject*>(object.get());
        if (candidate != nullptr && candidate->hwnd == hwnd && !candidate->destroyed()) {
            target = candidate;
        }
    }
    // No value means that the window has no live target. Once there is one, a result always comes
    // back, filled as far as the chain reaches.
    if (target == nullptr) return std::nullopt;
    SimPresentation shown;
    shown.hwnd = hwnd;
    shown.topmost = target->topmost;
    const auto* sprite = dynamic_cast<const SpriteObject*>(runtime_->object_of(target->root));
    // A target without a sprite as its root still reports its window and topmost flag.
    if (sprite == nullptr) return shown;
    shown.root = sprite->name;
    shown.size = sprite->size;
    shown.relative_size = sprite->relative_size;
    shown.hit_test_visible = sprite->hit_test_visible;
    SimObject* brush = runtime_->object_of(sprite->brush);
    if (brush == nullptr) return shown;
    shown.brush = brush->name;
    const auto* effect_brush = dynamic_cast<const EffectBrushObject*>(brush);
    // The matrix is reported only if the effect brush draws from a backdrop. With another source
    // or none, just the brush's name is given, since the effect would not be working on the
    // screen's content.
    if (effect_brush != nullptr &&
        dynamic_cast<const BackdropObject*>(runtime_->object_of(effect_brush->source))) {
        shown.matrix = effect_brush->compiled.matrix;
        shown.alpha_mode = effect_brush->compiled.alpha_mode;
        shown.clamp_output = effect_brush->compiled.clamp_output;
    }
    return shown;
}

}  // namespace tintavo::platform::sim
