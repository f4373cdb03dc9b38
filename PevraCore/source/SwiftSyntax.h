#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

/// The engine's one window onto Swift syntax trees. Everything above this header (the source model,
/// the edit planner, the build report) asks its questions here and never touches tree-sitter.
///
/// tree-sitter's Swift grammar is flat where a full Swift syntax tree is nested (a function's
/// parameters, effects and return type are siblings; attributes sit among modifiers), it reads
/// `#if` only as loose directive lines (an `#if` around attributes or inside a modifier chain
/// breaks the parse), and it has no freestanding macros among a type's members. The facade answers
/// in the nested terms the engine thinks in, and a pass over the text before parsing handles both:
/// directive lines and member-level macro expansions are blanked (byte offsets stay the same),
/// every position gets the composed condition of the `#if` clauses around it, and the blanked
/// macros come back as members of their type.
namespace pevra {

class SyntaxTree;
struct CompilerDecl;

/// A piece of the source: byte offsets and the text they hold. An absent piece is empty. The text
/// points into the tree's source, so it lives as long as the tree (any node of it keeps it alive).
struct TextSpan {
    uint32_t begin = 0;
    uint32_t end = 0;
    std::string_view text;
    bool empty() const { return text.empty(); }
    explicit operator bool() const { return !text.empty(); }
};

/// What a statement-level or member node is, in the terms of a full Swift syntax tree.
enum class SyntaxKind {
    none,            // punctuation, comments, parts of declarations
    importDecl,
    structDecl,
    classDecl,
    enumDecl,
    actorDecl,
    protocolDecl,
    extensionDecl,
    functionDecl,    // functions and operator functions
    variableDecl,    // var / let, possibly several bindings
    subscriptDecl,
    initializerDecl,
    deinitializerDecl,
    enumCaseDecl,    // one `case` line, possibly several elements
    typealiasDecl,
    macroExpansion,  // freestanding `#name(...)`, at file or member level
    otherDecl,       // operator, precedencegroup, associatedtype, macro declarations and the like
    statement,       // any other statement or expression
    error,           // text the parser could not place
};

/// One parameter of a function, initialiser or subscript.
struct SyntaxParameter {
    TextSpan whole;
    TextSpan attributes;   // before the names, e.g. `@ViewBuilder`
    TextSpan modifiers;    // before the names, other than attributes
    std::string firstName;                  // the argument label (or the only name)
    std::optional<std::string> secondName;  // the parameter name when a label precedes it
    TextSpan type;          // everything after the colon up to the ellipsis (`inout Int`, `@escaping () -> Void`)
    TextSpan ellipsis;      // `...` of a variadic parameter
    TextSpan defaultValue;  // the value only, without `=`
};

/// How a property binding's accessor block is written.
enum class AccessorForm { none, getterBody, accessorList, observers };

/// One binding of a `var`/`let` declaration (`var a = 1, b: Int = 2` has two).
struct SyntaxBinding {
    TextSpan pattern;        // `a`, `(x, y)`
    TextSpan type;           // the annotation's type, without the colon
    TextSpan initializer;    // `= value`
    TextSpan value;          // `value`
    TextSpan accessorBlock;  // `{ ... }` of computed accessors or observers
    AccessorForm accessorForm = AccessorForm::none;
    std::vector<std::string> accessorSpecifiers;  // "get", "set", "_modify", "willSet", "didSet"
    /// True for a bare getter body, an accessor list (an empty one too), false for observers or
    /// no accessor block.
    bool isComputed() const;
};

/// One attribute of a declaration.
struct SyntaxAttribute {
    TextSpan text;     // `@available(iOS 17, *)`
    std::string name;  // "available": after `@`, without arguments
    /// Written inside an `#if` of the attribute list (the declaration itself is outside it).
    bool conditional = false;
};

/// One element of an enumeration case declaration (`case a = 1, b(Int)` has two).
struct SyntaxCaseElement {
    std::string name;
    TextSpan parameterClause;  // `(Int, label: String)`
    TextSpan rawValue;         // `= 1`
};

struct SyntaxDeclParts;

/// A node of a parsed file. Keeps its tree alive, so it stays valid however it is copied.
class SyntaxNode {
public:
    SyntaxNode() = default;
    SyntaxNode(std::shared_ptr<const SyntaxTree> tree, TSNode node);

    bool isNull() const;
    SyntaxKind kind() const;
    /// The grammar's own node type; for diagnostics only.
    std::string_view grammarType() const;
    const SyntaxTree& tree() const { return *tree_; }

    /// Byte span and text without surrounding whitespace and comments.
    TextSpan span() const;
    std::string_view text() const { return span().text; }
    /// The text including the comments directly above the node (doc comments).
    std::string_view textWithLeadingComments() const;
    /// 1-based lines of the first and last character.
    int line() const;
    int endLine() const;
    bool hasError() const;

    /// Plain name: a type's, function's, alias's or macro's name without `#`; "init", "deinit",
    /// "subscript"; an extension's extended type text; "" for what has none.
    std::string name() const;

    /// The declaration's keyword: "struct", "class", "enum", "actor", "extension", "protocol",
    /// "func", "var" or "let", "subscript", "init", "deinit", "case", "typealias", "import"; "" else.
    std::string_view keyword() const;

    // Attributes and modifiers are told apart.
    std::vector<SyntaxAttribute> attributeList() const;
    std::vector<TextSpan> attributes() const;
    TextSpan attributesText() const;  // from the first attribute to the last
    /// Attribute names as written after `@` without arguments ("State", "Observable").
    std::vector<std::string> attributeNames() const;
    std::vector<std::string> modifiers() const;  // "static", "private(set)", "convenience"
    TextSpan modifiersText() const;
    bool hasModifier(std::string_view word) const;

    // Clauses of types, extensions, functions, initialisers, subscripts.
    TextSpan genericParameterClause() const;  // `<T>`
    TextSpan genericWhereClause() const;      // `where T: P`
    TextSpan inheritanceClause() const;       // `: View, Equatable`
    std::vector<std::string_view> inheritedTypes() const;
    TextSpan extendedType() const;            // extensions: `Outer.Inner`

    // Signatures.
    TextSpan parameterClause() const;         // `(a: Int, b: Int = 1)`
    std::vector<SyntaxParameter> parameters() const;
    TextSpan effectSpecifiers() const;        // `async throws`
    TextSpan returnClause() const;            // `-> Int`
    TextSpan optionalMark() const;            // `?` or `!` of a failable initialiser
    TextSpan body() const;                    // the code block with its braces, when there is one

    // Variables, enumeration cases, type aliases, macros.
    std::vector<SyntaxBinding> bindings() const;
    std::vector<SyntaxCaseElement> caseElements() const;
    TextSpan initializerClause() const;       // type alias: `= Int`
    std::string macroName() const;

    /// Member declarations of a type, extension or protocol, in source order. Members inside `#if`
    /// clauses are listed too; `SyntaxTree::conditionAt` tells under which condition.
    std::vector<SyntaxNode> members() const;
    /// The member block's span (`{ ... }`).
    TextSpan memberBlock() const;

    /// Named children, for walks the facade does not cover.
    std::vector<SyntaxNode> children() const;

    /// The answers above that a declaration's records need, read in one pass over its children
    /// (each question alone reads them all again).
    SyntaxDeclParts declParts() const;

    const TSNode& raw() const { return node_; }

private:
    /// A member-level macro expansion, which has no node of the grammar's.
    SyntaxNode(std::shared_ptr<const SyntaxTree> tree, uint32_t memberMacro);
    /// A declaration of a tree made by the compiler's parser.
    struct FromCompiler {};
    SyntaxNode(std::shared_ptr<const SyntaxTree> tree, uint32_t decl, FromCompiler);
    TextSpan spanOf(TSNode n) const;
    TextSpan between(uint32_t begin, uint32_t end) const;
    const CompilerDecl* compiled() const;
    /// Reads answers from a child list read once.
    struct ChildReader;
    friend struct ChildReader;

    std::shared_ptr<const SyntaxTree> tree_;
    TSNode node_{};
    uint32_t memberMacro_ = 0;  // 1-based index into the tree's member macros, 0 for a grammar node
    uint32_t compilerDecl_ = 0; // 1-based index into the compiler's declarations, 0 for a grammar node

    friend class SyntaxTree;
};

/// A declaration's parts as `SyntaxNode::declParts` reads them; each is what the accessor of the
/// same name answers. `parameters` is read for functions, initialisers and subscripts only,
/// `bindings` for variables, `members` for classes, structures, enumerations, actors and extensions.
struct SyntaxDeclParts {
    SyntaxKind kind = SyntaxKind::none;
    std::string name;
    TextSpan attributesText;
    std::vector<std::string> modifiers;
    TextSpan modifiersText;
    TextSpan genericParameterClause;
    TextSpan genericWhereClause;
    TextSpan inheritanceClause;
    TextSpan extendedType;
    TextSpan parameterClause;
    std::vector<SyntaxParameter> parameters;
    TextSpan effectSpecifiers;
    TextSpan returnClause;
    TextSpan optionalMark;
    TextSpan body;
    std::vector<SyntaxBinding> bindings;
    std::vector<SyntaxNode> members;
};

/// How much work one parse may take before it is given up, in the parser's own steps (about a
/// hundred parse operations each) so that a file meets the same limit whatever the machine's load.
/// The limit grows with the file: `baseSteps` plus `stepsPerKilobyte` for every 1024 bytes. Swift
/// as people write it takes 10 to 20 steps a kilobyte, so the standard limit is far beyond any
/// real file and only stops a parser that has lost its way.
///
/// The compiler's parser, the second reader of files the grammar rejects, cannot be stopped and
/// its look-ahead doubles with every level of nested `[`: a file nested deeper than
/// `compilerBracketDepth` is not given to it, and a parse that spends more processor time than
/// `compilerTimeFor` allows is left behind. Its thread runs on to the end of the parse, and the
/// file is compiled whole.
struct ParseLimit {
    uint64_t baseSteps = 5000;
    uint64_t stepsPerKilobyte = 200;
    uint64_t stepsFor(size_t bytes) const { return baseSteps + stepsPerKilobyte * (bytes / 1024 + 1); }

    int compilerBracketDepth = 12;
    uint64_t compilerBaseMicros = 400'000;
    uint64_t compilerMicrosPerKilobyte = 10'000;  // it takes under a millisecond a kilobyte
    uint64_t compilerMicrosFor(size_t bytes) const {
        return compilerBaseMicros + compilerMicrosPerKilobyte * (bytes / 1024 + 1);
    }
};

/// One `#if ... #endif` block of the file, for callers that count a block as one item.
struct DirectiveBlock {
    uint32_t begin = 0;  // start of `#if`
    uint32_t end = 0;    // end of `#endif` (end of file when it is missing)
    int parent = -1;     // index of the enclosing block, or -1
};

/// A parsed Swift file. Parsing never fails: text that does not parse gives error nodes.
class SyntaxTree : public std::enable_shared_from_this<SyntaxTree> {
public:
    ~SyntaxTree();
    SyntaxTree(const SyntaxTree&) = delete;
    SyntaxTree& operator=(const SyntaxTree&) = delete;

    /// Parses `source`. Throws PevraError only when the compiled-in grammar cannot be loaded by
    /// the tree-sitter library (a build fault, see checkGrammar). A parse that needs more than
    /// `limit` allows is given up: the tree is then empty and `tookTooLong` is true.
    static std::shared_ptr<const SyntaxTree> parse(std::string source, ParseLimit limit = {});
    /// The same file read by the compiler's own parser, for files the fast parser could not place:
    /// nothing when that parser finds errors too or cannot be loaded (see compilerParserProblem).
    /// Such a tree answers every question of the facade about declarations; below them (`children`,
    /// `grammarType`) it has nothing. Past the compiler's bounds in `limit` (or while two parses
    /// left behind still run) the tree is empty and `tookTooLong` is true.
    static std::shared_ptr<const SyntaxTree> parseWithCompiler(std::string source, ParseLimit limit = {});
    /// The file of `fast`, a tree of the grammar's with errors, read by the compiler's parser where
    /// the grammar failed: only the top-level items it rejected (with the `#if` blocks around them)
    /// are given to that parser, and the grammar's reading of every other item is kept. Where the
    /// pieces cannot be cut safely, or would be much of the file, the whole file is read as by
    /// parseWithCompiler, with the same answers.
    static std::shared_ptr<const SyntaxTree> parseRejectedWithCompiler(const std::shared_ptr<const SyntaxTree>& fast,
                                                                       ParseLimit limit = {});
    /// Nothing when the compiler's parser is at hand, else why not.
    static std::optional<std::string> compilerParserProblem();
    /// Made by the compiler's parser, wholly or in part.
    bool fromCompiler() const { return compilerParsed_; }
    /// How many pieces of the file the compiler's parser read; 0 when it read the whole file.
    size_t compilerPieces() const { return compilerPieces_.size(); }

    /// Nothing when the grammar's language version is one the tree-sitter library loads, else a
    /// sentence that says which versions meet and what to do.
    static std::optional<std::string> checkGrammar();
    /// The grammar's pinned release and language version, for messages.
    static std::string grammarDescription();

    const std::string& source() const { return source_; }
    SyntaxNode root() const;
    /// The file's statement-level items in source order (comments left out).
    std::vector<SyntaxNode> statements() const;
    /// Whether the parser met text it could not place (error or missing nodes).
    bool hasErrors() const;
    /// The parse was given up at its limit; the tree holds nothing of the file.
    bool tookTooLong() const { return tookTooLong_; }
    /// 1-based line of the first error, when there is one.
    std::optional<int> firstErrorLine() const;

    /// The composed compilation condition at a byte offset, nil outside any `#if` clause:
    /// "A", "!(A) && (B)", "!(A) && !(B)", nested "(D) && (A)".
    std::optional<std::string> conditionAt(uint32_t offset) const;
    const std::vector<DirectiveBlock>& directiveBlocks() const { return blocks_; }

    /// 1-based line and column (in bytes, 1-based) of a byte offset.
    int lineAt(uint32_t offset) const;
    int columnAt(uint32_t offset) const;

    std::string_view slice(uint32_t begin, uint32_t end) const;

private:
    SyntaxTree();
    /// Finds directives and member-level macro expansions, the text the grammar must not see.
    void scanDirectives();
    class DirectiveScan;

    std::string source_;
    TSTree* tree_ = nullptr;
    bool tookTooLong_ = false;
    std::vector<uint32_t> lineStarts_;
    // Condition changes in offset order: from `offset` on, `condition` is in force.
    struct ConditionMark {
        uint32_t offset;
        std::optional<std::string> condition;
    };
    std::vector<ConditionMark> marks_;
    std::vector<DirectiveBlock> blocks_;
    std::vector<std::pair<uint32_t, uint32_t>> directiveLines_;
    // Clauses the compiler skips unparsed (inactive ones of version checks): blank to both parsers.
    std::vector<std::pair<uint32_t, uint32_t>> skippedClauses_;
    /// The text the compiler's parser reads: the source itself, or, where the source needs it, a
    /// copy in `rewritten` with the skipped clauses blanked and key path operators as unwraps.
    std::string_view compilerText(std::string& rewritten) const;
    /// The compiler's parser takes no postfix operator right after a key path (`\.item…`), which
    /// the compiler itself does: such operators become unwraps of the same length in `out` (a text
    /// of the same length, or null to only ask), which that parser reads as part of the key path.
    /// False when `text` has none.
    static bool keyPathOperatorsAsUnwraps(const std::string& text, std::string* out);
    // Freestanding macro expansions among a type's members: blanked for the grammar, listed here.
    std::vector<std::pair<uint32_t, uint32_t>> memberMacros_;
    std::vector<uint32_t> memberMacroOwners_;  // per macro, the offset of its type body's `{`
    // A tree of the compiler's parser: its declarations and the file's statement-level items.
    std::vector<CompilerDecl> compilerDecls_;
    std::vector<uint32_t> compilerStatements_;
    bool compilerParsed_ = false;
    // Byte ranges the compiler's parser read, in order, with the range of their statements in
    // `compilerStatements_`; the grammar's items outside them stand. Empty for a whole-file read.
    struct CompilerPiece {
        uint32_t begin = 0, end = 0;
        size_t firstStatement = 0, endStatement = 0;
    };
    std::vector<CompilerPiece> compilerPieces_;
    /// The compiler's numbers for text at `offset` of the file, added to the declarations and
    /// statements; false when it rejected the text or they do not hold together up to `end`.
    bool takeCompilerAnswer(const uint32_t* numbers, long count, uint32_t offset, uint32_t end);
    /// The runs of top-level items the grammar rejected, as the compiler's parser must be given
    /// them (statement fields hold the first item's start and last item's end); empty when they
    /// cannot be cut.
    std::vector<CompilerPiece> rejectedPieces() const;
    int deepestBracket_ = 0;  // deepest nesting of `[` outside comments and string literals
    void indexLines();

    friend class SyntaxNode;
};

}  // namespace pevra
