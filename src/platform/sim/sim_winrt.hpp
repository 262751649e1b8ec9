// The simulated Windows Runtime and its compositor, part of the simulated desktop (whose
// `compositor` flag says whether Windows.UI.Composition exists). It implements the declared
// interfaces (winrt_abi.hpp) with objects that count their references, log their calls and compile
// the program's effect description the way the real compositor reads it: through its Direct2D
// interop interface (effect id, property count, properties, source). Tests make any step fail,
// refuse interfaces, keep a factory pending, and read back what each window shows.
//
// Thread safety: every member may be called from any thread; the objects' functions too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_log.hpp"
#include "platform/winrt.hpp"

namespace tintavo::platform::sim {

class SimRuntime;

struct SimObjectReport {
    std::string name;  // kind and serial, such as "sprite#1"
    int refs = 0;
    bool destroyed = false;
};

// What the compositor draws into one window.
struct SimPresentation {
    std::uintptr_t hwnd = 0;
    bool topmost = false;
    std::string root;   // the root visual's object name, empty when none
    std::string brush;  // the brush on the root sprite, empty when none
    abi::Vector2 size{0, 0};
    abi::Vector2 relative_size{0, 0};
    bool hit_test_visible = true;
    // The 20 values compiled into that brush, when it samples a backdrop through "source".
    std::optional<std::array<float, 20>> matrix;
    std::uint32_t alpha_mode = 0;
    bool clamp_output = false;
};

class SimWinRt final : public WinRt {
  public:
    // Both must outlive this object.
    SimWinRt(SimDesktop& desktop, SimLog& log);
    ~SimWinRt() override;
    SimWinRt(const SimWinRt&) = delete;
    SimWinRt& operator=(const SimWinRt&) = delete;

    abi::HRESULT initialize_sta() override;
    abi::HRESULT create_dispatcher_queue_controller(const abi::DispatcherQueueOptions& options,
                                                    abi::IDispatcherQueueController** out) override;
    abi::HRESULT activate_instance(abi::HSTRING class_id, abi::IInspectable** out) override;
    abi::HRESULT get_activation_factory(abi::HSTRING class_id, const abi::GUID& iid,
                                        void** out) override;
    abi::HRESULT create_string(const char16_t* text, std::uint32_t length,
                               abi::HSTRING* out) override;
    abi::HRESULT delete_string(abi::HSTRING text) override;
    const char16_t* string_buffer(abi::HSTRING text, std::uint32_t* length) override;
    abi::HRESULT create_free_threaded_marshaler(abi::IUnknown* outer, abi::IUnknown** out) override;
    void* task_mem_alloc(std::size_t bytes) override;
    void task_mem_free(void* block) override;
    std::string error_text(abi::HRESULT code) override;

    // ---- the model ------------------------------------------------------------------------
    // Without the desktop's compositor, activating Windows.UI.Composition.Compositor answers
    // "class not registered", as on a system that lacks it.

    // The next `times` calls named `key` fail with `code` (-1: every call). A key is a call's
    // name ("CreateBrush"), or for activation "RoGetActivationFactory <class>".
    void fail(std::string key, abi::HRESULT code, int times = -1);
    // Clears the faults and the refusals.
    void clear_faults();
    // QueryInterface on objects of that kind ("compositor", "sprite", ...) refuses the IID.
    void refuse(std::string kind, std::string_view iid_text);
    // Factories made from now on report Pending for `pending_reads` reads of their load status
    // (-1: for ever), then `status` with `extended_error`.
    void set_effect_load(std::int32_t status, int pending_reads, abi::HRESULT extended_error = 0);

    [[nodiscard]] std::optional<SimPresentation> presentation(std::uintptr_t hwnd) const;
    // Effect brushes made so far.
    [[nodiscard]] int brush_builds() const;
    // The effect descriptions handed to CreateEffectFactory, in order (addresses only), the
    // newest few hundred.
    [[nodiscard]] std::vector<void*> effects_seen() const;
    // The live objects and the few hundred released last.
    [[nodiscard]] std::vector<SimObjectReport> objects() const;
    // The reference count of the named object; -1 when there is none.
    [[nodiscard]] int refs(std::string_view name) const;
    // Calls through released objects, releases past zero, unknown strings or blocks.
    [[nodiscard]] std::vector<std::string> misuse() const;
    [[nodiscard]] std::size_t live_strings() const;
    [[nodiscard]] std::size_t live_blocks() const;
    // The size of a live task-memory block; 0 when the block is not live.
    [[nodiscard]] std::size_t block_size(const void* block) const;
    // The name of the object behind a simulated interface pointer; empty when unknown.
    [[nodiscard]] std::string name_of(const void* pointer) const;
    [[nodiscard]] SimLog& log() const;

  private:
    SimDesktop& desktop_;
    std::unique_ptr<SimRuntime> runtime_;
};

}  // namespace tintavo::platform::sim
