#pragma once
#include <string_view>

/// How deep JSON text nests. Parsing a value, and copying, comparing or writing it, recurse once per
/// level of arrays and objects, so a few hundred kilobytes of brackets from outside would exhaust
/// the stack; readers of outside text refuse it first.
namespace pevra::JsonDepth {

/// Deeper than any record, report or message the engine reads.
inline constexpr int limit = 512;

/// Whether arrays and objects in the text (outside strings) nest deeper than `limit`. One pass.
inline bool tooDeep(std::string_view text) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace pevra::JsonDepth
