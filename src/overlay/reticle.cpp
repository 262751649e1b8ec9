/*
 * Draws the crosshair, and the ring pair of the holo look, into a square buffer of four-byte BGRA
 * pixels with premultiplied colour. crosshair_strokes first turns the user's settings into bounded
 * stroke values; draw_onto then picks the shapes for the style, and most of them end in put, which
 * clips and decides overlaps. draw_reticle reuses a caller's canvas and clears it, while
 * render_reticle makes a fresh one and returns its pixels. Both expect a clear canvas before
 * drawing, because put compares with what is already there. reticle_stamp reduces the inputs to a
 * value that can be compared.
 */
#include "overlay/reticle.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "support/ascii.hpp"

namespace tintavo::overlay {
namespace {

constexpr long long LAST = RETICLE_SIZE - 1;

// Coordinates come from user numbers of any size: sums saturate instead of overflowing.
long long add(long long a, long long b) {
    long long out = 0;
    if (!__builtin_add_overflow(a, b, &out)) return out;
    // A sum overflows only when both terms have the same sign, so the sign of b tells which end
    // was passed.
    return b > 0 ? std::numeric_limits<long long>::max() : std::numeric_limits<long long>::min();
}
long long sub(long long a, long long b) {
    long long out = 0;
    if (!__builtin_sub_overflow(a, b, &out)) return out;
    // Subtracting a negative b can only overflow upwards, and a positive one only downwards, hence
    // the reversed test.
    return b < 0 ? std::numeric_limits<long long>::max() : std::numeric_limits<long long>::min();
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

// Outer white space goes first, then every leading '#', so " ##FF8000 " gives 255, 128, 0. Any
// other length than six digits, or a character that is not hexadecimal, gives the default Rgb
// rather than an error.
Rgb parse_color(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (text.size() != 6) return {};
    int channel[3];
    for (int i = 0; i < 3; ++i) {
        const int hi = hex_digit(text[i * 2]);
        const int lo = hex_digit(text[i * 2 + 1]);
        if (hi < 0 || lo < 0) return {};
        channel[i] = hi * 16 + lo;
    }
    return {static_cast<std::uint8_t>(channel[0]), static_cast<std::uint8_t>(channel[1]),
            static_cast<std::uint8_t>(channel[2])};
}

CrosshairStrokes crosshair_strokes(const Crosshair& crosshair) {
    // Settings that could not be read carry their message here, and it is thrown before any value
    // is used.
    if (!crosshair.unreadable.empty()) throw ValueError(crosshair.unreadable);
    CrosshairStrokes c;
    c.style = crosshair.style;
    c.color = parse_color(crosshair.color);
    // Lower bounds only: huge sizes pass through, and the drawing code copes by saturating and
    // clipping.
    c.size = std::max(2LL, crosshair.size);
    c.thickness = std::max(1LL, crosshair.thickness);
    c.gap = std::max(0LL, crosshair.gap);
    // NaN counts as fully transparent.
    const double clamped = crosshair.opacity >= 0.0 ? std::min(crosshair.opacity, 1.0) : 0.0;
    // Truncates rather than rounds: opacity 0.5 gives 127.5 and so 127.
    c.alpha = static_cast<int>(std::trunc(clamped * 255));
    c.center_dot = crosshair.center_dot;
    return c;
}

ReticleCanvas::ReticleCanvas()
    : pixels_(static_cast<std::size_t>(RETICLE_SIZE) * RETICLE_SIZE * 4, 0) {}

void ReticleCanvas::clear() {
    // Brings the buffer back to full length in case its storage has been taken, since put indexes
    // it without checking its size.
    pixels_.resize(static_cast<std::size_t>(RETICLE_SIZE) * RETICLE_SIZE * 4);
    std::fill(pixels_.begin(), pixels_.end(), std::uint8_t{0});
}

// Premultiplies once per shape, so the pixel loops only copy four bytes. Colour 255, 100, 0 at
// alpha 51 becomes the bytes 0, 20, 51, 51 in blue, green, red, alpha order.
ReticleCanvas::Stroke ReticleCanvas::stroke(Rgb color, int alpha) {
    alpha = std::min(alpha, 255);
    const double f = alpha / 255.0;
    return {{static_cast<std::uint8_t>(color.b * f), static_cast<std::uint8_t>(color.g * f),
             static_cast<std::uint8_t>(color.r * f), static_cast<std::uint8_t>(alpha)},
            alpha};
}

void ReticleCanvas::put(long long x, long long y, const Stroke& s) {
    // The clip for every stroke shape, and it must come before the index is computed. Zero alpha
    // draws nothing, so it cannot wipe a pixel either.
    if (x < 0 || y < 0 || x > LAST || y > LAST || s.alpha <= 0) return;
    std::uint8_t* p = pixels_.data() + (y * RETICLE_SIZE + x) * 4;
    // Strokes do not blend: the more opaque pixel stays, and at equal alpha the later one replaces
    // it. Overlapping parts of one crosshair therefore do not grow darker.
    if (p[3] > s.alpha) return;
    std::copy(s.bgra, s.bgra + 4, p);
}

void ReticleCanvas::plot(long long x, long long y, Rgb color, int alpha) {
    put(x, y, stroke(color, alpha));
}

void ReticleCanvas::horizontal_bar(long long x0, long long x1, long long y, long long thickness,
                                   Rgb color, int alpha) {
    const Stroke ink = stroke(color, alpha);
    const long long t = std::max(thickness, 1LL);
    // An even thickness puts the extra row above the line: 3 covers y-1 to y+1, while 4 covers y-2
    // to y+1.
    const long long top = sub(y, t / 2);
    const long long bottom = add(top, t - 1);
    // Only the part inside the canvas is walked; plot clips the rest anyway.
    const long long from = std::max(std::min(x0, x1), -1LL);
    const long long to = std::min(std::max(x0, x1), LAST + 1);
    for (long long row = std::max(top, -1LL); row <= std::min(bottom, LAST + 1); ++row)
        for (long long col = from; col <= to; ++col) put(col, row, ink);
}

void ReticleCanvas::vertical_bar(long long y0, long long y1, long long x, long long thickness,
                                 Rgb color, int alpha) {
    const Stroke ink = stroke(color, alpha);
    const long long t = std::max(thickness, 1LL);
    // Same rule as for the rows of a horizontal bar: an even thickness has its extra column on the
    // left.
    const long long left = sub(x, t / 2);
    const long long right = add(left, t - 1);
    const long long from = std::max(std::min(y0, y1), -1LL);
    const long long to = std::min(std::max(y0, y1), LAST + 1);
    for (long long row = from; row <= to; ++row)
        for (long long col = std::max(left, -1LL); col <= std::min(right, LAST + 1); ++col)
            put(col, row, ink);
}

void ReticleCanvas::disc(long long cx, long long cy, double radius, Rgb color, int alpha) {
    const Stroke ink = stroke(color, alpha);
    const double reach = std::trunc(radius + 1);
    const double limit = radius * radius;
    // Clamped while still a double, because a huge radius would not fit the conversion to long
    // long.
    const long long y0 = static_cast<long long>(std::max(static_cast<double>(cy) - reach, -1.0));
    const long long y1 =
        static_cast<long long>(std::min(static_cast<double>(cy) + reach, LAST + 1.0));
    const long long x0 = static_cast<long long>(std::max(static_cast<double>(cx) - reach, -1.0));
    const long long x1 =
        static_cast<long long>(std::min(static_cast<double>(cx) + reach, LAST + 1.0));
    for (long long y = y0; y <= y1; ++y)
        for (long long x = x0; x <= x1; ++x) {
            const double dx = static_cast<double>(x - cx);
            const double dy = static_cast<double>(y - cy);
            // Compares squares, which avoids a root per pixel. Radius 1 gives the centre and its
            // four direct neighbours.
            if (dx * dx + dy * dy <= limit) put(x, y, ink);
        }
}

// Covers distances from radius - width to radius + width, so the band is about twice width across.
// Radius 24 with width 1.6 spans 22.4 to 25.6: the centre row gets dx 23 to 25 on both sides, and
// the row 24 away gets dx 0 to 8.
void ReticleCanvas::ring(long long cx, long long cy, double radius, double width, Rgb color,
                         int alpha) {
    const Stroke ink = stroke(color, alpha);
    const double outer = radius + width;
    const double inner = std::max(0.0, radius - width);
    const double reach = std::trunc(outer + 2);
    // Along one row the distance only grows with |dx|, so the ring's pixels are the |dx| from
    // the first at least `inner` to the last at most `outer` (within the square's reach). Each
    // end is found from an estimate and settled with the very test of the definition.
    const double span = std::min(reach, 2.0 * RETICLE_SIZE);
    const long long y0 = static_cast<long long>(std::max(static_cast<double>(cy) - reach, -1.0));
    const long long y1 =
        static_cast<long long>(std::min(static_cast<double>(cy) + reach, LAST + 1.0));
    for (long long y = y0; y <= y1; ++y) {
        const double dy = static_cast<double>(y - cy);
        auto distance = [dy](double dx) { return std::sqrt(dx * dx + dy * dy); };
        // The estimate can be one off through rounding, and on a row beyond the outer edge it is 0
        // although no pixel fits. The loops below correct both, leaving last at -1 in the second
        // case.
        double last = std::floor(std::sqrt(std::max(0.0, outer * outer - dy * dy)));
        last = std::min(last, span + 1);
        while (last >= 0 && !(distance(last) <= outer)) --last;
        while (last + 1 <= span && distance(last + 1) <= outer) ++last;
        last = std::min(last, span);
        if (last < 0) continue;
        // Zero where the row passes outside the inner circle, so the band there has no hole.
        double first = std::ceil(std::sqrt(std::max(0.0, inner * inner - dy * dy)));
        first = std::min(first, last + 1);
        while (first > 0 && distance(first - 1) >= inner) --first;
        while (first <= last && !(distance(first) >= inner)) ++first;
        for (double dx = first; dx <= last; ++dx) {
            const long long step = static_cast<long long>(dx);
            put(cx + step, y, ink);
            // Mirrors the pixel to the left half; step 0 is its own mirror image.
            if (step != 0) put(cx - step, y, ink);
        }
    }
}

// Centres the picture and clips it pixel by pixel. Unlike the strokes it overwrites its target
// without comparing alpha, so it belongs before them.
void ReticleCanvas::picture(const CrosshairPicture& picture, int alpha) {
    alpha = std::clamp(alpha, 0, 255);
    if (alpha == 0) return;
    const int left = RETICLE_CENTRE - picture.width / 2;
    const int top = RETICLE_CENTRE - picture.height / 2;
    for (int y = 0; y < picture.height; ++y) {
        const int row = top + y;
        if (row < 0 || row > LAST) continue;
        // Found afresh from y for each row, so skipped rows above cannot shift the source. Within
        // a row the pointer moves on even for clipped columns.
        const std::uint8_t* from =
            picture.bgra.data() + static_cast<std::size_t>(y) * picture.width * 4;
        for (int x = 0; x < picture.width; ++x, from += 4) {
            const int col = left + x;
            if (col < 0 || col > LAST) continue;
            std::uint8_t* to =
                pixels_.data() + (static_cast<std::size_t>(row) * RETICLE_SIZE + col) * 4;
            // Scales all four channels alike, which keeps premultiplied colour consistent: a byte
            // of 200 at alpha 127 becomes 99.
            for (int c = 0; c < 4; ++c)
                to[c] = static_cast<std::uint8_t>(static_cast<unsigned>(from[c]) * alpha / 255);
        }
    }
}

namespace {

// Draws onto a canvas that is already clear.
bool draw_onto(ReticleCanvas& canvas, bool holo, const Crosshair& crosshair,
               const CrosshairPicture* picture) {
    // Runs before the enabled test, so unreadable settings throw even when the crosshair is off.
    const CrosshairStrokes c = crosshair_strokes(crosshair);
    if (!holo && !crosshair.enabled) return false;
    const long long centre = RETICLE_CENTRE;
    if (crosshair.enabled) {
        const long long a = c.size;
        const long long g = c.gap;
        const long long t = c.thickness;
        const bool cross = c.style == "cross" || c.style == "crossdot";
        const bool image = c.style == IMAGE_STYLE;
        if (image && picture) canvas.picture(*picture, c.alpha);
        if (cross || c.style == "t") {
            // Each arm starts gap pixels from the centre and includes both ends: gap 4 and size 10
            // cover centre-14 to centre-4, which is 11 pixels. With gap 0 the arms meet on the
            // centre pixel.
            canvas.horizontal_bar(sub(sub(centre, g), a), sub(centre, g), centre, t, c.color,
                                  c.alpha);
            canvas.horizontal_bar(add(centre, g), add(add(centre, g), a), centre, t, c.color,
                                  c.alpha);
        }
        // The upper arm is what the "t" style lacks; it shares the other three with the cross.
        if (cross)
            canvas.vertical_bar(sub(sub(centre, g), a), sub(centre, g), centre, t, c.color,
                                c.alpha);
        if (cross || c.style == "t")
            canvas.vertical_bar(add(centre, g), add(add(centre, g), a), centre, t, c.color,
                                c.alpha);
        if (c.style == "dot")
            canvas.disc(centre, centre, static_cast<double>(std::max(1LL, t)), c.color, c.alpha);
        if (c.style == "circle")
            canvas.ring(centre, centre, static_cast<double>(a), std::max(1.0, t / 2.0), c.color,
                        c.alpha);
        if (c.style == "chevron") {
            // Arms that leave the canvas stop mattering once i passes its size.
            const long long steps = std::min(a, 2LL * RETICLE_SIZE);
            for (long long i = 0; i < steps; ++i) {
                // Both arms fall one row per step away from the centre, so the tip points up. The
                // gap lowers the start and also parts the arms.
                const long long row = add(add(centre, g), i);
                // Any thickness above 1 adds a single second row; thicker values look the same.
                for (long long extra = 0; extra <= (t > 1 ? 1 : 0); ++extra) {
                    canvas.plot(sub(sub(centre, g), i), add(row, extra), c.color, c.alpha);
                    canvas.plot(add(add(centre, g), i), add(row, extra), c.color, c.alpha);
                }
            }
        }
        // The dot style already has its disc, and a picture gets none. Thickness 6 gives radius 3,
        // and 1 still gives radius 1.
        if (c.center_dot && c.style != "dot" && !image)
            canvas.disc(centre, centre, static_cast<double>(std::max(1LL, t / 2)), c.color,
                        c.alpha);
    }
    if (holo) {
        // The faint white ring goes first and the dark one replaces it where they overlap, having
        // the higher alpha. On the centre row white remains at 26 to 28 from the centre. Crosshair
        // pixels with alpha above 230 stay on top of both.
        canvas.ring(centre, centre, 26, 2.2, {255, 255, 255}, 70);
        canvas.ring(centre, centre, 24, 1.6, {8, 8, 8}, 230);
    }
    return true;
}

}  // namespace

bool draw_reticle(ReticleCanvas& canvas, bool holo, const Crosshair& crosshair,
                  const CrosshairPicture* picture) {
    // Checked before clear, so a throw or a false result leaves the canvas with its former pixels.
    if (!crosshair.unreadable.empty()) throw ValueError(crosshair.unreadable);
    if (!holo && !crosshair.enabled) return false;
    canvas.clear();
    return draw_onto(canvas, holo, crosshair, picture);
}

std::optional<CrosshairPicture> crosshair_picture(const Crosshair& crosshair) {
    // No picture is an ordinary result: draw_onto then draws nothing for the image style.
    if (crosshair.style != IMAGE_STYLE || crosshair.image.empty()) return std::nullopt;
    try {
        return read_crosshair_picture(crosshair.image.text());
    } catch (const ValueError&) {
        // Refused where it came in; one that got past (a hand-edited file) draws no shape.
        return std::nullopt;
    }
}

std::optional<ReticleBitmap> render_reticle(bool holo, const Crosshair& crosshair) {
    ReticleCanvas canvas;
    // Read only for an enabled crosshair. It must stay alive through draw_onto, which gets a plain
    // pointer to it.
    const std::optional<CrosshairPicture> picture =
        crosshair.enabled ? crosshair_picture(crosshair) : std::nullopt;
    if (!draw_onto(canvas, holo, crosshair, picture ? &*picture : nullptr)) return std::nullopt;
    ReticleBitmap bitmap;
    bitmap.pixels = canvas.take();
    return bitmap;
}

long long floor_div(long long a, long long b) {
    const long long q = a / b;
    // Division in C++ rounds towards zero, so a quotient with a remainder and differing signs is
    // one too high: -1 / 8 gives 0 and becomes -1.
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

ReticleStamp reticle_stamp(bool holo, const Crosshair& crosshair, long long aim_x,
                           long long aim_y) {
    // Aim points in the same 8 by 8 cell give equal positions. Flooring keeps the cells even
    // across zero: -8 to -1 is cell -1 and 0 to 7 is cell 0, where plain division would put -7 to
    // 7 in one.
    return {holo, crosshair, floor_div(aim_x, 8), floor_div(aim_y, 8)};
}

}  // namespace tintavo::overlay
