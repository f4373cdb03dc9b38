#include "source/SourceModel.h"
#include "support/Digest.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

#include "support/Files.h"

namespace pevra {

namespace {

// The normalised text into `out`, which is cleared first (its room is kept for the next text).
void normInto(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    bool pendingSpace = false;
    const int32_t n = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < n) {
        int32_t start = i;
        unsigned char b = static_cast<unsigned char>(text[i]);
        bool space;
        if (b < 0x80) {
            ++i;
            space = b == ' ' || (b >= '\t' && b <= '\r');
        } else {
            // Unicode whitespace and line breaks too (no-break space, ideographic space, U+2028).
            UChar32 c;
            U8_NEXT(text.data(), i, n, c);
            space = c >= 0 && u_isUWhiteSpace(c);
        }
        if (space) {
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) {
            out.push_back(' ');
            pendingSpace = false;
        }
        out.append(text.data() + start, static_cast<size_t>(i - start));
    }
}

}  // namespace

std::string norm(std::string_view text) {
    std::string out;
    normInto(text, out);
    return out;
}

std::string hash(std::string_view text) {
    // One buffer per thread: a model hashes several texts for each declaration.
    thread_local std::string normalised;
    normInto(text, normalised);
    // Many records hash nothing (no default values, no raw value): worked out once.
    if (normalised.empty()) {
        static const std::string empty = Digest::hexLower(Digest::sha256("").data(), 8);
        return empty;
    }
    auto digest = Digest::sha256(normalised);
    return Digest::hexLower(digest.data(), 8);
}

namespace {

constexpr std::array<std::string_view, 14> kKindNames = {
    "function", "computed", "subscriptDecl", "stored", "initializer", "deinitializer", "type",
    "ext", "enumCase", "typealiasDecl", "global", "proto", "macroOther", "importDecl",
};

std::string cat(std::initializer_list<std::string_view> parts) {
    size_t size = 0;
    for (auto p : parts) size += p.size();
    std::string out;
    out.reserve(size);
    for (auto p : parts) out += p;
    return out;
}

// "(" + parameters without default values + ")" + effects + return clause.
std::string signatureText(const std::vector<SyntaxParameter>& parameters, std::string_view effects,
                          std::string_view returnClause) {
    std::string out = "(";
    bool first = true;
    for (const SyntaxParameter& p : parameters) {
        if (!first) out += ", ";
        first = false;
        if (!p.attributes.empty()) out += std::string(p.attributes.text) + " ";
        if (!p.modifiers.empty()) out += std::string(p.modifiers.text) + " ";
        out += p.firstName;
        if (p.secondName) out += " " + *p.secondName;
        out += ": ";
        out += p.type.text;
        out += p.ellipsis.text;
    }
    out += ")";
    out += effects;
    out += returnClause;
    return out;
}

// Each parameter's default value text ("" when none), joined with "|".
std::string defaultsOf(const std::vector<SyntaxParameter>& parameters) {
    std::string out;
    bool first = true;
    for (const SyntaxParameter& p : parameters) {
        if (!first) out += "|";
        first = false;
        out += p.defaultValue.text;
    }
    return out;
}

// Builds the records while the model is made; lives only as long as that.
struct Walker {
    const SyntaxTree& tree;
    std::vector<DeclInfo> decls;
    std::vector<std::string> imports;
    std::string_view extensionWhere;  // of the extension being walked

    // Taken at the declaration's last character: attributes above it may sit in an #if of
    // their own, the declaration itself does not.
    std::optional<std::string> conditionOf(const SyntaxNode& node) const {
        TextSpan s = node.span();
        return tree.conditionAt(s.end > s.begin ? s.end - 1 : s.begin);
    }

    // The new record, made in place at the end of `decls`: valid until the next one is added.
    DeclInfo& record(const SyntaxNode& node, DeclInfo::Kind kind, const std::string& path,
                     const std::optional<std::string>& condition) {
        DeclInfo& d = decls.emplace_back();
        d.kind = kind;
        d.typePath = path;
        d.condition = condition;
        d.extensionWhere = extensionWhere;
        d.node = node;
        return d;
    }

    static std::string_view staticPrefix(const SyntaxDeclParts& parts) {
        for (const std::string& m : parts.modifiers)
            if (m == "static" || m == "class") return "static ";
        return "";
    }

    static std::string labels(const std::vector<SyntaxParameter>& parameters) {
        std::string out;
        for (const SyntaxParameter& p : parameters) {
            out += p.firstName;
            out += ':';
        }
        return out;
    }

    void visitItem(const SyntaxNode& item, const std::string& path, const std::string& keyPath) {
        SyntaxKind k = item.kind();
        if (k == SyntaxKind::error) {
            // Keep what the parser could still recognise inside text it could not place.
            for (const SyntaxNode& child : item.children()) visitItem(child, path, keyPath);
            return;
        }
        if (k == SyntaxKind::statement || k == SyntaxKind::none) return;
        visitDecl(item, k, path, keyPath);
    }

    // Members are items of the member block: the same rules as at file level.
    void visitMembers(const std::vector<SyntaxNode>& members, const std::string& path, const std::string& keyPath) {
        for (const SyntaxNode& m : members) visitItem(m, path, keyPath);
    }

    // `P` is the type path the writers use; `K` is the same path with each constrained extension's
    // `where` clause, so the members of `extension A where X` and `extension A where Y` differ.
    void visitDecl(const SyntaxNode& d, SyntaxKind kind, const std::string& typePath, const std::string& K) {
        const std::string& P = K;
        auto condition = conditionOf(d);
        switch (kind) {
        case SyntaxKind::importDecl: {
            std::string text(d.text());
            imports.push_back(condition ? "#if " + *condition + "\n" + text + "\n#endif" : text);
            return;
        }
        case SyntaxKind::structDecl:
        case SyntaxKind::classDecl:
        case SyntaxKind::enumDecl:
        case SyntaxKind::actorDecl: {
            const SyntaxDeclParts parts = d.declParts();
            const std::string& N = parts.name;
            DeclInfo& r = record(d, DeclInfo::Kind::type, typePath, condition);
            r.key = cat({P, "|type|", N});
            r.name = N;
            r.bodyHash = hash(cat({parts.inheritanceClause.text, "|", parts.attributesText.text, "|",
                                   parts.genericParameterClause.text, "|", parts.modifiersText.text}));
            visitMembers(parts.members, SourceModel::join(typePath, N), SourceModel::join(K, N));
            return;
        }
        case SyntaxKind::protocolDecl: {
            std::string N = d.name();
            DeclInfo& r = record(d, DeclInfo::Kind::proto, typePath, condition);
            r.key = cat({P, "|proto|", N});
            r.name = N;
            r.bodyHash = hash(d.text());
            return;
        }
        case SyntaxKind::extensionDecl: {
            const SyntaxDeclParts parts = d.declParts();
            std::string E(parts.extendedType.text);
            TextSpan inherit = parts.inheritanceClause, where = parts.genericWhereClause;
            DeclInfo& r = record(d, DeclInfo::Kind::ext, typePath, condition);
            r.key = cat({P, "|ext|", E, "|", norm(inherit.text), "|", norm(where.text)});
            r.name = E;
            r.bodyHash = hash(cat({inherit.text, where.text}));
            std::string memberKey = SourceModel::join(K, E);
            if (!where.empty()) memberKey += " " + norm(where.text);
            std::string_view outer = std::exchange(extensionWhere, where.text);
            visitMembers(parts.members, SourceModel::join(typePath, E), memberKey);
            extensionWhere = outer;
            return;
        }
        case SyntaxKind::functionDecl: {
            const SyntaxDeclParts parts = d.declParts();
            const std::string& N = parts.name;
            const std::vector<SyntaxParameter>& parameters = parts.parameters;
            DeclInfo& r = record(d, DeclInfo::Kind::function, typePath, condition);
            r.key = cat({P, "|func|", staticPrefix(parts), N, "(", labels(parameters), ")|",
                         norm(cat({signatureText(parameters, parts.effectSpecifiers.text, parts.returnClause.text),
                                   parts.genericParameterClause.text, parts.genericWhereClause.text}))});
            r.name = N;
            r.bodyHash = hash(parts.body.text);
            r.defaultsHash = hash(defaultsOf(parameters));
            return;
        }
        case SyntaxKind::variableDecl: {
            const SyntaxDeclParts parts = d.declParts();
            std::string_view S = staticPrefix(parts);
            std::string A = norm(parts.attributesText.text);
            for (const SyntaxBinding& b : parts.bindings) {
                std::string T(b.pattern.text);
                std::string Y = norm(b.type.text);
                if (b.isComputed()) {
                    DeclInfo& r = record(d, DeclInfo::Kind::computed, typePath, condition);
                    r.key = cat({P, "|var|", S, T, "|", Y});
                    r.name = T;
                    r.bodyHash = hash(b.accessorBlock.text);
                } else if (!P.empty()) {
                    DeclInfo& r = record(d, DeclInfo::Kind::stored, typePath, condition);
                    r.key = cat({P, "|stored|", S, T, "|", Y, "|", A});
                    r.name = T;
                    r.bodyHash = hash(cat({b.initializer.text, b.accessorBlock.text}));
                } else {
                    DeclInfo& r = record(d, DeclInfo::Kind::global, typePath, condition);
                    r.key = cat({"|global|", T, "|", Y});
                    r.name = T;
                    r.bodyHash = hash(b.initializer.text);
                }
            }
            return;
        }
        case SyntaxKind::subscriptDecl: {
            const SyntaxDeclParts parts = d.declParts();
            DeclInfo& r = record(d, DeclInfo::Kind::subscriptDecl, typePath, condition);
            r.key = cat({P, "|subscript|",
                         norm(cat({parts.parameterClause.text, parts.returnClause.text,
                                   parts.genericParameterClause.text}))});
            if (TextSpan where = parts.genericWhereClause) r.key += " " + norm(where.text);
            r.name = "subscript";
            r.bodyHash = hash(parts.body.text);
            return;
        }
        case SyntaxKind::initializerDecl: {
            const SyntaxDeclParts parts = d.declParts();
            const std::vector<SyntaxParameter>& parameters = parts.parameters;
            DeclInfo& r = record(d, DeclInfo::Kind::initializer, typePath, condition);
            r.key = cat({P, "|init|",
                         norm(cat({signatureText(parameters, parts.effectSpecifiers.text, parts.returnClause.text),
                                   parts.optionalMark.text, parts.genericParameterClause.text,
                                   parts.genericWhereClause.text}))});
            r.name = "init";
            r.bodyHash = hash(parts.body.text);
            r.defaultsHash = hash(defaultsOf(parameters));
            return;
        }
        case SyntaxKind::deinitializerDecl: {
            DeclInfo& r = record(d, DeclInfo::Kind::deinitializer, typePath, condition);
            r.key = cat({P, "|deinit"});
            r.name = "deinit";
            r.bodyHash = hash(d.body().text);
            return;
        }
        case SyntaxKind::enumCaseDecl: {
            for (const SyntaxCaseElement& e : d.caseElements()) {
                DeclInfo& r = record(d, DeclInfo::Kind::enumCase, typePath, condition);
                r.key = cat({P, "|case|", e.name, "|", norm(e.parameterClause.text)});
                r.name = e.name;
                r.bodyHash = hash(e.rawValue.text);
            }
            return;
        }
        case SyntaxKind::typealiasDecl: {
            std::string N = d.name();
            DeclInfo& r = record(d, DeclInfo::Kind::typealiasDecl, typePath, condition);
            r.key = cat({P, "|typealias|", N});
            r.name = N;
            r.bodyHash = hash(d.initializerClause().text);
            return;
        }
        case SyntaxKind::macroExpansion: {
            std::string M = d.macroName();
            std::string h = hash(d.text());
            DeclInfo& r = record(d, DeclInfo::Kind::macroOther, typePath, condition);
            r.key = cat({P, "|macro|", M, "|", h});
            r.name = M;
            r.bodyHash = h;
            return;
        }
        default: {
            std::string h = hash(d.text());
            DeclInfo& r = record(d, DeclInfo::Kind::macroOther, typePath, condition);
            r.key = cat({P, "|other|", h});
            r.name = "?";
            r.bodyHash = h;
            return;
        }
        }
    }
};

}  // namespace

std::string_view DeclInfo::rawValue(Kind kind) { return kKindNames[static_cast<size_t>(kind)]; }

std::optional<DeclInfo::Kind> DeclInfo::kindFrom(std::string_view raw) {
    for (size_t i = 0; i < kKindNames.size(); ++i)
        if (kKindNames[i] == raw) return static_cast<Kind>(i);
    return std::nullopt;
}

std::string SourceModel::join(std::string_view a, std::string_view b) {
    if (a.empty()) return std::string(b);
    return cat({a, ".", b});
}

SourceModel::SourceModel(std::string_view source, std::string path_, ParseLimit limit)
    : tree(SyntaxTree::parse(std::string(source), limit)), path(std::move(path_)) {
    // The fast parser misreads some valid Swift; the compiler's own parser has the last word on
    // the items it rejected, and where it accepts them (or gives up on the file) the model is made
    // from its reading.
    if (!tree->tookTooLong() && tree->hasErrors())
        if (auto compiled = SyntaxTree::parseRejectedWithCompiler(tree, limit)) tree = std::move(compiled);
    if (tree->tookTooLong()) unparsable = Files::lastComponent(path) + " took too long to parse (whole file compiled)";
    walk();
}

SourceModel::SourceModel(std::shared_ptr<const SyntaxTree> tree_, std::string path_)
    : tree(std::move(tree_)), path(std::move(path_)) {
    walk();
}

void SourceModel::walk() {
    Walker walker{*tree, {}, {}, {}};
    // Room for a record a line, which most files stay under: growing the vector moved every record
    // already made, and a large file has tens of thousands.
    walker.decls.reserve(static_cast<size_t>(tree->lineAt(static_cast<uint32_t>(tree->source().size()))));
    for (const SyntaxNode& item : tree->statements()) walker.visitItem(item, "", "");
    decls = std::move(walker.decls);
    // A file of long data lines and few declarations gives its room back.
    if (decls.capacity() > 4 * decls.size() + 64) decls.shrink_to_fit();
    // Two identical declarations (a duplicate the compiler will reject, a macro written twice)
    // still get keys of their own, so a snapshot keeps every one of them.
    // The same member may stand in two `#if` branches: the branch is part of its key.
    // An open-addressed table of first records by key, with their counts: one block for the whole
    // file, where a node per key left tens of thousands of small blocks for the allocator to merge.
    struct Slot {
        uint32_t first = 0;  // 1-based index of the record whose key this is, 0 when empty
        uint32_t count = 0;
        uint32_t tag = 0;  // high bits of the key's hash: most other keys are told apart without a look at them
    };
    size_t capacity = 16;
    while (capacity < 2 * decls.size()) capacity *= 2;
    std::vector<Slot> seen(capacity);
    const std::hash<std::string_view> hashKey;
    for (size_t i = 0; i < decls.size(); ++i) {
        DeclInfo& d = decls[i];
        if (d.condition) d.key += "|#if " + norm(*d.condition);
        const size_t h = hashKey(d.key);
        const auto tag = static_cast<uint32_t>(h >> 32);
        for (size_t at = h & (capacity - 1);; at = (at + 1) & (capacity - 1)) {
            Slot& slot = seen[at];
            if (!slot.first) {
                slot = {static_cast<uint32_t>(i + 1), 1, tag};
                break;
            }
            // The first record's key never changes, so it stays the one to compare with.
            if (slot.tag == tag && decls[slot.first - 1].key == d.key) {
                d.key += "|#" + std::to_string(++slot.count);
                break;
            }
        }
    }
    imports = std::move(walker.imports);
}

std::string SourceModel::signatureWithoutDefaults(const SyntaxNode& signature) {
    return signatureText(signature.parameters(), signature.effectSpecifiers().text, signature.returnClause().text);
}

std::string SourceModel::defaultsText(const SyntaxNode& signature) { return defaultsOf(signature.parameters()); }

std::string SourceModel::inheritanceText(const SyntaxNode& node) {
    switch (node.kind()) {
    case SyntaxKind::structDecl:
    case SyntaxKind::classDecl:
    case SyntaxKind::enumDecl:
    case SyntaxKind::actorDecl:
    case SyntaxKind::protocolDecl: break;
    default: return "";
    }
    std::string out;
    for (std::string_view t : node.inheritedTypes()) {
        if (!out.empty()) out += ", ";
        out += t;
    }
    return out;
}

std::vector<std::string> SourceModel::ownInitTypes() const {
    std::vector<std::string> out;
    for (const DeclInfo& d : decls) {
        if (d.kind != DeclInfo::Kind::initializer || d.typePath.empty()) continue;
        if (d.node.hasModifier("convenience")) continue;
        std::vector<std::string> names;
        for (const SyntaxParameter& p : d.node.parameters()) names.push_back(p.firstName);
        if (names == std::vector<std::string>{"nibName", "bundle"} || names == std::vector<std::string>{"coder"})
            continue;
        if (std::find(out.begin(), out.end(), d.typePath) == out.end()) out.push_back(d.typePath);
    }
    return out;
}

}  // namespace pevra
