/*
 * Boxes effect values as COM objects and lets other threads take the current one while the matrix
 * is being replaced. Construction fills the slots, and afterwards set_matrix changes slot 0 alone.
 * Boxing is done before the lock is taken, so readers wait for no more than a pointer swap.
 */
#include "compose/property_box.hpp"

namespace tintavo::compose {

namespace {

// Five rows of four: the ones at indexes 0, 5, 10 and 15 pass each channel through unchanged.
constexpr std::array<double, 20> IDENTITY_5X4 = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0,
                                                 1, 0, 0, 0, 0, 1, 0, 0, 0, 0};
}

PropertyBox::PropertyBox(abi::IPropertyValueStatics* factory) : factory_(factory) {
    check(call(factory_, &abi::IPropertyValueStaticsVtbl::CreateUInt32, 1u, values_[1].put()),
          "Alpha mode value");
    check(call(factory_, &abi::IPropertyValueStaticsVtbl::CreateBoolean, abi::Boolean{1},
               values_[2].put()),
          "Clamp value");
    set_matrix(IDENTITY_5X4);
}

void PropertyBox::set_matrix(const std::array<double, 20>& values) {
    std::array<float, 20> singles{};
    for (std::size_t i = 0; i < values.size(); ++i) singles[i] = static_cast<float>(values[i]);
    ComRef<abi::IInspectable> boxed;
    check(call(factory_, &abi::IPropertyValueStaticsVtbl::CreateSingleArray,
               static_cast<std::uint32_t>(singles.size()), singles.data(), boxed.put()),
          "Color matrix value");
    {
        std::lock_guard guard(lock_);
        std::swap(values_[0], boxed);
    }
    // `boxed` now holds the previous value, released here, after the swap.
}

// The lock covers the read alone. A pointer to slot 0 is borrowed and may die at the next
// set_matrix, so other threads need share.
abi::IInspectable* PropertyBox::pointer(std::size_t index) const {
    if (index >= values_.size()) return nullptr;
    std::lock_guard guard(lock_);
    return values_[index].get();
}

abi::IInspectable* PropertyBox::share(std::size_t index) const {
    if (index >= values_.size()) return nullptr;
    std::lock_guard guard(lock_);
    abi::IInspectable* value = values_[index].get();
    addref(value);  // under the lock, so set_matrix cannot release it first
    return value;
}

}  // namespace tintavo::compose
