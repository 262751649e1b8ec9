// The COM toolkit of the composition layer: GUIDs from text, HSTRINGs, typed calls through the
// declared tables, reference counting, the HRESULT test, the by-value Vector2 and the 5x4
// colour matrix. Everything here may run on any thread.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "color_math/color_math.hpp"
#include "platform/windows.hpp"
#include "platform/winrt.hpp"
#include "platform/winrt_abi.hpp"
#include "support/error.hpp"

namespace tintavo::compose {

// The identifiers, as GUID text (declared with the interfaces).
using abi::CLSID_COLOR_MATRIX;
using abi::IID_BACKDROP_BRUSH;
using abi::IID_DISPATCHER_CONTROLLER;
using abi::IID_EFFECT_BRUSH;
using abi::IID_EFFECT_FACTORY;
using abi::IID_IAGILE;
using abi::IID_IBRUSH;
using abi::IID_ICOMPOSITION_TARGET;
using abi::IID_ICOMPOSITOR;
using abi::IID_ICOMPOSITOR2;
using abi::IID_ID2D_EFFECT;
using abi::IID_IDESKTOP;
using abi::IID_IDESKTOP_TARGET;
using abi::IID_IGRAPHICS_EFFECT;
using abi::IID_IGRAPHICS_SOURCE;
using abi::IID_IINSPECTABLE;
using abi::IID_IMARSHAL;
using abi::IID_IPROPERTY_VALUE;
using abi::IID_ISPRITE;
using abi::IID_IUNKNOWN;
using abi::IID_IVISUAL;
using abi::IID_IVISUAL2;
using abi::IID_IVISUAL3;
using abi::IID_PROPERTY_STATICS;
using abi::IID_SOURCE_PARAMETER;
using abi::IID_SOURCE_PARAMETER_FACTORY;

// A failure raised to the caller; what() is the message the user reads.
class ComError : public Error {
  public:
    using Error::Error;
};

// Parses 8-4-4-4-12 hexadecimal text without braces.
constexpr abi::GUID to_guid(std::string_view text) { return abi::parse_guid(text); }

// True when the 16 bytes at `bytes` are the GUID of `text`; false for a null pointer.
[[nodiscard]] bool is_guid(const void* bytes, std::string_view text);

// "0x" and eight lower-case hexadecimal digits.
[[nodiscard]] std::string hresult_text(abi::HRESULT code);

// Fails with "<label> failed (0x........)" from 0x80000000 upward.
void check(abi::HRESULT code, std::string_view label);

// The platform's own text for a failed Windows Runtime call, with its code.
[[nodiscard]] std::string platform_failure(platform::WinRt& winrt, abi::HRESULT code);

// AddRef / Release of IUnknown on any interface pointer; null is ignored.
void addref(const void* pointer);
void release(const void* pointer);
// QueryInterface: a new reference, or null when refused. Never fails.
[[nodiscard]] void* qi(const void* pointer, std::string_view iid);
template <class T>
[[nodiscard]] T* qi(const void* pointer, std::string_view iid) {
    return static_cast<T*>(qi(pointer, iid));
}

// Calls `slot` of the interface's table with the pointer as first argument:
// call(compositor, &abi::ICompositorVtbl::CreateSpriteVisual, &visual).
template <class I, class Slot, class... Args>
decltype(auto) call(I* self, Slot I::Vtbl::*slot, Args&&... args) {
    return (self->vtbl->*slot)(self, std::forward<Args>(args)...);
}

// An owned interface reference, released once.
template <class T>
class ComRef {
  public:
    ComRef() = default;
    explicit ComRef(T* adopted) : pointer_(adopted) {}
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ComRef(ComRef&& other) noexcept : pointer_(other.detach()) {}
    ComRef& operator=(ComRef&& other) noexcept {
        if (this != &other) {
            reset();
            pointer_ = other.detach();
        }
        return *this;
    }
    ~ComRef() { reset(); }

    [[nodiscard]] T* get() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    // Releases the current reference and gives the slot for an out-parameter.
    [[nodiscard]] T** put() {
        reset();
        return &pointer_;
    }
    [[nodiscard]] void** put_void() { return reinterpret_cast<void**>(put()); }
    void reset(T* adopted = nullptr) { release(std::exchange(pointer_, adopted)); }
    [[nodiscard]] T* detach() { return std::exchange(pointer_, nullptr); }

  private:
    T* pointer_ = nullptr;
};

// An owned HSTRING, freed with WindowsDeleteString unless handed out.
class HString {
  public:
    HString(platform::WinRt& winrt, abi::HSTRING adopted) : winrt_(&winrt), text_(adopted) {}
    HString(const HString&) = delete;
    HString& operator=(const HString&) = delete;
    HString(HString&& other) noexcept
        : winrt_(other.winrt_), text_(std::exchange(other.text_, nullptr)) {}
    HString& operator=(HString&&) = delete;
    ~HString() {
        if (text_ != nullptr) winrt_->delete_string(text_);
    }
    [[nodiscard]] abi::HSTRING get() const { return text_; }
    [[nodiscard]] abi::HSTRING detach() { return std::exchange(text_, nullptr); }

  private:
    platform::WinRt* winrt_;
    abi::HSTRING text_;
};

// WindowsCreateString of UTF-8 text; fails with "WindowsCreateString failed (0x........)".
[[nodiscard]] HString hstring(platform::WinRt& winrt, std::string_view text);
// The UTF-8 text of an HSTRING (null is the empty text).
[[nodiscard]] std::string hstring_text(platform::WinRt& winrt, abi::HSTRING text);

// The IUnknown of an object made through the projection, as a new reference, or null. Our
// projection objects hold their interface pointer directly, so no memory scan is needed.
[[nodiscard]] abi::IUnknown* native_ptr(const void* projection_object);

// Vector2 by value: x in the low 32 bits, y in the high 32 bits.
[[nodiscard]] constexpr std::uint64_t pack2(float x, float y) {
    return static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(x)) |
           (static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(y)) << 32);
}
[[nodiscard]] constexpr abi::Vector2 vector2(std::uint64_t packed) {
    return abi::Vector2{std::bit_cast<float>(static_cast<std::uint32_t>(packed)),
                        std::bit_cast<float>(static_cast<std::uint32_t>(packed >> 32))};
}

// The Direct2D 5x4 matrix, row by row: value 4r + c is M[r][c]; column 4 is dropped.
[[nodiscard]] std::array<double, 20> matrix_5x4(const ColorMatrix& matrix);

// Dispatches every waiting message of the calling thread, never waiting.
inline void pump(platform::Windows& windows) { windows.pump_messages(); }

}  // namespace tintavo::compose
