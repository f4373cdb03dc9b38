#pragma once
#include <optional>
#include <string>
#include <string_view>

/// The inline part of CommonMark (code spans, emphasis, strong emphasis, links, autolinks,
/// backslash escapes; no block syntax) turned into HTML for a rich-text view. Every character of
/// the source reaches the HTML escaped, so nothing the agent writes becomes markup of its own:
/// no image, no style, no link the app did not make. Links are made for http, https and mailto
/// only; an image shows its description. Spaces and line breaks stay as written. Pure.
namespace pevra::InlineMarkdown {

/// The HTML body (no document wrapper), or nothing when the text cannot be parsed (not UTF-8,
/// or nested past the parser's depth): the caller shows it plain.
std::optional<std::string> html(std::string_view text);
/// HTML as above, else the text itself escaped: what a view shows. Bare web addresses are
/// linked first.
std::string render(std::string_view text);
/// `text` with &, <, >, " escaped.
std::string escape(std::string_view text);
/// Whether a link to `url` may be made (and later opened): http, https or mailto.
bool allowedLink(std::string_view url);

}  // namespace pevra::InlineMarkdown
