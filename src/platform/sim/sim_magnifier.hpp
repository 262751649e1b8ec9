// The simulated Magnification API: records the calls and the effect last set, and can fail
// or hang on request, so tests can watch the engine's full-screen colour reset.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/magnifier.hpp"

namespace tintavo::platform::sim {

class SimMagnifier final : public Magnifier {
  public:
    struct Call {
        std::string name;  // "MagInitialize", "MagSetFullscreenColorEffect", "MagUninitialize"
        std::thread::id thread;
    };

    // What MagInitialize returns (true: the API is there).
    void set_available(bool available);
    // While held, MagInitialize blocks until release() (a reset that hangs).
    void hold();
    void release();

    [[nodiscard]] std::vector<Call> calls() const;
    // Blocks until at least `count` calls have been made.
    void wait_for_calls(std::size_t count) const;
    // The effect last passed to MagSetFullscreenColorEffect, if any.
    [[nodiscard]] std::optional<MagColorEffect> effect() const;

    bool present() override;
    bool initialize() override;
    bool set_fullscreen_color_effect(const MagColorEffect& effect) override;
    bool uninitialize() override;

  private:
    void log(std::string name);

    mutable std::mutex mutex_;
    std::condition_variable released_;
    mutable std::condition_variable called_;
    bool available_ = true;
    bool held_ = false;
    std::vector<Call> calls_;
    std::optional<MagColorEffect> effect_;
};

}  // namespace tintavo::platform::sim
