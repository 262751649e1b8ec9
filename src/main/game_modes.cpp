#include "main/game_modes.hpp"

#include <algorithm>

#include "main/api.hpp"
#include "overlay/overlay_service.hpp"
#include "store/store.hpp"

namespace tintavo {

namespace {

// Enough for every game a player runs in one session; the oldest is forgotten first.
constexpr std::size_t HANDLED_LIMIT = 64;

}  // namespace

GameModes::GameModes(Parts parts) : parts_(parts) {}

GameModes::~GameModes() {
    request_stop();
    if (thread_.joinable()) thread_.join();
}

void GameModes::start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] {
        for (;;) {
            {
                std::unique_lock guard(lock_);
                if (stopping_) return;
            }
            try {
                check(std::chrono::steady_clock::now());
            } catch (const std::exception& e) {
                // A failed check must not end the watch: the next one may succeed.
                parts_.api.note_failed_check(e.what());
            }
            std::unique_lock guard(lock_);
            wake_.wait_for(guard, CHECK_PAUSE, [this] { return stopping_; });
        }
    });
}

void GameModes::request_stop() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
}

unsigned long GameModes::watched_process() const {
    std::lock_guard guard(lock_);
    return watched_id_;
}

void GameModes::check(std::chrono::steady_clock::time_point now) {
    check_exit(now);
    check_front(now);
    std::lock_guard guard(lock_);
    watched_id_ = watched_ ? watched_->id() : 0;
}

void GameModes::check_exit(std::chrono::steady_clock::time_point now) {
    if (!watched_) return;
    if (parts_.api.manual_mode_choices() != choices_at_switch_) {
        watched_.reset();  // the panel's choice took over
        return;
    }
    if (now < next_exit_check_) return;
    next_exit_check_ = now + EXIT_CHECK;
    if (!watched_->wait_for_exit(std::chrono::milliseconds(0))) return;
    {
        std::lock_guard guard(lock_);
        if (stopping_) return;  // the closing handler restores the mode itself
    }
    const unsigned long id = watched_->id();
    if (parts_.api.restore_game_mode(watched_name_, !restore_failing_)) {
        watched_.reset();
        std::erase(handled_, id);  // the id may pass to a later process
        restore_failing_ = false;
    } else {
        restore_failing_ = true;  // tried again at the next exit check, quietly
    }
}

bool GameModes::handled(unsigned long id) const {
    return std::find(handled_.begin(), handled_.end(), id) != handled_.end();
}

void GameModes::check_front(std::chrono::steady_clock::time_point now) {
    const std::optional<overlay::FrontGame> front = parts_.overlay.game_in_front();
    if (!front || !front->bound) {
        front_ = 0;
        return;
    }
    if (front->hwnd == front_) return;
    front_ = front->hwnd;
    const std::optional<std::string> mode = parts_.store.edit([&](StoreState& s) {
        const GameBinding* game = find_game(s.games, front->process);
        return game ? game->mode : std::nullopt;
    });
    if (!mode) return;
    std::unique_ptr<platform::RunningProcess> process =
        parts_.windows.open_window_process(front->hwnd);
    const unsigned long id = process ? process->id() : 0;
    if (id != 0 && (handled(id) || (watched_ && watched_->id() == id))) return;
    {
        std::lock_guard guard(lock_);
        if (stopping_) return;
    }
    if (id != 0) {
        handled_.push_back(id);
        if (handled_.size() > HANDLED_LIMIT) handled_.pop_front();
    }
    const std::uint64_t choices = parts_.api.manual_mode_choices();
    if (!parts_.api.apply_game_mode(front->process, *mode)) return;
    if (!process) {
        parts_.api.note_failed_check(front->process +
                                     " cannot be watched; its mode stays until Tintavo closes "
                                     "or another mode is chosen");
        return;
    }
    // A game of another process whose mode was in force is watched no longer: the monitor is
    // in this game's mode now.
    watched_ = std::move(process);
    watched_name_ = front->process;
    choices_at_switch_ = choices;
    next_exit_check_ = now + EXIT_CHECK;
    restore_failing_ = false;
}

}  // namespace tintavo
