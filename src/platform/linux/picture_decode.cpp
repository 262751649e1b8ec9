/*
 * Turns the bytes of a PNG, JPEG or WebP picture into a cairo image surface. decode_picture()
 * chooses the decoder by the leading bytes and gives null for other formats. A decoder returns a
 * surface that the caller must destroy, or null after releasing what it had made. JPEG and WebP
 * are written straight into the pixels of an ARGB32 surface, so those two flush it first and mark
 * it dirty afterwards.
 */
#include "platform/linux/picture_decode.hpp"

#include <webp/decode.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

namespace tintavo::platform::linux_backend {

namespace {

// cairo reports failure with an error surface, not with null; turning it into null gives the
// callers one test.
cairo_surface_t* checked(cairo_surface_t* surface) {
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) return surface;
    cairo_surface_destroy(surface);
    return nullptr;
}

struct MemoryReader {
    std::string_view bytes;
    std::size_t offset = 0;
};

cairo_status_t read_memory(void* closure, unsigned char* data, unsigned int length) {
    auto* reader = static_cast<MemoryReader*>(closure);
    // offset never passes the size, so the subtraction cannot wrap. With 10 bytes and offset 8, a
    // request for 4 fails and copies nothing.
    if (reader->bytes.size() - reader->offset < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, reader->bytes.data() + reader->offset, length);
    reader->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

cairo_surface_t* decode_png(std::string_view bytes) {
    MemoryReader reader{bytes};
    return checked(cairo_image_surface_create_from_png_stream(read_memory, &reader));
}

struct JpegErrors {
    // Must stay the first member: jpeg_fail casts the pointer to it back to the whole struct to
    // reach jump.
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// libjpeg does not expect error_exit to return, so this goes back to the setjmp in decode_jpeg.
void jpeg_fail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}
void jpeg_quiet(j_common_ptr) {}

// libjpeg reports errors by a jump, so nothing with a destructor lives in this frame.
cairo_surface_t* decode_jpeg(const unsigned char* data, std::size_t size) {
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    // volatile because it changes after setjmp; a plain local would have an indeterminate value
    // after the jump.
    cairo_surface_t* volatile surface = nullptr;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jpeg_fail;
    errors.base.output_message = jpeg_quiet;
    // Set before jpeg_create_decompress, which can fail too; info starts zeroed, so destroying it
    // is harmless even then.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        if (surface != nullptr) cairo_surface_destroy(surface);
        return nullptr;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    // libjpeg-turbo writes cairo's little-endian ARGB32 layout directly, alpha opaque.
    info.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    surface =
        checked(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(info.output_width),
                                           static_cast<int>(info.output_height)));
    if (surface == nullptr) {
        jpeg_destroy_decompress(&info);
        return nullptr;
    }
    cairo_surface_flush(surface);
    unsigned char* pixels = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    while (info.output_scanline < info.output_height) {
        // Rows start a stride apart, which cairo may make wider than four bytes per pixel.
        JSAMPROW row = pixels + static_cast<std::size_t>(info.output_scanline) * stride;
        // Advances output_scanline, which ends the loop.
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    cairo_surface_mark_dirty(surface);
    return surface;
}

cairo_surface_t* decode_webp(const unsigned char* data, std::size_t size) {
    int width = 0, height = 0;
    if (!WebPGetInfo(data, size, &width, &height)) return nullptr;
    cairo_surface_t* surface =
        checked(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (surface == nullptr) return nullptr;
    cairo_surface_flush(surface);
    unsigned char* pixels = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    if (WebPDecodeBGRAInto(data, size, pixels, static_cast<std::size_t>(stride) * height, stride) ==
        nullptr) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    // cairo keeps colours premultiplied by alpha; WebP gives them straight.
    for (int y = 0; y < height; ++y) {
        unsigned char* p = pixels + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < width; ++x, p += 4) {
            const unsigned a = p[3];
            // Adding 127 rounds to nearest: colour 201 at alpha 128 gives (25728 + 127) / 255 =
            // 101, where plain division would give 100.
            for (int c = 0; c < 3; ++c) p[c] = static_cast<unsigned char>((p[c] * a + 127) / 255);
        }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

bool starts_with(std::string_view bytes, std::string_view prefix, std::size_t at = 0) {
    // The size test comes first because substr throws when its start lies past the end.
    return bytes.size() >= at + prefix.size() && bytes.substr(at, prefix.size()) == prefix;
}

}  // namespace

cairo_surface_t* decode_picture(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return decode_png(bytes);
    if (starts_with(bytes, "\xff\xd8\xff")) return decode_jpeg(data, bytes.size());
    // RIFF also holds other formats, such as WAV, so the tag at offset 8 must match as well.
    if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) {
        return decode_webp(data, bytes.size());
    }
    return nullptr;
}

}  // namespace tintavo::platform::linux_backend
