/*
 * Carries a method name and a JSON argument text from the page to a typed call of Api, and turns
 * the outcome into a reply. A static table pairs each name with a small function that checks the
 * argument count, reads the arguments by position and calls Api. `call` looks the name up, parses
 * the text, counts the call as under way, runs it and then decides whether its reply may still
 * stand. `stop_taking_calls` shares that count and two flags with it under one mutex, so a closing
 * program can turn new calls away and wait for the running ones.
 */
#include "main/method_table.hpp"

#include "main/arguments.hpp"

namespace tintavo {

namespace {

using Call = Record (*)(Api&, const Arguments&);

// Built on the first use; C++ makes that initialisation safe when two threads arrive together. The
// lambdas capture nothing, which is what lets them convert to the plain function pointer `Call`.
const std::vector<std::pair<std::string_view, Call>>& table() {
    static const std::vector<std::pair<std::string_view, Call>> calls = {
        {"get_state",
         [](Api& api, const Arguments& a) {
             a.expect(0, 0);
             return api.get_state();
         }},
        {"set_filters",
         [](Api& api, const Arguments& a) {
             a.expect(2, 2);
             return api.set_filters(a.object(0, "filters"), a.flag(1));
         }},
        {"set_options",
         [](Api& api, const Arguments& a) {
             a.expect(2, 2);
             return api.set_options(a.flag(0), a.flag(1));
         }},
        {"apply_now",
         [](Api& api, const Arguments& a) {
             a.expect(0, 0);
             return api.apply_now();
         }},
        {"note_identity",
         [](Api& api, const Arguments& a) {
             a.expect(1, 1);
             return api.note_identity(a.text(0, "profile_id"));
         }},
        {"remember_baseline",
         [](Api& api, const Arguments& a) {
             a.expect(2, 2);
             return api.remember_baseline(a.text(0, "profile_id"), a.object(1, "filters"));
         }},
        {"set_crosshair",
         [](Api& api, const Arguments& a) {
             a.expect(1, 1);
             return api.set_crosshair(a.object(0, "crosshair"));
         }},
        {"set_hotkey",
         [](Api& api, const Arguments& a) {
             a.expect(2, 2);
             return api.set_hotkey(a.integer(0, "vk"), a.text(1, "label"));
         }},
        {"poll",
         [](Api& api, const Arguments& a) {
             a.expect(0, 0);
             return api.poll();
         }},
        {"minimize",
         [](Api& api, const Arguments& a) {
             a.expect(0, 0);
             // Api gives nothing back here, so a default Record fills the reply and the page still
             // sees a result.
             api.minimize();
             return Record();
         }},
        {"close",
         [](Api& api, const Arguments& a) {
             a.expect(0, 0);
             api.close();
             return Record();
         }},
        {"set_settings",
         [](Api& api, const Arguments& a) {
             a.expect(1, 1);
             return api.set_settings(a.object(0, "payload"));
         }},
        {"apply_resolution",
         [](Api& api, const Arguments& a) {
             a.expect(1, 1);
             return api.apply_resolution(a.text(0, "mode_id"));
         }},
        {"create_profile",
         [](Api& api, const Arguments& a) {
             // The thumbnail may be left out: the range is 1 to 2, and text(1) is read in both
             // cases.
             a.expect(1, 2);
             return api.create_profile(a.text(0, "name"), a.text(1, "thumbnail"));
         }},
        {"delete_profile",
         [](Api& api, const Arguments& a) {
             a.expect(1, 1);
             return api.delete_profile(a.text(0, "profile_id"));
         }},
        {"share_preset",
         [](Api& api, const Arguments& a) {
             a.expect(1, 1);
             return api.share_preset(a.object(0, "payload"));
         }},
        {"export_profiles",
         [](Api& api, const Arguments& a) {
             a.expect(0, 0);
             return api.export_profiles();
         }},
        {"import_profiles",
         [](Api& api, const Arguments& a) {
             a.expect(0, 0);
             return api.import_profiles();
         }},
        {"preview_matrix",
         [](Api& api, const Arguments& a) {
             a.expect(1, 1);
             return api.preview_matrix(a.object(0, "filters"));
         }},
        {"preview_reticle",
         [](Api& api, const Arguments& a) {
             a.expect(2, 2);
             return api.preview_reticle(a.object(0, "crosshair"), a.flag(1));
         }},
        {"set_look_hotkey",
         [](Api& api, const Arguments& a) {
             a.expect(3, 3);
             return api.set_look_hotkey(a.text(0, "which"), a.integer(1, "vk"), a.text(2, "label"));
         }},
        {"quit",
         [](Api& api, const Arguments& a) {
             a.expect(0, 0);
             api.quit();
             return Record();
         }},
        {"set_game",
         [](Api& api, const Arguments& a) {
             // Only the process is required; look and mode are read even when the page sent one
             // argument.
             a.expect(1, 3);
             return api.set_game(a.text(0, "process"), a.text(1, "look"), a.text(2, "mode"));
         }},
        {"remove_game",
         [](Api& api, const Arguments& a) {
             a.expect(1, 1);
             return api.remove_game(a.text(0, "process"));
         }},
        {"update_now",
         [](Api& api, const Arguments& a) {
             a.expect(0, 0);
             return api.update_now();
         }},
        {"diagnostics",
         [](Api& api, const Arguments& a) {
             a.expect(0, 0);
             return Record(api.diagnostics());
         }},
        {"open_log_folder",
         [](Api& api, const Arguments& a) {
             a.expect(0, 0);
             return api.open_log_folder();
         }},
    };
    return calls;
}

using Reply = platform::Bridge::Reply;

// The Arguments object is built and read inside the try, so a wrong count or type raised by a
// table entry becomes a `failed` reply in the same way as an error from Api itself.
Reply run(Api& api, Call target, Record values, std::string_view method) {
    try {
        return {Reply::Kind::result, target(api, Arguments(method, std::move(values)))};
    } catch (const std::exception& e) {
        return {Reply::Kind::failed, e.what()};
    }
}

// An exact, case-sensitive scan in table order; a name listed twice would reach its first entry
// only. Null means the name is unknown.
Call find(std::string_view method) {
    for (const auto& [name, call] : table())
        if (name == method) return call;
    return nullptr;
}

}  // namespace

std::vector<std::string_view> MethodTable::names() {
    std::vector<std::string_view> out;
    for (const auto& entry : table()) out.push_back(entry.first);
    return out;
}

// The refusals have an order: unknown name, then unusable arguments, then closing. A misspelt name
// is therefore reported as such even while the program closes.
MethodTable::Reply MethodTable::call(std::string_view method, std::string_view arguments) {
    const Call target = find(method);
    if (!target) return {Reply::Kind::unknown_method, "Unknown method: " + std::string(method)};
    Record values;
    try {
        values = parse_json(arguments);
    } catch (const std::exception&) {
        // A text that does not parse is made null so that the array check below answers both
        // cases: `[1,` fails to parse, `{"a":1}` parses but is no array, and both get
        // bad_arguments. A method without arguments still needs `[]`.
        values = nullptr;
    }
    if (!values.is_array())
        return {Reply::Kind::bad_arguments, "The arguments must be a JSON array."};
    // `close` and `quit` wait for the closing handler, which waits for the calls under way:
    // they are not among them.
    const bool counted = method != "close" && method != "quit";
    if (counted) {
        // The test and the increment share one lock. Apart, the closing handler could see a count
        // of zero between them and go on to its final save while this call was just starting.
        std::lock_guard guard(lock_);
        if (closing_) return {Reply::Kind::failed, CLOSING_MESSAGE};
        ++running_;
    }
    // Runs without the lock, so calls may overlap and stop_taking_calls can get in meanwhile.
    Reply reply = run(api_, target, std::move(values), method);
    if (counted) {
        bool late = false;
        {
            // Lowering the count and reading gave_up_ in one step leaves two outcomes: the waiter
            // sees this call finished, or it had already given up and the call knows it is late.
            std::lock_guard guard(lock_);
            --running_;
            late = gave_up_;
        }
        idle_.notify_all();
        // The method has run and its changes stay; only its reply is replaced.
        if (late) return {Reply::Kind::failed, CLOSING_MESSAGE};
    }
    return reply;
}

// Example with two calls under way and a limit of 2 seconds: one ends after 1 second and keeps its
// reply, the other needs 3. The wait runs out with running_ at 1, the answer is false, and the
// second call gets the closing message when it ends.
bool MethodTable::stop_taking_calls(std::chrono::milliseconds at_most) {
    std::unique_lock guard(lock_);
    // Set before the wait, so from here on the count can only fall. The wait releases the lock,
    // which the running calls need to lower it.
    closing_ = true;
    if (idle_.wait_for(guard, at_most, [this] { return running_ == 0; })) return true;
    gave_up_ = true;
    return false;
}

}  // namespace tintavo
