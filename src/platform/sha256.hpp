// SHA-256 from the platform's cryptography library (OpenSSL's libcrypto on Linux, BCrypt on
// Windows).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace tintavo::platform {

class Sha256 {
  public:
    virtual ~Sha256() = default;
    virtual void update(std::string_view bytes) = 0;
    // The digest of everything given; the object is spent afterwards.
    [[nodiscard]] virtual std::array<std::uint8_t, 32> finish() = 0;
};

// Throws std::runtime_error when the platform offers no SHA-256.
[[nodiscard]] std::unique_ptr<Sha256> make_sha256();

}  // namespace tintavo::platform
