#include "overlay/overlay_service.hpp"

#include <algorithm>
#include <optional>

#include "overlay/engine_shared.hpp"
#include "store/defaults.hpp"

namespace tintavo::overlay {
namespace {

constexpr std::chrono::milliseconds STOP_WAIT{2500};

int hotkey_code(const Record& hotkey_vk) {
    if (hotkey_vk.is_null()) return 0;
    const long long code = as_integer(hotkey_vk);
    // Virtual-key codes are small; anything else can name no key.
    if (code <= 0 || code > 0xFFFF) return 0;
    return static_cast<int>(code);
}

}  // namespace

OverlayService::OverlayService(platform::Desktop& desktop, platform::Keyboard& keyboard,
                               platform::Windows& windows, platform::WinRt& winrt,
                               platform::Magnifier& magnifier, platform::System& system,
                               Pacing pacing)
    : shared_(std::make_shared<EngineShared>(desktop, keyboard, windows, winrt, magnifier, system,
                                             pacing)) {
    shared_->feed.filters = neutral_filters();
    shared_->feed.crosshair = DEFAULT_CROSSHAIR;
}

OverlayService::~OverlayService() { stop(); }

void OverlayService::prepare(EngineStart start) {
    std::lock_guard guard(shared_->lock);
    shared_->feed.color_method = start.screen_method ? ColorMethod::screen : ColorMethod::monitor;
    shared_->start = std::move(start);
}

std::string OverlayService::color_method_in_use() const {
    std::lock_guard guard(shared_->lock);
    return std::string(color_method_name(shared_->method_in_use));
}

std::string OverlayService::color_method_note() const {
    std::lock_guard guard(shared_->lock);
    return shared_->method_note;
}

void OverlayService::start() {
    {
        std::lock_guard guard(shared_->progress_lock);
        if (shared_->started) return;
        shared_->started = true;
    }
    // The thread keeps the shared fields alive even if it outlives the service.
    thread_ = std::thread([shared = shared_] {
        run_engine(*shared);
        {
            std::lock_guard guard(shared->progress_lock);
            shared->ended = true;
        }
        shared->progress.notify_all();
    });
}

void OverlayService::stop() {
    shared_->running.store(false);
    shared_->wake.set();
    {
        std::lock_guard guard(shared_->progress_lock);  // so a stepped gate sees the flag
    }
    shared_->progress.notify_all();
    if (!thread_.joinable()) return;
    bool ended = false;
    {
        std::unique_lock guard(shared_->progress_lock);
        ended = shared_->progress.wait_for(guard, STOP_WAIT, [&] { return shared_->ended; });
    }
    if (ended) {
        thread_.join();
    } else {
        thread_.detach();
    }
}

void OverlayService::set_ui_hwnd(platform::Hwnd hwnd) {
    std::lock_guard guard(shared_->lock);
    shared_->feed.panel = hwnd;
}

void OverlayService::update(const Record& filters, const Record& crosshair, bool engine_enabled,
                            const Record& hotkey_vk, const Record& settings) {
    const int code = hotkey_code(hotkey_vk);
    // Absent or empty settings keep the monitor and apply-with-game values.
    const bool has_settings = truthy(settings);
    std::string monitor_id;
    bool apply_with_game = false;
    if (has_settings) {
        if (!settings.is_object()) throw ValueError("The engine settings must be a record");
        const auto id = settings.find("monitorId");
        if (id != settings.end() && truthy(*id)) monitor_id = as_text(*id);
        apply_with_game = truthy_at(settings, "applyWithGame");
    }
    std::optional<ColorMethod> method;
    if (has_settings) {
        const auto found = settings.find("colorMethod");
        if (found != settings.end()) {
            method = color_method_from(found->is_string() ? found->get<std::string>() : "");
        }
    }
    {
        std::lock_guard guard(shared_->lock);
        shared_->feed.filters = filters;
        shared_->feed.crosshair = crosshair;
        shared_->feed.engine_enabled = engine_enabled;
        shared_->feed.hotkey_code = code;
        if (has_settings) {
            shared_->feed.monitor_id = std::move(monitor_id);
            shared_->feed.apply_with_game = apply_with_game;
        }
        if (method) shared_->feed.color_method = *method;
    }
    shared_->wake.set();
}

std::string OverlayService::status() const {
    std::lock_guard guard(shared_->lock);
    return shared_->status;
}

bool OverlayService::consume_hotkey() {
    std::lock_guard guard(shared_->lock);
    const bool pressed = shared_->key_pressed;
    shared_->key_pressed = false;
    return pressed;
}

std::uint64_t OverlayService::passes() const {
    std::lock_guard guard(shared_->progress_lock);
    return shared_->passes;
}

std::uint64_t OverlayService::run_passes(std::uint64_t count) {
    std::unique_lock guard(shared_->progress_lock);
    if (!shared_->started) return shared_->passes;
    const std::uint64_t target = shared_->passes + count;
    if (shared_->pacing == Pacing::stepped) {
        shared_->permitted = std::max(shared_->permitted, shared_->passes) + count;
        shared_->progress.notify_all();
    }
    shared_->progress.wait(guard, [&] { return shared_->passes >= target || shared_->ended; });
    return shared_->passes;
}

std::chrono::microseconds OverlayService::last_pause() const {
    std::lock_guard guard(shared_->progress_lock);
    return shared_->last_pause;
}

platform::Hwnd OverlayService::crosshair_hwnd() const {
    std::lock_guard guard(shared_->progress_lock);
    return shared_->crosshair;
}

platform::Hwnd hwnd_value(const void* handle) noexcept {
    return reinterpret_cast<platform::Hwnd>(handle);
}

}  // namespace tintavo::overlay
