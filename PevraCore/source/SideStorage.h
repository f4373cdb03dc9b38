#pragma once
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "source/SourceModel.h"

/// Side storage: a stored property added to a class while the app runs is rewritten as a computed
/// property whose value lives beside each instance (an associated object keyed by module, type and
/// property), because the instances that already exist have no room for it. It stays there until
/// the next rebuild.
namespace pevra {

struct SideStorage {
    /// Written once at the end of every generated source that uses side storage.
    static std::string_view preamble();

    /// The class of this file that declares the property; nothing when the property's type is not
    /// declared here as a class.
    static std::optional<SyntaxNode> owner(const DeclInfo& decl, const SourceModel& model);

    /// The type of a binding: as written, or read off a simple initial value (a literal, a call of
    /// a capitalised type). `decl` is the variable declaration that holds the binding.
    static std::optional<std::string> valueType(const SyntaxNode& decl, const SyntaxBinding& binding);

    /// Whether a written type is optional (`T?`, `T!`, `Optional<T>`); false when absent.
    static bool isOptional(std::optional<std::string_view> type);

    /// Nothing when the new stored property can go into side storage, else why not, as the end of
    /// a sentence ("it is lazy").
    static std::optional<std::string> refusal(const DeclInfo& decl, const SourceModel& model);

    /// "Module.Type.property".
    static std::string key(const DeclInfo& decl, std::string_view moduleName);

    /// The computed property that stands in for the stored one; nothing when it cannot be made.
    static std::optional<std::string> computed(const DeclInfo& decl, const SourceModel& model,
                                               std::string_view moduleName);

    /// `source` with every stored property whose key is in `keys` replaced in place by its computed
    /// form (line count kept) and the preamble appended; nothing when nothing was replaced.
    static std::optional<std::string> rewrite(const std::string& source, const std::string& path,
                                              std::string_view moduleName, const std::set<std::string>& keys);
};

}  // namespace pevra
