// The device's pure helpers: system accessibility elements and their description, touch
// fractions and orientations, captures of the framebuffer, the system log's lines.
#include "livestate/DeviceSupport.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "simbridge/SimBridge.h"
#include "platform/Shell.h"
#include "support/Text.h"

namespace pevra {

namespace {

// A missing key and a value that is not a string both read as empty, so malformed input does not
// throw here.
std::string textOf(const JSONValue& d, const char* key) {
    auto it = d.find(key);
    return it != d.end() && it->is_string() ? it->get<std::string>() : std::string();
}

/// At most `count` user-perceived characters of a text.
std::string firstCharacters(const std::string& text, size_t count) {
    // Counting grapheme clusters instead of bytes keeps an emoji or an accented letter from being
    // cut in half.
    auto clusters = Text::graphemes(text);
    if (clusters.size() <= count) return text;
    std::string out;
    for (size_t i = 0; i < count; ++i) out.append(clusters[i]);
    return out;
}

// The fraction is dropped toward zero: 12.9 gives 12 and -0.5 gives 0. Infinity and NaN become 0,
// and the clamp keeps the value inside the range of int64_t, since casting a double outside it is
// undefined.
std::string wholeNumber(double v) {
    if (!std::isfinite(v)) return "0";
    return std::to_string(static_cast<int64_t>(std::clamp(std::trunc(v), -9.2e18, 9.2e18)));
}

bool visible(const DeviceSupport::SystemElement& e) { return e.frame.width > 0 && e.frame.height > 0; }

enum class Turn { none, left, right, down };

// An unknown orientation counts as upright, as it does in orientationValue. The two must know the
// same names, or touches and captures would disagree.
Turn turnFor(const std::string& orientation) {
    if (orientation == "portraitUpsideDown") return Turn::down;
    if (orientation == "landscapeLeft") return Turn::left;
    if (orientation == "landscapeRight") return Turn::right;
    return Turn::none;
}

long roundHalfAway(double v) { return std::lround(v); }

// The pixels are rows of width times 4 bytes without padding, in R, G, B, A order with straight
// alpha. Opening truncates an existing file at the path, and any later failure removes it.
bool writePNG(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    // With no error handler given, libpng reports an error by jumping back here, where setjmp then
    // returns nonzero and the writing is skipped. Objects with destructors must not be created
    // between this line and the last libpng call, because the jump would pass over them.
    if (png && info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, uint32_t(width), uint32_t(height), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < height; ++y)
            png_write_row(png, const_cast<png_bytep>(rgba.data() + size_t(y) * size_t(width) * 4));
        png_write_end(png, nullptr);
        // Set after the last libpng call that can jump, so a failed write still finds it false.
        ok = true;
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // The close runs whatever happened before, and its failure counts too, since buffered bytes
    // may be written only now.
    ok = (std::fclose(file) == 0) && ok;
    if (!ok) std::remove(path.c_str());
    return ok;
}

}  // namespace

DeviceSupport::SystemElement DeviceSupport::SystemElement::from(const JSONValue& d) {
    DeviceSupport::SystemElement e;
    // Anything but an object gives an element with its default values, not an error.
    if (!d.is_object()) return e;
    e.role = textOf(d, "role");
    e.label = textOf(d, "label");
    e.value = textOf(d, "value");
    e.identifier = textOf(d, "identifier");
    // The frame is taken whole or not at all: three numbers, or four values with a string among
    // them, leave the default frame.
    if (auto f = d.find("frame"); f != d.end() && f->is_array() && f->size() == 4 &&
                                  std::all_of(f->begin(), f->end(), [](const JSONValue& v) { return v.is_number(); }))
        e.frame = {(*f)[0].get<double>(), (*f)[1].get<double>(), (*f)[2].get<double>(), (*f)[3].get<double>()};
    if (auto it = d.find("enabled"); it != d.end() && it->is_boolean()) e.enabled = it->get<bool>();
    // A depth written as 2.0 is not a JSON integer and leaves the default.
    if (auto it = d.find("depth"); it != d.end() && it->is_number_integer()) e.depth = it->get<int64_t>();
    return e;
}

std::string DeviceSupport::bridgeDeveloperDir() {
    // The fallbacks run in order: the folder Shell reports, then the active one, then the usual
    // place of Xcode.
    if (auto dir = Shell::developerDir()) return *dir;
    if (auto dir = activeDeveloperDir()) return *dir;
    return "/Applications/Xcode.app/Contents/Developer";
}

std::mutex& DeviceSupport::systemAXLock() {
    // A function-local static is created on first use, safely across threads, and gives all
    // callers the same mutex.
    static std::mutex lock;
    return lock;
}

std::string DeviceSupport::describe(const std::vector<DeviceSupport::SystemElement>& elements, const std::optional<std::string>& front) {
    std::vector<std::string> lines;
    lines.push_back("on screen: " + front.value_or("a system alert or SpringBoard") +
                    "  (read from the simulator: system alerts, the keyboard and SpringBoard included; frames x,y "
                    "w\u00d7h in points)");
    for (const auto& e : elements) {
        if (!visible(e)) continue;
        // An element without label, value or identifier is left out unless it is at the top level.
        // Its descendants keep their own depth, so the indentation can jump by more than one step.
        if (e.label.empty() && e.value.empty() && e.identifier.empty() && e.depth > 0) continue;
        // Two spaces per level, at most 24: depth 3 gives 6 spaces, a negative depth none. A
        // button OK at depth 1 reads, after 2 spaces, button “OK”, then its frame as 10,20 100×44.
        std::string line(size_t(std::clamp<int64_t>(e.depth, 0, 12)) * 2, ' ');
        line += e.role.empty() ? "element" : Text::lowercased(e.role);
        if (!e.label.empty()) line += " \u201c" + e.label + "\u201d";
        if (!e.value.empty() && e.value != e.label) line += " value=\u201c" + firstCharacters(e.value, 80) + "\u201d";
        if (!e.identifier.empty()) line += " #" + e.identifier;
        if (!e.enabled) line += " (disabled)";
        line += "  " + wholeNumber(e.frame.x) + "," + wholeNumber(e.frame.y) + " " + wholeNumber(e.frame.width) +
                "\u00d7" + wholeNumber(e.frame.height);
        lines.push_back(std::move(line));
    }
    return Text::joined(lines, "\n");
}

std::optional<DeviceSupport::SystemElement> DeviceSupport::match(const std::vector<DeviceSupport::SystemElement>& elements,
                                                     const std::optional<std::string>& label,
                                                     const std::optional<std::string>& identifier) {
    // These point into the caller's vector; the element found is copied out on return.
    std::vector<const DeviceSupport::SystemElement*> candidates;
    for (const auto& e : elements)
        if (e.enabled && visible(e)) candidates.push_back(&e);
    // An identifier must match exactly and wins over the label. When none matches, the search goes
    // on with the label.
    if (identifier && !identifier->empty())
        for (auto* e : candidates)
            if (e->identifier == *identifier) return *e;
    if (!label || label->empty()) return std::nullopt;
    const std::string wanted = Text::lowercased(*label);
    // Buttons move to the front, with the order otherwise kept, so within each pass below a button
    // beats a plain text with the same label.
    std::stable_partition(candidates.begin(), candidates.end(), [](const DeviceSupport::SystemElement* e) {
        return Text::contains(Text::lowercased(e->role), "button");
    });
    // The passes go from strict to loose: exact label, then any case, then prefix. Asking for
    // Allow finds Allow Once only when no element is labelled Allow in any case. An exact match on
    // a text therefore beats a looser match on a button.
    for (auto* e : candidates)
        if (e->label == *label) return *e;
    for (auto* e : candidates)
        if (Text::lowercased(e->label) == wanted) return *e;
    for (auto* e : candidates)
        if (Text::startsWith(Text::lowercased(e->label), wanted)) return *e;
    return std::nullopt;
}

std::pair<double, double> DeviceSupport::uprightSize(std::pair<double, double> screen) {
    // The shorter side becomes the width: 844 by 390 gives 390 by 844.
    return {std::min(screen.first, screen.second), std::max(screen.first, screen.second)};
}

std::pair<double, double> DeviceSupport::deviceFraction(double x, double y, bool normalized, std::pair<double, double> screen,
                                                  const std::string& orientation) {
    // The runtime reports the screen as the interface shows it; the input bridge's fractions are of
    // the device held upright, as the simulator's digitizer is.
    const int turn = DeviceSupport::orientationValue(orientation);
    const auto [width, height] = DeviceSupport::uprightSize(screen);
    if (!normalized) {
        // Points are measured along the interface's own axes, so in landscape x runs along the
        // long side. Landscape is 3 or 4 in orientationValue. Both sides of the screen must be
        // nonzero for the division.
        const bool sideways = turn >= 3;
        x /= sideways ? height : width;
        y /= sideways ? width : height;
    }
    // Turns the interface's fraction into the upright device's. On an 844 by 390 screen in
    // landscapeLeft, the point 211, 78 is first 0.25, 0.2 and then 0.8, 0.25; in landscapeRight it
    // would be 0.2, 0.75.
    switch (turn) {
    case 2: return {1 - x, 1 - y};
    case 3: return {1 - y, x};
    case 4: return {y, 1 - x};
    default: return {x, y};
    }
}

// The switch and the sideways test in deviceFraction rest on these numbers. An unknown name counts
// as portrait.
int DeviceSupport::orientationValue(const std::string& orientation) {
    if (orientation == "portraitUpsideDown") return 2;
    if (orientation == "landscapeLeft") return 3;
    if (orientation == "landscapeRight") return 4;
    return 1;
}

std::optional<std::string> DeviceSupport::orientationShowing(const std::string& name) {
    // Case and underscores are dropped, so landscape_left and landscapeLeft are the same name;
    // other separators are kept and find nothing.
    std::string key;
    for (char c : name)
        if (c != '_') key += char(std::tolower(static_cast<unsigned char>(c)));
    if (key == "portrait") return "portrait";
    if (key == "portraitupsidedown" || key == "upsidedown") return "portraitUpsideDown";
    // The two landscapes are swapped on purpose: UIKit names the interface's landscape by the
    // opposite side from the device's, so the device must turn the other way to show the one asked
    // for.
    if (key == "landscapeleft") return "landscapeRight";
    if (key == "landscaperight") return "landscapeLeft";
    return std::nullopt;
}

std::pair<int, int> DeviceSupport::captureSize(int width, int height, const std::string& orientation, int maxHeight) {
    Turn turn = turnFor(orientation);
    int outW = width, outH = height;
    // The sides are swapped before scaling, so maxHeight limits the height of the picture as
    // shown. A 1170 by 2532 frame in landscapeLeft with maxHeight 585 becomes 2532 by 1170, then
    // 1266 by 585.
    if (turn == Turn::left || turn == Turn::right) std::swap(outW, outH);
    // Zero or less means no limit, and the cap at 1 keeps a small frame from being enlarged.
    double scale = maxHeight > 0 ? std::min(double(maxHeight) / outH, 1.0) : 1.0;
    return {int(std::max(1L, roundHalfAway(scale * outW))), int(std::max(1L, roundHalfAway(scale * outH)))};
}

bool DeviceSupport::writeCapture(const DeviceSupport::FrameSurface& frame, const std::string& orientation, int maxHeight,
                           const std::string& path) {
    if (frame.format != bgraFormat || frame.width < 2 || frame.height < 2) return false;
    // Rows may be padded beyond their pixels, but not shorter, and the buffer must hold all of
    // them; the pixel reads below rely on both.
    if (frame.bytesPerRow < size_t(frame.width) * 4 || frame.size() < frame.bytesPerRow * size_t(frame.height))
        return false;
    const Turn turn = turnFor(orientation);
    const auto [outW, outH] = DeviceSupport::captureSize(frame.width, frame.height, orientation, maxHeight);
    const bool sideways = turn == Turn::left || turn == Turn::right;
    const double fullW = sideways ? frame.height : frame.width, fullH = sideways ? frame.width : frame.height;
    // Frame pixels per output pixel along the shown axes: 2 when the picture is halved.
    const double sx = fullW / outW, sy = fullH / outH;
    std::vector<uint8_t> rgba(size_t(outW) * size_t(outH) * 4);
    if (turn == Turn::none && outW == frame.width && outH == frame.height) {
        // Upright at full size (the phone screen's stills, every two seconds): each pixel as it
        // is, only unpremultiplied, rounded as the sampling below rounds it.
        for (int y = 0; y < outH; ++y) {
            const uint8_t* in = frame.pixels() + size_t(y) * frame.bytesPerRow;
            uint8_t* out = rgba.data() + size_t(y) * size_t(outW) * 4;
            for (int x = 0; x < outW; ++x, in += 4, out += 4) {
                const unsigned a = in[3];
                auto straight = [a](unsigned premultiplied) {
                    // Adding a before dividing by 2a rounds halves up: 64 at alpha 128 is 127.5
                    // and gives 128. The cap covers a colour larger than its alpha, and alpha 0
                    // gives black instead of a division by zero.
                    return a ? uint8_t(std::min(255u, (premultiplied * 510 + a) / (2 * a))) : uint8_t(0);
                };
                // The frame stores blue first and the PNG wants red first.
                out[0] = straight(in[2]);
                out[1] = straight(in[1]);
                out[2] = straight(in[0]);
                out[3] = uint8_t(a);
            }
        }
        return writePNG(path, outW, outH, rgba);
    }
    // Sampling at the border asks for neighbours one step outside the frame; clamping repeats the
    // edge pixel instead of reading past the buffer.
    auto pixel = [&](int x, int y) {
        x = std::clamp(x, 0, frame.width - 1);
        y = std::clamp(y, 0, frame.height - 1);
        return frame.pixels() + size_t(y) * frame.bytesPerRow + size_t(x) * 4;
    };
    for (int oy = 0; oy < outH; ++oy) {
        for (int ox = 0; ox < outW; ++ox) {
            // The point in the upright, unscaled picture, then in the frame.
            double u = (ox + 0.5) * sx, v = (oy + 0.5) * sy, fx = u, fy = v;
            // The picture's top left corner comes from the frame's top right for left, its bottom
            // left for right, and its bottom right for down. This is the same mapping as in
            // deviceFraction, so a touch lands on what the capture shows.
            switch (turn) {
                case Turn::left: fx = frame.width - v; fy = u; break;
                case Turn::right: fx = v; fy = frame.height - u; break;
                case Turn::down: fx = frame.width - u; fy = frame.height - v; break;
                case Turn::none: break;
            }
            // Pixel centres lie at half coordinates, so half a pixel is taken off to get indices.
            // At full size the first sample falls exactly on pixel 0; at half size it falls at 0.5
            // and mixes pixels 0 and 1 equally.
            fx -= 0.5;
            fy -= 0.5;
            int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
            double ax = fx - x0, ay = fy - y0;
            const uint8_t* p[4] = {pixel(x0, y0), pixel(x0 + 1, y0), pixel(x0, y0 + 1), pixel(x0 + 1, y0 + 1)};
            // The four weights add up to 1. Mixing happens on premultiplied values, so a
            // transparent neighbour does not tint the result, and the division by alpha comes
            // after it.
            double w[4] = {(1 - ax) * (1 - ay), ax * (1 - ay), (1 - ax) * ay, ax * ay};
            double c[4] = {0, 0, 0, 0};  // premultiplied B, G, R, A
            for (int i = 0; i < 4; ++i)
                for (int k = 0; k < 4; ++k) c[k] += w[i] * p[i][k];
            uint8_t* out = rgba.data() + (size_t(oy) * size_t(outW) + size_t(ox)) * 4;
            double a = c[3];
            auto straight = [a](double premultiplied) {
                return uint8_t(std::clamp(std::lround(a > 0 ? premultiplied * 255 / a : 0), 0L, 255L));
            };
            out[0] = straight(c[2]);
            out[1] = straight(c[1]);
            out[2] = straight(c[0]);
            out[3] = uint8_t(std::clamp(std::lround(a), 0L, 255L));
        }
    }
    return writePNG(path, outW, outH, rgba);
}

std::vector<std::string> DeviceSupport::osLogLines(const std::string& output, bool keepSystem) {
    std::vector<std::string> lines;
    for (const auto& line : Text::split(output, '\n')) {
        // Blank lines, the column header and the log tool's own notice are not entries.
        if (line.empty() || Text::startsWith(line, "Timestamp") || Text::contains(line, "log run noninteractively"))
            continue;
        // The tag is looked for anywhere in the line, so an app's message that quotes it is
        // dropped as well.
        if (!keepSystem && Text::contains(line, "[com.apple.")) continue;
        lines.push_back(line);
    }
    return lines;
}

std::string DeviceSupport::osLogPredicate(const std::string& productName, const std::optional<std::string>& filter) {
    // Makes a predicate string literal, so that quotation marks in a name or filter stay text: a"b
    // becomes "a\"b".
    auto quoted = [](const std::string& text) {
        std::string out = "\"";
        for (char c : text) {
            // A backslash left alone would turn the closing quotation mark into text.
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        return out + "\"";
    };
    std::string predicate = "process == " + quoted(productName);
    // The [c] makes the comparison ignore case. A missing or empty filter leaves the process test
    // alone, as in process == "Demo".
    if (filter && !filter->empty()) predicate += " AND eventMessage CONTAINS[c] " + quoted(*filter);
    return predicate;
}

}  // namespace pevra
