#include "overlay/full_screen_reset.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tintavo::overlay {
namespace {

struct Done {
    std::mutex mutex;
    std::condition_variable signal;
    bool done = false;
    std::string failure;  // what the reset threw
};

// The edge of the reset's thread. A reset that fails leaves the desktop as it was; the engine
// goes on and logs the failure.
std::string reset(platform::Magnifier& magnifier) {
    try {
        if (magnifier.initialize()) {
            static_cast<void>(
                magnifier.set_fullscreen_color_effect(platform::identity_color_effect()));
            static_cast<void>(magnifier.uninitialize());
        }
        return {};
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace

bool reset_full_screen_color(platform::Magnifier& magnifier, std::chrono::milliseconds limit,
                             std::string* failure) {
    auto done = std::make_shared<Done>();
    std::thread worker([done, &magnifier] {
        std::string failed = reset(magnifier);
        {
            std::lock_guard lock(done->mutex);
            done->done = true;
            done->failure = std::move(failed);
        }
        done->signal.notify_all();
    });
    bool finished = false;
    {
        std::unique_lock lock(done->mutex);
        finished = done->signal.wait_for(lock, limit, [&] { return done->done; });
        if (finished && failure) *failure = done->failure;
    }
    if (finished) {
        worker.join();
    } else {
        worker.detach();
    }
    return finished;
}

}  // namespace tintavo::overlay
