#pragma once
#include <string>

namespace pevra {

/// One line of plain text for a message that may hold inline markdown: its first non-empty line
/// with emphasis, code marks, links and escapes reduced to their characters ("**Fix** the Row"
/// gives "Fix the Row"). Unmatched marks stay as typed.
std::string plainText(const std::string& text);

}  // namespace pevra
