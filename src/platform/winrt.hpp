// The WinRt seam: what the composition layer needs of the Windows Runtime besides the
// interfaces themselves (winrt_abi.hpp): the apartment, the dispatcher queue, activation,
// HSTRINGs, task memory and the platform's own error texts.
//
// Thread safety: the string and task-memory functions may be called on any thread (the
// compositor calls the program's effect object on its own threads); the rest only on the
// thread that owns the composition objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/winrt_abi.hpp"

namespace tintavo::platform {

class WinRt {
  public:
    virtual ~WinRt() = default;

    // RoInitialize(RO_INIT_SINGLETHREADED) on the calling thread.
    virtual abi::HRESULT initialize_sta() = 0;
    // CreateDispatcherQueueController of CoreMessaging, loaded at run time.
    virtual abi::HRESULT create_dispatcher_queue_controller(
        const abi::DispatcherQueueOptions& options, abi::IDispatcherQueueController** out) = 0;
    // RoActivateInstance and RoGetActivationFactory. `out` stays null on failure.
    virtual abi::HRESULT activate_instance(abi::HSTRING class_id, abi::IInspectable** out) = 0;
    virtual abi::HRESULT get_activation_factory(abi::HSTRING class_id, const abi::GUID& iid,
                                                void** out) = 0;

    // WindowsCreateString, WindowsDeleteString, WindowsGetStringRawBuffer.
    virtual abi::HRESULT create_string(const char16_t* text, std::uint32_t length,
                                       abi::HSTRING* out) = 0;
    virtual abi::HRESULT delete_string(abi::HSTRING text) = 0;
    virtual const char16_t* string_buffer(abi::HSTRING text, std::uint32_t* length) = 0;

    // CoCreateFreeThreadedMarshaler: the free-threaded marshaler aggregated into `outer`. `out`
    // receives its own (non-delegating) IUnknown, the one reference that keeps it alive; the
    // IMarshal it answers hands QueryInterface, AddRef and Release on to `outer`, which it
    // holds without a reference. `out` stays null on failure.
    virtual abi::HRESULT create_free_threaded_marshaler(abi::IUnknown* outer,
                                                        abi::IUnknown** out) = 0;

    // CoTaskMemAlloc and CoTaskMemFree.
    virtual void* task_mem_alloc(std::size_t bytes) = 0;
    virtual void task_mem_free(void* block) = 0;

    // The system's sentence for an HRESULT (FormatMessage), without a final line end; empty
    // when the system has none.
    [[nodiscard]] virtual std::string error_text(abi::HRESULT code) = 0;
};

}  // namespace tintavo::platform
