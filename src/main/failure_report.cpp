/*
 * Unwraps a nested failure layer by layer, collecting step names until it reaches the cause, then
 * writes both as text.
 */
#include "main/failure_report.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <vector>

namespace tintavo {

namespace {

std::string kind_of(const std::type_info& type) {
    int status = 0;
    // The demangled name is allocated with malloc, hence std::free as the deleter.
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? name.get() : type.name();
}

}  // namespace

std::string failure_report(const std::exception_ptr& failure) {
    std::vector<std::string> steps;
    std::string kind = "unknown";
    std::string message;
    std::exception_ptr current = failure;
    while (current) {
        try {
            std::rethrow_exception(current);
        } catch (const StepFailure& step) {
            // StepFailure is itself a std::exception, so its handler must come first. Step "a"
            // around step "b" around a failure lists a, then b.
            steps.emplace_back(step.what());
            // Cleared first, because rethrow_if_nested simply returns when nothing is nested; the
            // loop then ends with the kind still "unknown".
            current = nullptr;
            try {
                std::rethrow_if_nested(step);
            } catch (...) {
                current = std::current_exception();
            }
        } catch (const std::exception& e) {
            kind = kind_of(typeid(e));
            message = e.what();
            current = nullptr;
        } catch (...) {
            current = nullptr;
        }
    }
    std::string out = "Tintavo stopped because of an error.\n";
    if (!steps.empty()) {
        out += "Steps (outermost first):\n";
        for (const std::string& step : steps) out += "  " + step + "\n";
    }
    out += kind + ": " + message + "\n";
    return out;
}

}  // namespace tintavo
