// The positional arguments of one bridge call, read as the typed parameters of its method.
// Every reader throws ValueError with a sentence naming the parameter when the value is of
// the wrong kind.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/record.hpp"

namespace tintavo {

class Arguments {
  public:
    // `values` must be an array.
    Arguments(std::string_view method, Record values)
        : method_(method), values_(std::move(values)) {}

    // Refuses fewer than `least` or more than `most` arguments.
    void expect(std::size_t least, std::size_t most) const;

    // An object, or null (also when left out).
    [[nodiscard]] Record object(std::size_t index, const char* name) const;
    // Truthiness; false when left out.
    [[nodiscard]] bool flag(std::size_t index) const;
    // Text as it is; a number or boolean as its text; null or left out gives "".
    [[nodiscard]] std::string text(std::size_t index, const char* name) const;
    // A whole number read the lenient way (numeric text, a fraction cut toward zero);
    // null, false or left out gives 0.
    [[nodiscard]] long long integer(std::size_t index, const char* name) const;

  private:
    [[nodiscard]] const Record* at(std::size_t index) const;

    std::string method_;
    Record values_;
};

}  // namespace tintavo
