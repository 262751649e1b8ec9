/*
 * Builds a window, a sprite and an effect brush, then keeps them in step with the matrix and
 * rectangle passed to `show`. `open` comes first, and its objects build on one another:
 * compositor, effect and sprite, window, and last the target that ties the sprite to the window.
 * `show` and `prepare` put the matrix into the property values handed to the effect, then
 * `apply_brush` compiles a fresh factory and brush from that effect. The last applied key,
 * rectangle and shown flag let `show` skip work that is already done. An error kept by `open` or
 * `prepare` turns later `show` calls into no-ops and makes `prepare` throw.
 */
#include "compose/color_layer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

namespace tintavo::compose {

namespace {

using namespace std::chrono_literals;

constexpr auto LOAD_WAIT = 1500ms;
constexpr auto LOAD_POLL = 10ms;

// Rounds to 5 decimals so that tiny numeric drift does not force a recompile: 0.500001 and
// 0.500004 both become 0.5, while 0.50001 stays distinct. The result serves only for comparison;
// the effect gets the unrounded values.
std::array<double, 20> rounded_key(const std::array<double, 20>& flat) {
    std::array<double, 20> key{};
    for (std::size_t i = 0; i < flat.size(); ++i) key[i] = std::nearbyint(flat[i] * 1e5) / 1e5;
    return key;
}

}  // namespace

ColorLayer::ColorLayer(platform::Windows& windows, platform::WinRt& winrt, platform::Clock& clock)
    : windows_(windows), winrt_(winrt), clock_(clock) {}

ColorLayer::~ColorLayer() {
    // Also covers an `open` that failed halfway: `close` checks the window handle and the effect
    // pointer before using them, and resets whatever references were taken.
    if (!closed_) close();
}

// Turns any standard exception into a ComError with the same text that is kept in `error_`.
// Objects made before the failure stay in their members until `close`.
void ColorLayer::open() {
    try {
        open_steps();
    } catch (const std::exception& failure) {
        error_ = std::string("Color engine error: ") + failure.what();
        throw ComError(error_);
    }
}

void ColorLayer::open_steps() {
    // A thread that already has an apartment keeps it.
    (void)winrt_.initialize_sta();
    // The queue joins the apartment the thread already has, so it asks for none of its own.
    // A thread that already has a queue refuses a second one and still makes compositors.
    const abi::DispatcherQueueOptions options{sizeof(abi::DispatcherQueueOptions),
                                              abi::DQTYPE_THREAD_CURRENT, abi::DQTAT_COM_NONE};
    const abi::HRESULT queue =
        winrt_.create_dispatcher_queue_controller(options, controller_.put());

    // Set before the work starts, so a failure leaves `step_` naming the stage that was under way.
    // This stage lasts until the window is made and so also covers the property values, the effect
    // and the sprite.
    step_ = LAYER_STEPS[1];
    try {
        compositor_ = make_compositor(winrt_);
    } catch (const ComError&) {
        // Without a queue no compositor can be made: the queue's code names the cause.
        if (queue < 0) step_ = LAYER_STEPS[0];
        // Throws the queue's own error if the queue failed; otherwise falls through and the
        // compositor's error is rethrown.
        check(queue, "Dispatcher queue");
        throw;
    }
    unknown_.reset(native_ptr(compositor_.get()));
    if (!unknown_) throw ComError("Could not reach the compositor");
    compositor_ptr_.reset(qi<abi::ICompositor>(unknown_.get(), IID_ICOMPOSITOR));
    compositor2_.reset(qi<abi::ICompositor2>(unknown_.get(), IID_ICOMPOSITOR2));
    desktop_.reset(qi<abi::ICompositorDesktopInterop>(unknown_.get(), IID_IDESKTOP));
    if (!compositor_ptr_ || !compositor2_ || !desktop_) {
        throw ComError("This Windows build cannot host a one-screen color pass");
    }

    {
        HString class_id = hstring(winrt_, "Windows.Foundation.PropertyValue");
        check(winrt_.get_activation_factory(class_id.get(), to_guid(IID_PROPERTY_STATICS),
                                            factory_props_.put_void()),
              "Property values");
        ComRef<abi::IInspectable> empty;
        // The empty value is dropped at the end of the block; the call matters only as a check
        // that the statics work, and a failure ends `open` here.
        check(call(factory_props_.get(), &abi::IPropertyValueStaticsVtbl::CreateEmpty, empty.put()),
              "Property values");
    }
    // The box works on the statics' raw pointer. `factory_props_` is declared before `props_`, so
    // it is destroyed after it; keep that order.
    props_ = std::make_unique<PropertyBox>(factory_props_.get());

    // The name must match the one `apply_brush` passes to SetSourceParameter, or the backdrop
    // cannot be connected.
    parameter_ = make_source_parameter(winrt_, "source");
    ComRef<abi::IGraphicsEffectSource> source;
    {
        ComRef<abi::IUnknown> unknown(native_ptr(parameter_.get()));
        source.reset(qi<abi::IGraphicsEffectSource>(unknown.get(), IID_IGRAPHICS_SOURCE));
    }
    if (!source) throw ComError("Could not build the color source");
    // `detach` gives up this reference to the source, so the local ComRef no longer releases it.
    effect_ = &ColorMatrixEffect::create(winrt_, source.detach(), *props_);

    check(call(compositor2_.get(), &abi::ICompositor2Vtbl::CreateBackdropBrush, backdrop_.put()),
          "Backdrop");

    sprite_projected_ = create_sprite_visual(winrt_, compositor_);
    // Without the property (before Windows 10 2004) the window's own click-through suffices.
    hit_test_property_ = set_is_hit_test_visible(winrt_, sprite_projected_, false);
    {
        ComRef<abi::IUnknown> unknown(native_ptr(sprite_projected_.get()));
        sprite_.reset(qi<abi::ISpriteVisual>(unknown.get(), IID_ISPRITE));
    }
    if (!sprite_) throw ComError("Could not build the color layer");
    visual_.reset(qi<abi::IVisual>(sprite_.get(), IID_IVISUAL));
    visual2_.reset(qi<abi::IVisual2>(sprite_.get(), IID_IVISUAL2));
    if (!visual_) throw ComError("Could not size the color pass");

    step_ = LAYER_STEPS[2];
    // A repeated registration fails harmlessly.
    (void)windows_.register_class(
        {COLOR_WINDOW_CLASS, platform::WindowProcedure::click_through, false, false});
    hwnd_ = windows_.create_window({COLOR_WINDOW_EX_STYLE, COLOR_WINDOW_CLASS, COLOR_WINDOW_TITLE,
                                    platform::STYLE_POPUP, platform::Bounds{0, 0, 100, 100}});
    if (hwnd_ == 0) throw ComError("Could not create the color window");
    // A layered window stays invisible until it is given its attributes or a picture; the
    // compositor draws this one, so full constant alpha is all it needs.
    if (!windows_.set_layered_window_attributes(hwnd_, 0, 255, platform::LAYERED_ALPHA)) {
        throw ComError("Could not show the color window");
    }
    // A refusal does not stop the colour pass; it is only remembered in `capture_ok_`.
    capture_ok_ =
        windows_.set_window_display_affinity(hwnd_, platform::AFFINITY_EXCLUDE_FROM_CAPTURE);

    check(call(desktop_.get(), &abi::ICompositorDesktopInteropVtbl::CreateDesktopWindowTarget,
               reinterpret_cast<abi::WindowHandle>(hwnd_), abi::Bool32{1}, target_.put()),
          "Bind color window");
    composition_target_.reset(qi<abi::ICompositionTarget>(target_.get(), IID_ICOMPOSITION_TARGET));
    if (!composition_target_) throw ComError("Could not attach the color pass");
    check(call(composition_target_.get(), &abi::ICompositionTargetVtbl::put_Root, visual_.get()),
          "Attach color pass");
    if (visual2_) {
        (void)call(visual2_.get(), &abi::IVisual2Vtbl::put_RelativeSizeAdjustment,
                   vector2(pack2(1.0f, 1.0f)));
    }
    pump();
}

void ColorLayer::show(const platform::Bounds& rect, const ColorMatrix& matrix, double blur,
                      double sharpen) {
    // A brush failure inside `show` does not set `error_`, so the next call tries again; only
    // `open` and `prepare` disable the layer for good.
    if (!error_.empty() || hwnd_ == 0) return;

    const std::array<double, 20> flat = matrix_5x4(matrix);
    const MatrixKey key = rounded_key(flat);
    // The brush is handled before the window is placed or shown, so the window first appears with
    // its matrix in place. The key is stored last: if `apply_brush` throws, the old key remains
    // and the same matrix is retried on the next call.
    if (!matrix_key_ || *matrix_key_ != key) {
        props_->set_matrix(flat);
        apply_brush();
        matrix_key_ = key;
    }
    if (!placed_ || *placed_ != rect) {
        windows_.set_window_pos(hwnd_, platform::INSERT_TOPMOST, rect, platform::POS_NOACTIVATE);
        size_visual(rect.width, rect.height);
        placed_ = rect;
    }
    if (hit_test_property_) (void)set_is_hit_test_visible(winrt_, sprite_projected_, false);
    if (!shown_) {
        windows_.show_window(hwnd_, platform::SHOW_NOACTIVATE);
        shown_ = true;
    }
    try {
        sync_trail(rect, blur, matrix, sharpen);
    } catch (const std::exception&) {
        // The trail is an extra; the colour pass goes on without it and the next turn starts
        // the trail afresh.
        hide_trail();
    }
    pump();
}

void ColorLayer::prepare(const ColorMatrix& matrix) {
    if (!error_.empty() || hwnd_ == 0) throw ComError(error_);
    try {
        const std::array<double, 20> flat = matrix_5x4(matrix);
        props_->set_matrix(flat);
        apply_brush();
        // Lets a following `show` with the same matrix reuse this brush instead of compiling
        // again.
        matrix_key_ = rounded_key(flat);
    } catch (const std::exception& failure) {
        error_ = std::string("Color engine error: ") + failure.what();
        throw ComError(error_);
    }
}

// Builds the new factory and brush in locals and moves them into the members only once the sprite
// has accepted the brush. A throw at any earlier point releases the locals and leaves `brush_` and
// `effect_factory_` as they were.
void ColorLayer::apply_brush() {
    step_ = LAYER_STEPS[3];
    ComRef<abi::ICompositionEffectFactory> factory;
    check(call(compositor_ptr_.get(), &abi::ICompositorVtbl::CreateEffectFactory,
               effect_->pointer(), factory.put()),
          "Compile color matrix");

    std::int32_t status = abi::LOAD_PENDING;
    const auto deadline = clock_.now() + LOAD_WAIT;
    // The status is read at least once, then about every 10 ms for up to 1.5 s, with messages
    // pumped in between because this thread also serves the compositor's queue. If time runs out,
    // the status is still pending and is reported as a rejection below.
    do {
        (void)call(factory.get(), &abi::ICompositionEffectFactoryVtbl::get_LoadStatus, &status);
        if (status == abi::LOAD_PENDING) {
            pump();
            clock_.sleep_for(LOAD_POLL);
        }
    } while (status == abi::LOAD_PENDING && clock_.now() < deadline);

    if (status != abi::LOAD_SUCCESS) {
        // The extended error has to be read before the factory is released.
        abi::HRESULT extended = 0;
        (void)call(factory.get(), &abi::ICompositionEffectFactoryVtbl::get_ExtendedError,
                   &extended);
        factory.reset();
        throw ComError("Color matrix was rejected (" + std::to_string(status) + ", " +
                       hresult_text(extended) + ")");
    }

    step_ = LAYER_STEPS[4];
    ComRef<abi::ICompositionEffectBrush> brush;
    check(call(factory.get(), &abi::ICompositionEffectFactoryVtbl::CreateBrush, brush.put()),
          "Color brush");

    {
        ComRef<abi::ICompositionBrush> backdrop(
            qi<abi::ICompositionBrush>(backdrop_.get(), IID_IBRUSH));
        if (!backdrop) throw ComError("Could not sample the screen");
        HString name = hstring(winrt_, "source");
        const abi::HRESULT connected =
            call(brush.get(), &abi::ICompositionEffectBrushVtbl::SetSourceParameter, name.get(),
                 backdrop.get());
        backdrop.reset();
        check(connected, "Connect screen sample");
    }

    {
        ComRef<abi::ICompositionBrush> as_brush(
            qi<abi::ICompositionBrush>(brush.get(), IID_IBRUSH));
        auto* applied =
            as_brush ? as_brush.get() : reinterpret_cast<abi::ICompositionBrush*>(brush.get());
        const abi::HRESULT put = call(sprite_.get(), &abi::ISpriteVisualVtbl::put_Brush, applied);
        as_brush.reset();
        check(put, "Apply color brush");
    }

    // The old pair is let go only now, when the sprite already holds its replacement.
    ComRef<abi::ICompositionEffectBrush> previous_brush = std::move(brush_);
    ComRef<abi::ICompositionEffectFactory> previous_factory = std::move(effect_factory_);
    brush_ = std::move(brush);
    effect_factory_ = std::move(factory);
    previous_brush.reset();
    previous_factory.reset();
}

// Converts physical pixels to units of 1/96 inch: 1920 pixels at 144 dpi give 1920 * 96 / 144 =
// 1280. An unknown dpi of 0 counts as 96, which also avoids dividing by zero, and neither side
// goes below 1.
void ColorLayer::size_visual(int width, int height) {
    unsigned dpi = windows_.dpi_for_window(hwnd_);
    if (dpi == 0) dpi = 96;
    const double x = std::max(1.0, width * 96.0 / dpi);
    const double y = std::max(1.0, height * 96.0 / dpi);
    (void)call(visual_.get(), &abi::IVisualVtbl::put_Size,
               vector2(pack2(static_cast<float>(x), static_cast<float>(y))));
}

// Leaves `placed_` and `matrix_key_` alone, so showing the same matrix and rectangle again needs
// no compile and no move.
void ColorLayer::hide() {
    hide_trail();
    if (hwnd_ != 0 && shown_) {
        windows_.show_window(hwnd_, platform::SHOW_HIDE);
        shown_ = false;
    }
    pump();
}

// The windows go first, then the references from the brush back to the queue controller, so that
// each object is released before the ones it was made from.
void ColorLayer::close() {
    hide();
    close_trail();
    if (hwnd_ != 0) {
        windows_.destroy_window(hwnd_);
        hwnd_ = 0;
    }
    brush_.reset();
    effect_factory_.reset();
    composition_target_.reset();
    target_.reset();
    visual2_.reset();
    visual_.reset();
    sprite_.reset();
    backdrop_.reset();
    desktop_.reset();
    compositor2_.reset();
    compositor_ptr_.reset();
    unknown_.reset();
    controller_.reset();
    // The effect object outlives the layer but `props_` does not, so it is withdrawn here, before
    // the destructor frees the property values.
    if (effect_ != nullptr) effect_->withdraw();
    pump();
    closed_ = true;
}

bool ColorLayer::exclude_from_capture(bool on) {
    if (hwnd_ == 0) return false;
    const bool done = windows_.set_window_display_affinity(
        hwnd_, on ? platform::AFFINITY_EXCLUDE_FROM_CAPTURE : platform::AFFINITY_NONE);
    // True only when exclusion was asked for and granted. Turning it off therefore returns true
    // yet clears the flag and hides the trail, which would otherwise end up in its own captures.
    capture_ok_ = on && done;
    if (!capture_ok_) hide_trail();
    return done;
}

}  // namespace tintavo::compose
