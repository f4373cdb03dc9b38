/*
 * Pulls typed values out of parsed JSON and answers nothing on any mismatch, so a caller can
 * reject a record with one test. strings finds a member and hands it to stringArray, which also
 * works on a value already in hand. absent tells a missing or null member from one of the wrong
 * type, which the readers answer alike.
 */
#include "xcode/RecordJSON.h"

#include <cmath>

namespace pevra::RecordJSON {

std::optional<std::string> string(const JSONValue& obj, const char* key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::vector<std::string>> stringArray(const JSONValue& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& e : value) {
        if (!e.is_string()) return std::nullopt;
        out.push_back(e.get<std::string>());
    }
    return out;
}

std::optional<std::vector<std::string>> strings(const JSONValue& obj, const char* key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    return stringArray(*it);
}

std::optional<long long> integer(const JSONValue& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            auto u = value.get<unsigned long long>();
            // 9223372036854775808 is one past the signed maximum and would turn negative in the
            // cast below, so it is refused.
            if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
            return static_cast<long long>(u);
        }
        return value.get<long long>();
    }
    // Some writers put integers as 3.0; take them when they are whole and in range.
    if (value.is_number_float()) {
        double d = value.get<double>();
        // The bounds sit just inside the signed 64-bit range, because casting a double beyond it
        // is undefined. 3.0 gives 3, while 3.5 gives nothing.
        if (std::isfinite(d) && std::floor(d) == d && d >= -9.2e18 && d <= 9.2e18) return static_cast<long long>(d);
    }
    return std::nullopt;
}

Ordered array(const Words& words) {
    Ordered out = Ordered::array();
    out.get_ref<Ordered::array_t&>().reserve(words.size());
    for (auto word : words) out.push_back(std::string(word));
    return out;
}

bool absent(const JSONValue& obj, const char* key) {
    auto it = obj.find(key);
    return it == obj.end() || it->is_null();
}

}  // namespace pevra::RecordJSON
