#pragma once
#include <optional>
#include <string>
#include <string_view>

/// File URLs as the platform writes them ("file:///path", with characters outside a path's allowed
/// set percent-encoded).
namespace pevra::FileURL {

std::string fromPath(std::string_view absolutePath);
/// The path of a "file://" URL, percent-decoded; nothing for other URLs.
std::optional<std::string> toPath(std::string_view url);

}  // namespace pevra::FileURL
