// SHA-256 through BCrypt, loaded from bcrypt.dll at run time.
#include <windows.h>
// After windows.h, which declares its types.
#include <bcrypt.h>

#include <stdexcept>
#include <vector>

#include "platform/sha256.hpp"
#include "platform/win32/library.hpp"

namespace tintavo::platform {

namespace {

// Computes one SHA-256 digest with functions bound by name from the system DLL. The constructor
// opens the algorithm provider, asks how large a working buffer a hash needs and starts the hash
// in it, throwing if a step fails. `update` then feeds data in, in any number of pieces, and
// `finish` takes out the 32 bytes. An object serves one digest: a BCrypt hash made without the
// reusable flag accepts no data once finished.
class BcryptSha256 final : public Sha256 {
  public:
    BcryptSha256() : dll_(L"bcrypt.dll") {
        bool ok = dll_.bind(open_, "BCryptOpenAlgorithmProvider");
        // `&& ok` stands last so that a failed bind does not skip the following ones, while one
        // missing name still leaves `ok` false.
        ok = dll_.bind(close_, "BCryptCloseAlgorithmProvider") && ok;
        ok = dll_.bind(property_, "BCryptGetProperty") && ok;
        ok = dll_.bind(create_, "BCryptCreateHash") && ok;
        ok = dll_.bind(hash_data_, "BCryptHashData") && ok;
        ok = dll_.bind(finish_, "BCryptFinishHash") && ok;
        ok = dll_.bind(destroy_, "BCryptDestroyHash") && ok;
        if (!ok || open_(&algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
            algorithm_ = nullptr;
            throw std::runtime_error("SHA-256 is not available.");
        }
        DWORD object_size = 0;
        ULONG got = 0;
        if (property_(algorithm_, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&object_size),
                      sizeof object_size, &got, 0) != 0) {
            // The destructor does not run when the constructor throws, so the provider is closed
            // here by hand.
            close_(algorithm_, 0);
            throw std::runtime_error("SHA-256 is not available.");
        }
        // BCrypt keeps the hash's state in this buffer, so it must not be resized or freed while
        // `hash_` is open.
        object_.resize(object_size);
        if (create_(algorithm_, &hash_, object_.data(), object_size, nullptr, 0, 0) != 0) {
            close_(algorithm_, 0);
            throw std::runtime_error("SHA-256 is not available.");
        }
    }
    ~BcryptSha256() override {
        if (hash_ != nullptr) destroy_(hash_);
        if (algorithm_ != nullptr) close_(algorithm_, 0);
    }
    BcryptSha256(const BcryptSha256&) = delete;
    BcryptSha256& operator=(const BcryptSha256&) = delete;

    void update(std::string_view bytes) override {
        while (!bytes.empty()) {
            // BCrypt takes a 32-bit length, so long input goes in pieces of at most 1 GiB: 2.5 GiB
            // becomes 1, 1 and 0.5.
            const ULONG n = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
            hash_data_(hash_, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), n, 0);
            bytes.remove_prefix(n);
        }
    }
    std::array<std::uint8_t, 32> finish() override {
        std::array<std::uint8_t, 32> digest{};
        finish_(hash_, digest.data(), static_cast<ULONG>(digest.size()), 0);
        return digest;
    }

  private:
    win32::Library dll_;
    decltype(&::BCryptOpenAlgorithmProvider) open_ = nullptr;
    decltype(&::BCryptCloseAlgorithmProvider) close_ = nullptr;
    decltype(&::BCryptGetProperty) property_ = nullptr;
    decltype(&::BCryptCreateHash) create_ = nullptr;
    decltype(&::BCryptHashData) hash_data_ = nullptr;
    decltype(&::BCryptFinishHash) finish_ = nullptr;
    decltype(&::BCryptDestroyHash) destroy_ = nullptr;
    BCRYPT_ALG_HANDLE algorithm_ = nullptr;
    BCRYPT_HASH_HANDLE hash_ = nullptr;
    std::vector<UCHAR> object_;
};

}  // namespace

std::unique_ptr<Sha256> make_sha256() { return std::make_unique<BcryptSha256>(); }

}  // namespace tintavo::platform
