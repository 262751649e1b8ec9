// Little-endian field access in the raw byte records of the platform interfaces (the panel
// signal, NVIDIA's driver records). Portable: no alignment or host byte order assumed.
#pragma once

#include <cstdint>
#include <cstring>

namespace tintavo::platform {

[[nodiscard]] inline std::uint32_t load_u32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

[[nodiscard]] inline std::int32_t load_i32(const std::uint8_t* at) {
    return static_cast<std::int32_t>(load_u32(at));
}

[[nodiscard]] inline std::uint64_t load_u64(const std::uint8_t* at) {
    return static_cast<std::uint64_t>(load_u32(at)) | static_cast<std::uint64_t>(load_u32(at + 4))
                                                          << 32;
}

inline void store_u32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void store_i32(std::uint8_t* at, std::int32_t value) {
    store_u32(at, static_cast<std::uint32_t>(value));
}

inline void store_u64(std::uint8_t* at, std::uint64_t value) {
    store_u32(at, static_cast<std::uint32_t>(value));
    store_u32(at + 4, static_cast<std::uint32_t>(value >> 32));
}

// A pointer field of a record in this process.
[[nodiscard]] inline std::uint8_t* load_pointer(const std::uint8_t* at) {
    return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(load_u64(at)));
}

inline void store_pointer(std::uint8_t* at, const void* pointer) {
    store_u64(at, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer)));
}

static_assert(sizeof(void*) == 8, "the driver records are those of a 64-bit process");

}  // namespace tintavo::platform
