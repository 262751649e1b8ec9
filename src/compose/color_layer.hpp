// ColorLayer: the colour matrix laid over one monitor by the desktop compositor. A topmost,
// click-through colour window excluded from capture holds one sprite visual whose effect brush
// runs the colour-matrix effect over a backdrop brush, so the compositor redraws what lies
// behind the window through the matrix. With motion blur or sharpening on, a second layered
// window, the trail window, shows a picture computed from small screen captures.
//
// Thread ownership: every member runs on the colour-engine thread, which made the windows and
// the composition objects and pumps their messages. Only the effect object is called on other
// threads (by the compositor).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "color_math/color_math.hpp"
#include "compose/color_matrix_effect.hpp"
#include "compose/com.hpp"
#include "compose/projection.hpp"
#include "compose/property_box.hpp"
#include "compose/trail_ops.hpp"
#include "platform/clock.hpp"
#include "platform/windows.hpp"
#include "platform/winrt.hpp"

namespace tintavo::compose {

inline constexpr const char* COLOR_WINDOW_CLASS = "TintavoCompose";
inline constexpr const char* COLOR_WINDOW_TITLE = "TintavoColor";
inline constexpr std::uint32_t COLOR_WINDOW_EX_STYLE =
    platform::EX_NOREDIRECTIONBITMAP | platform::EX_LAYERED | platform::EX_TRANSPARENT |
    platform::EX_TOPMOST | platform::EX_TOOLWINDOW | platform::EX_NOACTIVATE;
inline constexpr const char* TRAIL_WINDOW_CLASS = "TintavoTrail";
inline constexpr const char* TRAIL_WINDOW_TITLE = "TintavoTrail";
inline constexpr std::uint32_t TRAIL_WINDOW_EX_STYLE =
    platform::EX_LAYERED | platform::EX_TRANSPARENT | platform::EX_TOPMOST |
    platform::EX_TOOLWINDOW | platform::EX_NOACTIVATE;
inline constexpr int SHUTTER_CAP = 8;
// The steps of the colour pass in the order they are taken.
inline constexpr const char* LAYER_STEPS[] = {
    "dispatcher queue", "compositor", "desktop window target", "color-matrix effect", "brush"};

class ColorLayer {
  public:
    // The seams must outlive the layer.
    ColorLayer(platform::Windows& windows, platform::WinRt& winrt, platform::Clock& clock);
    // Closes the layer if `close` was not called, then lets go of the projection objects, the
    // property values and their statics.
    ~ColorLayer();
    ColorLayer(const ColorLayer&) = delete;
    ColorLayer& operator=(const ColorLayer&) = delete;

    // Builds the compositor objects and the colour window. Throws ComError with
    // "Color engine error: " and the failure, which `error` keeps.
    void open();
    // Shows the matrix over `rect` (physical pixels). The brush is rebuilt only for a new
    // matrix (to 5 decimal places) and the window moved only for a new rectangle. Throws
    // ComError when the brush cannot be rebuilt; the previous brush stays on screen.
    void show(const platform::Bounds& rect, const ColorMatrix& matrix, double blur = 0.0,
              double sharpen = 0.0);
    // Compiles the matrix into the sprite's brush without showing the window (the
    // diagnostics' probe of the whole path). Throws ComError, which `error` keeps.
    void prepare(const ColorMatrix& matrix);
    // Hides the colour and the trail window. Never fails.
    void hide();
    // Tears everything down; the layer is not used afterwards.
    void close();
    // WDA_EXCLUDEFROMCAPTURE on (the layer's own state) or off (for the self-test, which must
    // see the pass); the trail runs only while the exclusion holds. False when refused.
    bool exclude_from_capture(bool on);

    [[nodiscard]] const std::string& error() const { return error_; }
    // The step `open` or the last brush build got to (one of LAYER_STEPS): the one that
    // failed when `error` is set.
    [[nodiscard]] const char* step() const { return step_; }
    [[nodiscard]] platform::Hwnd hwnd() const { return hwnd_; }
    [[nodiscard]] bool shown() const { return shown_; }
    // The rectangle last applied to the window; none before the first `show`.
    [[nodiscard]] const std::optional<platform::Bounds>& placed() const { return placed_; }
    // Whether the sprite has the IsHitTestVisible property (Windows 10 2004 and later).
    [[nodiscard]] bool hit_test_property() const { return hit_test_property_; }
    [[nodiscard]] platform::Hwnd trail_hwnd() const { return trail_; }
    [[nodiscard]] bool trail_shown() const { return trail_shown_; }

  private:
    using MatrixKey = std::array<double, 20>;

    void open_steps();
    void apply_brush();
    void size_visual(int width, int height);
    void pump() { compose::pump(windows_); }

    // The trail window (trail_window.cpp).
    void sync_trail(const platform::Bounds& rect, double blur, const ColorMatrix& matrix,
                    double sharpen);
    bool ensure_trail_window();
    bool ensure_surfaces(int width, int height);
    std::unique_ptr<platform::Surface> dib(int width, int height, int stretch_mode);
    void capture_trail(const platform::Bounds& rect, double amount, const ColorMatrix& matrix,
                       double sharpen);
    void present_trail(const platform::Bounds& rect);
    void hide_trail();
    void drop_surfaces();
    void close_trail();

    platform::Windows& windows_;
    platform::WinRt& winrt_;
    platform::Clock& clock_;

    std::string error_;
    const char* step_ = LAYER_STEPS[0];
    platform::Hwnd hwnd_ = 0;
    bool shown_ = false;
    std::optional<platform::Bounds> placed_;
    bool closed_ = false;

    // Owned references, released by `close` in the reverse of this order.
    ComRef<abi::IDispatcherQueueController> controller_;
    ComRef<abi::IUnknown> unknown_;
    ComRef<abi::ICompositor> compositor_ptr_;
    ComRef<abi::ICompositor2> compositor2_;
    ComRef<abi::ICompositorDesktopInterop> desktop_;
    ComRef<abi::ICompositionBackdropBrush> backdrop_;
    ComRef<abi::ISpriteVisual> sprite_;
    ComRef<abi::IVisual> visual_;
    ComRef<abi::IVisual2> visual2_;  // may be absent
    ComRef<abi::IDesktopWindowTarget> target_;
    ComRef<abi::ICompositionTarget> composition_target_;
    ComRef<abi::ICompositionEffectFactory> effect_factory_;
    ComRef<abi::ICompositionEffectBrush> brush_;

    // Let go of when the layer is destroyed.
    Projected compositor_;
    ComRef<abi::IPropertyValueStatics> factory_props_;
    std::unique_ptr<PropertyBox> props_;
    Projected parameter_;
    Projected sprite_projected_;
    ColorMatrixEffect* effect_ = nullptr;  // kept for the life of the process

    std::optional<MatrixKey> matrix_key_;
    bool capture_ok_ = false;
    bool hit_test_property_ = false;

    // Trail.
    platform::Hwnd trail_ = 0;
    bool trail_shown_ = false;
    bool trail_blocked_ = false;
    std::pair<int, int> trail_size_{0, 0};
    std::unique_ptr<platform::Surface> present_;
    cv::Mat present_view_;  // height x width x 4 over the present surface's memory
    // The shutter: small surfaces the captures are made into, and views of their memory;
    // empty when there are no surfaces.
    std::vector<std::unique_ptr<platform::Surface>> shutter_;
    std::vector<cv::Mat> frames_;
    int frame_next_ = 0;
    int frame_count_ = 0;
    Scratch scratch_;  // the trail operations' work buffers, one set per small size
};

}  // namespace tintavo::compose
