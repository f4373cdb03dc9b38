#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// Makes bare web addresses in agent and chat text clickable, for two renderers. Pure.
namespace pevra::Linkify {

/// Wraps every bare http(s) address outside code spans as a markdown link "[a](a)", leaving
/// trailing punctuation outside. Addresses right after ( [ < ` " ' or / are left alone.
std::string markdown(std::string_view text);

/// A detected link over a UTF-16 range of the text.
struct Link {
    int64_t location = 0;
    int64_t length = 0;
    std::string url;
    bool operator==(const Link&) const = default;
};

/// The text with the links a link detector finds in it: scheme URLs, "www." hosts (as http) and
/// e-mail addresses (as mailto). The app's views turn this into a styled string.
struct Attributed {
    std::string text;
    std::vector<Link> links;
    bool operator==(const Attributed&) const = default;
};
Attributed attributed(std::string_view text);

}  // namespace pevra::Linkify
