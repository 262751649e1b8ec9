/*
 * Converts a stored JSON record into a SavedMode with its layout items, and merges such a mode
 * back into JSON. Reading keeps the compact text of the record, and of each layout item, in a
 * stored member next to the parsed fields. Writing parses that text again, compares the fields as
 * they read there with the values now held, and touches the ones that differ. A value that did not
 * come from JSON has an empty stored text, so writing starts from an empty object. The put helpers
 * compare through the same readers that loading uses, so the two must stay in step.
 */
#include "store/saved_mode_record.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "store/limits.hpp"
#include "support/json_text.hpp"

namespace tintavo {

namespace {

using resolution::Layout;
using resolution::LayoutItem;
using resolution::NvDetail;
using resolution::SavedMode;
using resolution::Signal;

// The keys of a saved mode and of a layout item that must read as integers when present.
constexpr std::array<const char*, 2> MODE_RATES = {"hz", "bits"};
// orientation, fixed, scaling and nvId are left out: one of those that does not read counts as
// absent and the mode stays readable.
constexpr std::array<const char*, 6> ITEM_NUMBERS = {"x", "y", "width", "height", "hz", "bits"};

std::optional<std::string> text_field(const Record& item, const char* key) {
    const Record* value = value_at(item, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

template <class Bytes>
std::optional<Bytes> bytes_field(const Record& item, const char* key) {
    const Record* value = value_at(item, key);
    if (!value) return std::nullopt;
    const auto bytes = as_bytes(*value, std::tuple_size_v<Bytes>);
    if (!bytes) return std::nullopt;
    // as_bytes has returned exactly tuple_size bytes by now, so the copy fills the array without
    // overrunning it.
    Bytes out{};
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

template <class Bytes>
Record byte_list(const Bytes& bytes) {
    Record out = Record::array();
    // Each byte goes out as a plain number, giving a list that as_bytes can read back: the bytes 1
    // and 255 become [1,255].
    for (const std::uint8_t b : bytes) out.push_back(static_cast<int>(b));
    return out;
}

// Tells a value that does not read from one that is absent, which integer_at folds into the same
// empty result. Exceptions other than ValueError pass through.
bool reads_as_integer(const Record& value) {
    try {
        (void)as_integer(value);
        return true;
    } catch (const ValueError&) {
        return false;
    }
}

// Whether each of the keys that is there and not null reads as an integer.
template <std::size_t N>
bool present_ones_read(const Record& item, const std::array<const char*, N>& keys) {
    return std::all_of(keys.begin(), keys.end(), [&](const char* key) {
        const auto it = item.find(key);
        return it == item.end() || it->is_null() || reads_as_integer(*it);
    });
}

// Expects an object, which read_saved_mode has checked before calling. Width and height must be
// there, while the rates and the layout may be missing; an empty layout list passes.
bool readable(const Record& mode) {
    for (const char* key : {"width", "height"})
        if (!mode.contains(key) || !reads_as_integer(mode[key])) return false;
    if (!present_ones_read(mode, MODE_RATES)) return false;
    const auto layout = mode.find("layout");
    if (layout == mode.end() || layout->is_null()) return true;
    if (!layout->is_array()) return false;
    return std::all_of(layout->begin(), layout->end(), [](const Record& item) {
        return item.is_object() && present_ones_read(item, ITEM_NUMBERS);
    });
}

// The stored form, or an empty object for a value made by the program.
Record base_of(const std::string& stored) {
    return stored.empty() ? Record::object() : parse_json(stored);
}

// Writes the field unless the stored form already reads as the value (a value the program
// left alone keeps its form); a field that became absent is removed.
template <class T, class Read, class Form>
void put(Record& out, const char* key, const std::optional<T>& value, Read read, Form form) {
    // With a stored width of "1920" and a value of 1920 the two sides are equal and the text
    // stays; with 2560 the number 2560 replaces it. Stored text that reads as no number gives an
    // empty result, so it stays too as long as the value is empty.
    if (read(out, key) == value) return;
    if (value)
        out[key] = form(*value);
    else
        out.erase(key);
}

void put_int(Record& out, const char* key, const std::optional<long long>& value) {
    put(out, key, value, integer_at, [](long long v) { return Record(v); });
}

void put_text(Record& out, const char* key, const std::optional<std::string>& value) {
    put(out, key, value, text_field, [](const std::string& v) { return Record(v); });
}

template <class Bytes>
void put_bytes(Record& out, const char* key, const std::optional<Bytes>& value) {
    // The masked reading counts here as well: a stored list item of 257 reads as 1 and stays 257
    // while the bytes are unchanged.
    put(out, key, value, bytes_field<Bytes>, byte_list<Bytes>);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> as_bytes(const Record& raw, std::size_t size) {
    if (raw.is_binary()) {
        if (raw.get_binary().size() != size) return std::nullopt;
        return std::vector<std::uint8_t>(raw.get_binary().begin(), raw.get_binary().end());
    }
    if (!raw.is_array() || raw.size() != size) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(size);
    for (const Record& item : raw) {
        try {
            // The mask keeps the low eight bits, so 256 becomes 0 and -1 becomes 255.
            out.push_back(static_cast<std::uint8_t>(as_integer(item) & 255));
        } catch (const ValueError&) {
            // One item that does not read rejects the whole list; skipping it would break the
            // promised size.
            return std::nullopt;
        }
    }
    return out;
}

LayoutItem read_layout_item(const Record& stored) {
    LayoutItem item;
    item.device = text_field(stored, "device");
    item.x = integer_at(stored, "x");
    item.y = integer_at(stored, "y");
    item.width = integer_at(stored, "width");
    item.height = integer_at(stored, "height");
    item.hz = integer_at(stored, "hz");
    item.bits = integer_at(stored, "bits");
    item.orientation = integer_at(stored, "orientation");
    item.fixed = integer_at(stored, "fixed");
    item.scaling = integer_at(stored, "scaling");
    item.signal = bytes_field<Signal>(stored, "signal");
    item.nv_id = integer_at(stored, "nvId");
    item.nv_detail = bytes_field<NvDetail>(stored, "nvDetail");
    // Compact JSON is not an empty text even for null, so an empty stored member marks an item
    // made by the program. layout_item_record depends on that difference.
    item.stored = dump_compact(stored);
    return item;
}

Record layout_item_record(const LayoutItem& item) {
    Record out = base_of(item.stored);
    if (!out.is_object()) {
        // An item that is no object reads as nothing; it stays as it was unless given fields.
        LayoutItem bare = item;
        // The stored text is cleared so that it cannot count in the comparison with an empty item.
        // Once a field has been set, the old value gives way to a new object.
        bare.stored.clear();
        if (bare == LayoutItem{}) return out;
        out = Record::object();
    }
    const bool stored = !item.stored.empty();
    // A stored item gains keys in the order the switcher sets them: the panel's timing and
    // rate, its NVIDIA display, then a new device name.
    if (stored) {
        put_bytes(out, "signal", item.signal);
        put_int(out, "hz", item.hz);
        put_int(out, "nvId", item.nv_id);
        put_bytes(out, "nvDetail", item.nv_detail);
    }
    // For a stored item the repeated signal, hz, nvId and nvDetail calls below change nothing,
    // since put finds those values already in place. For a new item this pass alone sets the key
    // order.
    put_text(out, "device", item.device);
    put_int(out, "x", item.x);
    put_int(out, "y", item.y);
    put_int(out, "width", item.width);
    put_int(out, "height", item.height);
    put_int(out, "hz", item.hz);
    put_int(out, "bits", item.bits);
    put_int(out, "orientation", item.orientation);
    put_int(out, "fixed", item.fixed);
    put_int(out, "scaling", item.scaling);
    put_bytes(out, "signal", item.signal);
    put_int(out, "nvId", item.nv_id);
    put_bytes(out, "nvDetail", item.nv_detail);
    return out;
}

std::optional<SavedMode> read_saved_mode(const Record& stored) {
    // Truthy is weaker than readable: a width that is non-empty text but no number still yields a
    // mode, with its width empty and readable false.
    if (!stored.is_object() || !truthy_at(stored, "width") || !fits_in(stored, NATIVE_RECORD_LIMIT))
        return std::nullopt;
    SavedMode mode;
    mode.device = text_field(stored, "device");
    mode.width = integer_at(stored, "width");
    mode.height = integer_at(stored, "height");
    mode.hz = integer_at(stored, "hz");
    mode.bits = integer_at(stored, "bits");
    // A layout that is not a list leaves mode.layout empty. A list without items gives a layout
    // that is present with size 0, and saving treats the two differently.
    if (const auto list = stored.find("layout"); list != stored.end() && list->is_array()) {
        Layout layout;
        layout.reserve(list->size());
        for (const Record& item : *list) layout.push_back(read_layout_item(item));
        mode.layout = std::move(layout);
    }
    mode.readable = readable(stored);
    mode.stored = dump_compact(stored);
    return mode;
}

Record saved_mode_record(const SavedMode& mode) {
    Record out = base_of(mode.stored);
    // Each item is merged with its own stored text, so the list can be rebuilt whole without
    // losing keys that are not read. With no layout held, a stored list is erased, but a null or
    // another non-list stays because it already read as no layout.
    const auto put_layout = [&] {
        if (mode.layout) {
            Record list = Record::array();
            for (const LayoutItem& item : *mode.layout) list.push_back(layout_item_record(item));
            out["layout"] = std::move(list);
        } else if (const auto list = out.find("layout"); list != out.end() && list->is_array()) {
            out.erase(list);
        }
    };
    // A stored mode gains its layout before the rate read from the panel after it.
    if (!mode.stored.empty()) put_layout();
    put_text(out, "device", mode.device);
    put_int(out, "width", mode.width);
    put_int(out, "height", mode.height);
    put_int(out, "hz", mode.hz);
    put_int(out, "bits", mode.bits);
    // A new mode gets its layout last, after bits. This test is the opposite of the one above, so
    // put_layout runs once per call.
    if (mode.stored.empty()) put_layout();
    return out;
}

}  // namespace tintavo
