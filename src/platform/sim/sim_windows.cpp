#include "platform/sim/sim_windows.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

namespace tintavo::platform::sim {

namespace {

std::string place_text(const Bounds& place) {
    std::ostringstream text;
    text << place.x << " " << place.y << " " << place.width << " " << place.height;
    return text.str();
}

std::string hwnd_text(Hwnd hwnd) {
    if (hwnd == INSERT_TOPMOST) return "topmost";
    if (hwnd == INSERT_NOTOPMOST) return "notopmost";
    return std::to_string(hwnd);
}

long long overlap(const Bounds& a, const Bounds& b) {
    const long long w = std::min<long long>(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const long long h = std::min<long long>(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
}

class SimSurface final : public Surface {
  public:
    SimSurface(int width, int height, std::shared_ptr<std::atomic<int>> live)
        : width_(width),
          height_(height),
          pixels_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0),
          live_(std::move(live)) {
        ++*live_;
    }
    ~SimSurface() override { --*live_; }
    SimSurface(const SimSurface&) = delete;
    SimSurface& operator=(const SimSurface&) = delete;
    int width() const override { return width_; }
    int height() const override { return height_; }
    std::uint8_t* bits() override { return pixels_.data(); }

  private:
    int width_;
    int height_;
    std::vector<std::uint8_t> pixels_;
    std::shared_ptr<std::atomic<int>> live_;
};

cv::Mat view_of(Surface& surface) {
    return cv::Mat(surface.height(), surface.width(), CV_8UC4, surface.bits());
}

}  // namespace

SimWindows::SimWindows(SimLog& log) : log_(log) {}

SimWindowState* SimWindows::find_locked(Hwnd window) {
    for (SimWindowState& state : windows_) {
        if (state.hwnd == window) return &state;
    }
    return nullptr;
}

// Moves the window to the top of its band: above every window, or for a non-topmost window
// above every other non-topmost one.
void SimWindows::raise_locked(Hwnd window, bool topmost) {
    auto it = std::find_if(windows_.begin(), windows_.end(),
                           [&](const SimWindowState& s) { return s.hwnd == window; });
    if (it == windows_.end()) return;
    SimWindowState moved = std::move(*it);
    windows_.erase(it);
    moved.topmost = topmost;
    auto at = windows_.begin();
    if (!topmost) {
        at = std::find_if(windows_.begin(), windows_.end(),
                          [](const SimWindowState& s) { return !s.topmost; });
    }
    windows_.insert(at, std::move(moved));
}

bool SimWindows::register_class(const WindowClass& window_class) {
    log_.add("RegisterClassW " + window_class.name);
    std::lock_guard guard(lock_);
    return classes_.emplace(window_class.name, window_class.procedure).second;
}

Hwnd SimWindows::create_window(const WindowSpec& spec) {
    log_.add("CreateWindowExW " + spec.class_name + " " + spec.title);
    std::lock_guard guard(lock_);
    if (!classes_.contains(spec.class_name)) return 0;
    if (std::find(failing_classes_.begin(), failing_classes_.end(), spec.class_name) !=
        failing_classes_.end()) {
        return 0;
    }
    SimWindowState state;
    state.hwnd = next_hwnd_;
    next_hwnd_ += 0x10;
    state.class_name = spec.class_name;
    state.title = spec.title;
    state.style = spec.style;
    state.ex_style = spec.ex_style;
    state.place = spec.place;
    const bool topmost = (spec.ex_style & EX_TOPMOST) != 0;
    windows_.push_back(std::move(state));
    raise_locked(windows_.back().hwnd, topmost);
    return next_hwnd_ - 0x10;
}

bool SimWindows::destroy_window(Hwnd window) {
    log_.add("DestroyWindow " + std::to_string(window));
    std::lock_guard guard(lock_);
    const auto it = std::find_if(windows_.begin(), windows_.end(),
                                 [&](const SimWindowState& s) { return s.hwnd == window; });
    if (it == windows_.end()) return false;
    windows_.erase(it);
    return true;
}

bool SimWindows::set_window_pos(Hwnd window, Hwnd insert_after, const Bounds& place,
                                std::uint32_t flags) {
    log_.add("SetWindowPos " + std::to_string(window) + " " + hwnd_text(insert_after) + " " +
             place_text(place) + " " + std::to_string(flags));
    std::lock_guard guard(lock_);
    SimWindowState* state = find_locked(window);
    if (state == nullptr) return false;
    if ((flags & POS_NOMOVE) == 0) {
        state->place.x = place.x;
        state->place.y = place.y;
    }
    if ((flags & POS_NOSIZE) == 0) {
        state->place.width = place.width;
        state->place.height = place.height;
    }
    if (insert_after == INSERT_TOPMOST) raise_locked(window, true);
    if (insert_after == INSERT_NOTOPMOST) raise_locked(window, false);
    return true;
}

bool SimWindows::show_window(Hwnd window, int command) {
    log_.add("ShowWindow " + std::to_string(window) + " " + std::to_string(command));
    std::lock_guard guard(lock_);
    SimWindowState* state = find_locked(window);
    if (state == nullptr) return false;
    const bool was_visible = state->shown;
    state->shown = command != SHOW_HIDE;
    return was_visible;
}

bool SimWindows::set_window_display_affinity(Hwnd window, std::uint32_t affinity) {
    log_.add("SetWindowDisplayAffinity " + std::to_string(window) + " " + std::to_string(affinity));
    std::lock_guard guard(lock_);
    SimWindowState* state = find_locked(window);
    if (state == nullptr) return false;
    if (affinity == AFFINITY_EXCLUDE_FROM_CAPTURE &&
        (!capture_exclusion_ || std::find(exclusion_refused_.begin(), exclusion_refused_.end(),
                                          state->class_name) != exclusion_refused_.end())) {
        return false;
    }
    state->affinity = affinity;
    return true;
}

unsigned SimWindows::dpi_for_window(Hwnd window) {
    log_.add("GetDpiForWindow " + std::to_string(window));
    std::lock_guard guard(lock_);
    SimWindowState* state = find_locked(window);
    if (state == nullptr || dpi_unknown_) return 0;
    const SimScreenArea* best = screens_.empty() ? nullptr : &screens_.front();
    long long best_overlap = -1;
    for (const SimScreenArea& screen : screens_) {
        const long long shared = overlap(screen.area, state->place);
        if (shared > best_overlap) {
            best_overlap = shared;
            best = &screen;
        }
    }
    return best == nullptr ? 96 : best->dpi;
}

std::intptr_t SimWindows::send_message(Hwnd window, std::uint32_t message, std::uintptr_t,
                                       std::intptr_t) {
    std::lock_guard guard(lock_);
    SimWindowState* state = find_locked(window);
    if (state == nullptr) return 0;
    const auto cls = classes_.find(state->class_name);
    const bool click_through =
        cls != classes_.end() && cls->second == WindowProcedure::click_through;
    if (message == MESSAGE_NCHITTEST) return click_through ? HIT_TRANSPARENT : 1;  // HTCLIENT
    return 0;
}

void SimWindows::pump_messages() {
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard guard(lock_);
        ++pumps_;
        tasks.swap(posted_);
    }
    for (auto& task : tasks) task();
}

std::unique_ptr<Surface> SimWindows::create_surface(int width, int height, int stretch_mode) {
    log_.add("CreateDIBSection " + std::to_string(width) + " " + std::to_string(height) + " " +
             std::to_string(stretch_mode));
    std::lock_guard guard(lock_);
    if (width <= 0 || height <= 0) return nullptr;
    if (failing_surfaces_ > 0) {
        --failing_surfaces_;
        return nullptr;
    }
    return std::make_unique<SimSurface>(width, height, live_surfaces_);
}

bool SimWindows::capture_screen(Surface& into, const Bounds& source) {
    log_.add("StretchBlt " + std::to_string(into.width()) + " " + std::to_string(into.height()) +
             " " + place_text(source));
    std::lock_guard guard(lock_);
    if (capture_throws_) throw std::runtime_error("simulated capture failure");
    if (source.width <= 0 || source.height <= 0) return false;
    cv::Mat region(source.height, source.width, CV_8UC4, cv::Scalar::all(0));
    if (!screen_.empty()) {
        const cv::Rect wanted(source.x - screen_x_, source.y - screen_y_, source.width,
                              source.height);
        const cv::Rect inside = wanted & cv::Rect(0, 0, screen_.cols, screen_.rows);
        if (inside.area() > 0) {
            screen_(inside).copyTo(region(
                cv::Rect(inside.x - wanted.x, inside.y - wanted.y, inside.width, inside.height)));
        }
    }
    cv::Mat target = view_of(into);
    // HALFTONE averages the source pixels behind each target pixel.
    cv::resize(region, target, target.size(), 0, 0, cv::INTER_AREA);
    return true;
}

bool SimWindows::update_layered_window(Hwnd window, const Bounds& place, Surface& source) {
    log_.add("UpdateLayeredWindow " + std::to_string(window) + " " + place_text(place));
    std::lock_guard guard(lock_);
    SimWindowState* state = find_locked(window);
    if (state == nullptr || (state->ex_style & EX_LAYERED) == 0) return false;
    if (place.width > source.width() || place.height > source.height()) return false;
    state->place = place;
    state->content = view_of(source)(cv::Rect(0, 0, place.width, place.height)).clone();
    ++state->layered_updates;
    return true;
}

void SimWindows::set_screens(std::vector<SimScreenArea> screens) {
    std::lock_guard guard(lock_);
    screens_ = std::move(screens);
}

void SimWindows::set_screen_picture(cv::Mat bgra, int origin_x, int origin_y) {
    std::lock_guard guard(lock_);
    screen_ = std::move(bgra);
    screen_x_ = origin_x;
    screen_y_ = origin_y;
}

void SimWindows::set_capture_exclusion(bool supported) {
    std::lock_guard guard(lock_);
    capture_exclusion_ = supported;
}

void SimWindows::refuse_capture_exclusion_for(std::string class_name) {
    std::lock_guard guard(lock_);
    exclusion_refused_.push_back(std::move(class_name));
}

void SimWindows::fail_create_window(std::string class_name) {
    std::lock_guard guard(lock_);
    failing_classes_.push_back(std::move(class_name));
}

void SimWindows::fail_surfaces(int count) {
    std::lock_guard guard(lock_);
    failing_surfaces_ = count;
}

void SimWindows::set_dpi_unknown(bool unknown) {
    std::lock_guard guard(lock_);
    dpi_unknown_ = unknown;
}

void SimWindows::set_capture_throws(bool throws) {
    std::lock_guard guard(lock_);
    capture_throws_ = throws;
}

void SimWindows::post(std::function<void()> task) {
    std::lock_guard guard(lock_);
    posted_.push_back(std::move(task));
}

std::optional<SimWindowState> SimWindows::window(Hwnd window) const {
    std::lock_guard guard(lock_);
    for (const SimWindowState& state : windows_) {
        if (state.hwnd == window) return state;
    }
    return std::nullopt;
}

std::vector<SimWindowState> SimWindows::windows() const {
    std::lock_guard guard(lock_);
    return windows_;
}

std::vector<Hwnd> SimWindows::find(const std::string& class_name) const {
    std::lock_guard guard(lock_);
    std::vector<Hwnd> found;
    for (const SimWindowState& state : windows_) {
        if (state.class_name == class_name) found.push_back(state.hwnd);
    }
    return found;
}

int SimWindows::pumps() const {
    std::lock_guard guard(lock_);
    return pumps_;
}

int SimWindows::live_surfaces() const { return live_surfaces_->load(); }

}  // namespace tintavo::platform::sim
