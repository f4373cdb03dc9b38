#pragma once
// The app's own picture of its screen, drawn off screen: contrast inside a rectangle (WCAG 2 relative
// luminance) and the text the picture shows, read back as recognised lines. A snapshot; main thread only.
#include "Inspect.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pevra::runtime::inspect {

class Pixels {
public:
    /// Each 8-bit sRGB component in linear light.
    static const std::array<double, 256>& linear();

    /// The visible windows drawn over `screen` (in points), or none when nothing can be drawn.
    static std::optional<Pixels> make(LiveTree& tree, Rect screen);
    /// Over a picture already drawn; none when its size and buffer disagree.
    static std::optional<Pixels> over(Bitmap bitmap, double scale);

    struct Contrast {
        double ratio = 1;
        std::string fg, bg;  // "#RRGGBB"
    };
    /// The background, the foreground that stands out from it and their ratio; none for an area under
    /// 4×4 pixels or one without a foreground.
    std::optional<Contrast> contrast(Rect frame) const;

    struct Reading {
        std::vector<std::pair<Element, std::string>> cut;  // the element and what is drawn of it
        std::vector<std::pair<Element, std::vector<std::string>>> split;  // its words broken across lines
    };
    /// Elements whose drawn text ends in an ellipsis their label lacks, and elements showing a word of their
    /// label broken across lines. `recognise` gives the line records; it is not called without elements.
    Reading read(const std::vector<Element>& elements, const std::function<Json()>& recognise) const;

    /// The pixels as drawn: 4 bytes each, the colours in `order()`.
    const decltype(Bitmap::data)& bytes() const { return bitmap_.data; }
    ChannelOrder order() const { return bitmap_.order; }
    /// The pixels with red first (red, green, blue, unused), converted when drawn in another order.
    std::vector<std::uint8_t> rgb() const;
    long width() const { return bitmap_.width; }
    long height() const { return bitmap_.height; }
    double scale() const { return scale_; }

private:
    Pixels(Bitmap bitmap, double scale) : bitmap_(std::move(bitmap)), scale_(scale) {}
    Bitmap bitmap_;
    double scale_ = 1;
};

}  // namespace pevra::runtime::inspect
