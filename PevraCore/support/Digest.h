#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

/// Message digests through libcrypto.
namespace pevra::Digest {

std::array<uint8_t, 16> md5(std::string_view bytes);
std::array<uint8_t, 32> sha256(std::string_view bytes);
/// Upper-case hexadecimal of the bytes, two digits each.
std::string hexUpper(const uint8_t* bytes, size_t count);
/// Lower-case hexadecimal of the bytes, two digits each.
std::string hexLower(const uint8_t* bytes, size_t count);

}  // namespace pevra::Digest
