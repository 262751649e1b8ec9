// The crosshair picture: the 180 x 180 premultiplied BGRA bitmap of the crosshair and the holo
// rings, and the redraw stamp that says when the crosshair window needs a new picture. Pure
// drawing; the engine thread calls it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/crosshair_picture.hpp"
#include "store/settings_values.hpp"

namespace tintavo::overlay {

inline constexpr int RETICLE_SIZE = 180;
inline constexpr int RETICLE_CENTRE = 90;
inline constexpr std::string_view IMAGE_STYLE = "image";

struct Rgb {
    std::uint8_t r = 255;
    std::uint8_t g = 255;
    std::uint8_t b = 255;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Six hexadecimal digits, red first, after trimming white space and every leading "#"; anything
// else (three digits included) is white.
[[nodiscard]] Rgb parse_color(std::string_view text);

// The crosshair settings with the drawing's lower limits applied.
struct CrosshairStrokes {
    std::string style;
    Rgb color;
    long long size = 10;      // at least 2
    long long thickness = 2;  // at least 1
    long long gap = 4;        // at least 0
    int alpha = 255;          // trunc(clamp(opacity, 0, 1) * 255)
    bool center_dot = false;
};

// Throws ValueError with the crosshair's complaint when one of its numbers is unreadable.
[[nodiscard]] CrosshairStrokes crosshair_strokes(const Crosshair& crosshair);

// A 180 x 180 BGRA picture, premultiplied, rows top-down, where later strokes never lower alpha.
class ReticleCanvas {
  public:
    ReticleCanvas();
    void clear();
    // Writes (r, g, b) premultiplied by alpha unless the pixel is outside, alpha <= 0 or the pixel
    // already holds a higher alpha.
    void plot(long long x, long long y, Rgb color, int alpha);
    // Both ends included; a bar of thickness t covers t rows (columns) from y - t / 2.
    void horizontal_bar(long long x0, long long x1, long long y, long long thickness, Rgb color,
                        int alpha);
    void vertical_bar(long long y0, long long y1, long long x, long long thickness, Rgb color,
                      int alpha);
    void disc(long long cx, long long cy, double radius, Rgb color, int alpha);
    // The band of distances radius - width .. radius + width (not below 0) about (cx, cy).
    void ring(long long cx, long long cy, double radius, double width, Rgb color, int alpha);
    // Copies the picture centred on the canvas (its middle pixel, rounded down, on the centre),
    // every byte scaled by alpha / 255; the canvas must be clear.
    void picture(const CrosshairPicture& picture, int alpha);

    [[nodiscard]] const std::vector<std::uint8_t>& pixels() const { return pixels_; }
    [[nodiscard]] std::vector<std::uint8_t> take() { return std::move(pixels_); }

  private:
    // A colour and alpha premultiplied once for all the pixels of one stroke.
    struct Stroke {
        std::uint8_t bgra[4];
        int alpha;
    };
    static Stroke stroke(Rgb color, int alpha);
    void put(long long x, long long y, const Stroke& s);

    std::vector<std::uint8_t> pixels_;
};

struct ReticleBitmap {
    int width = RETICLE_SIZE;
    int height = RETICLE_SIZE;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes
};

// Draws the crosshair (when `enabled`) and the holo rings (when `holo`) into a cleared canvas.
// Returns false, drawing nothing, when neither is asked for. A crosshair with an unreadable
// number throws ValueError either way. Style "image" draws `picture` (the crosshair's image,
// decoded), or no shape without one; the centre dot is not drawn over a picture.
bool draw_reticle(ReticleCanvas& canvas, bool holo, const Crosshair& crosshair,
                  const CrosshairPicture* picture = nullptr);
// The same as a new bitmap, or nothing; the crosshair's image is decoded for style "image"
// (one that does not decode draws no shape).
[[nodiscard]] std::optional<ReticleBitmap> render_reticle(bool holo, const Crosshair& crosshair);

// The crosshair's picture when its style is "image" and its image decodes; else nothing.
[[nodiscard]] std::optional<CrosshairPicture> crosshair_picture(const Crosshair& crosshair);

// Division rounding toward minus infinity (-1 // 8 is -1); b must be positive.
[[nodiscard]] long long floor_div(long long a, long long b);

// What the crosshair window shows: the holo flag, the crosshair settings (its extra keys
// included) and the 8-pixel grid cell of the aim point.
struct ReticleStamp {
    bool holo = false;
    Crosshair crosshair;
    long long cell_x = 0;
    long long cell_y = 0;
    friend bool operator==(const ReticleStamp&, const ReticleStamp&) = default;
};

[[nodiscard]] ReticleStamp reticle_stamp(bool holo, const Crosshair& crosshair, long long aim_x,
                                         long long aim_y);

}  // namespace tintavo::overlay
