// Magnification.dll is loaded at run time so that the program starts on systems without it.
#include <windows.h>

#include <atomic>
#include <optional>

#include "platform/magnifier.hpp"
#include "platform/native.hpp"
#include "platform/win32/library.hpp"

namespace tintavo::platform {
namespace {

struct NativeColorEffect {
    float transform[5][5];
};
using MagInitializeFn = BOOL(WINAPI*)();
using MagSetFullscreenColorEffectFn = BOOL(WINAPI*)(NativeColorEffect*);
using MagUninitializeFn = BOOL(WINAPI*)();

class Win32Magnifier final : public Magnifier {
  public:
    Win32Magnifier() = default;
    ~Win32Magnifier() override {
        // A call that hangs inside the library keeps it loaded: unloading code that a thread
        // is still running would crash the process on its way out.
        if (library_ && in_flight_.load() != 0) library_->keep_loaded();
    }
    Win32Magnifier(const Win32Magnifier&) = delete;
    Win32Magnifier& operator=(const Win32Magnifier&) = delete;

    bool present() override {
        const win32::Library library(L"Magnification.dll");
        MagInitializeFn start = nullptr;
        MagSetFullscreenColorEffectFn set_effect = nullptr;
        MagUninitializeFn end = nullptr;
        return library.bind(start, "MagInitialize") &&
               library.bind(set_effect, "MagSetFullscreenColorEffect") &&
               library.bind(end, "MagUninitialize");
    }

    // Loads the library on first use, on the thread that makes the reset, so that a library
    // that hangs while loading holds up only that thread.
    bool initialize() override {
        Call call(in_flight_);
        if (!library_ || !library_->loaded()) {
            // Only the system folder: a Magnification.dll planted beside the program is ignored.
            library_.emplace(L"Magnification.dll");
            if (!library_->loaded()) return false;
            (void)library_->bind(initialize_, "MagInitialize");
            (void)library_->bind(set_effect_, "MagSetFullscreenColorEffect");
            (void)library_->bind(uninitialize_, "MagUninitialize");
        }
        return initialize_ != nullptr && initialize_() != FALSE;
    }
    bool set_fullscreen_color_effect(const MagColorEffect& effect) override {
        Call call(in_flight_);
        if (set_effect_ == nullptr) return false;
        NativeColorEffect native{};
        for (int row = 0; row < 5; ++row) {
            for (int column = 0; column < 5; ++column) {
                native.transform[row][column] = effect[static_cast<std::size_t>(row * 5 + column)];
            }
        }
        return set_effect_(&native) != FALSE;
    }
    bool uninitialize() override {
        Call call(in_flight_);
        if (uninitialize_ == nullptr) return false;
        return uninitialize_() != FALSE;
    }

  private:
    struct Call {
        explicit Call(std::atomic<int>& count) : count_(count) { ++count_; }
        ~Call() { --count_; }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;
        std::atomic<int>& count_;
    };

    std::optional<win32::Library> library_;  // loaded on the first use
    MagInitializeFn initialize_ = nullptr;
    MagSetFullscreenColorEffectFn set_effect_ = nullptr;
    MagUninitializeFn uninitialize_ = nullptr;
    std::atomic<int> in_flight_{0};
};

}  // namespace

std::unique_ptr<Magnifier> make_native_magnifier() { return std::make_unique<Win32Magnifier>(); }

}  // namespace tintavo::platform
