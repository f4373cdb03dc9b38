#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "source/EditPlan.h"
#include "source/SourceModel.h"

/// Writes the Swift source of a replacement library for one saved file: a private import of the
/// person's module, a `@_dynamicReplacement(for:)` member per changed member with its body framed
/// by `#sourceLocation` directives pointing back at the saved file, the members added live, and
/// C-callable helpers that call a changed "apply state" method again on live objects. Also writes
/// the pieces of a fresh view copy (the renamed view, the old view's delegating root body).
///
/// Works on text only. The emitter borrows the model: keep the model alive while using it.
namespace pevra {

class ThunkEmitter {
public:
    ThunkEmitter(const SourceModel& model, std::string moduleName);

    const SourceModel& model;
    const std::string moduleName;

    /// header() + members(replace, new) + the re-run helpers of `replace`.
    std::string emit(const std::vector<DeclInfo>& replace, const std::vector<DeclInfo>& added) const;

    /// The generated-file line and the imports, followed by one empty line.
    std::string header() const;
    /// Replacement members and new members grouped into one extension per type and `where` clause
    /// (file-level ones first), then the side-storage preamble when a new stored property needed it.
    std::string members(const std::vector<DeclInfo>& replace, const std::vector<DeclInfo>& added) const;
    /// Type aliases that bring the names of the types around a nested type, which `members` use,
    /// into an extension of that nested type.
    std::vector<std::string> outerNames(const std::string& typePath, const std::vector<std::string>& members) const;
    /// Whether the declaration is written inside its type's body (not in an extension of it).
    bool insideTypeBody(const DeclInfo& decl) const;
    /// The replacement member of one function, computed property or subscript; nothing for any
    /// other shape (operators, bodiless functions, stored properties, ...).
    std::optional<std::string> replacement(const DeclInfo& decl) const;

    /// A node's text between location directives.
    std::string located(const SyntaxNode& node) const;
    /// A code or accessor block `{ ... }` re-opened between location directives.
    std::string locatedBody(const TextSpan& block) const;
    static std::string filteredAttributes(const SyntaxNode& decl);
    static std::string filteredModifiers(const SyntaxNode& decl);
    static std::optional<std::string> impliedBuilder(std::string_view type);
    /// `text` under the declaration's compilation condition.
    static std::string wrap(const std::string& text, const DeclInfo& decl);

    /// `text` as the body of a Swift string literal (quotes, backslashes and control characters
    /// escaped), so a file path of any spelling cannot break the generated source.
    static std::string swiftLiteral(std::string_view text);

    // Re-run helpers.
    std::pair<std::string, std::vector<EditPlan::Rerun>> rerunHelpers(const std::vector<DeclInfo>& decls) const;
    static bool isRerunnable(const DeclInfo& decl, const SourceModel& model);
    /// Whether the type or one of the types around it is declared generic in the file.
    static bool isGeneric(std::string_view typePath, const SourceModel& model);

    // Fresh view copies.
    /// The file-level view struct `name` renamed to `newName`, behind a type alias of the old name.
    std::optional<std::string> freshCopy(const std::string& name, const std::string& newName) const;
    /// The old view's body replaced by a call of `newName` with the old view's stored values;
    /// nothing when those cannot fill the new view. `old` is the file as the app was built from it.
    std::optional<std::string> delegatingBody(const std::string& name, const std::string& newName,
                                              const SourceModel& old) const;
    std::vector<std::string> extensions(const std::string& name) const;
    /// Functions, computed properties, subscripts and initialisers outside `name` that mention it.
    std::vector<DeclInfo> mentions(const std::string& name) const;
    /// Stored properties outside `name` whose written type mentions it.
    std::vector<DeclInfo> storedMentions(const std::string& name) const;
};

}  // namespace pevra
