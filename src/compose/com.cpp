/*
 * Wraps raw COM and HSTRING calls for the composition code. Reference counting and interface
 * queries go through the IUnknown slots at the head of an object's table, and GUID text is parsed
 * at each use. Failures surface in two ways: `check` and `hstring` throw ComError, while `qi` and
 * `native_ptr` return null.
 */
#include "compose/com.hpp"

#include <cstdio>
#include <cstring>

#include "support/utf.hpp"

namespace tintavo::compose {

namespace {

// Works on any interface pointer, because every COM table begins with the three IUnknown
// functions.
const abi::UnknownSlots& unknown_table(const void* pointer) {
    return static_cast<const abi::IUnknown*>(pointer)->vtbl->unknown;
}

}  // namespace

bool is_guid(const void* bytes, std::string_view text) {
    if (bytes == nullptr) return false;
    const abi::GUID guid = to_guid(text);
    return std::memcmp(bytes, &guid, sizeof guid) == 0;
}

std::string hresult_text(abi::HRESULT code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(code));
    return text;
}

void check(abi::HRESULT code, std::string_view label) {
    // As an unsigned number a failure is one with the top bit set: 0x80004005 throws, while 0 and
    // the success code 1 pass.
    if (static_cast<std::uint32_t>(code) >= 0x80000000u) {
        throw ComError(std::string(label) + " failed (" + hresult_text(code) + ")");
    }
}

std::string platform_failure(platform::WinRt& winrt, abi::HRESULT code) {
    std::string text = winrt.error_text(code);
    if (text.empty()) return "Windows Runtime call failed (" + hresult_text(code) + ")";
    return text + " (" + hresult_text(code) + ")";
}

void addref(const void* pointer) {
    if (pointer != nullptr) unknown_table(pointer).AddRef(const_cast<void*>(pointer));
}

void release(const void* pointer) {
    if (pointer != nullptr) unknown_table(pointer).Release(const_cast<void*>(pointer));
}

void* qi(const void* pointer, std::string_view iid) {
    if (pointer == nullptr) return nullptr;
    const abi::GUID guid = to_guid(iid);
    void* out = nullptr;
    const abi::HRESULT code =
        unknown_table(pointer).QueryInterface(const_cast<void*>(pointer), &guid, &out);
    // The failure code decides, so whatever a refusing object left in `out` is ignored.
    return code < 0 ? nullptr : out;
}

HString hstring(platform::WinRt& winrt, std::string_view text) {
    const std::u16string wide = utf8_to_utf16(text);
    abi::HSTRING made = nullptr;
    const abi::HRESULT code =
        winrt.create_string(wide.data(), static_cast<std::uint32_t>(wide.size()), &made);
    if (code < 0) throw ComError("WindowsCreateString failed (" + hresult_text(code) + ")");
    return HString(winrt, made);
}

std::string hstring_text(platform::WinRt& winrt, abi::HSTRING text) {
    // A null HSTRING is the valid empty string, not an error.
    if (text == nullptr) return {};
    std::uint32_t length = 0;
    const char16_t* buffer = winrt.string_buffer(text, &length);
    if (buffer == nullptr) return {};
    return utf16_to_utf8(std::u16string_view(buffer, length));
}

abi::IUnknown* native_ptr(const void* projection_object) {
    return qi<abi::IUnknown>(projection_object, IID_IUNKNOWN);
}

std::array<double, 20> matrix_5x4(const ColorMatrix& matrix) {
    std::array<double, 20> flat{};
    for (std::size_t r = 0; r < 5; ++r) {
        // M[1][2] lands at 6, and M[4][3] fills the last place, 19.
        for (std::size_t c = 0; c < 4; ++c) flat[4 * r + c] = matrix[r][c];
    }
    return flat;
}

}  // namespace tintavo::compose
