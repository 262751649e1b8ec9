// The simulated runtime: objects and their counts, faults, strings, task memory, activation.
#include <cstdlib>
#include <cstring>

#include "platform/sim/sim_objects.hpp"
#include "support/utf.hpp"

namespace tintavo::platform::sim {

namespace {

// The interface pointer is the address of a SimInterface record, so self leads straight to the
// owning object. The other table functions find their object the same way.
abi::HRESULT TINTAVO_STDCALL sim_query(void* self, const abi::GUID* iid, void** out) {
    return static_cast<SimInterface*>(self)->owner->query_interface(iid, out);
}
std::uint32_t TINTAVO_STDCALL sim_add_ref(void* self) {
    auto* face = static_cast<SimInterface*>(self);
    return face->owner->add_ref(*face);
}
// The record is passed along so that the log line can name the interface the release came through.
std::uint32_t TINTAVO_STDCALL sim_release(void* self) {
    auto* face = static_cast<SimInterface*>(self);
    return face->owner->release(*face);
}
// Answers with a count of zero and a null list whatever interfaces the object has. Both outputs
// are cleared before the released check, so a failing call leaves no stale values in them.
abi::HRESULT TINTAVO_STDCALL sim_get_iids(void* self, std::uint32_t* count, abi::GUID** iids) {
    SimObject& object = *static_cast<SimInterface*>(self)->owner;
    if (count == nullptr || iids == nullptr) return abi::HR_POINTER;
    *count = 0;
    *iids = nullptr;
    return object.usable("GetIids") ? abi::HR_OK : abi::HR_OBJECT_CLOSED;
}
abi::HRESULT TINTAVO_STDCALL sim_runtime_class(void* self, abi::HSTRING* name) {
    SimObject& object = *static_cast<SimInterface*>(self)->owner;
    if (!object.usable("GetRuntimeClassName")) return abi::HR_OBJECT_CLOSED;
    // Widens the class name char by char, which is right for ASCII names. The caller owns the new
    // string and gives it back through delete_string.
    std::u16string text(object.runtime_class.begin(), object.runtime_class.end());
    return object.runtime.new_string(text, name);
}
abi::HRESULT TINTAVO_STDCALL sim_trust(void*, std::int32_t* level) {
    if (level == nullptr) return abi::HR_POINTER;
    *level = abi::TRUST_BASE;
    return abi::HR_OK;
}

}  // namespace

// A GUID is 16 bytes with no padding, so comparing the bytes compares all its fields.
bool same_guid(const abi::GUID& a, const abi::GUID& b) { return std::memcmp(&a, &b, 16) == 0; }

// A non-null result carries its own reference, which the caller must release. Failure is any
// negative HRESULT and comes back as null, just like a null input.
void* query(void* pointer, std::string_view iid_text) {
    if (pointer == nullptr) return nullptr;
    const abi::GUID iid = abi::parse_guid(iid_text);
    void* out = nullptr;
    const auto* unknown = static_cast<abi::IUnknown*>(pointer);
    return unknown->vtbl->unknown.QueryInterface(pointer, &iid, &out) < 0 ? nullptr : out;
}

// Goes through the pointer's own table, so it works equally on objects the program implements. For
// a simulated object the log shows "Release", not "Drop".
void release_pointer(void* pointer) {
    if (pointer != nullptr) static_cast<abi::IUnknown*>(pointer)->vtbl->unknown.Release(pointer);
}

void addref_pointer(void* pointer) {
    if (pointer != nullptr) static_cast<abi::IUnknown*>(pointer)->vtbl->unknown.AddRef(pointer);
}

const abi::UnknownSlots& sim_unknown_slots() {
    static constexpr abi::UnknownSlots slots = {&sim_query, &sim_add_ref, &sim_release};
    return slots;
}

// Begins with the same three functions as the IUnknown table, so an inspectable pointer can be
// used wherever an IUnknown pointer is expected.
const abi::InspectableSlots& sim_inspectable_slots() {
    static constexpr abi::InspectableSlots slots = {
        {&sim_query, &sim_add_ref, &sim_release}, &sim_get_iids, &sim_runtime_class, &sim_trust};
    return slots;
}

// Turns a call to a slot the simulation does not serve into a recorded misuse and an error code,
// where a null slot would crash.
abi::HRESULT TINTAVO_STDCALL sim_unused_slot(void* self) {
    SimObject& object = *static_cast<SimInterface*>(self)->owner;
    object.runtime.misuse("unexpected slot called on " + object.name);
    return abi::HR_NOTIMPL;
}

// ---- SimObject -------------------------------------------------------------------------------

SimObject::SimObject(SimRuntime& owner, std::string kind_name, std::string class_name)
    : runtime(owner), kind(std::move(kind_name)), runtime_class(std::move(class_name)) {}

// The record's own address becomes the interface pointer, and registering it lets the runtime tell
// its pointers from foreign ones. The record keeps the table pointer and a view of the name
// without copying either, so both must outlive the object.
void* SimObject::add_interface(std::string_view iid_text, const void* table,
                               std::string_view interface_name) {
    SimInterface& record = interfaces_.emplace_back(
        SimInterface{table, this, interface_name, abi::parse_guid(iid_text)});
    runtime.register_interface(&record, &record);
    return &record;
}

std::vector<const void*> SimObject::interface_pointers() const {
    std::vector<const void*> pointers;
    for (const SimInterface& record : interfaces_) pointers.push_back(&record);
    return pointers;
}

void* SimObject::pointer(std::string_view interface_name) {
    for (SimInterface& record : interfaces_) {
        if (record.name == interface_name) return &record;
    }
    return nullptr;
}

// On success the caller gets a new reference. On failure the count is unchanged and, if out is not
// null, it holds null.
abi::HRESULT SimObject::query_interface(const abi::GUID* iid, void** out) {
    if (out == nullptr) return abi::HR_POINTER;
    *out = nullptr;
    if (iid == nullptr) return abi::HR_INVALIDARG;
    if (!usable("QueryInterface")) return abi::HR_OBJECT_CLOSED;
    // Checked before the lookup, so a refusal also works for an interface the object has, even for
    // IUnknown.
    if (runtime.refused(kind, *iid)) return abi::HR_NOINTERFACE;
    void* found = nullptr;
    if (same_guid(*iid, abi::parse_guid(abi::IID_IUNKNOWN)) ||
        same_guid(*iid, abi::parse_guid(abi::IID_IINSPECTABLE)) ||
        same_guid(*iid, abi::parse_guid(abi::IID_IAGILE))) {
        // COM compares objects by their IUnknown pointer, so these queries must give the same
        // address from whichever interface they are asked.
        found = identity();
    } else {
        for (SimInterface& record : interfaces_) {
            if (same_guid(record.iid, *iid)) found = &record;
        }
    }
    if (found == nullptr) return abi::HR_NOINTERFACE;
    refs_.fetch_add(1);
    *out = found;
    return abi::HR_OK;
}

std::uint32_t SimObject::add_ref(const SimInterface&) {
    if (!usable("AddRef")) return 0;
    // fetch_add returns the count before the change, so 1 is added: with a count of 1 the caller
    // gets 2.
    return static_cast<std::uint32_t>(refs_.fetch_add(1) + 1);
}

// Takes one reference away and, at 0, closes the object. A call on a released object returns 0 and
// leaves the count alone, so it cannot go negative through such calls.
std::uint32_t SimObject::release(const SimInterface& through, bool by_runtime) {
    if (!usable("Release")) return 0;
    const int left = refs_.fetch_sub(1) - 1;
    // Logged before on_destroyed runs, so an object's own line comes before the "Drop" lines of
    // what it held.
    runtime.log.add((by_runtime ? "Drop " : "Release ") + name + "." + std::string(through.name) +
                    " " + std::to_string(left));
    // The order matters. The flag goes up first, so a call that comes back to this object during
    // cleanup is reported as misuse. Then the held references go, and last the object joins the
    // released queue. With 256 kept, the one freed there is an older object, not this one.
    if (left == 0) {
        destroyed_.store(true);
        on_destroyed();
        runtime.retire(*this);
    }
    return static_cast<std::uint32_t>(left);
}

// Looks at the flag and not at the count, and works because a released object stays in memory for
// a while.
bool SimObject::usable(std::string_view call) {
    if (!destroyed_.load()) return true;
    runtime.misuse(std::string(call) + " on released " + name);
    return false;
}

// ---- SimRuntime ------------------------------------------------------------------------------

void SimRuntime::register_interface(const void* pointer, SimInterface* record) {
    std::lock_guard guard(lock);
    // Assignment replaces an old entry, so a reused address leads to the new record.
    interfaces[pointer] = record;
}

SimInterface* SimRuntime::interface_of(const void* pointer) {
    std::lock_guard guard(lock);
    const auto it = interfaces.find(pointer);
    return it == interfaces.end() ? nullptr : it->second;
}

SimObject* SimRuntime::object_of(const void* pointer) {
    SimInterface* record = interface_of(pointer);
    return record == nullptr ? nullptr : record->owner;
}

// Looks under the bare call name first, then under the name, a space and the detail, such as
// "RoActivateInstance Windows.UI.Composition.Compositor". The first entry still in force wins, so
// a general fault hides a detailed one until it is used up.
abi::HRESULT SimRuntime::fault(std::string_view call, std::string_view detail) {
    std::lock_guard guard(lock);
    const std::string keys[2] = {std::string(call), std::string(call) + " " + std::string(detail)};
    for (const std::string& key : keys) {
        const auto it = faults.find(key);
        // A count of 0 is spent and skipped; a negative count is not lowered and so lasts until
        // cleared. With times at 2, two calls fail as the count goes 2, 1, 0, and the third gets
        // HR_OK.
        if (it == faults.end() || it->second.times == 0) continue;
        if (it->second.times > 0) --it->second.times;
        return it->second.code;
    }
    return abi::HR_OK;
}

// Refusals go by object kind, so one entry covers all objects of that kind.
bool SimRuntime::refused(std::string_view kind, const abi::GUID& iid) {
    std::lock_guard guard(lock);
    for (const auto& [refused_kind, refused_iid] : refusals) {
        if (refused_kind == kind && same_guid(refused_iid, iid)) return true;
    }
    return false;
}

void SimRuntime::drop(void* pointer) {
    if (pointer == nullptr) return;
    // Simulated objects are released directly so the log can say "Drop". Any other pointer is an
    // object of the program and goes through its own table.
    if (SimInterface* face = interface_of(pointer); face != nullptr) {
        face->owner->release(*face, true);
    } else {
        release_pointer(pointer);
    }
}

// The new reference is taken first, so holding the same pointer again is harmless: its count goes
// 1, 2, 1 and not through 0. The slot is updated before the drop because the drop can run cleanup
// code. Null works on both sides, so holding null empties the slot.
void SimRuntime::hold(void*& slot, void* incoming) {
    addref_pointer(incoming);
    void* previous = slot;
    slot = incoming;
    drop(previous);
}

void SimRuntime::retire(SimObject& object) {
    std::lock_guard guard(lock);
    released.push_back(&object);
    // Nothing is freed up to 256 released objects; the 257th pushes out the oldest.
    if (released.size() <= KEPT_RELEASED) return;
    SimObject* oldest = released.front();
    released.pop_front();
    // The pointers are read from the object, so they must be removed before it is freed. Left in
    // the map, they would lead to freed records.
    for (const void* pointer : oldest->interface_pointers()) interfaces.erase(pointer);
    // Erasing the owning unique_ptr is what frees the object.
    std::erase_if(objects, [oldest](const auto& held) { return held.get() == oldest; });
}

void SimRuntime::misuse(std::string what) {
    // The text is logged first because the push below moves it away.
    log.add("Misuse " + what);
    std::lock_guard guard(lock);
    misuses.push_back(std::move(what));
}

namespace {
// An HSTRING given out here is the address of one of these, and the runtime's string set records
// which addresses are live.
struct SimString {
    std::u16string text;
};
}  // namespace

abi::HRESULT SimRuntime::new_string(std::u16string_view text, abi::HSTRING* out) {
    if (out == nullptr) return abi::HR_POINTER;
    *out = nullptr;
    // Asked before the empty check, so a forced failure also hits empty strings.
    if (const abi::HRESULT code = fault("WindowsCreateString"); code < 0) return code;
    if (text.empty()) return abi::HR_OK;  // the empty string is the null HSTRING
    auto* made = new SimString{std::u16string(text)};
    {
        std::lock_guard guard(lock);
        // The entry stays until delete_string removes it, so the size of the set is the number of
        // strings not yet given back.
        strings.insert(made);
    }
    *out = reinterpret_cast<abi::HSTRING>(made);
    return abi::HR_OK;
}

std::u16string SimRuntime::text_of(abi::HSTRING text) {
    if (text == nullptr) return {};
    std::lock_guard guard(lock);
    // Membership is tested by address before the cast, so an unknown handle is reported without
    // being read. The text is copied while the lock is held.
    if (!strings.contains(text)) {
        misuses.push_back("unknown HSTRING read");
        return {};
    }
    return reinterpret_cast<SimString*>(text)->text;
}

void* SimRuntime::allocate(std::size_t bytes) {
    if (fault("CoTaskMemAlloc") < 0) return nullptr;
    // malloc(0) may return null, which would look like a failure, so one byte is requested. The
    // table still records 0 as the size.
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block == nullptr) return nullptr;
    std::lock_guard guard(lock);
    blocks[block] = bytes;
    return block;
}

void SimRuntime::free_block(void* block) {
    if (block == nullptr) return;
    {
        std::lock_guard guard(lock);
        // The entry goes before the memory does. If the block were freed first, another thread
        // could receive the same address and record it, and this erase would then remove that new
        // entry.
        if (blocks.erase(block) == 0) {
            misuses.push_back("CoTaskMemFree of an unknown block");
            return;
        }
    }
    std::free(block);
}

// ---- SimWinRt --------------------------------------------------------------------------------

SimWinRt::SimWinRt(SimDesktop& desktop, SimLog& log)
    : desktop_(desktop), runtime_(std::make_unique<SimRuntime>(log)) {}

// Strings and blocks that were not given back are held as bare addresses, so they are freed by
// hand. The objects have owning pointers and go with the runtime, after the guard has let go of
// its lock.
SimWinRt::~SimWinRt() {
    std::lock_guard guard(runtime_->lock);
    for (const void* text : runtime_->strings) delete reinterpret_cast<const SimString*>(text);
    for (const auto& [block, size] : runtime_->blocks) std::free(const_cast<void*>(block));
}

abi::HRESULT SimWinRt::initialize_sta() {
    runtime_->log.add("RoInitialize");
    return runtime_->fault("RoInitialize");
}

abi::HRESULT SimWinRt::create_dispatcher_queue_controller(
    const abi::DispatcherQueueOptions& options, abi::IDispatcherQueueController** out) {
    // Logged before the checks, so a rejected call still shows in the log with the options it was
    // given.
    runtime_->log.add("CreateDispatcherQueueController size=" + std::to_string(options.dwSize) +
                      " thread=" + std::to_string(options.threadType) +
                      " apartment=" + std::to_string(options.apartmentType));
    if (out == nullptr) return abi::HR_POINTER;
    *out = nullptr;
    if (const abi::HRESULT code = runtime_->fault("CreateDispatcherQueueController"); code < 0) {
        return code;
    }
    // The size field must match the structure exactly, as a caller that forgot to fill it in would
    // pass something else.
    if (options.dwSize != sizeof(abi::DispatcherQueueOptions)) return abi::HR_INVALIDARG;
    // One queue a thread: a second one on the same thread is refused.
    std::lock_guard guard(runtime_->lock);
    // insert reports false when the thread is already in the set. The lock is held on into make(),
    // which locks it again; this needs the recursive mutex.
    if (!runtime_->queue_threads.insert(std::this_thread::get_id()).second) {
        return abi::HR_WRONG_THREAD;
    }
    *out = static_cast<abi::IDispatcherQueueController*>(
        runtime_->make<ControllerObject>().identity());
    return abi::HR_OK;
}

// Checks run in a fixed order: null output, forced fault, class name and availability, then the
// thread. With several causes at once the earliest decides the code. The new object's first
// reference belongs to the caller.
abi::HRESULT SimWinRt::activate_instance(abi::HSTRING class_id, abi::IInspectable** out) {
    const std::string name = utf16_to_utf8(runtime_->text_of(class_id));
    runtime_->log.add("RoActivateInstance " + name);
    if (out == nullptr) return abi::HR_POINTER;
    *out = nullptr;
    if (const abi::HRESULT code = runtime_->fault("RoActivateInstance", name); code < 0) {
        return code;
    }
    // Availability is read from the desktop state at each call, so switching it off affects later
    // activations and not compositors already made.
    const bool available = desktop_.edit([](SimState& state) { return state.compositor; });
    if (name != "Windows.UI.Composition.Compositor" || !available) return abi::HR_CLASSNOTREG;
    // The compositor belongs to a thread with a dispatcher queue.
    {
        std::lock_guard guard(runtime_->lock);
        if (!runtime_->queue_threads.contains(std::this_thread::get_id())) {
            return abi::HR_WRONG_THREAD;
        }
    }
    *out = static_cast<abi::IInspectable*>(runtime_->make<CompositorObject>().identity());
    return abi::HR_OK;
}

// Makes a new factory object on each successful lookup of the name, so two calls for the same
// class give different pointers.
abi::HRESULT SimWinRt::get_activation_factory(abi::HSTRING class_id, const abi::GUID& iid,
                                              void** out) {
    const std::string name = utf16_to_utf8(runtime_->text_of(class_id));
    runtime_->log.add("RoGetActivationFactory " + name);
    if (out == nullptr) return abi::HR_POINTER;
    *out = nullptr;
    if (const abi::HRESULT code = runtime_->fault("RoGetActivationFactory", name); code < 0) {
        return code;
    }
    SimObject* factory = nullptr;
    if (name == "Windows.Foundation.PropertyValue") {
        factory = &runtime_->make<StaticsObject>();
    } else if (name == "Windows.UI.Composition.CompositionEffectSourceParameter") {
        factory = &runtime_->make<ParameterFactoryObject>();
    } else {
        return abi::HR_CLASSNOTREG;
    }
    // The factory starts with a count of 1 held here. A successful query makes it 2 and the drop
    // brings it to 1, the caller's. If the query fails, the drop brings it to 0 and the factory is
    // retired.
    const abi::HRESULT code = factory->query_interface(&iid, out);
    runtime_->drop(factory->identity());
    return code;
}

abi::HRESULT SimWinRt::create_string(const char16_t* text, std::uint32_t length,
                                     abi::HSTRING* out) {
    // Null text is accepted when the length is 0 and then gives the null HSTRING. The length
    // counts 16-bit units, not characters.
    if (text == nullptr && length > 0) return abi::HR_POINTER;
    return runtime_->new_string(std::u16string_view(text == nullptr ? u"" : text, length), out);
}

abi::HRESULT SimWinRt::delete_string(abi::HSTRING text) {
    if (text == nullptr) return abi::HR_OK;
    {
        std::lock_guard guard(runtime_->lock);
        // Removing the entry first means that deleting the same handle twice in a row is reported
        // with HR_INVALIDARG and the memory is freed once.
        if (runtime_->strings.erase(text) == 0) {
            runtime_->misuses.push_back("WindowsDeleteString of an unknown string");
            return abi::HR_INVALIDARG;
        }
    }
    delete reinterpret_cast<SimString*>(text);
    return abi::HR_OK;
}

// The returned buffer belongs to the string and is valid until delete_string. Null and unknown
// handles both read as empty text of length 0, but just the unknown one is recorded as misuse.
const char16_t* SimWinRt::string_buffer(abi::HSTRING text, std::uint32_t* length) {
    std::lock_guard guard(runtime_->lock);
    if (text == nullptr || !runtime_->strings.contains(text)) {
        if (text != nullptr) runtime_->misuses.push_back("unknown HSTRING read");
        if (length != nullptr) *length = 0;
        return u"";
    }
    const std::u16string& value = reinterpret_cast<SimString*>(text)->text;
    if (length != nullptr) *length = static_cast<std::uint32_t>(value.size());
    return value.c_str();
}

void* SimWinRt::task_mem_alloc(std::size_t bytes) { return runtime_->allocate(bytes); }
void SimWinRt::task_mem_free(void* block) { runtime_->free_block(block); }

std::string SimWinRt::error_text(abi::HRESULT code) {
    // Compared as unsigned because these codes have the top bit set and are negative as an
    // HRESULT. A code not listed gives an empty text.
    switch (static_cast<std::uint32_t>(code)) {
        case 0x80004001u:
            return "Not implemented";
        case 0x80004002u:
            return "No such interface supported";
        case 0x80004005u:
            return "Unspecified error";
        case 0x8007000Eu:
            return "Not enough memory resources are available to complete this operation.";
        case 0x80070057u:
            return "The parameter is incorrect.";
        case 0x80040154u:
            return "Class not registered";
        case 0x80000013u:
            return "The object has been closed.";
        case 0x8001010Eu:
            return "The application called an interface that was marshalled for a different "
                   "thread.";
        default:
            return {};
    }
}

// The key is a call name, or a call name, a space and a detail, as fault() builds them. Setting
// the same key again replaces both its code and its remaining count.
void SimWinRt::fail(std::string key, abi::HRESULT code, int times) {
    std::lock_guard guard(runtime_->lock);
    runtime_->faults[std::move(key)] = SimRuntime::Fault{code, times};
}

// Drops refusals along with faults, but leaves the effect load plan as it was set.
void SimWinRt::clear_faults() {
    std::lock_guard guard(runtime_->lock);
    runtime_->faults.clear();
    runtime_->refusals.clear();
}

// Adds to the list, so refusals for several interfaces of one kind hold together until
// clear_faults.
void SimWinRt::refuse(std::string kind, std::string_view iid_text) {
    std::lock_guard guard(runtime_->lock);
    runtime_->refusals.emplace_back(std::move(kind), abi::parse_guid(iid_text));
}

void SimWinRt::set_effect_load(std::int32_t status, int pending_reads,
                               abi::HRESULT extended_error) {
    std::lock_guard guard(runtime_->lock);
    runtime_->load = LoadPlan{status, pending_reads, extended_error};
}

int SimWinRt::brush_builds() const {
    std::lock_guard guard(runtime_->lock);
    return runtime_->brush_builds;
}

std::vector<void*> SimWinRt::effects_seen() const {
    std::lock_guard guard(runtime_->lock);
    return runtime_->effects_seen;
}

// Released objects still kept in memory are listed too, with a count of 0 and the destroyed flag
// set. They vanish from the list once retire() frees them.
std::vector<SimObjectReport> SimWinRt::objects() const {
    std::lock_guard guard(runtime_->lock);
    std::vector<SimObjectReport> reports;
    for (const auto& object : runtime_->objects) {
        reports.push_back({object->name, object->refs(), object->destroyed()});
    }
    return reports;
}

// Names look like kind#serial. A result of 0 means released but still kept, while -1 means no such
// object, which includes one already freed.
int SimWinRt::refs(std::string_view name) const {
    std::lock_guard guard(runtime_->lock);
    for (const auto& object : runtime_->objects) {
        if (object->name == name) return object->refs();
    }
    return -1;
}

std::vector<std::string> SimWinRt::misuse() const {
    std::lock_guard guard(runtime_->lock);
    return runtime_->misuses;
}

std::size_t SimWinRt::live_strings() const {
    std::lock_guard guard(runtime_->lock);
    return runtime_->strings.size();
}

std::size_t SimWinRt::live_blocks() const {
    std::lock_guard guard(runtime_->lock);
    return runtime_->blocks.size();
}

// Gives the size that was asked for. The result is 0 for an unknown address and also for a block
// requested with 0 bytes.
std::size_t SimWinRt::block_size(const void* block) const {
    std::lock_guard guard(runtime_->lock);
    const auto it = runtime_->blocks.find(block);
    return it == runtime_->blocks.end() ? 0 : it->second;
}

// An empty result means the pointer is not a simulated interface. Pointers to different interfaces
// of one object give the same name.
std::string SimWinRt::name_of(const void* pointer) const {
    SimObject* object = runtime_->object_of(pointer);
    return object == nullptr ? std::string() : object->name;
}

SimLog& SimWinRt::log() const { return runtime_->log; }

}  // namespace tintavo::platform::sim
