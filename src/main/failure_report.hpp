// The report written to the log when a failure ends the program: its kind, its message and
// the trail of program steps it came through.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace tintavo {

// Names a step of the program that a failure came through; the failure itself is nested.
class StepFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Runs `body`; a failure leaves it wrapped in a StepFailure naming the step.
template <class Body>
decltype(auto) in_step(const char* step, Body&& body) {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        std::throw_with_nested(StepFailure(step));
    }
}

// "Tintavo stopped because of an error.", "Steps (outermost first):" with one line per step,
// then "<kind>: <message>" of the failure. Lines end with "\n".
[[nodiscard]] std::string failure_report(const std::exception_ptr& failure);

}  // namespace tintavo
