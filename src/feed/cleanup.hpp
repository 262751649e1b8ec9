// Runs a clean-up when its scope ends, however it ends: the update's temporary files and
// roll-backs must not depend on which error left the scope.
#pragma once

#include <functional>
#include <utility>

namespace tintavo::feed {

class Cleanup {
  public:
    explicit Cleanup(std::function<void()> action) : action_(std::move(action)) {}
    ~Cleanup() { action_(); }
    Cleanup(const Cleanup&) = delete;
    Cleanup& operator=(const Cleanup&) = delete;

  private:
    std::function<void()> action_;
};

}  // namespace tintavo::feed
