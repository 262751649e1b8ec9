#include "compose/color_probe.hpp"

#include <cstdlib>
#include <memory>

namespace tintavo::compose {

namespace {

// A layered window, so its picture is pushed like the crosshair's: topmost, click-through,
// never activated, no taskbar button.
constexpr std::uint32_t PROBE_EX_STYLE = platform::EX_LAYERED | platform::EX_TRANSPARENT |
                                         platform::EX_TOPMOST | platform::EX_TOOLWINDOW |
                                         platform::EX_NOACTIVATE;
constexpr const char* PROBE_CLASS = "TintavoProbe";

bool near(const std::array<std::uint8_t, 3>& a, const std::array<std::uint8_t, 3>& b) {
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::abs(int{a[i]} - int{b[i]}) > PROBE_TOLERANCE) return false;
    }
    return true;
}

std::string rgb_text(const std::array<std::uint8_t, 3>& rgb) {
    // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict for "(" + to_string.
    std::string out("(");
    out.append(std::to_string(rgb[0])).append(", ");
    out.append(std::to_string(rgb[1])).append(", ");
    out.append(std::to_string(rgb[2])).append(")");
    return out;
}

// The mean colour of the middle half of a BGRA surface: edges may be blended by scaling.
std::array<std::uint8_t, 3> centre_mean(platform::Surface& surface) {
    const int w = surface.width();
    const int h = surface.height();
    const std::uint8_t* bits = surface.bits();
    long long sum[3] = {0, 0, 0};
    long long count = 0;
    for (int y = h / 4; y < h - h / 4; ++y) {
        for (int x = w / 4; x < w - w / 4; ++x) {
            const std::uint8_t* p = bits + (static_cast<std::size_t>(y) * w + x) * 4;
            sum[0] += p[2];
            sum[1] += p[1];
            sum[2] += p[0];
            ++count;
        }
    }
    if (count == 0) return {0, 0, 0};
    return {static_cast<std::uint8_t>(sum[0] / count), static_cast<std::uint8_t>(sum[1] / count),
            static_cast<std::uint8_t>(sum[2] / count)};
}

// The probe window, destroyed however the probe ends.
class ProbeWindow {
  public:
    explicit ProbeWindow(platform::Windows& windows) : windows_(windows) {}
    ~ProbeWindow() {
        if (hwnd_ != 0) windows_.destroy_window(hwnd_);
    }
    ProbeWindow(const ProbeWindow&) = delete;
    ProbeWindow& operator=(const ProbeWindow&) = delete;

    // Made, filled with the probe colour and shown over `rect`; false when any step fails.
    bool open(const platform::Bounds& rect) {
        (void)windows_.register_class(
            {PROBE_CLASS, platform::WindowProcedure::click_through, false, false});
        hwnd_ = windows_.create_window(
            {PROBE_EX_STYLE, PROBE_CLASS, PROBE_WINDOW_TITLE, platform::STYLE_POPUP, rect});
        if (hwnd_ == 0) return false;
        const std::unique_ptr<platform::Surface> picture =
            windows_.create_surface(rect.width, rect.height, platform::STRETCH_MODE_COLORONCOLOR);
        if (!picture) return false;
        std::uint8_t* bits = picture->bits();
        const std::size_t pixels = static_cast<std::size_t>(rect.width) * rect.height;
        for (std::size_t i = 0; i < pixels; ++i) {
            bits[i * 4 + 0] = PROBE_COLOR[2];
            bits[i * 4 + 1] = PROBE_COLOR[1];
            bits[i * 4 + 2] = PROBE_COLOR[0];
            bits[i * 4 + 3] = 255;  // opaque, so premultiplied and straight agree
        }
        if (!windows_.update_layered_window(hwnd_, rect, *picture)) return false;
        windows_.set_window_pos(hwnd_, platform::INSERT_TOPMOST, rect, platform::POS_NOACTIVATE);
        windows_.show_window(hwnd_, platform::SHOW_NOACTIVATE);
        return true;
    }

  private:
    platform::Windows& windows_;
    platform::Hwnd hwnd_ = 0;
};

}  // namespace

ColorMatrix probe_matrix() {
    ColorMatrix m{};
    m[2][0] = 1.0;  // red from blue
    m[0][1] = 1.0;  // green from red
    m[1][2] = 1.0;  // blue from green
    m[3][3] = 1.0;
    m[4][4] = 1.0;
    return m;
}

std::array<std::uint8_t, 3> probe_expected() {
    return {PROBE_COLOR[2], PROBE_COLOR[0], PROBE_COLOR[1]};
}

platform::Bounds probe_rect(const platform::Bounds& monitor) {
    return {monitor.x + (monitor.width - PROBE_SIZE) / 2,
            monitor.y + (monitor.height - PROBE_SIZE) / 2, PROBE_SIZE, PROBE_SIZE};
}

ProbeResult probe_color_pass(platform::Windows& windows, platform::WinRt& winrt,
                             platform::Clock& clock, const platform::Bounds& rect) {
    ProbeResult result;
    ProbeWindow window(windows);
    if (!window.open(rect)) {
        result.detail = "the test window could not be shown";
        return result;
    }
    const std::unique_ptr<platform::Surface> capture =
        windows.create_surface(rect.width, rect.height, platform::STRETCH_MODE_COLORONCOLOR);
    if (!capture) {
        result.detail = "no surface for the capture";
        return result;
    }
    // Made after the window, so it is closed first; the destructor closes it however the
    // probe ends.
    ColorLayer layer(windows, winrt, clock);
    try {
        layer.open();
    } catch (const ComError& failure) {
        result.detail = failure.what();
        return result;
    }
    // The probe must see the pass, which capture exclusion would hide.
    (void)layer.exclude_from_capture(false);
    layer.show(rect, probe_matrix());

    const std::array<std::uint8_t, 3> expected = probe_expected();
    const std::array<std::uint8_t, 3> unchanged = PROBE_COLOR;
    const auto deadline = clock.now() + PROBE_WAIT;
    bool captured = false;
    for (;;) {
        windows.pump_messages();
        if (windows.capture_screen_with_layers(*capture, rect)) {
            captured = true;
            result.seen = centre_mean(*capture);
            if (near(result.seen, expected)) break;
        }
        if (clock.now() >= deadline) break;
        clock.sleep_for(PROBE_POLL);
    }
    if (!captured) {
        result.detail = "the screen could not be captured";
        return result;
    }
    std::string seen("saw ");
    seen.append(rgb_text(result.seen)).append(" where the pass gives ");
    seen.append(rgb_text(expected)).append(" over ").append(rgb_text(unchanged));
    if (near(result.seen, expected)) {
        result.outcome = ProbeOutcome::works;
    } else if (near(result.seen, unchanged)) {
        result.outcome = ProbeOutcome::dark;
    } else {
        result.outcome = ProbeOutcome::inconclusive;
    }
    result.detail = seen;
    return result;
}

}  // namespace tintavo::compose
