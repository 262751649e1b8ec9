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
};

void reset(platform::Magnifier& magnifier) {
    try {
        if (magnifier.initialize()) {
            static_cast<void>(
                magnifier.set_fullscreen_color_effect(platform::identity_color_effect()));
            static_cast<void>(magnifier.uninitialize());
        }
    } catch (...) {
        // A reset that fails leaves the desktop as it was; the engine goes on.
    }
}

}  // namespace

bool reset_full_screen_color(platform::Magnifier& magnifier, std::chrono::milliseconds limit) {
    auto done = std::make_shared<Done>();
    std::thread worker([done, &magnifier] {
        reset(magnifier);
        {
            std::lock_guard lock(done->mutex);
            done->done = true;
        }
        done->signal.notify_all();
    });
    bool finished = false;
    {
        std::unique_lock lock(done->mutex);
        finished = done->signal.wait_for(lock, limit, [&] { return done->done; });
    }
    if (finished) {
        worker.join();
    } else {
        worker.detach();
    }
    return finished;
}

}  // namespace tintavo::overlay
