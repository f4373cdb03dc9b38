/*
 * Turns Swift text into a tree-sitter tree and answers questions about its declarations as byte
 * spans into that text. Parsing first scans the raw text for `#if` lines and member macros and
 * blanks them in a copy of equal length, so the tree's offsets fit the untouched source. A
 * SyntaxNode stands for a grammar node, a scanned member macro or a declaration from the
 * compiler's parser, and its queries branch on that. ChildReader answers from a child list read
 * beforehand: declParts shares one list among all its answers, while a single query reads its own.
 * Conditions and line numbers come from tables the scan leaves in the tree, so the scan must
 * precede the parse.
 */
#include "source/SwiftSyntax.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <fmt/format.h>
#include <unicode/utf8.h>

#include "source/CompilerDecl.h"
#include "support/PevraError.h"

// The grammar's entry point is a C function. Without C linkage the linker would look for a C++
// mangled name and not find it.
extern "C" const TSLanguage* tree_sitter_swift(void);

#ifndef PEVRA_SWIFT_GRAMMAR_VERSION
// Used only as text in messages. Whether the grammar can be loaded is decided by checkGrammar from
// the number compiled into the grammar itself, so a wrong string here misleads a reader but
// changes no behaviour.
#define PEVRA_SWIFT_GRAMMAR_VERSION "unknown"
#endif
#ifndef PEVRA_TREE_SITTER_VERSION
#define PEVRA_TREE_SITTER_VERSION "unknown"
#endif

namespace pevra {

namespace {

// Comment symbols by grammar symbol, worked out once: every span asks about its edge children.
bool isCommentSymbol(TSSymbol symbol) {
    // A function-local static is initialised once even when several threads arrive together, and
    // is only read afterwards, so the lookups need no lock.
    static const std::vector<bool> table = [] {
        const TSLanguage* language = tree_sitter_swift();
        std::vector<bool> out(ts_language_symbol_count(language));
        for (size_t s = 0; s < out.size(); ++s) {
            const char* name = ts_language_symbol_name(language, static_cast<TSSymbol>(s));
            // Both comment forms count, line and block. The name is tested first because the
            // library may have none for a symbol, and strcmp must not be given null.
            out[s] = name && (std::strcmp(name, "comment") == 0 || std::strcmp(name, "multiline_comment") == 0);
        }
        return out;
    }();
    // tree-sitter gives ERROR nodes a symbol far beyond the grammar's own, so the bounds test is
    // needed: such a node falls outside the table and is no comment.
    return symbol < table.size() && table[symbol];
}

// One child with the facts that callers test, read in a single cursor step. The strings belong to
// the grammar and outlive any tree, but `node` is good only while its tree lives.
struct Child {
    TSNode node;
    const char* field;  // nullptr when the child has no field name
    const char* type;
    bool named;
    bool comment;
    // The first letters are compared inline: most questions are asked of children they do not match.
    bool is(const char* t) const { return type[0] == t[0] && std::strcmp(type, t) == 0; }
    // With a list read under Fields::skip `field` is null, so this answers false for every name.
    // Code that tests fields must read its list with Fields::read.
    bool hasField(const char* f) const { return field && field[0] == f[0] && std::strcmp(field, f) == 0; }
    bool isComment() const { return comment; }
};

// Whether a child list answers `hasField`: looking a child's field up is a good part of reading it,
// and lists whose children are only told by type skip it.
enum class Fields { read, skip };

// Gives all children in source order, including punctuation tokens and comments, so callers filter
// for themselves. A null node gives an empty list, which lets the queries below run on one without
// a test of their own.
std::vector<Child> childrenOf(TSNode n, Fields fields = Fields::read) {
    std::vector<Child> out;
    if (ts_node_is_null(n)) return out;
    out.reserve(ts_node_child_count(n));
    // One cursor per thread, moved to each node: a new one allocates its stack every time.
    struct Cursor {
        TSTreeCursor c;
        explicit Cursor(TSNode n) : c(ts_tree_cursor_new(n)) {}
        ~Cursor() { ts_tree_cursor_delete(&c); }
    };
    // The constructor argument matters only for the first call on a thread. Between calls the
    // cursor may still refer to a tree that has been deleted, so the reset below must come before
    // anything is read from it.
    thread_local Cursor cursor(n);
    TSTreeCursor& c = cursor.c;
    ts_tree_cursor_reset(&c, n);
    if (ts_tree_cursor_goto_first_child(&c)) {
        do {
            TSNode ch = ts_tree_cursor_current_node(&c);
            bool named = ts_node_is_named(ch);
            const char* field = fields == Fields::read ? ts_tree_cursor_current_field_name(&c) : nullptr;
            out.push_back({ch, field, ts_node_type(ch), named, named && isCommentSymbol(ts_node_symbol(ch))});
        } while (ts_tree_cursor_goto_next_sibling(&c));
    }
    // The children are copied out before returning, so a caller may call this again from inside
    // its loop over the result although both calls use the same cursor.
    return out;
}

bool typeIs(TSNode n, const char* t) { return std::strcmp(ts_node_type(n), t) == 0; }

bool isCommentNode(TSNode n) { return ts_node_is_named(n) && isCommentSymbol(ts_node_symbol(n)); }

// Start and end of a node without comments that the grammar hung at its edges. `source` is the
// file the offsets point into; every comment holds a `/`, so a node without one has none to trim.
std::pair<uint32_t, uint32_t> trimmedRange(TSNode n, std::string_view source) {
    uint32_t begin = ts_node_start_byte(n), end = ts_node_end_byte(n);
    // The search for a slash spares most nodes the walk over their children. It is tried only when
    // the range lies inside `source`, since memchr must not read past the end of the text.
    if (end <= begin || (end <= source.size() && !std::memchr(source.data() + begin, '/', end - begin)))
        return {begin, end};
    uint32_t count = ts_node_child_count(n);
    if (count == 0) return {begin, end};
    uint32_t first = 0, last = count;
    while (first < last && isCommentNode(ts_node_child(n, first))) ++first;
    while (last > first && isCommentNode(ts_node_child(n, last - 1))) --last;
    // A node made up of nothing but comments keeps its whole range, because trimming would leave
    // nothing to point at.
    if (first == last) return {begin, end};
    // The first child kept may itself begin with a comment hung deeper in the tree, so its own
    // trimmed start is taken. The recursion runs down the edges alone and never visits children in
    // the middle.
    if (first > 0) begin = trimmedRange(ts_node_child(n, first), source).first;
    if (last < count) end = trimmedRange(ts_node_child(n, last - 1), source).second;
    return {begin, end};
}

// ASCII only. The scanners that must accept other letters in names test for bytes from 0x80 up
// beside this call.
bool isIdentChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// True for an empty view as well, so a comment that directly touches a declaration counts as
// standing next to it.
bool onlySpace(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// The result is a view into the same buffer and copies nothing. Text of blanks alone gives an
// empty view.
std::string_view trimmed(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return s.substr(b, e - b);
}

const char* const kGrammarRelease = PEVRA_SWIFT_GRAMMAR_VERSION;
const char* const kRuntimeRelease = PEVRA_TREE_SITTER_VERSION;

// A string literal starting at `i` (at its quote or at the `#`s of a raw string); the offset after
// it, or `i + 1` when no literal starts there. An unterminated one ends at its line (or the file).
size_t skipStringLiteral(const std::string& s, size_t i) {
    const size_t n = s.size();
    size_t hashes = 0;
    size_t j = i;
    while (j < n && s[j] == '#') ++hashes, ++j;
    // Hashes with no quote after them are stepped over together: for `#if` the result is `i + 1`,
    // for `##x` it is `i + 2`. The result is beyond `i` in every case, so a loop that uses it
    // makes progress.
    if (j >= n || s[j] != '"') return j > i ? j : i + 1;
    bool multi = j + 2 < n && s[j + 1] == '"' && s[j + 2] == '"';
    // The closing mark repeats the hashes of the opening one. In `#"a"b"#` the quote before `b` is
    // not followed by `#` and so does not close. An empty `""` has no third quote, counts as a
    // single-line literal, and closes at its second quote.
    std::string close = (multi ? std::string("\"\"\"") : std::string("\"")) + std::string(hashes, '#');
    size_t k = j + (multi ? 3 : 1);
    while (k < n) {
        // A backslash hides the next character only in a literal without hashes; in a raw one it
        // is ordinary text. The jump of two can pass the end of the file, which is why the final
        // return is clamped to `n`.
        if (hashes == 0 && s[k] == '\\') {
            k += 2;
            continue;
        }
        // The line feed is left unread, so a stray quote costs the rest of its line at most and
        // the scan still notices the next line start.
        if (!multi && s[k] == '\n') break;
        if (s.compare(k, close.size(), close) == 0) return k + close.size();
        ++k;
    }
    return std::min(k, n);
}

// The offset after a comment starting at `i` (`//` or `/*`, nested), or `i` when none starts there.
size_t skipComment(const std::string& s, size_t i) {
    const size_t n = s.size();
    if (i + 1 >= n || s[i] != '/') return i;
    if (s[i + 1] == '/') {
        // Stops at the line feed and not after it. The directive scan relies on this to see that a
        // new line begins after a `//` comment.
        size_t end = s.find('\n', i);
        return end == std::string::npos ? n : end;
    }
    if (s[i + 1] != '*') return i;
    int depth = 0;
    size_t k = i;
    while (k < n) {
        if (s[k] == '/' && k + 1 < n && s[k + 1] == '*') {
            ++depth;
            k += 2;
        } else if (s[k] == '*' && k + 1 < n && s[k + 1] == '/') {
            k += 2;
            if (--depth == 0) return k;
        } else {
            ++k;
        }
    }
    // A block comment that is never closed takes the rest of the file.
    return n;
}

// The offset after a string literal or comment starting at `i`, or `i` when none starts there.
size_t skipLiteralOrComment(const std::string& s, size_t i) {
    char c = s[i];
    // A `#` followed by neither a quote nor another `#` gives back `i`, so `#if` or `#Preview` is
    // left for the caller to read as it likes. `i` must be inside the string.
    if (c == '"' || (c == '#' && i + 1 < s.size() && (s[i + 1] == '"' || s[i + 1] == '#'))) return skipStringLiteral(s, i);
    return c == '/' ? skipComment(s, i) : i;
}

// From an opening bracket at `i`, the offset after its matching close, skipping strings and
// comments; npos when the file ends first.
size_t skipBalanced(const std::string& s, size_t i, char open, char close) {
    const size_t n = s.size();
    int depth = 0;
    while (i < n) {
        char c = s[i];
        // Brackets inside text must not count: in `(a, ")")` the literal is jumped over whole, and
        // the last character closes the list. Only the one pair asked for is counted, so other
        // kinds of bracket pass as plain text.
        if (size_t after = skipLiteralOrComment(s, i); after != i) {
            i = after;
            continue;
        }
        if (c == open) {
            ++depth;
        } else if (c == close && --depth == 0) {
            return i + 1;
        }
        ++i;
    }
    return std::string::npos;
}

bool isTypeKeyword(std::string_view w) {
    return w == "struct" || w == "class" || w == "enum" || w == "actor" || w == "extension" || w == "protocol";
}

// Whether the tokens of a declaration header (since the last `{`, `}` or `;`) open a type body:
// a type keyword that is no member access, followed by a name and nothing that only a function,
// property, closure or statement has (`class func f() {`, `let x = A.enum {`).
bool opensTypeBody(const std::vector<std::string_view>& tokens) {
    // Looks from the back, because the header may still hold tokens of earlier statements. In `let
    // x = 1` followed by `struct A {` the last type keyword is `struct`, and only the tokens after
    // it are judged, so the earlier `=` does no harm.
    size_t k = tokens.size();
    bool found = false;
    while (!found && k > 0) {
        --k;
        found = isTypeKeyword(tokens[k]) && (k == 0 || tokens[k - 1] != ".");
    }
    // A keyword with nothing after it names no type. The test also guards the read of the next
    // token, which is never empty because the scan adds only tokens of one or more characters.
    if (!found || k + 1 >= tokens.size()) return false;
    char first = tokens[k + 1].front();
    if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_' || first == '`'))
        return false;
    static const std::string_view kNotAHeader[] = {
        "(", "=", "->", "func", "var", "let", "init", "subscript", "in", "return", "case", "if",
        "guard", "switch", "while", "for", "repeat", "do", "catch", "else", "get", "set",
    };
    // For `class func f() {` the keyword found is `class`, and `func` after it turns the answer to
    // false. `extension Flag where Value == Bool {` passes, since the scan delivers `==` as one
    // token that differs from `=`.
    for (size_t j = k + 1; j < tokens.size(); ++j)
        for (std::string_view bad : kNotAHeader)
            if (tokens[j] == bad) return false;
    return true;
}

#ifndef PEVRA_SWIFT_COMPILER_VERSION
#define PEVRA_SWIFT_COMPILER_VERSION ""
#endif

using Version = std::vector<int>;

// Reads numbers joined by dots and stops at the first thing that fits neither: "5.10-dev" gives 5
// and 10. Text without a leading digit gives an empty list, which the callers take as not known.
Version versionFrom(std::string_view text) {
    Version v;
    size_t i = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // The bound keeps the number from overflowing an int. A longer run of digits is cut after
        // the sixth, and since the next character is then no dot, reading stops there.
        int n = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && n < 100000) n = n * 10 + (text[i++] - '0');
        v.push_back(n);
        if (i < text.size() && text[i] == '.') ++i;
        else break;
    }
    return v;
}

// Takes copies because it pads the shorter list with zeros, so 6 equals 6.0. Parts are compared as
// numbers, which puts 5.10 after 5.9.
int compareVersions(Version a, Version b) {
    a.resize(std::max(a.size(), b.size()));
    b.resize(a.size());
    return a < b ? -1 : a > b ? 1 : 0;
}

// What a condition is known to be from the file alone.
enum class Truth { no, yes, unknown };

Truth negate(Truth t) { return t == Truth::unknown ? t : t == Truth::yes ? Truth::no : Truth::yes; }
// A definite no on one side settles the result even when the other side is unknown. Two sides that
// are not both yes, with no definite no, stay unknown.
Truth both(Truth a, Truth b) {
    if (a == Truth::no || b == Truth::no) return Truth::no;
    return a == Truth::yes && b == Truth::yes ? Truth::yes : Truth::unknown;
}
// By De Morgan's law, so that the rules for unknown live in one place. For yes and unknown, the
// negations are no and unknown, together they give no, and negating that gives yes.
Truth either(Truth a, Truth b) { return negate(both(negate(a), negate(b))); }

/// An `#if` condition evaluated against the compiler that builds the app: its version and, for
/// `swift(...)`, one language mode's version; every other flag is unknown. `versioned` says, as the
/// compiler decides it, whether the condition checks a version: an inactive clause of such a
/// condition is not parsed at all, so it may hold syntax the compiler does not know yet.
class ConditionEval {
public:
    // The default is also the answer for a condition that could not be read: its value is unknown
    // and it checks no version, so its clause is not skipped.
    struct Result {
        Truth value = Truth::unknown;
        bool versioned = false;
    };
    // The versions are kept by reference and must outlive the object. One object reads one
    // condition, because the position is not set back after a run.
    ConditionEval(std::string_view text, const Version& compiler, const Version& language)
        : s_(text), compiler_(compiler), language_(language) {}

    Result run() {
        Result r = disjunction(0);
        space();
        // Text left over after a full expression makes the whole answer unknown, so half a
        // condition is never taken for the whole.
        return ok_ && at_ == s_.size() ? r : Result{};
    }

private:
    void space() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t')) ++at_;
    }
    // Spaces are passed even when the word does not match. The test is a plain prefix match with
    // no word boundary, so it suits operators and parentheses but not names.
    bool take(std::string_view word) {
        space();
        if (s_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }
    Result disjunction(int depth) {
        Result r = conjunction(depth);
        // Conjunctions are read one level down, which makes `&&` bind tighter than `||`. The loop
        // groups equal operators from the left.
        while (ok_ && take("||")) {
            Result b = conjunction(depth);
            // An `||` checks a version only if both sides do, so `DEBUG || swift(>=6)` does not
            // count as versioned and its inactive text is still parsed.
            r = {either(r.value, b.value), r.versioned && b.versioned};
        }
        return r;
    }
    Result conjunction(int depth) {
        Result r = unary(depth);
        while (ok_ && take("&&")) {
            Result b = unary(depth);
            // One versioned side is enough for `&&`. With a 6.1 compiler, `compiler(<5) && DEBUG`
            // gives no from the left side alone and counts as versioned.
            r = {both(r.value, b.value), r.versioned || b.versioned};
        }
        return r;
    }
    Result unary(int depth) {
        // Each `!` and each open parenthesis adds one level, and past 64 the condition is given up
        // as unreadable. This bounds the recursion, so a file of endless parentheses cannot
        // exhaust the stack.
        if (depth > 64) {
            ok_ = false;
            return {};
        }
        if (take("!")) {
            Result r = unary(depth + 1);
            return {negate(r.value), r.versioned};
        }
        if (take("(")) {
            Result r = disjunction(depth + 1);
            if (!take(")")) ok_ = false;
            return r;
        }
        space();
        size_t w = at_;
        while (w < s_.size() && isIdentChar(s_[w])) ++w;
        // Reading a name by its characters also finds its end, so `swiftUI` is not mistaken for
        // `swift`. No name here means the expression is malformed.
        std::string_view word = s_.substr(at_, w - at_);
        if (word.empty()) {
            ok_ = false;
            return {};
        }
        at_ = w;
        space();
        if (at_ >= s_.size() || s_[at_] != '(') {
            if (word == "true" || word == "1") return {Truth::yes, false};
            if (word == "false" || word == "0") return {Truth::no, false};
            return {};  // a flag set or not on the command line
        }
        size_t close = s_.find(')', at_);
        if (close == std::string_view::npos) {
            ok_ = false;
            return {};
        }
        std::string_view argument = trimmed(s_.substr(at_ + 1, close - at_ - 1));
        at_ = close + 1;
        // The condition counts as a version check although its argument is not evaluated, so a
        // surrounding `&&` still becomes versioned.
        if (word == "_compiler_version") return {Truth::unknown, true};
        if (word != "swift" && word != "compiler") return {};  // os(), canImport() and the like
        // `swift(...)` is about the language mode and `compiler(...)` about the compiler itself,
        // so the two can differ within a single build.
        const Version& actual = word == "swift" ? language_ : compiler_;
        bool atLeast = argument.substr(0, 2) == ">=";
        // Only `>=` and `<` are worked out. Another comparison still counts as a version check,
        // but its outcome stays unknown.
        if (!atLeast && argument.substr(0, 1) != "<") return {Truth::unknown, true};
        Version wanted = versionFrom(trimmed(argument.substr(atLeast ? 2 : 1)));
        // Comparing with an empty version would treat it as all zeros and give a false certainty,
        // so either side being empty leaves the outcome unknown.
        if (wanted.empty() || actual.empty()) return {Truth::unknown, true};
        // One comparison serves both operators. With an actual version of 6.1 and `<6.0`, the left
        // part is true, `atLeast` is false, and the condition does not hold.
        bool holds = (compareVersions(actual, wanted) >= 0) == atLeast;
        return {holds ? Truth::yes : Truth::no, true};
    }

    std::string_view s_;
    const Version& compiler_;
    const Version& language_;
    size_t at_ = 0;
    bool ok_ = true;
};

// The condition over every language mode the compiler builds in: known only where all agree.
ConditionEval::Result evaluateCondition(std::string_view condition) {
    // Must be declared before `languages`, whose initialiser reads it. Both are worked out on the
    // first call and stay fixed for the life of the process.
    static const Version compiler = versionFrom(PEVRA_SWIFT_COMPILER_VERSION);
    static const std::vector<Version> languages = [] {
        // Swift 4 mode reads as 4.1.50 and Swift 5 mode as 5.10 on a Swift 6 compiler; the newest
        // mode is the compiler's own version.
        std::vector<Version> out{{4, 1, 50}, {4, 2}};
        if (!compiler.empty() && compiler[0] >= 6) out.push_back({5, 10});
        out.push_back(compiler);
        return out;
    }();
    ConditionEval::Result all;
    for (size_t i = 0; i < languages.size(); ++i) {
        // On a 6.1 compiler, `swift(>=5)` is no for the two modes of version 4 and yes for the
        // others, so the merged value is unknown. `compiler(>=6)` is yes in every mode and stays
        // yes. It counts as versioned only if each mode says so.
        ConditionEval::Result r = ConditionEval(condition, compiler, languages[i]).run();
        if (i == 0) all = r;
        else if (r.value != all.value) all.value = Truth::unknown;
        all.versioned = all.versioned && r.versioned;
    }
    return all;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Bindings

bool SyntaxBinding::isComputed() const {
    // Observers do not make a property computed: with `willSet` or `didSet` it still has storage.
    return accessorForm == AccessorForm::getterBody || accessorForm == AccessorForm::accessorList;
}

// ---------------------------------------------------------------------------------------------
// SyntaxNode

SyntaxNode::SyntaxNode(std::shared_ptr<const SyntaxTree> tree, TSNode node) : tree_(std::move(tree)), node_(node) {}

// The number is the macro's index in the tree's list plus one, which leaves zero to mean that the
// node is no member macro.
SyntaxNode::SyntaxNode(std::shared_ptr<const SyntaxTree> tree, uint32_t memberMacro)
    : tree_(std::move(tree)), memberMacro_(memberMacro) {}

// The last parameter is an empty tag that tells this overload from the one above, since both take
// a plain number. `decl` is also an index plus one.
SyntaxNode::SyntaxNode(std::shared_ptr<const SyntaxTree> tree, uint32_t decl, FromCompiler)
    : tree_(std::move(tree)), compilerDecl_(decl) {}

const CompilerDecl* SyntaxNode::compiled() const {
    // Null for every node that does not come from the compiler's parser, which is how the queries
    // choose their path. The pointer leads into the tree's own list and holds as long as the tree
    // does.
    return compilerDecl_ && tree_ ? &tree_->compilerDecls_[compilerDecl_ - 1] : nullptr;
}

namespace {
// The compiler's facts as the facade's spans.
struct Spans {
    const std::string& source;
    TextSpan operator()(const CompilerRange& r) const {
        // An empty range, or one that ends beyond the text, becomes an empty span, so a fact that
        // was not recorded reads the same as an absent clause.
        if (r.end <= r.begin || r.end > source.size()) return {};
        return {r.begin, r.end, std::string_view(source).substr(r.begin, r.end - r.begin)};
    }
};
}  // namespace

// A macro or compiler node has no grammar node behind it, so `node_` is consulted only when both
// numbers are zero.
bool SyntaxNode::isNull() const { return !tree_ || (!memberMacro_ && !compilerDecl_ && ts_node_is_null(node_)); }

// Compiler nodes have no grammar type and answer with an empty string. A member macro answers with
// a fixed word, as the parser never saw it.
std::string_view SyntaxNode::grammarType() const {
    if (compilerDecl_) return "";
    if (memberMacro_) return tree_ ? "member_macro" : "";
    return isNull() ? "" : ts_node_type(node_);
}

namespace {
// What a named node of a grammar type is; classes and calls need a look at a child as well.
enum class TypeKind : uint8_t { plain, classDeclaration, callExpression };
struct KindOfType {
    SyntaxKind kind = SyntaxKind::statement;
    TypeKind type = TypeKind::plain;
};

// Used only to fill the table below, so the chain of string comparisons runs once for each grammar
// symbol and not for each node. A type not listed counts as a statement.
KindOfType kindOfType(const char* t) {
    auto is = [&](const char* s) { return std::strcmp(t, s) == 0; };
    if (is("comment") || is("multiline_comment")) return {SyntaxKind::none};
    if (is("import_declaration")) return {SyntaxKind::importDecl};
    // The grammar uses this one node for structs, classes, enums, actors and extensions. The kind
    // given here is provisional, and the mark tells callers to look at the `declaration_kind`
    // child.
    if (is("class_declaration")) return {SyntaxKind::otherDecl, TypeKind::classDeclaration};
    if (is("protocol_declaration")) return {SyntaxKind::protocolDecl};
    if (is("function_declaration")) return {SyntaxKind::functionDecl};
    if (is("property_declaration")) return {SyntaxKind::variableDecl};
    if (is("subscript_declaration")) return {SyntaxKind::subscriptDecl};
    if (is("init_declaration")) return {SyntaxKind::initializerDecl};
    if (is("deinit_declaration")) return {SyntaxKind::deinitializerDecl};
    if (is("enum_entry")) return {SyntaxKind::enumCaseDecl};
    if (is("typealias_declaration")) return {SyntaxKind::typealiasDecl};
    if (is("macro_invocation")) return {SyntaxKind::macroExpansion};
    if (is("call_expression")) return {SyntaxKind::statement, TypeKind::callExpression};
    if (is("operator_declaration") || is("precedence_group_declaration") || is("associatedtype_declaration") ||
        is("macro_declaration") || is("protocol_property_declaration") || is("protocol_function_declaration"))
        return {SyntaxKind::otherDecl};
    if (is("ERROR")) return {SyntaxKind::error};
    return {SyntaxKind::statement};
}

// What a class declaration declares, by the type of its `declaration_kind` child.
SyntaxKind declarationKind(const char* kt) {
    if (!std::strcmp(kt, "struct")) return SyntaxKind::structDecl;
    if (!std::strcmp(kt, "class")) return SyntaxKind::classDecl;
    if (!std::strcmp(kt, "enum")) return SyntaxKind::enumDecl;
    if (!std::strcmp(kt, "actor")) return SyntaxKind::actorDecl;
    if (!std::strcmp(kt, "extension")) return SyntaxKind::extensionDecl;
    return SyntaxKind::otherDecl;
}

// The kinds by grammar symbol, worked out once: every node's kind is asked several times.
const KindOfType& kindOfSymbol(TSNode n) {
    static const std::vector<KindOfType> table = [] {
        const TSLanguage* language = tree_sitter_swift();
        std::vector<KindOfType> out(ts_language_symbol_count(language));
        for (size_t s = 0; s < out.size(); ++s)
            out[s] = kindOfType(ts_language_symbol_name(language, static_cast<TSSymbol>(s)));
        return out;
    }();
    static const KindOfType error{SyntaxKind::error};
    TSSymbol symbol = ts_node_symbol(n);
    // Built-in symbols of tree-sitter lie past the table, so the bounds test must come before the
    // lookup. Below it, an error node is told apart from anything else out there.
    if (symbol < table.size()) return table[symbol];
    static const KindOfType other{SyntaxKind::statement};
    return ts_node_is_error(n) ? error : other;
}
}  // namespace

SyntaxKind SyntaxNode::kind() const {
    if (isNull()) return SyntaxKind::none;
    if (memberMacro_) return SyntaxKind::macroExpansion;
    if (const CompilerDecl* c = compiled()) return c->kind;
    // Punctuation and keywords are anonymous nodes and have no kind, even where their text is the
    // same as the name of a node type.
    if (!ts_node_is_named(node_)) return SyntaxKind::none;
    const KindOfType& k = kindOfSymbol(node_);
    if (k.type == TypeKind::classDeclaration) {
        // The number is the length of the field name and must change along with it.
        TSNode d = ts_node_child_by_field_name(node_, "declaration_kind", 16);
        return ts_node_is_null(d) ? SyntaxKind::otherDecl : declarationKind(ts_node_type(d));
    }
    if (k.type == TypeKind::callExpression) {
        // `#Preview("A") { ... }` at the very end of a file reads as a call of the macro.
        TSNode callee = ts_node_named_child(node_, 0);
        if (!ts_node_is_null(callee) && typeIs(callee, "macro_invocation")) return SyntaxKind::macroExpansion;
    }
    return k.kind;
}

// Every span built from two offsets passes through here. Reversed, empty or overlong ranges give
// an empty span, so callers may pass offsets that stayed at zero.
TextSpan SyntaxNode::between(uint32_t begin, uint32_t end) const {
    if (isNull() || end <= begin || end > tree_->source_.size()) return {};
    return {begin, end, std::string_view(tree_->source_).substr(begin, end - begin)};
}

TextSpan SyntaxNode::spanOf(TSNode n) const {
    if (isNull() || ts_node_is_null(n)) return {};
    auto [b, e] = trimmedRange(n, tree_->source_);
    return between(b, e);
}

// Offsets refer to the source as it was given in all three cases. A macro's range comes from the
// scan, and a compiler node's from its record, neither with comments trimmed from its edges here.
TextSpan SyntaxNode::span() const {
    if (const CompilerDecl* c = compiled()) return between(c->whole.begin, c->whole.end);
    if (memberMacro_ && tree_) {
        auto [b, e] = tree_->memberMacros_[memberMacro_ - 1];
        return between(b, e);
    }
    return spanOf(node_);
}

std::string_view SyntaxNode::textWithLeadingComments() const {
    if (isNull()) return {};
    TextSpan own = span();
    if (memberMacro_) return own.text;
    if (const CompilerDecl* c = compiled())
        return c->leadingStart < own.begin ? std::string_view(tree_->source_).substr(c->leadingStart, own.end - c->leadingStart)
                                           : own.text;
    uint32_t begin = own.begin;
    std::string_view src = tree_->source_;
    // Walks back over comments as long as only blanks lie between them. For `// a`, `// b` and
    // then `func f()`, the start moves from `func` to `// b` and on to `// a`. A blank line does
    // not stop it, but any other sibling does.
    for (TSNode prev = ts_node_prev_sibling(node_); !ts_node_is_null(prev) && isCommentNode(prev);
         prev = ts_node_prev_sibling(prev)) {
        uint32_t pe = ts_node_end_byte(prev);
        if (pe > begin || !onlySpace(src.substr(pe, begin - pe))) break;
        begin = ts_node_start_byte(prev);
    }
    return src.substr(begin, own.end - begin);
}

int SyntaxNode::line() const { return isNull() ? 0 : tree_->lineAt(span().begin); }

int SyntaxNode::endLine() const {
    if (isNull()) return 0;
    TextSpan s = span();
    // The end offset is exclusive, so the last byte is one before it. Without the step back, a
    // span that ends with a line feed would be counted on the line after.
    return tree_->lineAt(s.end > s.begin ? s.end - 1 : s.begin);
}

// Only grammar nodes can hold errors. The other two kinds have no `node_` to ask and answer false.
bool SyntaxNode::hasError() const { return !isNull() && !memberMacro_ && !compilerDecl_ && ts_node_has_error(node_); }

namespace {
// Declared early so that ChildReader can name it. The definition further down sits in another
// unnamed namespace block, but within one source file these are the same namespace, so it is the
// same type.
struct SignatureParts;

/// Kinds whose name is a child of their own (the others are named by their keyword or macro).
bool namedByChild(SyntaxKind k) {
    switch (k) {
    case SyntaxKind::structDecl:
    case SyntaxKind::classDecl:
    case SyntaxKind::enumDecl:
    case SyntaxKind::actorDecl:
    case SyntaxKind::protocolDecl:
    case SyntaxKind::extensionDecl:
    case SyntaxKind::functionDecl:
    case SyntaxKind::typealiasDecl:
    case SyntaxKind::otherDecl: return true;
    default: return false;
    }
}
}

// The grammar side of the queries as functions of a list that was read already. The list must be
// read with Fields::read, or the field tests fail quietly and the parts come back empty. Queries
// on macro and compiler nodes are answered before these are reached.
struct SyntaxNode::ChildReader {
    using Kids = std::vector<Child>;
    static std::string name(const SyntaxNode& n, const Kids& kids);
    static std::vector<TextSpan> attributes(const SyntaxNode& n, const Kids& kids);
    static std::vector<TSNode> modifierNodes(const Kids& kids);
    /// attributes and modifierNodes in one read of the `modifiers` child.
    static void attributesAndModifiers(const SyntaxNode& n, const Kids& kids, std::vector<TextSpan>& attributes,
                                       std::vector<TSNode>& modifiers);
    static TextSpan modifiersText(const SyntaxNode& n, const std::vector<TSNode>& list);
    static TextSpan genericParameterClause(const SyntaxNode& n, const Kids& kids);
    static TextSpan genericWhereClause(const SyntaxNode& n, const Kids& kids);
    static TextSpan inheritanceClause(const SyntaxNode& n, const Kids& kids);
    static TextSpan extendedType(const SyntaxNode& n, const Kids& kids);
    static TextSpan parameterClause(const SyntaxNode& n, const SignatureParts& p);
    static std::vector<SyntaxParameter> parameters(const SyntaxNode& n, const SignatureParts& p);
    static TextSpan effectSpecifiers(const SyntaxNode& n, const SignatureParts& p);
    static TextSpan returnClause(const SyntaxNode& n, const SignatureParts& p);
    static TextSpan optionalMark(const SyntaxNode& n, const SignatureParts& p);
    static TextSpan body(const SyntaxNode& n, const Kids& kids, SyntaxKind kind);
    static std::vector<SyntaxBinding> bindings(const SyntaxNode& n, const Kids& kids);
    static std::vector<SyntaxNode> members(const SyntaxNode& n, const Kids& kids);
};

std::string SyntaxNode::ChildReader::name(const SyntaxNode& n, const Kids& kids) {
    // The first "name" field is the declaration's own; later ones are types (a function's
    // return type, an alias's value).
    for (const Child& c : kids) {
        if (c.hasField("name")) return std::string(n.spanOf(c.node).text);
        // Past one of these tokens a `name` field belongs to a parameter, a value or a member, so
        // a declaration with no name before them gives an empty string.
        if (c.is("(") || c.is("=") || c.is("{")) break;
    }
    return "";
}

std::string SyntaxNode::name() const {
    if (namedByChild(kind())) {
        if (const CompilerDecl* c = compiled()) return std::string(Spans{tree_->source_}(c->name).text);
        return ChildReader::name(*this, childrenOf(node_));
    }
    switch (kind()) {
    case SyntaxKind::initializerDecl: return "init";
    case SyntaxKind::deinitializerDecl: return "deinit";
    case SyntaxKind::subscriptDecl: return "subscript";
    case SyntaxKind::macroExpansion: return macroName();
    // A declaration such as `case a, b` answers with its first element, `a`. Code that needs each
    // of them has to go through caseElements.
    case SyntaxKind::enumCaseDecl: {
        auto elements = caseElements();
        return elements.empty() ? "" : elements.front().name;
    }
    default: return "";
    }
}


std::vector<TextSpan> SyntaxNode::attributes() const {
    std::vector<TextSpan> out;
    if (isNull()) return out;
    if (const CompilerDecl* c = compiled()) {
        for (const CompilerRange& r : c->attributes) out.push_back(Spans{tree_->source_}(r));
        return out;
    }
    return ChildReader::attributes(*this, childrenOf(node_));
}

// Attributes may stand directly below the declaration or inside its `modifiers` child. Both are
// taken in the order of the children, so the list follows the source.
std::vector<TextSpan> SyntaxNode::ChildReader::attributes(const SyntaxNode& n, const Kids& kids) {
    std::vector<TextSpan> out;
    for (const Child& c : kids) {
        if (c.is("attribute")) out.push_back(n.spanOf(c.node));
        if (c.is("modifiers"))
            for (const Child& m : childrenOf(c.node, Fields::skip))
                if (m.is("attribute")) out.push_back(n.spanOf(m.node));
    }
    return out;
}

TextSpan SyntaxNode::attributesText() const {
    auto list = attributes();
    if (list.empty()) return {};
    // One span from the first attribute to the last, which includes whatever stands between them,
    // a modifier or a comment for example.
    return between(list.front().begin, list.back().end);
}

std::vector<SyntaxAttribute> SyntaxNode::attributeList() const {
    std::vector<SyntaxAttribute> out;
    if (isNull()) return out;
    TextSpan whole = span();
    // The condition at the last byte is the declaration's own. The first byte would not do,
    // because it may belong to an attribute: with `#if X`, `@A`, `#endif`, `func f()` the span
    // begins at `@A` under X, the end stands under no condition, and so `@A` is marked as
    // differing.
    auto own = tree_->conditionAt(whole.end > whole.begin ? whole.end - 1 : whole.begin);
    for (const TextSpan& a : attributes()) {
        std::string_view t = a.text;
        if (!t.empty() && t.front() == '@') t.remove_prefix(1);
        size_t end = t.find('(');
        // The name is what stands between `@` and the first parenthesis: `@available(iOS 15, *)`
        // gives `available`. Without a parenthesis the search yields npos and the whole text is
        // taken.
        out.push_back({a, std::string(trimmed(t.substr(0, end))), tree_->conditionAt(a.begin) != own});
    }
    return out;
}

std::vector<std::string> SyntaxNode::attributeNames() const {
    std::vector<std::string> out;
    for (const SyntaxAttribute& a : attributeList()) out.push_back(a.name);
    return out;
}

std::string_view SyntaxNode::keyword() const {
    SyntaxKind k = kind();
    switch (k) {
    case SyntaxKind::structDecl: return "struct";
    case SyntaxKind::classDecl: return "class";
    case SyntaxKind::enumDecl: return "enum";
    case SyntaxKind::actorDecl: return "actor";
    case SyntaxKind::extensionDecl: return "extension";
    case SyntaxKind::protocolDecl: return "protocol";
    case SyntaxKind::functionDecl: return "func";
    case SyntaxKind::subscriptDecl: return "subscript";
    case SyntaxKind::initializerDecl: return "init";
    case SyntaxKind::deinitializerDecl: return "deinit";
    case SyntaxKind::enumCaseDecl: return "case";
    case SyntaxKind::typealiasDecl: return "typealias";
    case SyntaxKind::importDecl: return "import";
    case SyntaxKind::variableDecl:
        if (const CompilerDecl* c = compiled()) return c->isLet ? "let" : "var";
        // The binding keyword is a child of the declaration, and its text decides. Anything other
        // than `let` counts as `var`.
        for (const Child& c : childrenOf(node_))
            if (c.is("value_binding_pattern")) return trimmed(spanOf(c.node).text) == "let" ? "let" : "var";
        return "var";
    default: return "";
    }
}

// Modifier spans of a declaration: the children of its "modifiers" node other than attributes, and
// a bare `class` that the grammar leaves beside `func` (`class func f()`).
std::vector<TSNode> SyntaxNode::ChildReader::modifierNodes(const Kids& kids) {
    std::vector<TSNode> out;
    for (const Child& c : kids) {
        if (c.is("modifiers")) {
            for (const Child& m : childrenOf(c.node, Fields::skip))
                if (m.named && !m.is("attribute") && !m.isComment()) out.push_back(m.node);
        } else if (!c.named && c.is("class") && !c.hasField("declaration_kind")) {
            // The keyword of a type declaration carries the `declaration_kind` field, so `class
            // Box` does not get its own `class` as a modifier, whereas the one in `class func f()`
            // is taken.
            out.push_back(c.node);
        }
    }
    return out;
}

// These tests must stay in step with the two single readers, or declParts would report other
// attributes and modifiers than the separate queries do for the same node.
void SyntaxNode::ChildReader::attributesAndModifiers(const SyntaxNode& n, const Kids& kids,
                                                    std::vector<TextSpan>& attributes, std::vector<TSNode>& modifiers) {
    for (const Child& c : kids) {
        if (c.is("attribute")) {
            attributes.push_back(n.spanOf(c.node));
        } else if (c.is("modifiers")) {
            for (const Child& m : childrenOf(c.node, Fields::skip)) {
                if (m.is("attribute")) attributes.push_back(n.spanOf(m.node));
                else if (m.named && !m.isComment()) modifiers.push_back(m.node);
            }
        } else if (!c.named && c.is("class") && !c.hasField("declaration_kind")) {
            modifiers.push_back(c.node);
        }
    }
}

TextSpan SyntaxNode::ChildReader::modifiersText(const SyntaxNode& n, const std::vector<TSNode>& list) {
    if (list.empty()) return {};
    // Covers everything from the first modifier to the last, so an attribute written between two
    // modifiers is part of the text.
    return n.between(n.spanOf(list.front()).begin, n.spanOf(list.back()).end);
}

std::vector<std::string> SyntaxNode::modifiers() const {
    std::vector<std::string> out;
    if (isNull()) return out;
    if (const CompilerDecl* c = compiled()) {
        for (const CompilerRange& r : c->modifiers) out.emplace_back(Spans{tree_->source_}(r).text);
        return out;
    }
    for (TSNode m : ChildReader::modifierNodes(childrenOf(node_))) out.emplace_back(spanOf(m).text);
    return out;
}

TextSpan SyntaxNode::modifiersText() const {
    if (isNull()) return {};
    if (const CompilerDecl* c = compiled())
        return c->modifiers.empty() ? TextSpan{} : between(c->modifiers.front().begin, c->modifiers.back().end);
    return ChildReader::modifiersText(*this, ChildReader::modifierNodes(childrenOf(node_)));
}

// Compares the whole text of each modifier, so asking for `private` does not find `private(set)`.
bool SyntaxNode::hasModifier(std::string_view word) const {
    for (const std::string& m : modifiers())
        if (m == word) return true;
    return false;
}

TextSpan SyntaxNode::genericParameterClause() const {
    if (const CompilerDecl* c = compiled()) return Spans{tree_->source_}(c->genericParameters);
    return ChildReader::genericParameterClause(*this, childrenOf(node_));
}

TextSpan SyntaxNode::ChildReader::genericParameterClause(const SyntaxNode& n, const Kids& kids) {
    for (const Child& c : kids)
        if (c.is("type_parameters")) return n.spanOf(c.node);
    return {};
}

TextSpan SyntaxNode::genericWhereClause() const {
    if (const CompilerDecl* c = compiled()) return Spans{tree_->source_}(c->genericWhere);
    return ChildReader::genericWhereClause(*this, childrenOf(node_));
}

TextSpan SyntaxNode::ChildReader::genericWhereClause(const SyntaxNode& n, const Kids& kids) {
    for (const Child& c : kids)
        if (c.is("type_constraints")) return n.spanOf(c.node);
    return {};
}

TextSpan SyntaxNode::inheritanceClause() const {
    if (const CompilerDecl* c = compiled()) return Spans{tree_->source_}(c->inheritance);
    return ChildReader::inheritanceClause(*this, childrenOf(node_));
}

// Runs from the first colon to the end of the last inherited type: `struct A: B, C where T == U`
// gives `: B, C`. The colon is kept, and a colon with no type after it gives an empty span.
TextSpan SyntaxNode::ChildReader::inheritanceClause(const SyntaxNode& n, const Kids& kids) {
    uint32_t colon = 0, end = 0;
    bool seenColon = false;
    for (const Child& c : kids) {
        if (!seenColon && !c.named && c.is(":")) {
            colon = ts_node_start_byte(c.node);
            seenColon = true;
        } else if (seenColon && c.is("inheritance_specifier")) {
            end = n.spanOf(c.node).end;
        } else if (c.hasField("body") || c.is("type_constraints")) {
            break;
        }
    }
    return seenColon && end > colon ? n.between(colon, end) : TextSpan{};
}

std::vector<std::string_view> SyntaxNode::inheritedTypes() const {
    std::vector<std::string_view> out;
    if (const CompilerDecl* c = compiled()) {
        for (const CompilerRange& r : c->inherited) out.push_back(Spans{tree_->source_}(r).text);
        return out;
    }
    for (const Child& c : childrenOf(node_)) {
        // Stops at the body, so only the types in the header are listed.
        if (c.hasField("body")) break;
        if (c.is("inheritance_specifier")) out.push_back(spanOf(c.node).text);
    }
    return out;
}

// Any other kind of declaration gets an empty span. The test matters because the reader below
// takes the first `name` field, which in a struct or function is the declaration's own name.
TextSpan SyntaxNode::extendedType() const {
    if (kind() != SyntaxKind::extensionDecl) return {};
    if (const CompilerDecl* c = compiled()) return Spans{tree_->source_}(c->extendedType);
    return ChildReader::extendedType(*this, childrenOf(node_));
}

TextSpan SyntaxNode::ChildReader::extendedType(const SyntaxNode& n, const Kids& kids) {
    for (const Child& c : kids)
        if (c.hasField("name")) return n.spanOf(c.node);
    return {};
}

namespace {
// The signature parts of a function, initialiser or subscript, read from its flat child list.
struct SignatureParts {
    // All the pointers lead into the child list given to signatureParts. That list has to outlive
    // this value and must not be changed while it is in use.
    const Child* open = nullptr;
    const Child* close = nullptr;
    std::vector<const Child*> params;
    std::vector<const Child*> defaults;  // per parameter, or nullptr
    const Child* effectsFirst = nullptr;
    const Child* effectsLast = nullptr;
    const Child* arrow = nullptr;
    const Child* returnType = nullptr;
    const Child* optionalMark = nullptr;
};

// Reads the list in three stretches with one running index: up to the opening parenthesis, up to
// the closing one, and the rest. A stretch that finds nothing leaves its pointers null, and each
// reader turns null into an empty span.
SignatureParts signatureParts(const std::vector<Child>& kids) {
    SignatureParts p;
    size_t i = 0;
    for (; i < kids.size(); ++i) {
        const Child& c = kids[i];
        if (!c.named && c.is("(")) {
            p.open = &c;
            ++i;
            break;
        }
        // Only marks before the parenthesis count, as in `init?(`. A question mark after it would
        // belong to a type.
        if (!c.named && (c.is("?") || c.is("!"))) p.optionalMark = &c;
        if (c.hasField("body")) return p;
    }
    if (!p.open) return p;
    for (; i < kids.size(); ++i) {
        const Child& c = kids[i];
        if (!c.named && c.is(")")) {
            p.close = &c;
            ++i;
            break;
        }
        if (c.is("parameter")) {
            p.params.push_back(&c);
            // Every parameter gets an empty slot at once, so `defaults` always has the length of
            // `params`. A default value is a sibling that follows its parameter: for `(a: Int, b:
            // Int = 2)` the slots end up as null and `2`.
            p.defaults.push_back(nullptr);
        } else if (c.hasField("default_value") && !p.defaults.empty()) {
            p.defaults.back() = &c;
        }
    }
    for (; i < kids.size(); ++i) {
        const Child& c = kids[i];
        if (c.isComment()) continue;
        if (!c.named && c.is("->")) {
            // The return type is the first named child after the arrow that is no comment. Nothing
            // behind it is read, so a `where` clause or the body cannot end up among the effects.
            p.arrow = &c;
            for (size_t j = i + 1; j < kids.size(); ++j)
                if (kids[j].named && !kids[j].isComment()) {
                    p.returnType = &kids[j];
                    break;
                }
            break;
        }
        if (c.hasField("body") || c.is("type_constraints") || c.is("computed_property") || c.is("function_body") ||
            c.is("{"))
            break;
        // What stands between the closing parenthesis and the arrow or body is taken as effects.
        // For `async throws` the first pointer holds `async` and the last `throws`, and the reader
        // spans the two.
        if (!p.effectsFirst) p.effectsFirst = &c;
        p.effectsLast = &c;
    }
    return p;
}
}  // namespace

TextSpan SyntaxNode::parameterClause() const {
    if (const CompilerDecl* c = compiled()) return Spans{tree_->source_}(c->parameterClause);
    auto kids = childrenOf(node_);
    return ChildReader::parameterClause(*this, signatureParts(kids));
}

TextSpan SyntaxNode::ChildReader::parameterClause(const SyntaxNode& n, const SignatureParts& p) {
    // A parameter list that never closes has no clause, even though the parameters found in it are
    // still listed by parameters().
    if (!p.open || !p.close) return {};
    return n.between(ts_node_start_byte(p.open->node), ts_node_end_byte(p.close->node));
}

std::vector<SyntaxParameter> SyntaxNode::parameters() const {
    std::vector<SyntaxParameter> out;
    if (isNull()) return out;
    if (const CompilerDecl* c = compiled()) {
        Spans at{tree_->source_};
        for (const CompilerParameter& p : c->parameters) {
            SyntaxParameter param;
            param.whole = at(p.whole);
            param.attributes = at(p.attributes);
            param.modifiers = at(p.modifiers);
            param.firstName = std::string(at(p.firstName).text);
            // Set only if the record has a second name, so a parameter with one name keeps an
            // empty optional and not an empty string.
            if (p.hasSecondName) param.secondName = std::string(at(p.secondName).text);
            param.type = at(p.type);
            param.ellipsis = at(p.ellipsis);
            param.defaultValue = at(p.defaultValue);
            out.push_back(std::move(param));
        }
        return out;
    }
    auto kids = childrenOf(node_);
    return ChildReader::parameters(*this, signatureParts(kids));
}

std::vector<SyntaxParameter> SyntaxNode::ChildReader::parameters(const SyntaxNode& n, const SignatureParts& p) {
    std::vector<SyntaxParameter> out;
    out.reserve(p.params.size());
    auto spanOf = [&n](TSNode x) { return n.spanOf(x); };
    auto between = [&n](uint32_t b, uint32_t e) { return n.between(b, e); };
    for (size_t k = 0; k < p.params.size(); ++k) {
        SyntaxParameter param;
        param.whole = spanOf(p.params[k]->node);
        if (p.defaults[k]) param.defaultValue = spanOf(p.defaults[k]->node);
        auto parts = childrenOf(p.params[k]->node);
        // The colon splits a parameter in two: before it come attributes, modifiers and names,
        // after it the type. Once a name is seen, further named children before the colon are
        // ignored.
        bool seenName = false, seenColon = false;
        uint32_t typeBegin = 0, typeEnd = 0;
        uint32_t attrBegin = 0, attrEnd = 0, modBegin = 0, modEnd = 0;
        std::optional<std::string> external;
        std::optional<std::string> internal;
        for (const Child& c : parts) {
            if (c.isComment()) continue;
            if (!seenColon) {
                if (c.hasField("external_name")) {
                    external = std::string(spanOf(c.node).text);
                    seenName = true;
                } else if (c.hasField("name")) {
                    internal = std::string(spanOf(c.node).text);
                    seenName = true;
                } else if (!c.named && c.is(":")) {
                    seenColon = true;
                } else if (!seenName && c.named) {
                    TextSpan s = spanOf(c.node);
                    if (c.is("attribute")) {
                        // An end offset of zero means that nothing was found yet, so the first hit
                        // sets the start and each later one only moves the end. Zero cannot be a
                        // real end, because a child that was found ends beyond its start.
                        if (!attrEnd) attrBegin = s.begin;
                        attrEnd = s.end;
                    } else {
                        if (!modEnd) modBegin = s.begin;
                        modEnd = s.end;
                    }
                }
            } else if (!c.named && c.is("...")) {
                // The dots of a variadic parameter are kept apart from the type: `Int...` gives
                // the type `Int` and an ellipsis span.
                param.ellipsis = spanOf(c.node);
            } else {
                TextSpan s = spanOf(c.node);
                // A type can be spread over several children, so the span runs from the first one
                // after the colon to the last.
                if (!typeEnd) typeBegin = s.begin;
                typeEnd = s.end;
            }
        }
        // Two names, as in `for item: T`, give `for` first and `item` second. With one name, as in
        // `item: T`, only the internal one is present; it becomes the first name and the second
        // stays unset.
        if (external) {
            param.firstName = *external;
            param.secondName = internal;
        } else {
            param.firstName = internal.value_or("");
        }
        if (typeEnd) param.type = between(typeBegin, typeEnd);
        if (attrEnd) param.attributes = between(attrBegin, attrEnd);
        if (modEnd) param.modifiers = between(modBegin, modEnd);
        out.push_back(std::move(param));
    }
    return out;
}

TextSpan SyntaxNode::effectSpecifiers() const {
    if (const CompilerDecl* c = compiled()) return Spans{tree_->source_}(c->effects);
    auto kids = childrenOf(node_);
    return ChildReader::effectSpecifiers(*this, signatureParts(kids));
}

TextSpan SyntaxNode::ChildReader::effectSpecifiers(const SyntaxNode& n, const SignatureParts& p) {
    if (!p.effectsFirst) return {};
    return n.between(n.spanOf(p.effectsFirst->node).begin, n.spanOf(p.effectsLast->node).end);
}

TextSpan SyntaxNode::returnClause() const {
    if (const CompilerDecl* c = compiled()) return Spans{tree_->source_}(c->returnClause);
    auto kids = childrenOf(node_);
    return ChildReader::returnClause(*this, signatureParts(kids));
}

TextSpan SyntaxNode::ChildReader::returnClause(const SyntaxNode& n, const SignatureParts& p) {
    if (!p.arrow || !p.returnType) return {};
    return n.between(ts_node_start_byte(p.arrow->node), n.spanOf(p.returnType->node).end);
}

TextSpan SyntaxNode::optionalMark() const {
    // signatureParts notes any `?` or `!` token that stands before the parenthesis. The test on
    // the kind keeps such a token in another declaration from being reported as the mark of a
    // failable initialiser.
    if (kind() != SyntaxKind::initializerDecl) return {};
    if (const CompilerDecl* c = compiled()) return Spans{tree_->source_}(c->optionalMark);
    auto kids = childrenOf(node_);
    return ChildReader::optionalMark(*this, signatureParts(kids));
}

TextSpan SyntaxNode::ChildReader::optionalMark(const SyntaxNode& n, const SignatureParts& p) {
    return p.optionalMark ? n.spanOf(p.optionalMark->node) : TextSpan{};
}

TextSpan SyntaxNode::body() const {
    if (const CompilerDecl* c = compiled()) return Spans{tree_->source_}(c->body);
    return ChildReader::body(*this, childrenOf(node_), kind());
}

TextSpan SyntaxNode::ChildReader::body(const SyntaxNode& n, const Kids& kids, SyntaxKind kind) {
    for (const Child& c : kids) {
        if (c.hasField("body") || c.is("function_body")) return n.spanOf(c.node);
        // The accessors of a subscript sit in this child and not under a `body` field, so they are
        // accepted for that kind only.
        if (kind == SyntaxKind::subscriptDecl && c.is("computed_property")) return n.spanOf(c.node);
    }
    return {};
}

namespace {
// Kinds whose parts carry their members.
bool withMembers(SyntaxKind k) {
    switch (k) {
    case SyntaxKind::structDecl:
    case SyntaxKind::classDecl:
    case SyntaxKind::enumDecl:
    case SyntaxKind::actorDecl:
    // Protocols are not in this list, so declParts leaves their members empty. members() itself
    // makes no such test.
    case SyntaxKind::extensionDecl: return true;
    default: return false;
    }
}
}  // namespace

// Collects all the parts of a declaration from one read of its children. The two branches must
// fill the same fields under the same tests of the kind, or a declaration would look different
// depending on which parser read it.
SyntaxDeclParts SyntaxNode::declParts() const {
    SyntaxDeclParts d;
    const bool grammarNode = !isNull() && !memberMacro_ && !compilerDecl_;
    std::vector<Child> kids;
    if (grammarNode) kids = childrenOf(node_);
    // A class declaration's kind is in its child list, read here anyway: asking the node for the
    // field would read the children once more.
    if (grammarNode && ts_node_is_named(node_) && kindOfSymbol(node_).type == TypeKind::classDeclaration) {
        d.kind = SyntaxKind::otherDecl;
        for (const Child& c : kids)
            if (c.hasField("declaration_kind")) {
                d.kind = declarationKind(c.type);
                break;
            }
    } else {
        d.kind = kind();
    }
    const bool signature = d.kind == SyntaxKind::functionDecl || d.kind == SyntaxKind::initializerDecl ||
                           d.kind == SyntaxKind::subscriptDecl;
    // Macro and compiler nodes have no child list to share, so each part is asked for through its
    // own query, which looks it up in the record.
    if (!grammarNode) {
        d.name = name();
        d.attributesText = attributesText();
        d.modifiers = modifiers();
        d.modifiersText = modifiersText();
        d.genericParameterClause = genericParameterClause();
        d.genericWhereClause = genericWhereClause();
        d.inheritanceClause = inheritanceClause();
        d.extendedType = extendedType();
        d.parameterClause = parameterClause();
        if (signature) d.parameters = parameters();
        d.effectSpecifiers = effectSpecifiers();
        d.returnClause = returnClause();
        d.optionalMark = optionalMark();
        d.body = body();
        if (d.kind == SyntaxKind::variableDecl) d.bindings = bindings();
        if (withMembers(d.kind)) d.members = members();
        return d;
    }
    // Kinds whose name is no child go through the full query, which may read the children again.
    d.name = namedByChild(d.kind) ? ChildReader::name(*this, kids) : name();
    std::vector<TextSpan> attributeList;
    std::vector<TSNode> modifierList;
    ChildReader::attributesAndModifiers(*this, kids, attributeList, modifierList);
    if (!attributeList.empty()) d.attributesText = between(attributeList.front().begin, attributeList.back().end);
    d.modifiers.reserve(modifierList.size());
    for (TSNode m : modifierList) d.modifiers.emplace_back(spanOf(m).text);
    d.modifiersText = ChildReader::modifiersText(*this, modifierList);
    d.genericParameterClause = ChildReader::genericParameterClause(*this, kids);
    d.genericWhereClause = ChildReader::genericWhereClause(*this, kids);
    d.inheritanceClause = ChildReader::inheritanceClause(*this, kids);
    if (d.kind == SyntaxKind::extensionDecl) d.extendedType = ChildReader::extendedType(*this, kids);
    // Holds pointers into `kids`, so the list must stay as it is until the last signature part has
    // been taken.
    const SignatureParts p = signatureParts(kids);
    d.parameterClause = ChildReader::parameterClause(*this, p);
    if (signature) d.parameters = ChildReader::parameters(*this, p);
    d.effectSpecifiers = ChildReader::effectSpecifiers(*this, p);
    d.returnClause = ChildReader::returnClause(*this, p);
    if (d.kind == SyntaxKind::initializerDecl) d.optionalMark = ChildReader::optionalMark(*this, p);
    d.body = ChildReader::body(*this, kids, d.kind);
    if (d.kind == SyntaxKind::variableDecl) d.bindings = ChildReader::bindings(*this, kids);
    if (withMembers(d.kind)) d.members = ChildReader::members(*this, kids);
    return d;
}

std::vector<SyntaxBinding> SyntaxNode::bindings() const {
    std::vector<SyntaxBinding> out;
    if (kind() != SyntaxKind::variableDecl) return out;
    if (const CompilerDecl* c = compiled()) {
        Spans at{tree_->source_};
        for (const CompilerBinding& b : c->bindings) {
            SyntaxBinding binding;
            binding.pattern = at(b.pattern);
            binding.type = at(b.type);
            binding.initializer = at(b.initializer);
            binding.value = at(b.value);
            binding.accessorBlock = at(b.accessorBlock);
            binding.accessorForm = b.form;
            for (const CompilerRange& r : b.specifiers) binding.accessorSpecifiers.emplace_back(at(r).text);
            out.push_back(std::move(binding));
        }
        return out;
    }
    return ChildReader::bindings(*this, childrenOf(node_));
}

// Walks the flat child list and opens a new binding at each pattern; what follows belongs to the
// latest one. `let a: Int = 1, b = 2` yields `a` with type `Int` and value `1`, and then `b` with
// value `2` and no type.
std::vector<SyntaxBinding> SyntaxNode::ChildReader::bindings(const SyntaxNode& n, const Kids& kids) {
    std::vector<SyntaxBinding> out;
    auto spanOf = [&n](TSNode x) { return n.spanOf(x); };
    auto between = [&n](uint32_t b, uint32_t e) { return n.between(b, e); };
    uint32_t equals = 0;
    bool pendingEquals = false;
    for (const Child& c : kids) {
        if (c.isComment()) continue;
        if (c.hasField("name") && c.is("pattern")) {
            out.emplace_back();
            out.back().pattern = spanOf(c.node);
            continue;
        }
        // Attributes, modifiers and the keyword come before the first pattern. Without this test
        // the next line would ask an empty list for its last element.
        if (out.empty()) continue;
        SyntaxBinding& b = out.back();
        if (c.is("type_annotation")) {
            uint32_t tb = 0, te = 0;
            bool colon = false;
            for (const Child& t : childrenOf(c.node, Fields::skip)) {
                // The annotation holds its colon too, and only what follows it is the type.
                // Several parts are joined into one span from the first to the last.
                if (!t.named && t.is(":")) {
                    colon = true;
                } else if (colon && !t.isComment()) {
                    TextSpan s = spanOf(t.node);
                    if (!te) tb = s.begin;
                    te = s.end;
                }
            }
            if (te) b.type = between(tb, te);
        } else if (!c.named && c.is("=")) {
            equals = ts_node_start_byte(c.node);
            pendingEquals = true;
        } else if (c.hasField("value") && pendingEquals) {
            b.value = spanOf(c.node);
            // The value span has only the expression, whereas the initialiser also takes in the
            // equals sign: `1` against `= 1`.
            b.initializer = between(equals, b.value.end);
            pendingEquals = false;
        } else if (c.is("computed_property")) {
            b.accessorBlock = spanOf(c.node);
            // A block counts as a bare getter body until an accessor clause is found in it. `{ 1
            // }` stays a getter body, while `{ get { 1 } }` turns into an accessor list in the
            // loop below.
            b.accessorForm = AccessorForm::getterBody;
            for (const Child& a : childrenOf(c.node, Fields::skip)) {
                const char* accessorWord = a.is("computed_getter")   ? "get"
                                   : a.is("computed_setter") ? "set"
                                   : a.is("computed_modify") ? "_modify"
                                                             : nullptr;
                if (!accessorWord) continue;
                // Read the specifier's own word: `get async`, `_read` and the like keep their text.
                std::string word = accessorWord;
                for (const Child& s : childrenOf(a.node, Fields::skip))
                    if (s.is("getter_specifier") || s.is("setter_specifier") || s.is("modify_specifier")) {
                        std::string_view t = spanOf(s.node).text;
                        size_t end = 0;
                        while (end < t.size() && (isIdentChar(t[end]))) ++end;
                        // If the specifier does not begin with an identifier character, the word
                        // chosen from the type of the clause stays.
                        if (end) word = std::string(t.substr(0, end));
                    }
                b.accessorForm = AccessorForm::accessorList;
                b.accessorSpecifiers.push_back(word);
            }
        } else if (c.is("willset_didset_block")) {
            b.accessorBlock = spanOf(c.node);
            b.accessorForm = AccessorForm::observers;
            for (const Child& a : childrenOf(c.node, Fields::skip)) {
                if (a.is("willset_clause")) b.accessorSpecifiers.push_back("willSet");
                if (a.is("didset_clause")) b.accessorSpecifiers.push_back("didSet");
            }
        }
    }
    return out;
}

std::vector<SyntaxCaseElement> SyntaxNode::caseElements() const {
    std::vector<SyntaxCaseElement> out;
    if (kind() != SyntaxKind::enumCaseDecl) return out;
    if (const CompilerDecl* c = compiled()) {
        Spans at{tree_->source_};
        for (const CompilerCase& e : c->cases)
            out.push_back({std::string(at(e.name).text), at(e.parameterClause), at(e.rawValue)});
        return out;
    }
    uint32_t equals = 0;
    for (const Child& c : childrenOf(node_)) {
        if (c.isComment()) continue;
        if (c.hasField("name")) {
            // Each name opens a new element, and the following children fill in that one. `case
            // a(Int), b = 2` gives `a` with the clause `(Int)`, and `b` with the raw value `= 2`,
            // equals sign included.
            out.emplace_back();
            out.back().name = std::string(spanOf(c.node).text);
        } else if (out.empty()) {
            continue;
        } else if (c.hasField("data_contents")) {
            out.back().parameterClause = spanOf(c.node);
        } else if (!c.named && c.is("=")) {
            equals = ts_node_start_byte(c.node);
        } else if (c.hasField("raw_value")) {
            out.back().rawValue = between(equals, spanOf(c.node).end);
        }
    }
    return out;
}

TextSpan SyntaxNode::initializerClause() const {
    if (const CompilerDecl* c = compiled()) return Spans{tree_->source_}(c->initializerClause);
    bool afterName = false;
    uint32_t equals = 0, end = 0;
    bool seenEquals = false;
    for (const Child& c : childrenOf(node_)) {
        if (c.isComment()) continue;
        // An equals sign counts only once the name has been passed, so the clause starts at the
        // one that introduces the value.
        if (!afterName && c.hasField("name")) {
            afterName = true;
        } else if (afterName && !seenEquals && !c.named && c.is("=")) {
            equals = ts_node_start_byte(c.node);
            seenEquals = true;
        } else if (seenEquals && c.named) {
            // The value may come in several children (`@convention(c) (Int) -> Void`): up to the
            // last of them, before any `where` clause.
            if (c.is("type_constraints")) break;
            end = spanOf(c.node).end;
        }
    }
    // Empty when no equals sign was found or nothing named follows it.
    return seenEquals && end ? between(equals, end) : TextSpan{};
}

std::string SyntaxNode::macroName() const {
    if (kind() != SyntaxKind::macroExpansion) return "";
    if (const CompilerDecl* c = compiled()) return std::string(Spans{tree_->source_}(c->macroName).text);
    if (memberMacro_) {
        std::string_view t = text();
        // Begins after the `#` and reads to the first character that cannot be part of a name:
        // `#Preview("A")` gives `Preview`.
        size_t end = 1;
        while (end < t.size() && isIdentChar(t[end])) ++end;
        return std::string(t.substr(1, end - 1));
    }
    TSNode macro = node_;
    // A macro that was read as a call keeps its name inside the callee, so the search moves there.
    // The test is the same as the one in kind().
    if (typeIs(macro, "call_expression")) macro = ts_node_named_child(macro, 0);
    for (const Child& c : childrenOf(macro))
        if (c.is("simple_identifier")) return std::string(spanOf(c.node).text);
    return "";
}

std::vector<SyntaxNode> SyntaxNode::members() const {
    std::vector<SyntaxNode> out;
    if (isNull()) return out;
    if (const CompilerDecl* c = compiled()) {
        // The list holds plain indices, while a node holds its index plus one.
        for (uint32_t m : c->members) out.push_back(SyntaxNode(tree_, m + 1, FromCompiler{}));
        return out;
    }
    return ChildReader::members(*this, childrenOf(node_));
}

std::vector<SyntaxNode> SyntaxNode::ChildReader::members(const SyntaxNode& n, const Kids& kids) {
    std::vector<SyntaxNode> out;
    const auto& tree = n.tree_;
    for (const Child& c : kids) {
        if (!c.hasField("body")) continue;
        for (const Child& m : childrenOf(c.node, Fields::skip))
            if (m.named && !m.isComment()) out.emplace_back(tree, m.node);
        // Macro expansions the grammar never saw, in source order among the others.
        uint32_t open = ts_node_start_byte(c.node);
        // The scan stored, for each macro, the offset of the brace whose block it stands in. A
        // body begins at that same brace, so equal offsets tie a macro to its type. The two lists
        // run in parallel and must always be changed together.
        const auto& macros = tree->memberMacros_;
        const auto& owners = tree->memberMacroOwners_;
        bool added = false;
        for (size_t i = 0; i < macros.size(); ++i)
            if (owners[i] == open) {
                out.push_back(SyntaxNode(tree, static_cast<uint32_t>(i + 1)));
                added = true;
            }
        // Macros were added behind the grammar's members, so only a body that has some needs
        // sorting. Callers count on source order.
        if (added)
            std::stable_sort(out.begin(), out.end(),
                             [](const SyntaxNode& a, const SyntaxNode& b) { return a.span().begin < b.span().begin; });
    }
    return out;
}

TextSpan SyntaxNode::memberBlock() const {
    if (const CompilerDecl* c = compiled()) return Spans{tree_->source_}(c->memberBlock);
    for (const Child& c : childrenOf(node_))
        if (c.hasField("body")) return spanOf(c.node);
    return {};
}

std::vector<SyntaxNode> SyntaxNode::children() const {
    std::vector<SyntaxNode> out;
    if (compilerDecl_ || isNull()) return out;  // the compiler's facts stop at declarations
    // Comments are named nodes and therefore appear here, unlike in members(), which leaves them
    // out.
    for (const Child& c : childrenOf(node_))
        if (c.named) out.emplace_back(tree_, c.node);
    return out;
}

// ---------------------------------------------------------------------------------------------
// SyntaxTree

SyntaxTree::SyntaxTree() = default;

// Stores the offset at which each line starts, so "a" and "bc" on two lines give 0 and 2. The list
// always holds at least the zero, which lineAt and columnAt depend on.
void SyntaxTree::indexLines() {
    lineStarts_.clear();
    lineStarts_.push_back(0);
    const char* begin = source_.data();
    const char* end = begin + source_.size();
    for (const char* at = begin; (at = static_cast<const char*>(std::memchr(at, '\n', end - at))); ++at)
        lineStarts_.push_back(static_cast<uint32_t>(at - begin + 1));
}

SyntaxTree::~SyntaxTree() {
    // The tree owns the parser's result. The pointer can be null in a tree that the grammar never
    // read, hence the test.
    if (tree_) ts_tree_delete(tree_);
}

std::optional<std::string> SyntaxTree::checkGrammar() {
    uint32_t version = ts_language_abi_version(tree_sitter_swift());
    // tree-sitter loads only grammars generated for a range of ABI numbers. Checking this before
    // the first parse replaces a bare refusal with a message that names both releases.
    if (version < TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION || version > TREE_SITTER_LANGUAGE_VERSION)
        return fmt::format(
            "the Swift grammar (tree-sitter-swift {}) is built for language version {}, but tree-sitter {} "
            "loads versions {} to {}; pin releases that meet in scripts/deps.d/source.sh and "
            "PevraCore/source/extra.cmake, then rebuild",
            kGrammarRelease, version, kRuntimeRelease, TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION,
            TREE_SITTER_LANGUAGE_VERSION);
    return std::nullopt;
}

std::string SyntaxTree::grammarDescription() {
    return fmt::format("tree-sitter-swift {} (language version {}) on tree-sitter {}", kGrammarRelease,
                       ts_language_abi_version(tree_sitter_swift()), kRuntimeRelease);
}

namespace {
// Owns one parser. If the library refuses the language the pointer becomes null, and the caller
// has to test it before use.
struct ParserHandle {
    TSParser* parser = nullptr;
    ParserHandle() {
        parser = ts_parser_new();
        if (!ts_parser_set_language(parser, tree_sitter_swift())) {
            ts_parser_delete(parser);
            parser = nullptr;
        }
    }
    ~ParserHandle() {
        if (parser) ts_parser_delete(parser);
    }
};

struct Input {
    const char* data;
    uint32_t size;
};

const char* readInput(void* payload, uint32_t byte, TSPoint, uint32_t* bytesRead) {
    const Input& in = *static_cast<const Input*>(payload);
    // A read of zero bytes is how tree-sitter learns that the input has ended. Otherwise the
    // entire rest is handed over at once, with no copy, so the buffer must live until the parse is
    // over.
    if (byte >= in.size) {
        *bytesRead = 0;
        return "";
    }
    *bytesRead = in.size - byte;
    return in.data + byte;
}

// Called every hundred or so parse operations; true stops the parse.
bool spendStep(TSParseState* state) {
    // The payload is the counter itself, so each call uses up one step. With two steps left, two
    // calls let the parse go on and the third stops it.
    uint64_t& left = *static_cast<uint64_t*>(state->payload);
    if (left == 0) return true;
    --left;
    return false;
}

TSTree* parseWithin(TSParser* parser, const char* data, uint32_t size, uint64_t steps) {
    Input in{data, size};
    TSInput input{&in, readInput, TSInputEncodingUTF8, nullptr};
    // `steps` is a parameter passed by value, so the callback counts down this call's own copy and
    // the caller's number is unchanged.
    TSParseOptions options{&steps, spendStep};
    TSTree* tree = ts_parser_parse_with_options(parser, nullptr, input, options);
    // A stopped parse would otherwise resume on the parser's next call.
    if (!tree) ts_parser_reset(parser);
    // Null when the steps ran out. Otherwise the caller owns the tree and has to delete it.
    return tree;
}
}  // namespace

std::shared_ptr<const SyntaxTree> SyntaxTree::parse(std::string source, ParseLimit limit) {
    // Worked out once for the process, because the grammar is linked in and cannot change. A
    // mismatch then makes every parse throw the same message.
    static const std::optional<std::string> grammarProblem = checkGrammar();
    if (grammarProblem) throw PevraError(*grammarProblem);
    // A parser must not be used by two threads at once, and making one for each file would be
    // wasteful, so every thread keeps its own.
    thread_local ParserHandle handle;
    if (!handle.parser) throw PevraError("the Swift grammar could not be loaded: " + grammarDescription());

    // Held by a shared pointer from the start, because root() and statements() hand out nodes that
    // share ownership of the tree.
    std::shared_ptr<SyntaxTree> tree(new SyntaxTree());
    tree->source_ = std::move(source);
    const std::string& src = tree->source_;
    tree->indexLines();
    // Has to run before the grammar does, since the ranges to blank come from it. It reads the
    // untouched source, where the directives can still be seen.
    tree->scanDirectives();

    // Directives and member-level macros are blanks to the grammar.
    const std::string* input = &src;
    std::string blanked;
    // Skipped clauses need no test of their own here: one can arise only where a directive line
    // was recorded.
    if (!tree->directiveLines_.empty() || !tree->memberMacros_.empty()) {
        // The copy keeps its length and its line breaks, so each offset and row in the tree is
        // also right for the source, which stays unchanged for the spans.
        blanked = src;
        for (const auto* ranges : {&tree->directiveLines_, &tree->memberMacros_, &tree->skippedClauses_})
            for (auto [b, e] : *ranges)
                for (uint32_t i = b; i < e; ++i)
                    if (blanked[i] != '\n' && blanked[i] != '\r') blanked[i] = ' ';
        input = &blanked;
    }
    if (input->size() > UINT32_MAX) throw PevraError("the Swift file is too large to parse");
    tree->tree_ = parseWithin(handle.parser, input->data(), static_cast<uint32_t>(input->size()),
                              limit.stepsFor(input->size()));
    if (!tree->tree_) {
        // Past the limit: an empty tree, so every question about the file has an empty answer.
        tree->tookTooLong_ = true;
        tree->marks_.clear();
        tree->blocks_.clear();
        tree->memberMacros_.clear();
        tree->memberMacroOwners_.clear();
        // Text of no length parses to a valid empty root, so later calls need no special case for
        // a file that was given up.
        tree->tree_ = parseWithin(handle.parser, "", 0, UINT64_MAX);
        if (!tree->tree_) throw PevraError("the Swift parser could not start");
    }
    return tree;
}

/// The one pass of scanDirectives over the file, as steps: each kind of text (blanks, comments,
/// directives, member macros, literals and the tokens of a declaration header) has its own.
class SyntaxTree::DirectiveScan {
public:
    // Keeps a reference to the tree's source. The header tokens are views into that string, so the
    // source must not change while the scan runs.
    explicit DirectiveScan(SyntaxTree& tree) : tree_(tree), s(tree.source_), n(s.size()) {}

    void run() {
        while (i < n) {
            char c = s[i];
            if (blank(c)) continue;
            // The flag is saved and cleared before any step looks at the character, so only the
            // first thing on a line can be a directive. Comments are tried before tokens, as a
            // brace or a `#if` inside one must not count.
            bool atLineStart = lineStart;
            lineStart = false;
            if (c == '/' && comment()) continue;
            if (c == '#' && atLineStart && hashLine()) continue;
            if (c == '"' || c == '#') {
                literal(c);
                continue;
            }
            token(c);
        }
        // A block the file never closes runs to its end.
        while (!stack.empty()) {
            // Closing the last clause here records its skipped range up to the end of the file,
            // which would be lost otherwise.
            leaveClause(static_cast<uint32_t>(n));
            stack.pop_back();
        }
    }

private:
    struct Open {
        std::optional<std::string> outer;  // condition in force where the block opened
        // The conditions of the clauses read so far, as written. The `#elseif` and `#else` clauses
        // after them are described by negating all of these.
        std::vector<std::string> earlier;
        std::string clause;
        int block = -1;
        // Whether a clause so far is active, whether the last one evaluated checks a version, and
        // where the clause being read started when the compiler skips it unparsed.
        Truth found = Truth::no;
        bool versioned = false;
        std::optional<uint32_t> skipFrom;
    };

    bool skipping() const {
        // Looks at every open block and not just the innermost, because a block nested in a
        // skipped clause is skipped along with it.
        return std::any_of(stack.begin(), stack.end(), [](const Open& o) { return o.skipFrom.has_value(); });
    }

    // A new clause of the top block: the compiler evaluates its condition only while no clause
    // before it was active, and skips it unparsed when it is inactive and checks a version (an
    // `#else` and clauses after an active one inherit that from the clause evaluated last).
    void enterClause(const std::optional<std::string>& condition, uint32_t bodyStart) {
        // On a 6.1 compiler, `#if compiler(>=6)` is active and sets `found` to yes. The `#else`
        // after it is then inactive, and as the condition evaluated last checked a version, its
        // text is marked as skipped from `bodyStart` on.
        Open& top = stack.back();
        Truth active;
        if (!condition) {
            active = negate(top.found);
        } else if (top.found == Truth::yes) {
            active = Truth::no;
        } else {
            auto r = evaluateCondition(*condition);
            active = both(negate(top.found), r.value);
            // With `found` unknown it is open whether the compiler evaluates this condition at
            // all, so the block counts as versioned only if both the earlier conditions and this
            // one check a version.
            top.versioned = top.found == Truth::no ? r.versioned : top.versioned && r.versioned;
        }
        top.found = either(top.found, active);
        // Unknown is not enough: a clause is skipped only if it is certainly inactive. Text that
        // might be compiled always reaches the parser.
        if (active == Truth::no && top.versioned) top.skipFrom = bodyStart;
    }

    void leaveClause(uint32_t bodyEnd) {
        Open& top = stack.back();
        // An inner clause is recorded before the outer one that holds it, so the list may overlap
        // and is not sorted. Blanking a byte twice does no harm.
        if (top.skipFrom && *top.skipFrom < bodyEnd) tree_.skippedClauses_.emplace_back(*top.skipFrom, bodyEnd);
        top.skipFrom.reset();
    }

    std::optional<std::string> inForce() const {
        if (stack.empty()) return std::nullopt;
        const Open& top = stack.back();
        // Outer and inner conditions are each put in parentheses, since either may hold `||`: `A
        // || B` around `C` becomes `(A || B) && (C)`.
        if (top.outer) return "(" + *top.outer + ") && (" + top.clause + ")";
        return top.clause;
    }

    // For `#if A`, `#elseif B`, `#else`, the second clause becomes `!(A) && (B)` and the third
    // `!(A) && !(B)`.
    static std::string negations(const std::vector<std::string>& earlier) {
        std::string out;
        for (const std::string& e : earlier) {
            if (!out.empty()) out += " && ";
            out += "!(" + e + ")";
        }
        return out;
    }

    // Gives the offset of the line feed itself, or the end of the file, so ranges that end here
    // leave the line break outside.
    size_t lineEnd(size_t from) const {
        size_t end = s.find('\n', from);
        return end == std::string::npos ? n : end;
    }

    // Line feeds, spaces and tabs: consumed, noting where a line starts.
    bool blank(char c) {
        if (c == '\n') lineStart = true;
        else if (c != ' ' && c != '\t' && c != '\r') return false;
        ++i;
        return true;
    }

    bool comment() {
        size_t after = skipComment(s, i);
        if (after == i) return false;
        // Text after a block comment that spans lines counts as at a line start.
        if (s.find('\n', i) < after) lineStart = true;
        i = after;
        return true;
    }

    // A `#word` at a line start: a directive, or a macro among a type's members.
    bool hashLine() {
        size_t w = i + 1;
        while (w < n && isIdentChar(s[w])) ++w;
        std::string_view word(s.data() + i + 1, w - i - 1);
        if (word == "if" || word == "elseif" || word == "else" || word == "endif") {
            directive(word, w);
            return true;
        }
        // Any other word may be a macro in a type body. If that is refused nothing has been
        // consumed, and the main loop goes on with the same `#`.
        return memberMacro(word, w);
    }

    // A condition continues on the next line while its parentheses are open or it ends in an
    // operator. Reads from `w`; `end` becomes the end of its last line.
    std::string condition(size_t w, size_t& end) const {
        std::string cond;
        for (;;) {
            std::string_view part(s.data() + w, end - w);
            // A trailing comment is cut off before the test for an operator at the end, or it
            // would hide an `&&`.
            size_t cut = part.find("//");
            if (cut != std::string_view::npos) part = part.substr(0, cut);
            part = trimmed(part);
            if (!part.empty()) {
                if (!cond.empty()) cond += ' ';
                cond += part;
            }
            int depth = 0;
            // Counted over all the text joined so far, because a parenthesis opened on one line
            // may close on a later one.
            for (char ch : cond) depth += ch == '(' ? 1 : ch == ')' ? -1 : 0;
            bool more = depth > 0 || (cond.size() >= 2 && (cond.compare(cond.size() - 2, 2, "&&") == 0 ||
                                                           cond.compare(cond.size() - 2, 2, "||") == 0));
            if (!more || end >= n) return cond;
            // `#if A &&` with `B` on the next line becomes `A && B`. Moving `end` makes the caller
            // blank both lines, not just the first.
            w = end + 1;
            end = lineEnd(w);
        }
    }

    void directive(std::string_view word, size_t w) {
        size_t end = lineEnd(w);
        std::string cond;
        if (word == "if" || word == "elseif") cond = condition(w, end);
        tree_.directiveLines_.emplace_back(static_cast<uint32_t>(i), static_cast<uint32_t>(end));
        const auto here = static_cast<uint32_t>(i), after = static_cast<uint32_t>(end);
        if (word == "if") {
            int parent = stack.empty() ? -1 : stack.back().block;
            // The block reaches to the end of the file until its `#endif` sets the true end. The
            // parent is the index of the enclosing block, or -1 at file level.
            tree_.blocks_.push_back({here, static_cast<uint32_t>(n), parent});
            Open open;
            // Must be read before the new block is pushed, while the top of the stack is still the
            // enclosing one.
            open.outer = inForce();
            open.earlier = {cond};
            open.clause = cond;
            open.block = static_cast<int>(tree_.blocks_.size() - 1);
            stack.push_back(std::move(open));
            enterClause(cond, after);
        } else if (!stack.empty() && word == "elseif") {
            leaveClause(here);
            Open& top = stack.back();
            // The text is composed before `cond` joins the earlier conditions, or the clause would
            // negate itself.
            top.clause = negations(top.earlier) + " && (" + cond + ")";
            top.earlier.push_back(cond);
            enterClause(cond, after);
        } else if (!stack.empty() && word == "else") {
            leaveClause(here);
            Open& top = stack.back();
            top.clause = negations(top.earlier);
            enterClause(std::nullopt, after);
        } else if (!stack.empty() && word == "endif") {
            leaveClause(here);
            tree_.blocks_[stack.back().block].end = after;
            stack.pop_back();
        }
        // Recorded after the stack has changed, so it states what holds from the end of this line
        // on; no value means no condition. The scan only moves forward, so the marks come out in
        // order of offset, as conditionAt needs for its search.
        tree_.marks_.push_back({static_cast<uint32_t>(end), inForce()});
        i = end;
    }

    // A freestanding macro among a type's members: `#name`, generic arguments, an argument list
    // and trailing closures. Left to the grammar when it does not close.
    bool memberMacro(std::string_view word, size_t w) {
        // Only a macro directly in a type's braces is taken. In a function body the innermost open
        // brace belongs to no type, so the macro is left to the grammar, and within a skipped
        // clause the text is blanked anyway.
        if (!macrosClose || word.empty() || braces.empty() || !braces.back().second || w >= n || s[w] == '"' ||
            skipping())
            return false;
        size_t end = w;
        if (end < n && s[end] == '<') end = skipBalanced(s, end, '<', '>');
        if (end != std::string::npos && end < n && s[end] == '(') end = skipBalanced(s, end, '(', ')');
        // Takes any number of closures in a row, as long as each opens on the line where the last
        // part ended. An npos from any step ends the loop and marks the macro as unclosed.
        while (end != std::string::npos) {
            size_t k = end;
            while (k < n && (s[k] == ' ' || s[k] == '\t')) ++k;
            if (k >= n || s[k] != '{') break;
            end = skipBalanced(s, k, '{', '}');
        }
        // One that runs to the end of the file leaves the rest to the grammar: looking again on
        // every later line would make a broken file slow to read.
        macrosClose = end != std::string::npos;
        if (!macrosClose) return false;
        tree_.memberMacros_.emplace_back(static_cast<uint32_t>(i), static_cast<uint32_t>(end));
        tree_.memberMacroOwners_.push_back(braces.back().first);
        // The macro is a finished item, so its tokens must not become part of the next
        // declaration's header.
        header.clear();
        i = end;
        return true;
    }

    // String literals, raw ones too: a directive-looking line inside one is text.
    void literal(char c) {
        size_t after = skipStringLiteral(s, i);
        // A literal is represented by a single quote mark, whatever it contains, so a word such as
        // `class` inside it cannot look like a keyword. Both marks are constants, so the stored
        // views stay valid.
        if (after > i + 1 || c == '"') header.push_back("\"");
        else header.push_back("#");
        i = after;
    }

    // One token of the declaration header being read; braces open and close member blocks.
    void token(char c) {
        // Every byte from 0x80 up counts as part of a name, which keeps a multi-byte letter in one
        // token.
        if (isIdentChar(c) || static_cast<unsigned char>(c) >= 0x80) {
            size_t w = i;
            while (w < n && (isIdentChar(s[w]) || static_cast<unsigned char>(s[w]) >= 0x80)) ++w;
            header.emplace_back(s.data() + i, w - i);
            i = w;
            return;
        }
        // A quoted name stays one token with its backticks, so the name `class` in backticks is
        // not read as a keyword. When no second backtick follows on the line, the mark is taken
        // alone.
        if (c == '`') {
            size_t close = s.find('`', i + 1);
            size_t end = close == std::string::npos || s.find('\n', i) < close ? i + 1 : close + 1;
            header.emplace_back(s.data() + i, end - i);
            i = end;
            return;
        }
        if ((c == '-' && i + 1 < n && s[i + 1] == '>') || (c == '=' && i + 1 < n && s[i + 1] == '=')) {
            header.emplace_back(s.data() + i, 2);  // `->`, and `where T == U` (not an assignment)
            i += 2;
            return;
        }
        if (c == '{') {
            // The offset stored here is what memberMacro later records as the owner, and what ties
            // the macro to its body in members().
            braces.emplace_back(static_cast<uint32_t>(i), opensTypeBody(header));
            header.clear();
        } else if (c == '}') {
            // A closing brace too many is ignored, so broken text does not empty the stack below
            // zero.
            if (!braces.empty()) braces.pop_back();
            header.clear();
        } else if (c == ';') {
            header.clear();
        } else {
            // Tracks the deepest nesting of square brackets in the file. Brackets in skipped
            // clauses do not count, nor do those in strings, comments and member macros, which
            // never reach this point.
            if (c == '[' && !skipping()) tree_.deepestBracket_ = std::max(tree_.deepestBracket_, ++brackets);
            else if (c == ']' && brackets > 0 && !skipping()) --brackets;
            header.emplace_back(s.data() + i, 1);
        }
        ++i;
    }

    SyntaxTree& tree_;
    const std::string& s;
    const size_t n;
    size_t i = 0;
    // True at the start, so a directive on the very first line is recognised.
    bool lineStart = true;
    std::vector<Open> stack;
    // Open braces: the offset of each and whether it opens a type's member block; and the tokens
    // of the declaration header being read.
    std::vector<std::pair<uint32_t, bool>> braces;
    // Line feeds do not clear it, so a type whose brace stands on the next line is still
    // recognised. Only braces, semicolons and member macros start it afresh.
    std::vector<std::string_view> header;
    bool macrosClose = true;
    int brackets = 0;  // `[` open at `i`
};

void SyntaxTree::scanDirectives() { DirectiveScan(*this).run(); }

namespace {

// The first code point of an operator, beyond ASCII (the ranges the language reserves).
bool operatorHead(UChar32 c) {
    static const std::pair<UChar32, UChar32> kRanges[] = {
        {0xA1, 0xA7}, {0xA9, 0xA9}, {0xAB, 0xAC}, {0xAE, 0xAE}, {0xB0, 0xB1}, {0xB6, 0xB6}, {0xBB, 0xBB},
        {0xBF, 0xBF}, {0xD7, 0xD7}, {0xF7, 0xF7}, {0x2016, 0x2017}, {0x2020, 0x2027}, {0x2030, 0x203E},
        {0x2041, 0x2053}, {0x2055, 0x205E}, {0x2190, 0x23FF}, {0x2500, 0x2775}, {0x2794, 0x2BFF},
        {0x2E00, 0x2E7F}, {0x3001, 0x3003}, {0x3008, 0x3020}, {0x3030, 0x3030},
    };
    for (auto [b, e] : kRanges)
        if (c >= b && c <= e) return true;
    return false;
}

// The length of the operator character at `i`, 0 when there is none.
size_t operatorCharAt(const std::string& s, size_t i) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    // strchr also finds the zero byte that ends its list, so a zero byte in the file is ruled out
    // separately.
    if (b < 0x80) return std::strchr("/=-+!*%<>&|^~?", b) && b ? 1 : 0;
    int32_t at = static_cast<int32_t>(i);
    UChar32 c;
    // Moves `at` past the code point, which gives its length in bytes. Malformed UTF-8 gives a
    // negative value and counts as no operator.
    U8_NEXT(s.data(), at, static_cast<int32_t>(s.size()), c);
    return c >= 0 && operatorHead(c) ? static_cast<size_t>(at) - i : 0;
}

}  // namespace

// With a null `out` it only reports whether there is something to change and stops at the first
// hit. Otherwise it overwrites bytes in `out`, which must be as long as `s` and may be the same
// string.
bool SyntaxTree::keyPathOperatorsAsUnwraps(const std::string& s, std::string* out) {
    const size_t n = s.size();
    // Most files write no key path with a backslash at all: one look for the backslashes only.
    bool maybe = false;
    for (const char* at = s.data(); !maybe && (at = static_cast<const char*>(std::memchr(at, '\\', s.data() + n - at)));
         ++at)
        maybe = at + 1 < s.data() + n && (at[1] == '.' || (at[1] >= 'A' && at[1] <= 'Z'));
    if (!maybe) return false;
    bool changed = false;
    size_t i = 0;
    while (i < n) {
        char c = s[i];
        // Literals and comments come first, so a backslash escape within a string is not taken for
        // the start of a key path.
        if (size_t after = skipLiteralOrComment(s, i); after != i) {
            i = after;
            continue;
        }
        if (c != '\\' || i + 1 >= n || !(s[i + 1] == '.' || (s[i + 1] >= 'A' && s[i + 1] <= 'Z'))) {
            ++i;
            continue;
        }
        // A key path: a root type, then components, subscripts and unwraps.
        size_t j = i + 1;
        while (j < n) {
            unsigned char b = static_cast<unsigned char>(s[j]);
            if (isIdentChar(s[j]) || s[j] == '.' || s[j] == '?' || s[j] == '!') {
                ++j;
            } else if (s[j] == '[') {
                // A subscript is passed as a whole, so operators inside its brackets belong to its
                // own expression and do not end the path.
                size_t close = skipBalanced(s, j, '[', ']');
                if (close == std::string::npos) break;
                j = close;
            } else if (b >= 0x80 && !operatorCharAt(s, j)) {
                ++j;  // a letter of a name
            } else {
                break;
            }
        }
        // A postfix operator right after it, followed by what ends an expression.
        size_t k = j;
        while (k < n) {
            size_t len = operatorCharAt(s, k);
            if (!len) break;
            k += len;
        }
        // In `\.name^^)` the path ends at the first `^`, two operator characters follow, and the
        // parenthesis shows that nothing is left to combine, so it becomes `\.name!!)`. In
        // `\.a==b` a name follows the operator, so it is binary and stays.
        if (k > j && (k == n || std::strchr(" \t\r\n),]};", s[k]))) {
            if (!out) return true;
            // One mark for each byte, not for each character, so the text keeps its length and all
            // offsets after it hold.
            std::fill(out->begin() + static_cast<long>(j), out->begin() + static_cast<long>(k), '!');
            changed = true;
        }
        i = std::max(k, i + 1);
    }
    return changed;
}

std::string_view SyntaxTree::compilerText(std::string& rewritten) const {
    // If nothing has to change, the result is a view of the tree's own source and `rewritten` is
    // not touched. Otherwise it is a view of `rewritten`, which the caller has to keep alive and
    // unchanged while using the result.
    if (skippedClauses_.empty() && !keyPathOperatorsAsUnwraps(source_, nullptr)) return source_;
    rewritten = source_;
    for (auto [b, e] : skippedClauses_)
        for (uint32_t i = b; i < e && i < rewritten.size(); ++i)
            if (rewritten[i] != '\n' && rewritten[i] != '\r') rewritten[i] = ' ';
    // Read from the blanked text, as the compiler's parser reads it; what the rewrite changes is
    // behind the scan already.
    keyPathOperatorsAsUnwraps(rewritten, &rewritten);
    return rewritten;
}

SyntaxNode SyntaxTree::root() const {
    // A tree read in part by the compiler's parser answers as one read wholly by it.
    if (!tree_ || compilerParsed_) return {};
    // The node shares ownership of the tree, so it stays valid after the caller lets go of the
    // tree itself.
    return SyntaxNode(shared_from_this(), ts_tree_root_node(tree_));
}

std::vector<SyntaxNode> SyntaxTree::statements() const {
    std::vector<SyntaxNode> out;
    auto self = shared_from_this();
    auto compiled = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            out.push_back(SyntaxNode(self, compilerStatements_[i] + 1, SyntaxNode::FromCompiler{}));
    };
    // Comes before any use of the grammar's tree, which need not exist when the compiler's parser
    // read the whole file.
    if (compilerParsed_ && compilerPieces_.empty()) {
        compiled(0, compilerStatements_.size());
        return out;
    }
    // The grammar's items, with the pieces the compiler's parser read in their places.
    auto piece = compilerPieces_.begin();
    for (const Child& c : childrenOf(ts_tree_root_node(tree_), Fields::skip)) {
        uint32_t start = ts_node_start_byte(c.node);
        // Merges two ordered lists, so the pieces must be sorted by their start. With a piece from
        // 100 to 200 and items at 50, 120 and 210, the first item goes out, the piece is put in
        // when 120 is reached, and 210 follows it.
        for (; piece != compilerPieces_.end() && piece->begin <= start; ++piece)
            compiled(piece->firstStatement, piece->endStatement);
        // An item that starts inside the piece just placed is the grammar's reading of the same
        // text and would appear twice.
        if (piece != compilerPieces_.begin() && start < std::prev(piece)->end) continue;
        if (c.named && !c.isComment()) out.emplace_back(self, c.node);
    }
    // Pieces that start after the grammar's last item have not been reached by the loop.
    for (; piece != compilerPieces_.end(); ++piece) compiled(piece->firstStatement, piece->endStatement);
    return out;
}

bool SyntaxTree::hasErrors() const {
    // Once the compiler's parser has read the file, errors in the grammar's tree no longer count.
    return !compilerParsed_ && tree_ && ts_node_has_error(ts_tree_root_node(tree_));
}

std::optional<int> SyntaxTree::firstErrorLine() const {
    if (!tree_ || compilerParsed_) return std::nullopt;
    TSNode rootNode = ts_tree_root_node(tree_);
    if (!ts_node_has_error(rootNode)) return std::nullopt;
    TSTreeCursor c = ts_tree_cursor_new(rootNode);
    std::optional<int> line;
    for (;;) {
        TSNode n = ts_tree_cursor_current_node(&c);
        // Besides ERROR nodes, the parser may insert a token it expected but did not find. Such a
        // node has no width, yet it marks an error at its place.
        if (typeIs(n, "ERROR") || ts_node_is_missing(n)) {
            line = lineAt(ts_node_start_byte(n));
            break;
        }
        // Goes down only where an error is reported, so sound subtrees are passed in one step.
        // Nodes are visited in source order, which makes the first hit the earliest.
        if (ts_node_has_error(n) && ts_tree_cursor_goto_first_child(&c)) continue;
        bool moved = false;
        while (!moved) {
            if (ts_tree_cursor_goto_next_sibling(&c)) {
                // With no sibling left, the walk climbs one level and tries again. When the climb
                // fails at the root, the search is over and no line is given.
                moved = true;
            } else if (!ts_tree_cursor_goto_parent(&c)) {
                break;
            }
        }
        if (!moved) break;
    }
    ts_tree_cursor_delete(&c);
    return line;
}

std::optional<std::string> SyntaxTree::conditionAt(uint32_t offset) const {
    // Finds the last mark at or before the offset. With marks at 10 for A and at 40 for none,
    // offset 20 gives A and 45 gives nothing, as does any offset before the first mark.
    auto it = std::upper_bound(marks_.begin(), marks_.end(), offset,
                               [](uint32_t o, const ConditionMark& m) { return o < m.offset; });
    if (it == marks_.begin()) return std::nullopt;
    return std::prev(it)->condition;
}

int SyntaxTree::lineAt(uint32_t offset) const {
    auto it = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset);
    return static_cast<int>(it - lineStarts_.begin());
}

int SyntaxTree::columnAt(uint32_t offset) const {
    int line = lineAt(offset);
    // Counts bytes and not characters, so a letter of two bytes moves what follows it by two
    // columns.
    return static_cast<int>(offset - lineStarts_[line - 1]) + 1;
}

std::string_view SyntaxTree::slice(uint32_t begin, uint32_t end) const {
    // A range that is empty, reversed or ends beyond the text gives an empty view, the same rule
    // as for the spans of nodes.
    if (end <= begin || end > source_.size()) return {};
    return std::string_view(source_).substr(begin, end - begin);
}

}  // namespace pevra
