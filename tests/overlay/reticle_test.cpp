/*
 * Checks, mostly pixel by pixel, what the reticle drawing produces and when two reticle stamps
 * count as equal. Settings records go through the same readers as in the engine, come back as a
 * 180 x 180 BGRA buffer centred on (90, 90), and are reduced to a set of covered pixels or
 * compared by value. The expected shapes are built separately from rectangles, distances and
 * steps, so a stray pixel fails a test just as a missing one does. Some tests draw on
 * ReticleCanvas directly, and the last ones cover crosshairs made from a picture.
 */
#include "overlay/reticle.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <set>

#include "fakes/png_writer.hpp"

namespace tintavo::overlay {
namespace {

using Pixel = std::array<int, 4>;  // B, G, R, A

// Rows are packed and the index is not checked, so x and y must lie within the canvas and `pixels`
// must hold a full one.
Pixel at(const std::vector<std::uint8_t>& pixels, int x, int y) {
    const std::uint8_t* p = pixels.data() + (y * RETICLE_SIZE + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// The set of pixels with non-zero alpha.
std::set<std::pair<int, int>> covered(const std::vector<std::uint8_t>& pixels) {
    std::set<std::pair<int, int>> out;
    for (int y = 0; y < RETICLE_SIZE; ++y)
        for (int x = 0; x < RETICLE_SIZE; ++x)
            if (at(pixels, x, y)[3] != 0) out.insert({x, y});
    return out;
}

// The drawing, its stamp and its limits as the engine meets them: the records read first.
std::optional<ReticleBitmap> render(const Record& filters, const Record& crosshair) {
    return render_reticle(filter_set_from(filters).holo, crosshair_from(crosshair));
}
ReticleStamp stamp(const Record& filters, const Record& crosshair, long long x, long long y) {
    return reticle_stamp(filter_set_from(filters).holo, crosshair_from(crosshair), x, y);
}
CrosshairStrokes read_crosshair(const Record& crosshair) {
    return crosshair_strokes(crosshair_from(crosshair));
}

// With this gap and size the right arm runs from 90 + 4 = 94 to 94 + 10 = 104, both ends included.
Record default_crosshair() {
    return {{"enabled", true}, {"style", "cross"}, {"color", "#d7ff57"}, {"size", 10},
            {"thickness", 2},  {"gap", 4},         {"opacity", 0.95},    {"centerDot", true}};
}

// Adds or replaces top-level keys in a copy. It can't remove a key, and a nested record is
// replaced whole.
Record with(Record base, const Record& changes) {
    for (auto it = changes.begin(); it != changes.end(); ++it) base[it.key()] = it.value();
    return base;
}

std::vector<std::uint8_t> draw(const Record& crosshair, bool holo = false) {
    auto bitmap = render({{"holo", holo}}, crosshair);
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function returning
    // void. A missing bitmap therefore fails the test and yields an empty buffer.
    EXPECT_TRUE(bitmap.has_value());
    return bitmap ? bitmap->pixels : std::vector<std::uint8_t>{};
}

// Both ends are included: 76 to 86 is 11 columns. Overlapping rectangles merge in the set.
void add_rect(std::set<std::pair<int, int>>& s, int x0, int x1, int y0, int y1) {
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) s.insert({x, y});
}

TEST(Reticle, DefaultCrosshairIsPixelExact) {
    const auto bitmap = render(Record::object(), default_crosshair());
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->width, 180);
    EXPECT_EQ(bitmap->height, 180);
    ASSERT_EQ(bitmap->pixels.size(), 129600u);
    std::set<std::pair<int, int>> expected;
    // Thickness 2 covers rows 89 and 90, the centre line and the one before it. The same holds for
    // the columns of the upright arms.
    add_rect(expected, 76, 86, 89, 90);
    add_rect(expected, 94, 104, 89, 90);
    add_rect(expected, 89, 90, 76, 86);
    add_rect(expected, 89, 90, 94, 104);
    // The centre dot is a plus of five pixels, standing free in the gap between the arms.
    for (const auto& p : {std::pair{90, 90}, {89, 90}, {91, 90}, {90, 89}, {90, 91}})
        expected.insert(p);
    EXPECT_EQ(covered(bitmap->pixels), expected);
    // Alpha is trunc(0.95 * 255) = 242 and the colour is premultiplied by it: blue 87 * 242 / 255
    // = 82.6 gives 82, green 255 gives 242, red 215 gives 204.
    for (const auto& [x, y] : expected)
        ASSERT_EQ(at(bitmap->pixels, x, y), (Pixel{82, 242, 204, 242})) << x << "," << y;
}

TEST(Reticle, NothingToDrawGivesNothing) {
    // Without an "enabled" key the crosshair counts as off, and a null record reads like an empty
    // one.
    EXPECT_FALSE(render(Record::object(), Record::object()));
    EXPECT_FALSE(render({{"holo", false}}, with(default_crosshair(), {{"enabled", false}})));
    EXPECT_FALSE(render(Record(), Record()));
    // The rings alone are enough to get a bitmap.
    EXPECT_TRUE(render({{"holo", true}}, Record::object()));
}

TEST(Reticle, ColorTexts) {
    const Rgb white{255, 255, 255};
    const Rgb green{215, 255, 87};
    // Six hex digits in either case are read, with or without leading # signs and with whitespace
    // around them. Texts that are too short or too long, hold another character or have a space
    // after the # come out white. Black shows that a parsed zero is kept, and 123456 would reveal
    // swapped channels.
    const std::pair<const char*, Rgb> cases[] = {
        {"#fff", white},      {"#12345g", white},     {"", white},
        {"#", white},         {"d7ff57", green},      {"##D7FF57", green},
        {" #d7ff57 ", green}, {"\t#D7fF57\n", green}, {"#d7ff570", white},
        {"# d7ff57", white},  {"#000000", {0, 0, 0}}, {"123456", {0x12, 0x34, 0x56}},
    };
    for (const auto& [text, color] : cases)
        EXPECT_EQ(parse_color(text), color) << '"' << text << '"';
    EXPECT_EQ(read_crosshair(Record::object()).color, white) << "absent colour";
    EXPECT_EQ(read_crosshair({{"color", ""}}).color, white) << "empty colour";
    const auto pixels = draw(with(default_crosshair(), {{"color", "#fff"}, {"opacity", 1}}));
    EXPECT_EQ(at(pixels, 90, 90), (Pixel{255, 255, 255, 255}));
}

TEST(Reticle, LimitsAndFallbacks) {
    // Opacity is clamped to 0..1 before it is scaled to 255.
    EXPECT_EQ(read_crosshair({{"opacity", 2}}).alpha, 255);
    EXPECT_EQ(read_crosshair({{"opacity", -1}}).alpha, 0);
    EXPECT_EQ(read_crosshair({{"opacity", 0.95}}).alpha, 242);
    EXPECT_EQ(read_crosshair(Record::object()).alpha, 255) << "drawing fallback 1";
    EXPECT_EQ(read_crosshair({{"size", 1}}).size, 2);
    // Rounding would give 3 here.
    EXPECT_EQ(read_crosshair({{"size", 2.7}}).size, 2) << "truncated";
    EXPECT_EQ(read_crosshair({{"thickness", 0}}).thickness, 1);
    EXPECT_EQ(read_crosshair({{"gap", -3}}).gap, 0);
    EXPECT_EQ(read_crosshair({{"style", ""}}).style, "cross");
    EXPECT_FALSE(read_crosshair(Record::object()).center_dot);
    // A value of the wrong type throws, whereas an unreadable colour or an empty style falls back.
    EXPECT_THROW((void)read_crosshair({{"size", "big"}}), ValueError);
    EXPECT_THROW((void)read_crosshair({{"opacity", Record::array()}}), ValueError);

    // size 1: arms of 3 pixels; thickness 0: one row; gap -3: arms start at the centre.
    const auto small =
        covered(draw({{"enabled", true}, {"size", 1}, {"thickness", 0}, {"gap", -3}}));
    std::set<std::pair<int, int>> expected;
    // Size is raised to 2, so the arms reach from 90 - 2 = 88 to 90 + 2 = 92 and share the centre
    // pixel.
    add_rect(expected, 88, 92, 90, 90);
    add_rect(expected, 90, 90, 88, 92);
    EXPECT_EQ(small, expected);

    // An opacity of 0 still gives a bitmap, only a blank one. A disabled crosshair gives none at
    // all.
    const auto faint = draw(with(default_crosshair(), {{"opacity", 0}}));
    EXPECT_TRUE(covered(faint).empty()) << "alpha 0 plots nothing";
}

TEST(Reticle, Styles) {
    const Record base = {
        {"enabled", true}, {"size", 10}, {"thickness", 2}, {"gap", 4}, {"color", "#ffffff"}};
    const auto cross = covered(draw(with(base, {{"style", "cross"}})));
    EXPECT_EQ(covered(draw(with(base, {{"style", "crossdot"}}))), cross)
        << "crossdot draws what cross draws";
    EXPECT_EQ(cross.count({90, 90}), 0u) << "no dot without centerDot";

    const auto t = covered(draw(with(base, {{"style", "t"}})));
    // y grows downwards, so row 80 is above the centre and row 100 below it.
    EXPECT_EQ(t.count({89, 80}), 0u) << "no upper arm";
    EXPECT_EQ(t.count({89, 100}), 1u);
    EXPECT_EQ(t.count({80, 90}), 1u);
    EXPECT_EQ(t.count({100, 90}), 1u);

    // "dot" with centerDot: one disc of radius max(1, thickness) = 2.
    const auto dot = covered(draw(with(base, {{"style", "dot"}, {"centerDot", true}})));
    std::set<std::pair<int, int>> disc;
    // The scanned square only has to contain the disc. Squared distances 0, 1, 2 and 4 contribute
    // 1 + 4 + 4 + 4 = 13 pixels.
    for (int y = 85; y <= 95; ++y)
        for (int x = 85; x <= 95; ++x)
            if ((x - 90) * (x - 90) + (y - 90) * (y - 90) <= 4) disc.insert({x, y});
    EXPECT_EQ(dot, disc);
    EXPECT_EQ(disc.size(), 13u);

    const auto ring =
        covered(draw(with(base, {{"style", "circle"}, {"thickness", 3}})));  // width 1.5
    // Half the thickness goes to either side of radius 10, giving 8.5 to 11.5. This loop only
    // rules out pixels outside the band; that a ring fills its band is checked in
    // RingsCoverExactlyTheBandOfTheirDefinition.
    for (const auto& [x, y] : ring) {
        const double d = std::hypot(x - 90, y - 90);
        EXPECT_TRUE(d >= 8.5 && d <= 11.5) << x << "," << y;
    }
    EXPECT_EQ(ring.count({100, 90}), 1u);
    EXPECT_EQ(ring.count({90, 79}), 1u);

    const auto chevron = covered(draw(with(base, {{"style", "chevron"}})));
    std::set<std::pair<int, int>> arms;
    // Each arm starts at the gap, at (86, 94) or (94, 94), and goes one pixel outwards and one
    // down per step, so the point is on top. Size 10 means ten steps here, not the eleven pixels
    // of a cross arm. Thickness is the height of each step.
    for (int i = 0; i < 10; ++i)
        for (int extra = 0; extra < 2; ++extra) {
            arms.insert({86 - i, 94 + i + extra});
            arms.insert({94 + i, 94 + i + extra});
        }
    EXPECT_EQ(chevron, arms);
    const auto thin = covered(draw(with(base, {{"style", "chevron"}, {"thickness", 1}})));
    // Ten steps on two arms, one pixel each.
    EXPECT_EQ(thin.size(), 20u) << "one pixel tall";

    // An unknown style draws no shape but keeps its centre dot, unlike the image style without a
    // picture.
    const auto other = covered(draw(with(base, {{"style", "star"}, {"centerDot", true}})));
    EXPECT_EQ(other,
              (std::set<std::pair<int, int>>{{90, 90}, {89, 90}, {91, 90}, {90, 89}, {90, 91}}));
}

TEST(Reticle, HoloRingsCoverTheirBands) {
    const auto pixels = draw({{"enabled", false}}, true);
    for (int y = 0; y < RETICLE_SIZE; ++y)
        for (int x = 0; x < RETICLE_SIZE; ++x) {
            const double d = std::hypot(x - 90, y - 90);
            Pixel expected{0, 0, 0, 0};
            // The bands are 24 +- 1.6 and 26 +- 2.2 and overlap from 23.8 to 25.6, so the dark one
            // has to be tested first. Squared distances are whole numbers while the squared limits
            // (501.76, 655.36, 566.44, 795.24) are not, so no pixel lies on an edge where rounding
            // could decide.
            if (d >= 22.4 && d <= 25.6)
                expected = {7, 7, 7, 230};  // the dark ring, over the white one where they meet
            else if (d >= 23.8 && d <= 28.2)
                expected = {70, 70, 70, 70};
            ASSERT_EQ(at(pixels, x, y), expected) << x << "," << y << " at " << d;
        }
    // Crosshair pixels stronger than the white ring keep their colour under it.
    const auto both = draw(with(default_crosshair(), {{"size", 40}, {"opacity", 1}}), true);
    EXPECT_EQ(at(both, 90 + 27, 90), (Pixel{87, 255, 215, 255})) << "under the white band";
    EXPECT_EQ(at(both, 90 + 24, 90), (Pixel{87, 255, 215, 255})) << "under the dark band";
    // 17 pixels both ways is a distance of about 24.04, inside the dark band.
    EXPECT_EQ(at(both, 90 + 17, 90 + 17), (Pixel{7, 7, 7, 230})) << "off the arms";
}

TEST(Reticle, RingsCoverExactlyTheBandOfTheirDefinition) {
    struct Case {
        long long cx, cy;
        double radius, width;
    };
    // Besides plain rings these include radius 0, widths that reach the centre, centres near or
    // beyond the edge, and a ring of radius 130 that misses the canvas, whose farthest corner is
    // only about 127.3 away. With 2.5 +- 0.5 the limits are exactly 2 and 3, so pixels right on
    // them count.
    const Case cases[] = {{90, 90, 26, 2.2}, {90, 90, 24, 1.6},   {90, 90, 0, 1},
                          {90, 90, 1, 1},    {90, 90, 10, 1.5},   {3, 170, 40, 0.5},
                          {90, 90, 89, 3},   {-20, 90, 60, 7.25}, {90, 90, 130, 2},
                          {179, 0, 5, 0.1},  {90, 90, 7, 7.0},    {90, 90, 2.5, 0.5}};
    for (const Case& c : cases) {
        ReticleCanvas canvas;
        canvas.ring(c.cx, c.cy, c.radius, c.width, {255, 255, 255}, 255);
        const double outer = c.radius + c.width;
        // A width larger than the radius turns the ring into a filled disc.
        const double inner = std::max(0.0, c.radius - c.width);
        const long long reach = static_cast<long long>(std::trunc(outer + 2));
        std::set<std::pair<int, int>> expected;
        for (int y = 0; y < RETICLE_SIZE; ++y)
            for (int x = 0; x < RETICLE_SIZE; ++x) {
                // reach is more than outer + 1, so this box never cuts off a pixel of the band.
                if (std::llabs(x - c.cx) > reach || std::llabs(y - c.cy) > reach) continue;
                const double dx = static_cast<double>(x - c.cx), dy = static_cast<double>(y - c.cy);
                const double d = std::sqrt(dx * dx + dy * dy);
                if (inner <= d && d <= outer) expected.insert({x, y});
            }
        EXPECT_EQ(covered(canvas.pixels()), expected) << c.radius << " +- " << c.width;
    }
}

TEST(Reticle, PlotNeverLowersAlpha) {
    ReticleCanvas canvas;
    canvas.plot(5, 5, {200, 100, 50}, 128);
    EXPECT_EQ(at(canvas.pixels(), 5, 5), (Pixel{25, 50, 100, 128}));  // trunc(x * 128 / 255)
    // The stored alpha of 128 is higher, so neither colour nor alpha changes. Overlapping strokes
    // replace each other or are dropped; they do not blend.
    canvas.plot(5, 5, {255, 255, 255}, 100);
    EXPECT_EQ(at(canvas.pixels(), 5, 5), (Pixel{25, 50, 100, 128})) << "weaker stroke ignored";
    canvas.plot(5, 5, {255, 255, 255}, 128);
    EXPECT_EQ(at(canvas.pixels(), 5, 5), (Pixel{128, 128, 128, 128})) << "equal alpha overwrites";
    canvas.plot(-1, 0, {255, 255, 255}, 255);
    // 180 is the first column past the edge. In a packed buffer an unchecked write there would
    // land on (0, 1), which the final count of one pixel would reveal.
    canvas.plot(180, 0, {255, 255, 255}, 255);
    canvas.plot(0, 180, {255, 255, 255}, 255);
    canvas.plot(3, 3, {255, 255, 255}, 0);
    EXPECT_EQ(covered(canvas.pixels()).size(), 1u);
}

TEST(Reticle, LongArmsAreClippedAtTheEdge) {
    const auto pixels =
        covered(draw(with(default_crosshair(), {{"size", 200}, {"centerDot", false}})));
    std::set<std::pair<int, int>> expected;
    // The left arm would run to 90 - 4 - 200 = -114 and the right one to 294. Both stop at the
    // border, and the gap around the centre stays open.
    add_rect(expected, 0, 86, 89, 90);
    add_rect(expected, 94, 179, 89, 90);
    add_rect(expected, 89, 90, 0, 86);
    add_rect(expected, 89, 90, 94, 179);
    EXPECT_EQ(pixels, expected);
}

TEST(Reticle, HugeNumbersDrawQuicklyAndClip) {
    const auto start = std::chrono::steady_clock::now();
    for (const char* style : {"cross", "t", "dot", "circle", "chevron"}) {
        // Gap plus size is 1e19, beyond the range of a 64-bit signed integer, and a loop over
        // unclipped lengths of 1e18 would not finish in practice.
        const Record huge = {{"enabled", true},   {"style", style}, {"size", 1e18},
                             {"thickness", 4e18}, {"gap", 9e18},    {"centerDot", true}};
        (void)draw(huge);
        (void)draw(with(huge, {{"gap", 0}, {"thickness", 1}}));
    }
    // Evaluated only after the drawing returns, so an endless loop shows up as a hanging test and
    // not as a failure here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // A ring far wider than the canvas covers all of it.
    const auto all = covered(
        draw({{"enabled", true}, {"style", "circle"}, {"size", 1e12}, {"thickness", 4e12}}));
    EXPECT_EQ(all.size(), 180u * 180u);
}

TEST(ReticleStamp, FloorDivisionAndCells) {
    // Rounds towards minus infinity, where the / operator of C++ would give -960. With truncation,
    // -7 to 7 would all fall into cell 0, making it nearly twice as wide as the others.
    EXPECT_EQ(floor_div(-1921, 2), -961);
    EXPECT_EQ(floor_div(-1, 8), -1);
    EXPECT_EQ(floor_div(-8, 8), -1);
    EXPECT_EQ(floor_div(-9, 8), -2);
    EXPECT_EQ(floor_div(0, 8), 0);
    EXPECT_EQ(floor_div(103, 8), 12);
    EXPECT_EQ(floor_div(100, 8), 12);
    EXPECT_EQ(floor_div(104, 8), 13);

    const Record filters = {{"holo", false}};
    const Record cross = default_crosshair();
    // Positions count in cells of 8 pixels: 103 and 100 both give column 12, 500 and 503 both give
    // row 62, while 104 starts column 13.
    EXPECT_EQ(stamp(filters, cross, 103, 500), stamp(filters, cross, 100, 503));
    EXPECT_FALSE(stamp(filters, cross, 103, 500) == stamp(filters, cross, 104, 500));
    EXPECT_EQ(stamp(filters, cross, -1, -8), stamp(filters, cross, -8, -1));
    EXPECT_FALSE(stamp(filters, cross, -1, 0) == stamp(filters, cross, 0, 0));
    const ReticleStamp far_left = stamp(filters, cross, -1921, 7);
    // -1921 / 8 is -240.125, rounded down to -241.
    EXPECT_EQ(far_left.cell_x, -241);
    EXPECT_EQ(far_left.cell_y, 0);
}

TEST(ReticleStamp, ChangesWithAnyKeyOrHoloButNotWithKeyOrder) {
    const Record cross = default_crosshair();
    const ReticleStamp base = stamp({{"holo", false}}, cross, 960, 540);
    EXPECT_FALSE(base == stamp({{"holo", true}}, cross, 960, 540));
    EXPECT_EQ(base, stamp(Record::object(), cross, 960, 540)) << "holo absent is false";
    // Changes one key at a time, so a key left out of the stamp is named in the failure message.
    for (auto it = cross.begin(); it != cross.end(); ++it) {
        Record changed = cross;
        // A flag reads by truthiness: only the other truth value is another setting.
        changed[it.key()] = it.value().is_string()    ? Record("x")
                            : it.value().is_boolean() ? Record(!it.value().get<bool>())
                                                      : Record(12345);
        EXPECT_FALSE(base == stamp({{"holo", false}}, changed, 960, 540)) << it.key();
    }
    EXPECT_FALSE(base == stamp({{"holo", false}}, with(cross, {{"unknown", 1}}), 960, 540))
        << "keys that draw nothing still count";
    Record reordered = Record::object();
    // Inserts the same keys from last to first.
    for (auto it = cross.rbegin(); it != cross.rend(); ++it) reordered[it.key()] = it.value();
    EXPECT_EQ(base, stamp({{"holo", false}}, reordered, 960, 540));
    EXPECT_EQ(base, stamp({{"holo", false}}, with(cross, {{"size", 10.0}}), 960, 540))
        << "10 and 10.0 are the same value";
    // holo is compared by its truth value, so 1 and true give the same stamp.
    EXPECT_EQ(stamp({{"holo", 1}}, cross, 0, 0), stamp({{"holo", true}}, cross, 0, 0));
}

// Holo rings alone.
const Crosshair NO_CROSSHAIR;

// A picture crosshair with the picture's alpha running over every value.
std::string gradient_url(int width, int height) {
    // Alpha counts up pixel by pixel and wraps at 256. The 180 x 180 picture thus meets the ring
    // alphas from below, at a tie and from above, a 7 x 5 one only reaches 34, and a 1 x 1 one is
    // a single transparent pixel.
    return testing::png_url(testing::rgba_png(width, height, [&](int x, int y) {
        return std::array<unsigned, 4>{static_cast<unsigned>(x * 7 % 256),
                                       static_cast<unsigned>(y * 5 % 256), 200u,
                                       static_cast<unsigned>((x + y * width) % 256)};
    }));
}

TEST(Reticle, APictureIsItsPixelsPremultipliedByTheOpacityWithTheHoloRingsOver) {
    const struct {
        int width, height;
        double opacity;
        bool holo;
    } cases[] = {
        {180, 180, 1.0, false}, {180, 180, 0.5, true}, {7, 5, 0.95, false},
        {7, 5, 1.0, true},      {1, 1, 1.0, false},    {180, 180, 0.0, true},
    };
    for (const auto& c : cases) {
        const std::string url = gradient_url(c.width, c.height);
        const Record settings =
            with(default_crosshair(), {{"style", "image"}, {"image", url}, {"opacity", c.opacity}});
        const auto pixels = draw(settings, c.holo);
        // The expectation starts from the program's own picture reader, so this test covers
        // placement, opacity and rings but not the decoding itself.
        const CrosshairPicture picture = read_crosshair_picture(url);
        // Truncated as for drawn shapes: 0.5 gives 127 and 0.95 gives 242.
        const int alpha = static_cast<int>(std::trunc(std::clamp(c.opacity, 0.0, 1.0) * 255));
        const auto rings = render_reticle(true, NO_CROSSHAIR)->pixels;
        // Integer halves centre the picture on pixel 90: width 7 covers columns 87 to 93, and
        // width 180 starts at 0 and fills the canvas.
        const int left = 90 - c.width / 2;
        const int top = 90 - c.height / 2;
        for (int y = 0; y < RETICLE_SIZE; ++y)
            for (int x = 0; x < RETICLE_SIZE; ++x) {
                Pixel want{0, 0, 0, 0};
                if (x >= left && x < left + c.width && y >= top && y < top + c.height) {
                    const std::uint8_t* p =
                        picture.bgra.data() + ((y - top) * c.width + (x - left)) * 4;
                    // Alpha is scaled along with the colours, which keeps the pixel premultiplied.
                    // The division truncates.
                    for (int k = 0; k < 4; ++k) want[k] = p[k] * alpha / 255;
                }
                const Pixel ring = at(rings, x, y);
                // A ring pixel replaces a picture pixel of equal or lower alpha, the same rule
                // that PlotNeverLowersAlpha checks. Where no ring passes, the picture stays.
                if (c.holo && ring[3] > 0 && want[3] <= ring[3]) want = ring;
                // ASSERT stops at the first wrong pixel instead of reporting up to 32,400 of them.
                ASSERT_EQ(at(pixels, x, y), want)
                    << c.width << "x" << c.height << " opacity " << c.opacity << " holo " << c.holo
                    << " at " << x << "," << y;
            }
    }
}

TEST(Reticle, APictureStyleWithoutItsPictureDrawsNoShapeAndNoDot) {
    for (const Record& image : {Record(""), Record("data:image/png;base64,AAAA"), Record()}) {
        Record settings = with(default_crosshair(), {{"style", "image"}});
        // The null entry stands for a record without an "image" key.
        if (!image.is_null()) settings["image"] = image;
        // The settings ask for a centre dot, yet nothing is plotted, and draw() still expects a
        // bitmap to come back.
        EXPECT_TRUE(covered(draw(settings)).empty()) << image.dump();
        EXPECT_EQ(draw(settings, true), render_reticle(true, NO_CROSSHAIR)->pixels);
    }
    // A picture kept while a shape is chosen changes nothing the shape draws, nor do offsets
    // and a hold key: they move and hide the window, not the drawing.
    const Record later = {{"image", gradient_url(9, 9)},
                          {"offsetX", 40},
                          {"offsetY", -12},
                          {"hideWhileHeld", {{"vk", 2}, {"label", "Right button"}}}};
    // "other" adds an unknown style to the known ones, and the rings are on so that they are
    // compared too.
    for (const char* style : {"cross", "crossdot", "t", "dot", "circle", "chevron", "other"})
        EXPECT_EQ(draw(with(with(default_crosshair(), {{"style", style}}), later), true),
                  draw(with(default_crosshair(), {{"style", style}}), true))
            << style;
}

}  // namespace
}  // namespace tintavo::overlay
