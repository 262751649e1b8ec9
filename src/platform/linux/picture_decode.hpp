// Decoding of the picture files GDI+ would read (PNG, JPEG, WebP) into cairo surfaces.
#pragma once

#include <cairo.h>

#include <string_view>

namespace tintavo::platform::linux_backend {

// The picture as a new surface (the caller destroys it), or nullptr when the bytes are no
// picture of those formats or do not decode.
[[nodiscard]] cairo_surface_t* decode_picture(std::string_view bytes);

}  // namespace tintavo::platform::linux_backend
