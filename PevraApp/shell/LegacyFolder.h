#pragma once
#include <string>

namespace pevra {

/// Moves the Application Support folder of the product's earlier name ("Vimble") to "Pevra"
/// inside `parent`, only when the old one exists and nothing is at the new place. Never fails:
/// a failed move leaves both as they are. Runs once at start, before anything reads the folder.
void adoptLegacySupportFolder(const std::string& parent);

}  // namespace pevra
