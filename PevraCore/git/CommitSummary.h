#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pevra {

/// A suggested commit message for a set of changes, made without any agent: a subject that names
/// what was added, updated and removed (down to Swift declarations), a body listing every file, and
/// a conventional-commit type.
struct CommitSummary {
    std::string subject;
    std::string body;
    std::string type;
    bool operator==(const CommitSummary&) const = default;

    struct FileChange {
        std::string name;
        std::string path;
        char status = 'M';  // 'A' added, 'D' deleted, 'M' modified
        std::vector<std::string> symbols;
    };

    /// One declaration as the Swift source model reports it: all the summary needs of that model.
    struct Declaration {
        enum class Kind {
            function, computed, subscriptDecl, stored, initializer, deinitializer, type, ext, enumCase,
            typealiasDecl, global, proto, macroOther, importDecl
        };
        Kind kind = Kind::function;
        std::string typePath;
        std::string key;
        std::string bodyHash;
        std::optional<std::string> defaultsHash;
        std::string name;
    };

    /// Parses one Swift text into its declarations in source order; never fails.
    class DeclarationProvider {
    public:
        virtual ~DeclarationProvider() = default;
        virtual std::vector<Declaration> declarations(const std::string& source, const std::string& path) const = 0;
    };
    /// Replaces the declaration source (the Swift source model by default; tests install fakes).
    static void setDeclarationProvider(std::shared_ptr<const DeclarationProvider> provider);
    /// The default provider over the Swift source model.
    static std::shared_ptr<const DeclarationProvider> sourceModelProvider();

    static constexpr size_t maxFiles = 60;
    static constexpr size_t maxSubject = 72;

    /// The changes of `worktree` against `branch`, or nothing when nothing changed. Blocking.
    static std::optional<CommitSummary> make(const std::string& root, const std::string& worktree,
                                             const std::string& branch);
    static std::vector<std::string> changedSymbols(const std::string& oldText, const std::string& newText,
                                                   const std::string& path);
    static CommitSummary compose(const std::vector<FileChange>& files, size_t total);
    static std::vector<std::string> words(const std::string& text);
    static std::optional<std::string> theme(const std::vector<std::string>& names,
                                            const std::vector<std::string>& paths);
    static std::string themed(const std::string& theme, const std::vector<std::string>& names, size_t count);
    static std::string list(const std::vector<std::string>& items);
};

}  // namespace pevra
