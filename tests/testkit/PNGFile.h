#pragma once
// Reading a screenshot back in a test (libpng's simplified API; the test program links libpng).
#include <png.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace pevra::testkit {

/// Width, height and straight RGBA rows of a PNG file; zeros and no pixels when it can't be read.
inline std::tuple<int, int, std::vector<uint8_t>> readPNG(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {0, 0, {}};
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {0, 0, {}};
    return {int(image.width), int(image.height), pixels};
}

}  // namespace pevra::testkit
