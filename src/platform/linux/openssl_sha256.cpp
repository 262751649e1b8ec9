// SHA-256 through OpenSSL's EVP interface.
#include <openssl/evp.h>

#include <stdexcept>

#include "platform/sha256.hpp"

namespace tintavo::platform {

namespace {

class OpenSslSha256 final : public Sha256 {
  public:
    OpenSslSha256() : context_(EVP_MD_CTX_new()) {
        // A null context fails the first test, so it never reaches the init call. The destructor
        // does not run when a constructor throws, so the context is freed here; freeing null does
        // nothing.
        if (context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
            EVP_MD_CTX_free(context_);
            throw std::runtime_error("SHA-256 is not available.");
        }
    }
    ~OpenSslSha256() override { EVP_MD_CTX_free(context_); }
    // A copy would free the same context a second time.
    OpenSslSha256(const OpenSslSha256&) = delete;
    OpenSslSha256& operator=(const OpenSslSha256&) = delete;

    void update(std::string_view bytes) override {
        EVP_DigestUpdate(context_, bytes.data(), bytes.size());
    }
    // Nothing initialises the context again afterwards, so one object gives one digest.
    std::array<std::uint8_t, 32> finish() override {
        std::array<std::uint8_t, 32> digest{};
        unsigned int size = 0;
        EVP_DigestFinal_ex(context_, digest.data(), &size);
        return digest;
    }

  private:
    EVP_MD_CTX* context_;
};

}  // namespace

std::unique_ptr<Sha256> make_sha256() { return std::make_unique<OpenSslSha256>(); }

}  // namespace tintavo::platform
