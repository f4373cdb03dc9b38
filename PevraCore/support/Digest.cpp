#include "support/Digest.h"

#include <openssl/evp.h>

namespace pevra::Digest {

std::array<uint8_t, 16> md5(std::string_view bytes) {
    std::array<uint8_t, 16> out{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_md5(), nullptr);
    return out;
}

std::array<uint8_t, 32> sha256(std::string_view bytes) {
    std::array<uint8_t, 32> out{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha256(), nullptr);
    return out;
}

namespace {

std::string hex(const uint8_t* bytes, size_t count, const char* digits) {
    std::string out;
    out.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

}  // namespace

std::string hexLower(const uint8_t* bytes, size_t count) { return hex(bytes, count, "0123456789abcdef"); }

std::string hexUpper(const uint8_t* bytes, size_t count) { return hex(bytes, count, "0123456789ABCDEF"); }

}  // namespace pevra::Digest
