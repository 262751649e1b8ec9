// ColorMatrixEffect: the effect description handed to the compositor, one Direct2D
// colour-matrix effect with the "source" parameter as its input and the PropertyBox values as
// its properties. It is built by hand from three function tables (effect, source and Direct2D
// interop pointers, 14 functions in all); the functions find their object only through the
// process-wide registry of live effects, so a call through an old pointer after the layer has
// closed gets the fallback answers.
//
// Thread safety: the compositor may call the functions on any thread (the object answers
// IAgileObject, and IMarshal through the free-threaded marshaler aggregated into it). The registry
// is guarded by a reader-writer lock that a function holds for its whole call, so `withdraw` waits
// for calls in flight.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "compose/com.hpp"
#include "compose/property_box.hpp"

namespace tintavo::compose {

// A hand-built interface pointer: the platform reads only the first word, the table's
// address. The second reaches the platform's string and task-memory functions, which every
// call may need whether or not its object is live.
struct Header {
    const void* table;
    platform::WinRt* platform;
};

class ColorMatrixEffect {
  public:
    // Builds the object with its count at 1 and enters its three pointers in the registry.
    // Takes over the `source` reference. The object is kept until the process ends, so its
    // pointers stay callable for as long as the compositor may hold them.
    static ColorMatrixEffect& create(platform::WinRt& winrt, abi::IGraphicsEffectSource* source,
                                     const PropertyBox& props);

    ColorMatrixEffect(const ColorMatrixEffect&) = delete;
    ColorMatrixEffect& operator=(const ColorMatrixEffect&) = delete;

    // The effect pointer, the object's identity; the one given to CreateEffectFactory.
    [[nodiscard]] abi::IGraphicsEffect* pointer() {
        return reinterpret_cast<abi::IGraphicsEffect*>(&effect_);
    }
    [[nodiscard]] abi::IGraphicsEffectSource* source_pointer() {
        return reinterpret_cast<abi::IGraphicsEffectSource*>(&source_header_);
    }
    [[nodiscard]] abi::IGraphicsEffectD2D1Interop* d2d_pointer() {
        return reinterpret_cast<abi::IGraphicsEffectD2D1Interop*>(&d2d_);
    }
    [[nodiscard]] std::uint32_t count() const { return ref_.load(); }

    // Takes the three pointers out of the registry (the layer's close).
    void withdraw();

  private:
    ColorMatrixEffect(platform::WinRt& winrt, abi::IGraphicsEffectSource* source,
                      const PropertyBox& props);
    friend struct EffectFunctions;

    Header effect_;
    Header source_header_;
    Header d2d_;
    abi::IGraphicsEffectSource* source_;  // held for the life of the process, never released
    // The aggregated free-threaded marshaler's own IUnknown, or null; held like `source_`,
    // since the IMarshal it hands out may be held as long as the object itself.
    abi::IUnknown* marshaler_ = nullptr;
    const PropertyBox* props_;
    std::atomic<std::uint32_t> ref_{1};
};

// A live effect found in the registry, with the registry's read lock held while it exists.
class EffectLease {
  public:
    EffectLease(std::shared_lock<std::shared_mutex> lock, ColorMatrixEffect* effect)
        : lock_(std::move(lock)), effect_(effect) {}
    explicit operator bool() const { return effect_ != nullptr; }
    ColorMatrixEffect* operator->() const { return effect_; }
    ColorMatrixEffect& operator*() const { return *effect_; }

  private:
    std::shared_lock<std::shared_mutex> lock_;
    ColorMatrixEffect* effect_;
};

// The process-wide registry of live hand-built objects, indexed by interface pointer address.
class LiveEffects {
  public:
    void enter(const void* pointer, ColorMatrixEffect* effect);
    void remove(const void* pointer);
    [[nodiscard]] EffectLease find(const void* pointer);
    [[nodiscard]] std::size_t size();
    ColorMatrixEffect& keep(std::unique_ptr<ColorMatrixEffect> effect);

  private:
    std::shared_mutex lock_;
    std::unordered_map<std::uintptr_t, ColorMatrixEffect*> live_;
    std::mutex kept_lock_;
    std::vector<std::unique_ptr<ColorMatrixEffect>> kept_;
};

[[nodiscard]] LiveEffects& live_effects();

// The live object behind an interface pointer; empty for null or a withdrawn pointer.
[[nodiscard]] EffectLease effect_for(const void* pointer);

}  // namespace tintavo::compose
