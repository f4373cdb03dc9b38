#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "source/SwiftSyntax.h"

/// The source model: one Swift file as a flat, ordered list of declaration records with stable keys
/// and content hashes, plus its import lines. A key says which declaration a record is (kind,
/// enclosing types, shape); the hashes say what is inside. Every hash is taken over text whose
/// whitespace runs are collapsed, so re-indenting changes nothing.
///
/// Key grammar (P is the enclosing type path, "" at file level; S is "static " for static or class
/// members):
///   P|type|N   P|proto|N   P|ext|E|<inheritance>|<where>   P|func|S N(labels)|<signature>
///   P|stored|S T|Y|A   P|var|S T|Y   |global|T|Y   P|subscript|<sig>   P|init|<sig>   P|deinit
///   P|case|N|<params>   P|typealias|N   P|macro|M|<hash>   P|other|<hash>
/// Inside a constrained extension P carries the `where` clause ("Flag where Value == Bool"); a
/// subscript's key ends with its `where` clause; a declaration under `#if` gets "|#if <condition>";
/// the second and later records of one key get "|#2", "|#3"... so no two records share a key.
namespace pevra {

struct FileSnapshot;

/// The content hash: SHA-256 of the whitespace-normalised text, first 8 bytes in lower-case hex.
std::string hash(std::string_view text);
/// `text` split at whitespace, empty pieces dropped, joined with one space.
std::string norm(std::string_view text);

/// One declaration of a file.
struct DeclInfo {
    enum class Kind {
        function,
        computed,
        subscriptDecl,
        stored,
        initializer,
        deinitializer,
        type,
        ext,
        enumCase,
        typealiasDecl,
        global,
        proto,
        macroOther,
        importDecl,
    };
    static std::string_view rawValue(Kind kind);
    /// Nothing for a string that names no case (letter case matters).
    static std::optional<Kind> kindFrom(std::string_view raw);

    Kind kind = Kind::macroOther;
    std::string typePath;  // "Outer.Inner", "" at file level, an extension's extended type text
    std::string key;
    std::string bodyHash;
    std::optional<std::string> defaultsHash;  // functions and initialisers only
    std::string name;
    std::optional<std::string> condition;     // composed `#if` condition, nil outside any
    /// The `where` clause of the constrained extension the declaration stands in ("" elsewhere):
    /// a replacement member must stand under the same constraints to find its original.
    std::string extensionWhere;
    /// The declaration's node (for enumeration cases and properties, the whole declaration that
    /// holds the element or binding). Keeps the parsed file alive.
    SyntaxNode node;
};

/// The model of one Swift file. Made from text alone; never fails.
struct SourceModel {
    /// `limit` bounds the parse (tests make it small); past it the model is `unparsable`.
    SourceModel(std::string_view source, std::string path, ParseLimit limit = {});
    /// The model of a tree parsed already (the compiler's parser's, say).
    SourceModel(std::shared_ptr<const SyntaxTree> tree, std::string path);

    std::shared_ptr<const SyntaxTree> tree;
    std::vector<DeclInfo> decls;       // source order; a type's record before its members'
    std::vector<std::string> imports;  // import lines, wrapped in "#if C\n...\n#endif" under a condition
    std::string path;

    /// Set when the file could not be read at all (its parse was given up at the limit): the
    /// sentence a person reads, such as "Big.swift took too long to parse (whole file compiled)".
    /// The model then has no records.
    std::optional<std::string> unparsable;

    /// The parser met text it could not place, or gave up. Such a file is never planned as
    /// unchanged: the planner injects at least the whole file so the compiler reports the real
    /// error.
    bool hasErrors() const { return unparsable || tree->hasErrors(); }

    /// 1-based line of a node, the location converter of this file.
    int line(const SyntaxNode& node) const { return node.line(); }

    /// Type paths of the file's types that declare a designated initialiser of their own.
    std::vector<std::string> ownInitTypes() const;

    /// The file's snapshot; without `source`, the model's own full text is stored.
    FileSnapshot snapshot(double mtime, std::optional<std::string> source = std::nullopt) const;

    /// "(" + parameters without default values + ")" + effects + return clause.
    static std::string signatureWithoutDefaults(const SyntaxNode& signature);
    /// Each parameter's default value text ("" when none), joined with "|".
    static std::string defaultsText(const SyntaxNode& signature);
    /// The inherited types of a class, struct, enum, actor or protocol, joined with ", ".
    static std::string inheritanceText(const SyntaxNode& node);

    /// `b` when `a` is empty, else "a.b".
    static std::string join(std::string_view a, std::string_view b);

private:
    void walk();
};

}  // namespace pevra
