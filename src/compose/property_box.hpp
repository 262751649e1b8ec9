// PropertyBox: the three property values of the colour-matrix effect, boxed through
// Windows.Foundation.PropertyValue. Slot 0 is the 5x4 matrix (20 floats), slot 1 the alpha
// mode (UInt32 1, premultiplied), slot 2 output clamping (Boolean true).
//
// Thread safety: `set_matrix` runs on the engine thread only; `share` may run on any thread at
// the same time and hands out the old or the new value, each with its own reference.
#pragma once

#include <array>
#include <cstddef>
#include <mutex>

#include "compose/com.hpp"

namespace tintavo::compose {

class PropertyBox {
  public:
    // Fills slot 1, then slot 2, then slot 0 with the identity matrix. Fails with the
    // "Alpha mode value", "Clamp value" or "Color matrix value" message. The factory is the
    // caller's and must outlive the box.
    explicit PropertyBox(abi::IPropertyValueStatics* factory);
    PropertyBox(const PropertyBox&) = delete;
    PropertyBox& operator=(const PropertyBox&) = delete;
    ~PropertyBox() = default;  // releases the three values

    // Boxes the 20 numbers as 32-bit floats into slot 0, then releases the previous value.
    // On failure slot 0 keeps its value.
    void set_matrix(const std::array<double, 20>& values);

    // The value in that slot, or null; no reference is added.
    [[nodiscard]] abi::IInspectable* pointer(std::size_t index) const;
    // The value in that slot as a new reference, or null.
    [[nodiscard]] abi::IInspectable* share(std::size_t index) const;

  private:
    abi::IPropertyValueStatics* factory_;
    mutable std::mutex lock_;  // guards values_ against `share` on compositor threads
    std::array<ComRef<abi::IInspectable>, 3> values_;
};

}  // namespace tintavo::compose
