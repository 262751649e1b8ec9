// A kernel handle closed with its owner (files, processes).
#pragma once

#include <windows.h>

namespace tintavo::platform::win32 {

// Owns one handle and closes it on destruction, unless `close` did so earlier and left the invalid
// marker behind.
class Handle {
  public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (valid()) ::CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    // Both values mean "no handle": CreateFileW fails with INVALID_HANDLE_VALUE, OpenProcess with
    // null.
    [[nodiscard]] bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    [[nodiscard]] HANDLE get() const { return h_; }
    bool close() {
        const bool ok = ::CloseHandle(h_) != 0;
        h_ = INVALID_HANDLE_VALUE;
        return ok;
    }

  private:
    HANDLE h_;
};

}  // namespace tintavo::platform::win32
