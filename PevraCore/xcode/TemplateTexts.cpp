/*
 * Looks up compiled-in templates by exact path and fills in their placeholders. render walks the
 * text once from left to right, copying literal stretches and swapping each placeholder for its
 * value.
 */
#include "xcode/TemplateTexts.h"

#include "support/PevraError.h"

namespace pevra::TemplateTexts {

std::string_view text(std::string_view name) {
    for (const auto& [path, body] : all())
        if (path == name) return body;
    throw PevraError("missing template " + std::string(name));
}

std::string render(std::string_view text, const std::map<std::string, std::string>& values) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t open = text.find("{{", i);
        if (open == std::string_view::npos) break;
        size_t close = text.find("}}", open + 2);
        // An opening pair that is never closed ends the scan, so the rest goes out literally,
        // braces included.
        if (close == std::string_view::npos) break;
        out.append(text.substr(i, open - i));
        std::string key(text.substr(open + 2, close - open - 2));
        auto it = values.find(key);
        if (it == values.end()) throw PevraError("template placeholder without a value: " + key);
        out += it->second;
        i = close + 2;
    }
    out.append(text.substr(i));
    return out;
}

}  // namespace pevra::TemplateTexts
