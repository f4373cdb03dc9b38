#pragma once
#include <optional>
#include <string>

namespace pevra {

/// Pixel-by-pixel comparison of two screenshots of the same size.
namespace ScreenshotDiff {

struct Result {
    double differentPercent = 0;
    int width = 0;
    int height = 0;
    /// Set only when the difference picture was written.
    std::optional<std::string> diffPath;
};

/// A pixel differs when |Δred| + |Δgreen| + |Δblue| of the premultiplied colours exceeds
/// `threshold`. With `diffPath`, writes a PNG: differing pixels red, the rest a light grey of
/// the second image. Throws PevraError "could not read images" or "size mismatch WxH vs WxH".
Result compare(const std::string& first, const std::string& second, int threshold, const std::optional<std::string>& diffPath = std::nullopt);

}  // namespace ScreenshotDiff
}  // namespace pevra
