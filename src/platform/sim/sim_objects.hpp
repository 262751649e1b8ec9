// Inside the simulated Windows Runtime: reference-counted objects with one interface record
// per interface they answer, and the runtime that owns them. A released object stays in place
// while the next few hundred are released, so a call through a stale pointer is caught and
// reported instead of reading freed memory; then it is freed, so a long run stays small.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/sim/sim_log.hpp"
#include "platform/sim/sim_winrt.hpp"
#include "platform/winrt_abi.hpp"

namespace tintavo::platform::sim {

class SimObject;

// One interface pointer of a simulated object: the table first, as the platform expects.
struct SimInterface {
    const void* vtbl;
    SimObject* owner;
    std::string_view name;
    abi::GUID iid;
};

// The object behind an interface pointer passed to a simulated function.
template <class T>
T& owner_of_self(void* self) {
    return static_cast<T&>(*static_cast<SimInterface*>(self)->owner);
}

bool same_guid(const abi::GUID& a, const abi::GUID& b);
// IUnknown calls on any interface pointer, real or simulated.
void* query(void* pointer, std::string_view iid_text);
void release_pointer(void* pointer);
void addref_pointer(void* pointer);

// The shared slots 0 to 5 of every simulated table, and a filler for unused slots.
const abi::UnknownSlots& sim_unknown_slots();
const abi::InspectableSlots& sim_inspectable_slots();
abi::HRESULT TINTAVO_STDCALL sim_unused_slot(void* self);
template <std::size_t N>
void fill_unused(abi::Unused (&slots)[N]) {
    for (abi::Unused& slot : slots) slot = &sim_unused_slot;
}

class SimObject {
  public:
    SimObject(SimRuntime& owner, std::string kind, std::string runtime_class);
    virtual ~SimObject() = default;
    SimObject(const SimObject&) = delete;
    SimObject& operator=(const SimObject&) = delete;

    // Adds an interface; the first one added is the object's identity (IUnknown, IInspectable).
    void* add_interface(std::string_view iid_text, const void* table,
                        std::string_view interface_name);
    // The pointer of the named interface, or null.
    [[nodiscard]] void* pointer(std::string_view interface_name);
    [[nodiscard]] void* identity() { return &interfaces_.front(); }
    [[nodiscard]] std::vector<const void*> interface_pointers() const;

    abi::HRESULT query_interface(const abi::GUID* iid, void** out);
    std::uint32_t add_ref(const SimInterface& through);
    // `by_runtime`: the runtime lets go of a reference it held itself, logged as "Drop" so the
    // program's own releases ("Release") can be told apart.
    std::uint32_t release(const SimInterface& through, bool by_runtime = false);
    // False, with the misuse recorded, once the object has been released to 0.
    [[nodiscard]] bool usable(std::string_view call);
    [[nodiscard]] int refs() const { return refs_.load(); }
    [[nodiscard]] bool destroyed() const { return destroyed_.load(); }

    SimRuntime& runtime;
    const std::string kind;
    std::string name;
    const std::string runtime_class;

  protected:
    // Lets go of what the object holds, when its count reaches 0.
    virtual void on_destroyed() {}

  private:
    std::deque<SimInterface> interfaces_;  // stable addresses
    std::atomic<int> refs_{1};
    std::atomic<bool> destroyed_{false};
};

struct LoadPlan {
    std::int32_t status = abi::LOAD_SUCCESS;
    int pending_reads = 0;
    abi::HRESULT extended_error = 0;
};

struct CompiledEffect {
    std::array<float, 20> matrix{};
    std::uint32_t alpha_mode = 0;
    bool clamp_output = false;
    std::string source_name;
};

class SimRuntime {
  public:
    explicit SimRuntime(SimLog& call_log) : log(call_log) {}
    SimRuntime(const SimRuntime&) = delete;
    SimRuntime& operator=(const SimRuntime&) = delete;

    // Makes an object with its count at 1, owned by the runtime, and names it kind#serial.
    template <class T, class... Args>
    T& make(Args&&... args) {
        auto object = std::make_unique<T>(*this, std::forward<Args>(args)...);
        T& made = *object;
        std::lock_guard guard(lock);
        made.name = made.kind + "#" + std::to_string(++serials[made.kind]);
        objects.push_back(std::move(object));
        return made;
    }
    void register_interface(const void* pointer, SimInterface* record);
    // The object behind a simulated interface pointer, or null for any other pointer.
    [[nodiscard]] SimObject* object_of(const void* pointer);
    [[nodiscard]] SimInterface* interface_of(const void* pointer);

    // The fault for this call, or S_OK; counts down a limited fault.
    [[nodiscard]] abi::HRESULT fault(std::string_view call, std::string_view detail = {});
    [[nodiscard]] bool refused(std::string_view kind, const abi::GUID& iid);
    void misuse(std::string what);
    // Releases a reference the runtime held (a simulated object's, or the program's object).
    void drop(void* pointer);
    // Holds `incoming` in `slot`, then lets go of the previous one.
    void hold(void*& slot, void* incoming);
    // An object released to 0: kept among the last `KEPT_RELEASED`, then freed.
    void retire(SimObject& object);

    abi::HRESULT new_string(std::u16string_view text, abi::HSTRING* out);
    [[nodiscard]] std::u16string text_of(abi::HSTRING text);
    void* allocate(std::size_t bytes);
    void free_block(void* block);

    abi::HRESULT compile(void* effect, CompiledEffect& compiled, void** matrix_value,
                         std::string& reason);

    std::recursive_mutex lock;
    SimLog& log;
    LoadPlan load;
    int brush_builds = 0;
    std::vector<void*> effects_seen;  // the newest KEPT_EFFECTS; addresses only, no reference
    std::vector<std::unique_ptr<SimObject>> objects;
    std::deque<SimObject*> released;  // of `objects`, oldest first
    static constexpr std::size_t KEPT_RELEASED = 256;
    static constexpr std::size_t KEPT_EFFECTS = 256;
    std::map<std::string, int> serials;
    std::unordered_map<const void*, SimInterface*> interfaces;
    struct Fault {
        abi::HRESULT code;
        int times;
    };
    std::map<std::string, Fault, std::less<>> faults;
    std::vector<std::pair<std::string, abi::GUID>> refusals;
    std::vector<std::string> misuses;
    std::set<const void*> strings;
    std::set<std::thread::id> queue_threads;  // threads with a dispatcher queue
    std::map<const void*, std::size_t> blocks;
};

// ---- the object kinds ----------------------------------------------------------------------

// The dispatcher queue of the thread that made it, for as long as the controller lives.
class ControllerObject final : public SimObject {
  public:
    explicit ControllerObject(SimRuntime& owner);
    const std::thread::id thread;

  protected:
    void on_destroyed() override;
};

class CompositorObject final : public SimObject {
  public:
    explicit CompositorObject(SimRuntime& owner);
};

class BackdropObject final : public SimObject {
  public:
    explicit BackdropObject(SimRuntime& owner);
};

class SpriteObject final : public SimObject {
  public:
    explicit SpriteObject(SimRuntime& owner);
    void* brush = nullptr;  // held
    abi::Vector2 size{0, 0};
    abi::Vector2 relative_size{0, 0};
    bool hit_test_visible = true;

  protected:
    void on_destroyed() override;
};

class TargetObject final : public SimObject {
  public:
    TargetObject(SimRuntime& owner, std::uintptr_t window, bool on_top);
    const std::uintptr_t hwnd;
    const bool topmost;
    void* root = nullptr;  // held

  protected:
    void on_destroyed() override;
};

class FactoryObject final : public SimObject {
  public:
    FactoryObject(SimRuntime& owner, CompiledEffect effect, void* value, LoadPlan plan);
    const CompiledEffect compiled;
    void* matrix_value;  // held, as a compiled effect keeps what it read
    int pending_reads;
    const std::int32_t final_status;
    const abi::HRESULT extended_error;

  protected:
    void on_destroyed() override;
};

class EffectBrushObject final : public SimObject {
  public:
    EffectBrushObject(SimRuntime& owner, CompiledEffect effect);
    const CompiledEffect compiled;
    void* source = nullptr;  // held: the brush bound to the source parameter

  protected:
    void on_destroyed() override;
};

class ParameterFactoryObject final : public SimObject {
  public:
    explicit ParameterFactoryObject(SimRuntime& owner);
};

class ParameterObject final : public SimObject {
  public:
    ParameterObject(SimRuntime& owner, std::u16string text);
    const std::u16string parameter_name;
};

class StaticsObject final : public SimObject {
  public:
    explicit StaticsObject(SimRuntime& owner);
};

class ValueObject final : public SimObject {
  public:
    ValueObject(SimRuntime& owner, std::int32_t value_type);
    const std::int32_t type;
    std::uint32_t uint32 = 0;
    bool boolean = false;
    std::vector<float> singles;
};

}  // namespace tintavo::platform::sim
