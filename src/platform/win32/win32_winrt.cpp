// Win32 WinRt: combase and CoreMessaging are loaded at run time from the system folder, so a
// system without them (or without Windows.UI.Composition, as under Wine) gives failing HRESULTs
// instead of a program that cannot start. The libraries stay loaded for the life of the
// process: objects they made may outlive any one caller.
#include <windows.h>

#include <objbase.h>

#include <cstddef>
#include <string>

#include "platform/native.hpp"
#include "platform/win32/library.hpp"
#include "platform/win32/wide.hpp"
#include "platform/winrt.hpp"

namespace tintavo::platform {

namespace {

// The abi types mirror the Windows ones, and the code below casts GUID references and passes
// HRESULT and HSTRING values straight to the system, so a difference in size must stop the build.
static_assert(sizeof(abi::GUID) == sizeof(::GUID));
static_assert(sizeof(abi::HRESULT) == sizeof(::HRESULT));
static_assert(sizeof(abi::HSTRING) == sizeof(void*));

using RoInitializeFn = HRESULT(WINAPI*)(int);
using RoActivateInstanceFn = HRESULT(WINAPI*)(abi::HSTRING, abi::IInspectable**);
using RoGetActivationFactoryFn = HRESULT(WINAPI*)(abi::HSTRING, const ::GUID&, void**);
using WindowsCreateStringFn = HRESULT(WINAPI*)(const wchar_t*, UINT32, abi::HSTRING*);
using WindowsDeleteStringFn = HRESULT(WINAPI*)(abi::HSTRING);
using WindowsGetStringRawBufferFn = const wchar_t*(WINAPI*)(abi::HSTRING, UINT32*);
using CreateDispatcherQueueControllerFn = HRESULT(WINAPI*)(abi::DispatcherQueueOptions,
                                                           abi::IDispatcherQueueController**);

constexpr int RO_INIT_SINGLETHREADED_VALUE = 0;

// Turns a failed lookup into a failing HRESULT. HRESULT_FROM_WIN32 maps 0 to S_OK, so without the
// substitute a missing function would look like success; ERROR_PROC_NOT_FOUND (127) becomes
// 0x8007007F.
HRESULT missing_function() {
    const DWORD error = ::GetLastError();
    return HRESULT_FROM_WIN32(error != 0 ? error : ERROR_PROC_NOT_FOUND);
}

class Win32WinRt final : public WinRt {
  public:
    // The bind results can be ignored because the methods that use these pointers test them for
    // null first, so an absent function disables only the method that needs it.
    Win32WinRt() {
        combase_.keep_loaded();
        (void)combase_.bind(ro_initialize_, "RoInitialize");
        (void)combase_.bind(ro_activate_, "RoActivateInstance");
        (void)combase_.bind(ro_factory_, "RoGetActivationFactory");
        (void)combase_.bind(create_string_, "WindowsCreateString");
        (void)combase_.bind(delete_string_, "WindowsDeleteString");
        (void)combase_.bind(raw_buffer_, "WindowsGetStringRawBuffer");
    }

    // Applies to the calling thread. The code is passed on unchanged: S_FALSE, a success, means
    // the thread was already initialised, and RPC_E_CHANGED_MODE that it has another threading
    // model.
    abi::HRESULT initialize_sta() override {
        if (ro_initialize_ == nullptr) return missing_function();
        return ro_initialize_(RO_INIT_SINGLETHREADED_VALUE);
    }

    abi::HRESULT create_dispatcher_queue_controller(
        const abi::DispatcherQueueOptions& options,
        abi::IDispatcherQueueController** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        win32::Library messaging(L"CoreMessaging.dll");
        // The local Library ends with this call while the controller made below still runs code
        // from the DLL, so the DLL must be pinned.
        messaging.keep_loaded();
        CreateDispatcherQueueControllerFn create = nullptr;
        if (!messaging.bind(create, "CreateDispatcherQueueController")) return missing_function();
        return create(options, out);
    }

    // Like the other calls here that hand out an object, this clears *out before the system call,
    // so a caller finds null and not an old pointer after an early failure.
    abi::HRESULT activate_instance(abi::HSTRING class_id, abi::IInspectable** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (ro_activate_ == nullptr) return missing_function();
        return ro_activate_(class_id, out);
    }

    abi::HRESULT get_activation_factory(abi::HSTRING class_id, const abi::GUID& iid,
                                        void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (ro_factory_ == nullptr) return missing_function();
        return ro_factory_(class_id, reinterpret_cast<const ::GUID&>(iid), out);
    }

    abi::HRESULT create_string(const char16_t* text, std::uint32_t length,
                               abi::HSTRING* out) override {
        if (create_string_ == nullptr) return missing_function();
        // char16_t and Windows' wchar_t are both 16-bit UTF-16 units, so the cast changes no data.
        // The length counts units, not bytes: an emoji outside the basic plane counts as 2.
        return create_string_(reinterpret_cast<const wchar_t*>(text), length, out);
    }

    abi::HRESULT delete_string(abi::HSTRING text) override {
        if (delete_string_ == nullptr) return missing_function();
        return delete_string_(text);
    }

    // The result is never null; with the function missing it is an empty string of length 0. A
    // buffer from the system belongs to the HSTRING, so it must not be freed or used after that
    // string is deleted.
    const char16_t* string_buffer(abi::HSTRING text, std::uint32_t* length) override {
        if (raw_buffer_ == nullptr) {
            if (length != nullptr) *length = 0;
            return u"";
        }
        UINT32 size = 0;
        const wchar_t* buffer = raw_buffer_(text, &size);
        if (length != nullptr) *length = size;
        return buffer == nullptr ? u"" : reinterpret_cast<const char16_t*>(buffer);
    }

    // The outer object aggregates the marshaler; the inner IUnknown handed back is a reference the
    // caller must release.
    abi::HRESULT create_free_threaded_marshaler(abi::IUnknown* outer,
                                                abi::IUnknown** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        ::IUnknown* inner = nullptr;
        const HRESULT code =
            ::CoCreateFreeThreadedMarshaler(reinterpret_cast<::IUnknown*>(outer), &inner);
        if (SUCCEEDED(code)) *out = reinterpret_cast<abi::IUnknown*>(inner);
        return code;
    }

    // Memory that COM will free, or that COM allocated, must go through this pair. A failed
    // allocation gives null, and freeing null does nothing.
    void* task_mem_alloc(std::size_t bytes) override { return ::CoTaskMemAlloc(bytes); }
    void task_mem_free(void* block) override { ::CoTaskMemFree(block); }

    std::string error_text(abi::HRESULT code) override {
        wchar_t* buffer = nullptr;
        // With ALLOCATE_BUFFER the system allocates the text and writes its address through this
        // argument, hence the cast of a pointer to a pointer and the LocalFree below.
        // IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments are given.
        const DWORD length = ::FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        if (length == 0 || buffer == nullptr) return {};
        std::wstring text(buffer, length);
        ::LocalFree(buffer);
        while (!text.empty() &&
               (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
            text.pop_back();
        }
        return win32::narrow(text);
    }

  private:
    win32::Library combase_{L"combase.dll"};
    RoInitializeFn ro_initialize_ = nullptr;
    RoActivateInstanceFn ro_activate_ = nullptr;
    RoGetActivationFactoryFn ro_factory_ = nullptr;
    WindowsCreateStringFn create_string_ = nullptr;
    WindowsDeleteStringFn delete_string_ = nullptr;
    WindowsGetStringRawBufferFn raw_buffer_ = nullptr;
};

}  // namespace

std::unique_ptr<WinRt> make_native_winrt() { return std::make_unique<Win32WinRt>(); }

}  // namespace tintavo::platform
