#include "support/Digest.h"

#include <openssl/evp.h>

namespace pevra::Digest {

namespace {

// Each algorithm fetched from the provider once: `EVP_md5()` and `EVP_sha256()` are fetched again
// on every digest (a locked lookup by name that cost more than hashing a short text). Kept for
// the life of the process; a fetched method is safe to share between threads.
const EVP_MD* fetched(const char* name, const EVP_MD* fallback) {
    const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    return md ? md : fallback;
}

}  // namespace

std::array<uint8_t, 16> md5(std::string_view bytes) {
    static const EVP_MD* const md = fetched("MD5", EVP_md5());
    std::array<uint8_t, 16> out{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, md, nullptr);
    return out;
}

std::array<uint8_t, 32> sha256(std::string_view bytes) {
    static const EVP_MD* const md = fetched("SHA256", EVP_sha256());
    // One context per thread, set up again for each text: callers hash many short texts, and a
    // context of its own for each was allocated and freed around a few hundred bytes of hashing.
    struct Context {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        ~Context() { EVP_MD_CTX_free(ctx); }
    };
    thread_local Context context;
    std::array<uint8_t, 32> out{};
    unsigned int length = 0;
    EVP_MD_CTX* ctx = context.ctx;
    if (!ctx || !EVP_DigestInit_ex2(ctx, md, nullptr) || !EVP_DigestUpdate(ctx, bytes.data(), bytes.size()) ||
        !EVP_DigestFinal_ex(ctx, out.data(), &length))
        EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, md, nullptr);
    return out;
}

namespace {

std::string hex(const uint8_t* bytes, size_t count, const char* digits) {
    // Sized once and written in place: a source model writes tens of thousands of short hashes.
    std::string out(count * 2, '\0');
    char* at = out.data();
    for (size_t i = 0; i < count; ++i) {
        *at++ = digits[bytes[i] >> 4];
        *at++ = digits[bytes[i] & 15];
    }
    return out;
}

}  // namespace

std::string hexLower(const uint8_t* bytes, size_t count) { return hex(bytes, count, "0123456789abcdef"); }

std::string hexUpper(const uint8_t* bytes, size_t count) { return hex(bytes, count, "0123456789ABCDEF"); }

}  // namespace pevra::Digest
