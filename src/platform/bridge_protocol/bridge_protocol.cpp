/*
 * Turns JSON text from the page into a Message, and the outcome of a bridge call back into JSON
 * text. Each reader parses first, with a failure becoming an empty value, then sorts the record
 * into a drag or a call. Unparsable text is ignored by route_message but becomes an answerable
 * invalid call in read_call. No state is kept between messages.
 */
#include "platform/bridge_protocol/bridge_protocol.hpp"

#include <exception>
#include <optional>

#include "support/json_text.hpp"

namespace tintavo::platform::bridge_protocol {

namespace {

std::optional<Record> parsed(std::string_view json) {
    try {
        return parse_json(json);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The page's numbers only: anything else (text, absent) reads as 0.
int whole_number(const Record& record, const char* key) {
    if (!record.contains(key) || !record[key].is_number()) return 0;
    const double value = record[key].get<double>();
    // Written as a negated range so that NaN fails it too; the cast below would be undefined for a
    // value outside int. 12.9 gives 12, -3.7 gives -3, and 1000000 itself gives 0.
    if (!(value > -1e6 && value < 1e6)) return 0;
    return static_cast<int>(value);
}

Message drag_of(const Record& at) {
    Message message;
    if (!at.is_object()) return message;
    message.kind = Message::Kind::drag;
    message.screen_x = whole_number(at, "screenX");
    message.screen_y = whole_number(at, "screenY");
    message.button = whole_number(at, "button");
    return message;
}

// A call, or `invalid` with the id (null when the value is not an object or has none).
Message call_of(const Record& value) {
    Message message;
    message.kind = Message::Kind::invalid;
    // The id is taken before the method is checked, so an invalid call can still be answered under
    // its own id.
    if (value.is_object() && value.contains("id")) message.id = value["id"];
    if (!value.is_object() || !value.contains("method") || !value["method"].is_string()) {
        message.error = "The call names no method.";
        return message;
    }
    message.kind = Message::Kind::call;
    message.method = value["method"].get<std::string>();
    message.arguments = value.contains("params") ? dump_compact(value["params"]) : "[]";
    return message;
}

}  // namespace

Message route_message(std::string_view json) {
    const std::optional<Record> value = parsed(json);
    if (!value || !value->is_object()) return {};
    // Tested before the id: a message holding both is a drag and gets no reply.
    if (value->contains("drag")) return drag_of((*value)["drag"]);
    if (!value->contains("id")) return {};
    return call_of(*value);
}

Message read_call(std::string_view json) {
    const std::optional<Record> value = parsed(json);
    return call_of(value ? *value : Record(nullptr));
}

Message read_drag(std::string_view json) {
    const std::optional<Record> value = parsed(json);
    return value ? drag_of(*value) : Message{};
}

std::string reply_text(const Record& id, const Bridge::Reply& reply) {
    if (reply.kind == Bridge::Reply::Kind::result)
        return dump_compact(Record{{"id", id}, {"result", reply.value}});
    return error_reply_text(id, as_text(reply.value));
}

std::string error_reply_text(const Record& id, std::string_view message) {
    return dump_compact(Record{{"id", id}, {"error", std::string(message)}});
}

void serve_call(WorkerPool& workers, Bridge& bridge, const Message& call,
                std::function<void(std::string reply)> deliver) {
    // The call and deliver are copied because the job may run after this function returns; the
    // bridge is held by reference and must outlive the queued jobs.
    const bool queued = workers.submit([&bridge, call, deliver] {
        deliver(reply_text(call.id, bridge.call(call.method, call.arguments)));
    });
    if (!queued) deliver(error_reply_text(call.id, "Tintavo is closing."));
}

}  // namespace tintavo::platform::bridge_protocol
