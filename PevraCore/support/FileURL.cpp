/*
 * Converts between paths and file URLs one byte at a time, so a multi-byte character is escaped
 * and restored as its separate bytes. The escape sign itself is outside the allowed set, which
 * lets toPath undo what fromPath wrote.
 */
#include "support/FileURL.h"

#include <cctype>
#include <cstring>

namespace pevra::FileURL {

namespace {
bool allowed(unsigned char c) {
    return std::isalnum(c) || std::strchr("-._~/!$&'()*+,;=:@", c) != nullptr;
}
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string fromPath(std::string_view path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path) {
        // strchr also finds the string's terminating zero, so a zero byte must be ruled out before
        // allowed() is asked.
        if (c != 0 && allowed(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High half first: a space, 0x20, becomes "%20".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::optional<std::string> toPath(std::string_view url) {
    constexpr std::string_view scheme = "file://";
    if (url.substr(0, scheme.size()) != scheme) return std::nullopt;
    url.remove_prefix(scheme.size());
    // An empty host and "localhost" are accepted; after another host name no '/' comes first, and
    // the URL is refused below.
    if (url.substr(0, 9) == "localhost") url.remove_prefix(9);
    if (url.empty() || url[0] != '/') return std::nullopt;
    std::string out;
    for (size_t i = 0; i < url.size(); ++i) {
        if (url[i] == '%' && i + 2 < url.size()) {
            int hi = hexValue(url[i + 1]), lo = hexValue(url[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        // A '%' without two hexadecimal digits after it is kept as it stands: "/100%" stays
        // "/100%".
        out += url[i];
    }
    return out;
}

}  // namespace pevra::FileURL
