#pragma once
#include "support/Json.h"

#include <optional>
#include <string>
#include <string_view>

/// XML and binary property lists through libplist, seen as JSON values: dictionaries are
/// objects, arrays arrays, strings, booleans, integers and reals keep their kinds; dates become
/// seconds since 2001 and data its raw bytes as a string.
namespace pevra::PropertyList {

/// The value of an XML or binary property list, or nothing when the bytes are not one.
std::optional<JSONValue> parse(std::string_view bytes);
/// parse() of a file's contents.
std::optional<JSONValue> read(const std::string& path);
/// The value as an XML property list. Null values are not representable: throws PevraError.
std::string xml(const JSONValue& value);

}  // namespace pevra::PropertyList
