/*
 * Decodes two PNG files into 8-bit RGBA, scales their colours by alpha and counts the pixels whose
 * colours differ by more than the threshold. The same pass that counts also paints a difference
 * picture in memory, which is encoded and written at the end if a path was given. The count
 * becomes a percentage of all pixels.
 */
#include "simulator/ScreenshotDiff.h"

#include "support/Files.h"
#include "support/PevraError.h"

#include <cstdlib>
#include <fmt/format.h>
#include <png.h>
#include <vector>

namespace pevra::ScreenshotDiff {

namespace {

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;  // premultiplied
};

// Uses libpng's two-step simplified read: the header gives the size, the buffer is sized from it,
// then the pixels are decoded. Gives nothing when either step fails.
std::optional<Image> load(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
    image.format = PNG_FORMAT_RGBA;
    Image out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgba.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    // Scales each colour by its alpha, so the colour stored under a fully transparent pixel
    // becomes 0 and cannot count as a difference. Adding 127 rounds to the nearest value: 200 at
    // alpha 128 gives (25600 + 127) / 255 = 100.
    for (size_t i = 0; i < out.rgba.size(); i += 4) {
        unsigned a = out.rgba[i + 3];
        for (size_t c = 0; c < 3; ++c) out.rgba[i + c] = static_cast<uint8_t>((out.rgba[i + c] * a + 127) / 255);
    }
    return out;
}

}  // namespace

Result compare(const std::string& first, const std::string& second, int threshold, const std::optional<std::string>& diffPath) {
    auto a = load(first);
    // The second file is read only when the first one could be.
    auto b = a ? load(second) : std::nullopt;
    if (!a || !b) throw PevraError("could not read images");
    if (a->width != b->width || a->height != b->height)
        throw PevraError(fmt::format("size mismatch {}x{} vs {}x{}", a->width, a->height, b->width, b->height));

    Result r;
    r.width = a->width;
    r.height = a->height;
    std::vector<uint8_t> diff(a->rgba.size());
    size_t different = 0;
    for (size_t i = 0; i < diff.size(); i += 4) {
        const uint8_t* p = &a->rgba[i];
        const uint8_t* q = &b->rgba[i];
        // The sum runs from 0 to 765. Alpha is not compared itself, so opaque black and a
        // transparent pixel, both 0,0,0 by now, count as equal.
        int d = std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]);
        if (d > threshold) {
            ++different;
            diff[i] = 255, diff[i + 1] = 40, diff[i + 2] = 40;
        } else {
            // The channel sum of 0 to 765 divided by 9 adds 0 to 85, so the grey stays between 150
            // and 235 and cannot overflow the byte.
            auto grey = static_cast<uint8_t>(150 + (q[0] + q[1] + q[2]) / 9);
            diff[i] = diff[i + 1] = diff[i + 2] = grey;
        }
        diff[i + 3] = 255;
    }
    size_t pixels = static_cast<size_t>(r.width) * static_cast<size_t>(r.height);
    // An image without pixels counts as 0 percent different instead of dividing by zero.
    r.differentPercent = pixels ? static_cast<double>(different) * 100.0 / static_cast<double>(pixels) : 0;

    if (diffPath) {
        png_image out{};
        out.version = PNG_IMAGE_VERSION;
        out.width = static_cast<png_uint_32>(r.width);
        out.height = static_cast<png_uint_32>(r.height);
        out.format = PNG_FORMAT_RGBA;
        png_alloc_size_t size = 0;
        std::vector<uint8_t> bytes;
        if (png_image_write_get_memory_size(out, size, 0, diff.data(), 0, nullptr)) {
            bytes.resize(size);
            if (!png_image_write_to_memory(&out, bytes.data(), &size, 0, diff.data(), 0, nullptr)) bytes.clear();
            bytes.resize(size);
        }
        png_image_free(&out);
        try {
            if (!bytes.empty()) {
                Files::writeAtomically(*diffPath, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
                r.diffPath = *diffPath;
            }
        } catch (...) {
            // The comparison stands without its picture; `diffPath` stays empty.
        }
    }
    return r;
}

}  // namespace pevra::ScreenshotDiff
