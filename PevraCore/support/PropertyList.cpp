/*
 * Converts between libplist node trees and JSON values by walking the tree recursively in either
 * direction. Reading parses the bytes into a tree, copies it into JSON and frees it, so no result
 * refers to libplist memory. Writing first checks the whole value for nulls, then builds a tree,
 * serialises it and frees it. Each tree is freed once, through its root.
 */
#include "support/PropertyList.h"

#include "support/Files.h"
#include "support/PevraError.h"

#include <cstdlib>
#include <plist/plist.h>

namespace pevra::PropertyList {

namespace {

// Borrows the node: the caller still owns the tree and frees it. Node types without a case become
// null, which xml() would refuse to write back.
JSONValue toJSON(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
        JSONValue out = JSONValue::object();
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            // The iterator signals its end with a null key, so an empty dictionary leaves on the
            // first pass.
            if (!key) break;
            out[key] = toJSON(value);
            // The key is a copy handed to us, while the value still belongs to the dictionary and
            // must not be freed here.
            std::free(key);
        }
        std::free(it);
        return out;
    }
    case PLIST_ARRAY: {
        JSONValue out = JSONValue::array();
        for (uint32_t i = 0, n = plist_array_get_size(node); i < n; ++i) out.push_back(toJSON(plist_array_get_item(node, i)));
        return out;
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        char* s = nullptr;
        if (plist_get_node_type(node) == PLIST_KEY)
            plist_get_key_val(node, &s);
        else
            plist_get_string_val(node, &s);
        std::string v = s ? s : "";
        std::free(s);
        return v;
    }
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return b != 0;
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        // libplist keeps negative integers as their two's-complement bits.
        return static_cast<int64_t>(v);
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return d;
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // Microseconds become the fraction: sec 10 and usec 500000 give 10.5.
        return static_cast<double>(sec) + usec / 1e6;
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        // The explicit length keeps zero bytes inside the data, which a plain C string would cut
        // off.
        std::string v(bytes ? bytes : "", bytes ? length : 0);
        std::free(bytes);
        return v;
    }
    default:
        return nullptr;
    }
}

// Returns a new tree that the caller must free. Each child passes to its container as it is added,
// so freeing the root frees everything below it.
plist_t fromJSON(const JSONValue& value) {
    switch (value.type()) {
    case JSONValue::value_t::object: {
        plist_t dict = plist_new_dict();
        for (auto it = value.begin(); it != value.end(); ++it) plist_dict_set_item(dict, it.key().c_str(), fromJSON(it.value()));
        return dict;
    }
    case JSONValue::value_t::array: {
        plist_t array = plist_new_array();
        for (const auto& item : value) plist_array_append_item(array, fromJSON(item));
        return array;
    }
    case JSONValue::value_t::string: return plist_new_string(value.get<std::string>().c_str());
    case JSONValue::value_t::boolean: return plist_new_bool(value.get<bool>() ? 1 : 0);
    case JSONValue::value_t::number_integer: return plist_new_uint(static_cast<uint64_t>(value.get<int64_t>()));
    case JSONValue::value_t::number_unsigned: return plist_new_uint(value.get<uint64_t>());
    case JSONValue::value_t::number_float: return plist_new_real(value.get<double>());
    default: return plist_new_string("");  // not reached: xml() checks first
    }
}

}  // namespace

std::optional<JSONValue> parse(std::string_view bytes) {
    // libplist takes a 32-bit length, so a larger input is turned away rather than cut short by
    // the cast.
    if (bytes.empty() || bytes.size() > UINT32_MAX) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    // The root stays null when the bytes could not be parsed.
    if (!root) return std::nullopt;
    JSONValue out = toJSON(root);
    plist_free(root);
    return out;
}

std::optional<JSONValue> read(const std::string& path) {
    auto bytes = Files::read(path);
    if (!bytes) return std::nullopt;
    return parse(*bytes);
}

// Searches nested values too: {"a": [1, null]} is refused because of the null inside the array.
// Empty objects and arrays pass.
static bool representable(const JSONValue& value) {
    if (value.is_null()) return false;
    if (value.is_structured())
        for (const auto& item : value)
            if (!representable(item)) return false;
    return true;
}

std::string xml(const JSONValue& value) {
    // Checked first so a half-built tree is never left behind.
    if (!representable(value)) throw PevraError("a property list cannot hold a null value");
    plist_t root = fromJSON(value);
    char* text = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &text, &length);
    // The XML is in a buffer of its own, so the tree can go before the text is copied out.
    plist_free(root);
    std::string out(text ? text : "", text ? length : 0);
    plist_to_xml_free(text);
    return out;
}

}  // namespace pevra::PropertyList
