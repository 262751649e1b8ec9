// A message box that does not hold up the thread that shows it: it runs on a thread of its
// own, and goes when its owner does (closed if the user has not closed it yet).
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace tintavo::platform::win32 {

class Notice {
  public:
    Notice() = default;
    ~Notice();
    Notice(const Notice&) = delete;
    Notice& operator=(const Notice&) = delete;

    // One box at a time; a second call while one is shown does nothing.
    void show(const std::wstring& caption, const std::wstring& text);

  private:
    std::thread thread_;
    std::atomic<unsigned long> thread_id_{0};
    std::atomic<bool> done_{true};
};

}  // namespace tintavo::platform::win32
