/*
 * Answers small questions about display sizes and rates: which rates a size has, how it is written
 * as an id or a label, its aspect ratio and which rate to choose. The functions hold no state and
 * depend only on their arguments.
 */
#include "resolution/mode_math.hpp"

#include <algorithm>
#include <cstdlib>

namespace tintavo::resolution {

namespace {

constexpr std::string_view TIMES = "\u00d7";        // MULTIPLICATION SIGN
constexpr std::string_view SEPARATOR = " \u00b7 ";  // space, MIDDLE DOT, space

}  // namespace

std::vector<long long> rates_for(const ModeTable& table, long long width, long long height) {
    for (const ModeSize& size : table)
        if (size.width == width && size.height == height) return size.rates;
    return {};
}

std::string mode_id(long long width, long long height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

std::string mode_name(long long width, long long height) {
    std::string out = std::to_string(width);
    out += TIMES;
    out += std::to_string(height);
    return out;
}

std::string label(long long width, long long height, long long rate) {
    std::string out = mode_name(width, height);
    if (rate != 0) {
        out += SEPARATOR;
        out += std::to_string(rate);
        out += " Hz";
    }
    return out;
}

std::pair<long long, long long> aspect(long long width, long long height) {
    long long a = std::llabs(width);
    long long b = std::llabs(height);
    // Euclid's algorithm: 1440 and 1080 leave 360, giving 4 to 3. The test for 0 after the loop
    // prevents a division by zero.
    while (b != 0) {
        const long long r = a % b;
        a = b;
        b = r;
    }
    if (a == 0) return {0, 0};
    return {width / a, height / a};
}

// From 60, 144 and 240, a preference of 165 gives 144, and one of 50 gives 240.
long long pick_hz(const std::vector<long long>& options, long long prefer) {
    if (std::find(options.begin(), options.end(), prefer) != options.end()) return prefer;
    bool below = false;
    long long best_below = 0;
    for (long long rate : options) {
        if (rate <= prefer && (!below || rate > best_below)) {
            best_below = rate;
            below = true;
        }
    }
    if (below) return best_below;
    // Reached when every rate is above the preference. An empty list has no element to read here,
    // so callers must rule it out.
    return *std::max_element(options.begin(), options.end());
}

}  // namespace tintavo::resolution
