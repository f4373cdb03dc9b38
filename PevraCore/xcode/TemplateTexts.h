#pragma once
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// The texts of the repository's templates/ folder, compiled in, with a small renderer for their
/// "{{NAME}}" placeholders.
namespace pevra::TemplateTexts {

/// Every template as its path below templates/ and its text.
const std::vector<std::pair<std::string_view, std::string_view>>& all();
/// The text of one template; throws PevraError when there is none of that name.
std::string_view text(std::string_view name);
/// Replaces each "{{KEY}}" by its value in one pass, so a value is never expanded again.
/// An unknown key throws PevraError.
std::string render(std::string_view text, const std::map<std::string, std::string>& values);

}  // namespace pevra::TemplateTexts
