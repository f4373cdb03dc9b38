#pragma once
#include <string>
#include <vector>

namespace pevra {

/// Three task prompts for the composer, naming the project's own SwiftUI views where it has
/// them. Walks the folder (pruned, links not followed, bounded); blocking.
std::vector<std::string> examplePrompts(const std::string& folder);

/// The view names the walk collects, in walk order (at most 12).
std::vector<std::string> collectViewNames(const std::string& folder, std::size_t entryLimit = 20000);

}  // namespace pevra
