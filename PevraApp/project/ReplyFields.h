#pragma once
#include "control/ControlWire.h"

#include <QString>

#include <string>

namespace pevra::replyfields {

// Fields of the app's replies, read leniently: a missing or mistyped field reads as empty.

inline QString stringAt(const JSONValue& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

inline int intAt(const JSONValue& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? int(it->get<int64_t>()) : 0;
}

inline bool isTrue(const JSONValue& reply, const char* key) {
    return reply.is_object() && reply.contains(key) && reply[key].is_boolean() && reply[key].get<bool>();
}

/// The list under `key` when every entry is an object, else empty.
inline JSONValue objectsAt(const JSONValue& reply, const char* key) {
    if (!reply.is_object() || !reply.contains(key) || !reply[key].is_array()) return JSONValue::array();
    for (const auto& v : reply[key])
        if (!v.is_object()) return JSONValue::array();
    return reply[key];
}

inline std::string errorText(const JSONValue& reply, const std::string& otherwise) {
    return ControlWire::Status::fromJSON(reply).error.value_or(otherwise);
}

}  // namespace pevra::replyfields
