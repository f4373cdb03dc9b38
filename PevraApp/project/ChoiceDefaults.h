#pragma once
#include "support/Json.h"

#include <optional>
#include <string>

/// The user defaults the project models read and write: values written here are seen at once by
/// later reads, and the file is written on a queue of its own, never on the caller's thread.
/// A stop-gap over the engine's `Defaults` until the app's own door to them is in place.
namespace pevra::ChoiceDefaults {

std::optional<std::string> string(const std::string& key);
/// A Bool stored as a Bool; any other type reads as unset.
std::optional<bool> boolean(const std::string& key);
void set(const std::string& key, JSONValue value);
/// Waits until every write so far is in the file (tests and quitting).
void flush();
/// Forgets the values written through here (tests that swap the home folder).
void reset();

}  // namespace pevra::ChoiceDefaults
