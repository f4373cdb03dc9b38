#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// Regular expressions over UTF-8 text with ICU's syntax (the syntax of the platform's
/// NSRegularExpression). Offsets are UTF-8 byte offsets into the searched text.
namespace pevra::Regex {

struct Match {
    /// Byte ranges of group 0 (the whole match) and each capture group; a group that took part
    /// in no match has the range {npos, npos}.
    std::vector<std::pair<size_t, size_t>> ranges;
    std::vector<std::string> groups;  // texts of the ranges, empty for a group without a match

    const std::string& group(size_t i) const { return groups.at(i); }
    bool hasGroup(size_t i) const { return i < ranges.size() && ranges[i].first != std::string::npos; }
    size_t start() const { return ranges[0].first; }
    size_t end() const { return ranges[0].second; }
};

/// A compiled pattern. Construction throws PevraError when the pattern does not compile.
class Pattern {
public:
    explicit Pattern(std::string_view pattern);
    ~Pattern();
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;
    Pattern(Pattern&&) noexcept;
    Pattern& operator=(Pattern&&) noexcept;

    std::optional<Match> first(std::string_view text) const;
    std::vector<Match> all(std::string_view text) const;
    bool found(std::string_view text) const { return first(text).has_value(); }
    /// Every match replaced by `replacement` taken literally.
    std::string replacingLiterally(std::string_view text, std::string_view replacement) const;
    /// Every match replaced by a template: "$n" is group n, a backslash takes the next
    /// character literally.
    std::string replacingWithTemplate(std::string_view text, std::string_view templ) const;

private:
    struct Impl;
    Impl* impl_;
};

/// `literal` with every character that means something in a pattern escaped.
std::string escapedPattern(std::string_view literal);
/// `literal` made safe as a replacement template ("$" and backslash escaped).
std::string escapedTemplate(std::string_view literal);

}  // namespace pevra::Regex
