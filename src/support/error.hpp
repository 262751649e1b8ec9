// How a failure travels through the program, one rule everywhere:
//  - a platform seam returns an outcome carrying the platform's code (a bool, an HRESULT, a
//    CallOutcome) and never throws for a refused call;
//  - a module turns a failure the user must hear of into an Error (or a type derived from it)
//    whose what() is the sentence the user reads;
//  - only the bridge's method table (main/method_table.hpp) turns an error into a reply;
//  - `catch (...)` stands only at a thread's or a C callback's edge, where nothing may unwind
//    further: there it logs what it swallows, or hands the failure on whole
//    (std::current_exception) to be reported. Everywhere else a catch names the type it handles.
#pragma once

#include <stdexcept>

namespace tintavo {

// A failure whose message is the sentence the user reads.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace tintavo
