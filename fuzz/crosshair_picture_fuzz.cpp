// A crosshair picture of any bytes, sent as a PNG data URL: read_crosshair_picture returns a
// picture within the limits, premultiplied, or throws ValueError, nothing else.
#include <cstddef>
#include <cstdint>
#include <string>

#include "memory_system.hpp"
#include "store/crosshair_picture.hpp"
#include "support/record.hpp"

using namespace tintavo;

namespace {

// Packs three bytes into 24 bits and writes them as four 6-bit digits, so the output length is a
// multiple of four. Size 0 gives an empty string.
std::string base64(const std::uint8_t* data, std::size_t size) {
    static constexpr char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap for sizes 0 and 1.
    for (; i + 2 < size; i += 3) {
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) out += digits[(v >> shift) & 63];
    }
    // One byte left gives two digits and two pads, two bytes give three digits and one pad: the
    // single byte 0x4D becomes "TQ==".
    if (const std::size_t rest = size - i; rest > 0) {
        unsigned v = data[i] << 16;
        if (rest == 2) v |= data[i + 1] << 8;
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += rest == 2 ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string url = std::string(PICTURE_URL_PREFIX) + base64(data, size);
    CrosshairPicture picture;
    // Only ValueError counts as a refusal; another exception leaves the target uncaught and ends
    // the run.
    try {
        picture = read_crosshair_picture(url);
    } catch (const ValueError&) {
        return 0;
    }
    // size counts the raw bytes, before base64 makes them a third longer.
    if (size > PICTURE_MAX_BYTES) fuzzing::violated("a picture over 64 KiB was taken");
    if (picture.width < 1 || picture.height < 1 || picture.width > PICTURE_MAX_SIDE ||
        picture.height > PICTURE_MAX_SIDE)
        fuzzing::violated("a picture outside 1..180 pixels a side was taken");
    if (picture.bgra.size() != static_cast<std::size_t>(picture.width) * picture.height * 4)
        fuzzing::violated("the pixels do not match the size");
    // violated does not return, so the length is a multiple of 4 here and i + 3 stays inside. With
    // alpha 128, a colour of 129 fails.
    for (std::size_t i = 0; i < picture.bgra.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            if (picture.bgra[i + c] > picture.bgra[i + 3])
                fuzzing::violated("a colour is brighter than its alpha allows");
    return 0;
}
