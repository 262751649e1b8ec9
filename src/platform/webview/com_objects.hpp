// Small COM helpers over our own WebView2 declarations: an owning reference, QueryInterface
// by IID text, and the event handler objects the shell hands to the runtime.
#pragma once

#include <atomic>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

#include "platform/webview2_abi.hpp"

namespace tintavo::platform::webview {

namespace wv = abi::webview2;

// A COM object begins with a pointer to its function table, so `object` is read as a pointer to
// that pointer and followed twice. This serves each COM interface alike, since their tables start
// with the three IUnknown slots. `object` must not be null.
inline const abi::UnknownSlots& unknown_slots(const void* object) {
    return **static_cast<const abi::UnknownSlots* const*>(object);
}

// An owned reference, released once.
template <class Interface>
class ComRef {
  public:
    ComRef() = default;
    // Takes over a reference the caller owns.
    explicit ComRef(Interface* owned) : p_(owned) {}
    ~ComRef() { reset(); }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    // The source is left empty, so only one of the two references calls Release.
    ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComRef& operator=(ComRef&& other) noexcept {
        // Without this test a move onto itself would release the reference and leave the object
        // empty.
        if (this != &other) {
            reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }

    // A new reference to a borrowed pointer.
    static ComRef borrow(Interface* borrowed) {
        // The constructor takes a reference over without counting it, so the count goes up first.
        // A null pointer gives an empty ComRef.
        if (borrowed) unknown_slots(borrowed).AddRef(borrowed);
        return ComRef(borrowed);
    }

    void reset() {
        // The member is emptied before Release runs, so code that Release sets off and that comes
        // back here finds null and cannot release twice.
        if (Interface* p = std::exchange(p_, nullptr)) unknown_slots(p).Release(p);
    }
    [[nodiscard]] Interface* get() const { return p_; }
    // For out parameters: the callee overwrites the pointer without looking at it, so a reference
    // still held is released first.
    [[nodiscard]] Interface** put() {
        reset();
        return &p_;
    }
    // Gives the function table, not the object: a call names the slot through `*ref` and passes
    // `ref.get()` as its first argument. The reference must not be empty.
    [[nodiscard]] const typename Interface::Vtbl& operator*() const { return *p_->vtbl; }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    Interface* p_ = nullptr;
};

// QueryInterface: a new reference, or empty when the object does not offer the interface.
template <class Interface>
[[nodiscard]] ComRef<Interface> query(const void* object, std::string_view iid) {
    if (!object) return {};
    const abi::GUID guid = abi::parse_guid(iid);
    void* out = nullptr;
    void* self = const_cast<void*>(object);
    // Failure codes are negative. On success the callee has already counted the reference, so it
    // is taken over below without another AddRef.
    if (unknown_slots(object).QueryInterface(self, &guid, &out) < 0 || !out) return {};
    return ComRef<Interface>(static_cast<Interface*>(out));
}

// A handler object: IUnknown (answering IUnknown and its own IID) and Invoke calling `fn`.
// disarm() makes later calls do nothing, for a runtime that holds it longer than its owner.
template <class Interface, class... Args>
class Handler {
  public:
    using Function = std::function<abi::HRESULT(Args...)>;

    static ComRef<Interface> make(std::string_view iid, Function fn) {
        // The count starts at one, which the returned ComRef owns; the runtime adds its own
        // through AddRef. The cast holds because Object starts with the table pointer, as an
        // interface does.
        auto* object = new Object{&table(), {1}, abi::parse_guid(iid), std::move(fn)};
        return ComRef<Interface>(reinterpret_cast<Interface*>(object));
    }

    // `handler` must come from make() of this same Handler type, because it is cast back to
    // Object. Nothing locks `fn`, so this belongs on the thread that receives Invoke.
    static void disarm(Interface* handler) {
        if (handler) reinterpret_cast<Object*>(handler)->fn = nullptr;
    }

  private:
    using Vtbl = typename Interface::Vtbl;

    // `vtbl` must stay the first member: callers find the table at the object's own address.
    struct Object {
        const Vtbl* vtbl;
        std::atomic<std::uint32_t> refs;
        abi::GUID iid;
        Function fn;
    };

    static const Vtbl& table() {
        // Built once for each Handler type, on first use, and shared by its objects; it outlives
        // them because it is static.
        static const Vtbl vtbl = [] {
            Vtbl t{};
            t.unknown.QueryInterface = &query_interface;
            t.unknown.AddRef = &add_ref;
            t.unknown.Release = &release;
            t.Invoke = &invoke;
            return t;
        }();
        return vtbl;
    }

    static abi::HRESULT TINTAVO_STDCALL query_interface(void* self, const abi::GUID* iid,
                                                        void** out) {
        if (!out) return abi::HR_POINTER;
        auto* object = static_cast<Object*>(self);
        static constexpr abi::GUID unknown = abi::parse_guid(abi::IID_IUNKNOWN);
        if (iid && (std::memcmp(iid, &unknown, sizeof unknown) == 0 ||
                    std::memcmp(iid, &object->iid, sizeof object->iid) == 0)) {
            // The pointer handed out carries a reference of its own, which the caller must
            // release.
            add_ref(self);
            *out = self;
            return abi::HR_OK;
        }
        *out = nullptr;
        return abi::HR_NOINTERFACE;
    }
    static std::uint32_t TINTAVO_STDCALL add_ref(void* self) {
        return ++static_cast<Object*>(self)->refs;
    }
    static std::uint32_t TINTAVO_STDCALL release(void* self) {
        auto* object = static_cast<Object*>(self);
        // The new count is kept in a local because `object` may be gone by the return. For
        // example, make() gives 1, the runtime's AddRef 2, the ComRef's release 1, and the
        // runtime's release 0, which deletes it.
        const std::uint32_t left = --object->refs;
        if (left == 0) delete object;
        return left;
    }
    static abi::HRESULT TINTAVO_STDCALL invoke(void* self, Args... args) {
        auto* object = static_cast<Object*>(self);
        // After disarm() the call still reports success to the runtime.
        if (!object->fn) return abi::HR_OK;
        return object->fn(args...);
    }
};

using EnvironmentCompleted = Handler<wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                     abi::HRESULT, wv::ICoreWebView2Environment*>;
using ControllerCompleted = Handler<wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                    abi::HRESULT, wv::ICoreWebView2Controller*>;
using WebMessageReceived =
    Handler<wv::ICoreWebView2WebMessageReceivedEventHandler, wv::ICoreWebView2*,
            wv::ICoreWebView2WebMessageReceivedEventArgs*>;
using NavigationStarting =
    Handler<wv::ICoreWebView2NavigationStartingEventHandler, wv::ICoreWebView2*,
            wv::ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowRequested =
    Handler<wv::ICoreWebView2NewWindowRequestedEventHandler, wv::ICoreWebView2*,
            wv::ICoreWebView2NewWindowRequestedEventArgs*>;

}  // namespace tintavo::platform::webview
