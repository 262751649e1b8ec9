// The click-through crosshair window: created hidden by the engine thread, then shown, placed
// on the aim point and repainted by `update` once per engine pass. Every call comes from the
// engine thread, which owns the window.
#pragma once

#include <cstdint>
#include <optional>

#include "color_math/filter_set.hpp"
#include "overlay/reticle.hpp"
#include "platform/desktop.hpp"
#include "platform/windows.hpp"

namespace tintavo::overlay {

inline constexpr const char* HOST_CLASS = "TintavoHost";
inline constexpr const char* RETICLE_TITLE = "TintavoReticle";
// WS_EX_TOPMOST | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_NOACTIVATE
inline constexpr std::uint32_t RETICLE_EX_STYLE = 0x080800A8u;

// The smallest foreground window (exclusive) whose centre is the aim point.
inline constexpr int AIM_MIN_WIDTH = 500;
inline constexpr int AIM_MIN_HEIGHT = 350;

struct AimPoint {
    int x = 0;
    int y = 0;
    friend bool operator==(const AimPoint&, const AimPoint&) = default;
};

// The centre of the foreground window when it is not the panel and is larger than 500x350;
// else the centre of the primary screen.
[[nodiscard]] AimPoint aim_point(platform::Windows& windows, platform::Desktop& desktop,
                                 platform::Hwnd panel);

// Above the topmost band's other windows, not moved, sized or activated; nothing for 0.
void raise_topmost(platform::Windows& windows, platform::Hwnd window);
// Out of the topmost band; nothing for 0.
void drop_topmost(platform::Windows& windows, platform::Hwnd window);

class CrosshairWindow {
  public:
    // Registers "TintavoHost" (a class already registered is reused) and creates the hidden
    // window; a window that cannot be created leaves hwnd() 0 and update doing nothing.
    CrosshairWindow(platform::Windows& windows, platform::Desktop& desktop);
    ~CrosshairWindow();
    CrosshairWindow(const CrosshairWindow&) = delete;
    CrosshairWindow& operator=(const CrosshairWindow&) = delete;

    [[nodiscard]] platform::Hwnd hwnd() const { return hwnd_; }
    [[nodiscard]] bool shown() const { return shown_; }

    // Shown while the engine is on, the panel is not in front, the hold key is not `held` and
    // holo or the crosshair is enabled. The aim point moves by the crosshair's offset before
    // its cell is taken. The picture is pushed only when the redraw stamp changes: another
    // picture or another 8-pixel cell of the aim point. Throws when a value cannot be drawn.
    void update(const FilterSet& filters, const Crosshair& crosshair, bool engine_enabled,
                platform::Hwnd panel, bool held = false);

  private:
    bool push(int x, int y);
    // The crosshair's own picture, decoded again only when its text changes.
    const CrosshairPicture* picture_for(const Crosshair& crosshair);

    platform::Windows& windows_;
    platform::Desktop& desktop_;
    platform::Hwnd hwnd_ = 0;
    bool shown_ = false;
    std::optional<ReticleStamp> stamp_;
    ReticleCanvas canvas_;       // drawn again on every pass while shown; kept to spare allocations
    SharedText picture_source_;  // the image text picture_ was decoded from
    std::optional<CrosshairPicture> picture_;  // nothing when that text does not decode
};

}  // namespace tintavo::overlay
