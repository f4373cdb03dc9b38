/*
 * Rewrites stored properties into computed ones whose values hang on each instance as Objective-C
 * associated objects. rewrite parses the source, picks the declarations whose keys were asked for
 * and has computed write each replacement. computed goes through refusal first, which relies on
 * owner and valueType, so what it accepts has a class, a single named binding and a type that can
 * be spelled. The output is the edited source followed by the Swift helpers that the generated
 * getters and setters call. Nothing is remembered here: the key made of module, type path and name
 * is what leads later code back to the same value.
 */
#include "source/SideStorage.h"

#include <algorithm>
#include <vector>

#include "source/ThunkEmitter.h"
#include "support/Text.h"

namespace pevra {

namespace {

// sel_registerName returns the same pointer for the same name throughout the process, so code
// loaded by a later reload finds the value an earlier one stored. CollectionOfOne boxes the value,
// which lets a stored nil be told from no value at all, and being a standard library type it is
// the same type in every generated library. If the property's type has changed, the cast fails and
// the initial value is made anew.
constexpr std::string_view kPreamble = R"(

// Pevra: stored properties added live, kept beside each instance until a rebuild.
import ObjectiveC
fileprivate func __pevraSideGet<T>(_ o: AnyObject, _ key: String, _ make: () -> T) -> T {
    let k = unsafeBitCast(sel_registerName("pevra.side." + key), to: UnsafeRawPointer.self)
    if let v = objc_getAssociatedObject(o, k) as? CollectionOfOne<T> { return v.first! }
    let v = make(); objc_setAssociatedObject(o, k, CollectionOfOne(v), .OBJC_ASSOCIATION_RETAIN_NONATOMIC); return v
}
fileprivate func __pevraSideSet<T>(_ o: AnyObject, _ key: String, _ v: T) {
    objc_setAssociatedObject(o, unsafeBitCast(sel_registerName("pevra.side." + key), to: UnsafeRawPointer.self), CollectionOfOne(v), .OBJC_ASSOCIATION_RETAIN_NONATOMIC)
}
)";

bool startsUpper(std::string_view s) { return !s.empty() && s.front() >= 'A' && s.front() <= 'Z'; }

// Accepts a name in backticks by looking at what is between them, and takes every byte from 0x80
// up, so non-ASCII names pass. A tuple pattern such as "(a, b)" fails on its parentheses.
bool isIdentifier(std::string_view s) {
    if (s.size() >= 2 && s.front() == '`' && s.back() == '`') s = s.substr(1, s.size() - 2);
    if (s.empty() || (s.front() >= '0' && s.front() <= '9')) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               static_cast<unsigned char>(c) >= 0x80;
    });
}

// The outermost node under `root` that covers exactly `span`.
std::optional<SyntaxNode> nodeAt(const SyntaxNode& root, const TextSpan& span) {
    for (const SyntaxNode& c : root.children()) {
        TextSpan s = c.span();
        if (s.begin == span.begin && s.end == span.end) return c;
        // Siblings don't overlap, so the child that encloses the span is the one place it can be
        // and the search never has to come back.
        if (s.begin <= span.begin && s.end >= span.end) return nodeAt(c, span);
    }
    return std::nullopt;
}

std::optional<SyntaxNode> childOfType(const SyntaxNode& node, std::string_view type) {
    for (const SyntaxNode& c : node.children())
        if (c.grammarType() == type) return c;
    return std::nullopt;
}

// `[Item]()`, `[String: [Int]]()` read as calls of literals; a literal that spells a collection
// type (one element, or one key and value, each a type name or such a literal in turn) is a type.
bool readsAsType(const SyntaxNode& node) {
    std::string_view type = node.grammarType();
    if (type == "simple_identifier" || type == "user_type") return startsUpper(node.text());
    if (type == "navigation_expression") {
        auto parts = Text::split(node.text(), '.');
        return std::all_of(parts.begin(), parts.end(), [](const std::string& p) { return startsUpper(p); });
    }
    if (type != "array_literal" && type != "dictionary_literal") return false;
    // For "[String: [Int]]" the dictionary has its two children: String passes as capitalised and
    // [Int] recurses with its one element. "[a, b]" has two elements where an array type has one,
    // so it stays a value.
    auto elements = node.children();
    size_t want = type == "array_literal" ? 1 : 2;
    return elements.size() == want && std::all_of(elements.begin(), elements.end(), readsAsType);
}

// Cuts off an argument, so "unowned(unsafe)" compares as "unowned"; a modifier without a
// parenthesis comes back whole.
std::string_view modifierName(std::string_view m) { return m.substr(0, m.find('(')); }

// One observer of a property: its keyword, the parameter name it gives its value, its statements.
struct Observer {
    std::string keyword;
    std::string parameter;
    std::string statements;
};

std::vector<Observer> observers(const SyntaxNode& decl) {
    std::vector<Observer> out;
    auto block = childOfType(decl, "willset_didset_block");
    if (!block) return out;
    for (const SyntaxNode& clause : block->children()) {
        Observer o;
        if (clause.grammarType() == "willset_clause") o.keyword = "willSet";
        else if (clause.grammarType() == "didset_clause") o.keyword = "didSet";
        else continue;
        for (const SyntaxNode& part : clause.children()) {
            // The parameter stays empty unless the clause names its value, as in "didSet(old)";
            // refusal depends on that difference.
            if (part.grammarType() == "simple_identifier") o.parameter = part.text();
            if (part.grammarType() == "statements") o.statements = part.text();
        }
        out.push_back(std::move(o));
    }
    return out;
}

// Compares whole names as the class declaration writes them, so a type called MyCodable doesn't
// count as Codable.
bool inheritsExactly(const SyntaxNode& cls, std::initializer_list<std::string_view> names) {
    for (std::string_view t : cls.inheritedTypes())
        if (std::find(names.begin(), names.end(), t) != names.end()) return true;
    return false;
}

}  // namespace

std::string_view SideStorage::preamble() { return kPreamble; }

std::optional<SyntaxNode> SideStorage::owner(const DeclInfo& decl, const SourceModel& model) {
    std::vector<std::string> parts;
    for (std::string& p : Text::split(decl.typePath, '.'))
        if (!p.empty()) parts.push_back(std::move(p));
    if (parts.empty()) return std::nullopt;
    // For the path "Outer.Inner" this looks for a type named Inner whose own path is Outer, so
    // equally named types nested elsewhere aren't mistaken for it.
    std::string name = parts.back();
    parts.pop_back();
    std::string parent = Text::joined(parts, ".");
    for (const DeclInfo& d : model.decls) {
        if (d.kind != DeclInfo::Kind::type || d.name != name || d.typePath != parent) continue;
        // The first match decides. A struct or enum ends the search with nothing, because an
        // associated object needs a class instance to hang on.
        if (d.node.kind() == SyntaxKind::classDecl) return d.node;
        return std::nullopt;
    }
    return std::nullopt;
}

// A written type wins. Otherwise the type comes from the shape of the initial value alone, with no
// type checking, so anything that isn't plainly a literal or an initialiser call gives nothing.
std::optional<std::string> SideStorage::valueType(const SyntaxNode& decl, const SyntaxBinding& binding) {
    if (!binding.type.empty()) return std::string(binding.type.text);
    if (binding.value.empty()) return std::nullopt;
    auto value = nodeAt(decl, binding.value);
    if (!value) return std::nullopt;
    // A minus sign is looked through to its operand: "-1" gives Int and "-2.5" gives Double.
    if (value->grammarType() == "prefix_expression" && Text::startsWith(value->text(), "-")) {
        auto operand = value->children();
        if (operand.empty()) return std::nullopt;
        value = operand.back();
    }
    std::string_view type = value->grammarType();
    if (type == "line_string_literal" || type == "multi_line_string_literal" || type == "raw_string_literal")
        return "String";
    if (type == "integer_literal" || type == "hex_literal" || type == "oct_literal" || type == "bin_literal")
        return "Int";
    if (type == "real_literal") return "Double";
    if (type == "boolean_literal") return "Bool";
    if (type != "call_expression" && type != "constructor_expression") return std::nullopt;

    // Only a callee followed by one suffix is understood; other shapes are left without a type.
    auto parts = value->children();
    if (parts.size() != 2) return std::nullopt;
    const SyntaxNode& callee = parts[0];
    const SyntaxNode& suffix = parts[1];
    for (const SyntaxNode& s : suffix.children())
        if (s.grammarType() == "lambda_literal") return std::nullopt;  // a trailing closure
    std::string_view calleeType = callee.grammarType();
    std::string text(callee.text());
    if (type == "constructor_expression") {
        // `Set<String>()`, `[Item]()` as the grammar reads a generic or collection type.
        if (calleeType == "array_type" || calleeType == "dictionary_type" || startsUpper(text)) return text;
        return std::nullopt;
    }
    // Capitalisation separates a type from a function: "Item()" gives Item, while "makeItem()"
    // could return anything and gives nothing.
    if (calleeType == "simple_identifier") return startsUpper(text) ? std::optional(text) : std::nullopt;
    if (calleeType == "array_literal" || calleeType == "dictionary_literal")
        return readsAsType(callee) ? std::optional(text) : std::nullopt;
    if (calleeType == "navigation_expression") {
        // Each part of the path must be capitalised: "Shop.Item()" gives Shop.Item, but
        // "Shop.make()" fails on its last part and "shop.Item()" on its first.
        size_t dot = text.rfind('.');
        if (dot == std::string::npos) return std::nullopt;
        for (const std::string& part : Text::split(std::string_view(text).substr(0, dot), '.'))
            if (!startsUpper(part)) return std::nullopt;
        return startsUpper(std::string_view(text).substr(dot + 1)) ? std::optional(text) : std::nullopt;
    }
    if (calleeType == "user_type" || calleeType == "generic_type") return startsUpper(text) ? std::optional(text) : std::nullopt;
    return std::nullopt;
}

bool SideStorage::isOptional(std::optional<std::string_view> type) {
    if (!type) return false;
    std::string_view t = Text::trim(*type);
    if (t.empty()) return false;
    // Only the outermost type counts: "[Int?]" ends in a bracket and isn't optional, "[Int]?" is.
    return t.back() == '?' || t.back() == '!' || Text::startsWith(t, "Optional<");
}

// The checks run from the class to the declaration to its accessors and value, and the first that
// fails gives the reason. computed calls this before it writes any Swift, so a new limit on what
// can be generated belongs here.
std::optional<std::string> SideStorage::refusal(const DeclInfo& decl, const SourceModel& model) {
    auto cls = owner(decl, model);
    if (!cls) return "its type is not a class";
    // The side storage reads the expressions below the declaration, which only the fast
    // parser's tree describes.
    if (decl.node.isNull() || decl.node.tree().fromCompiler()) return "its file is read by the compiler's parser";
    if (Text::contains(cls->attributesText().text, "@Model")) return "a SwiftData model's stored properties are its schema";
    if (inheritsExactly(*cls, {"Codable", "Decodable", "Encodable", "NSManagedObject", "NSCoding", "NSSecureCoding"}))
        return "the class's coding would leave it out";
    const SyntaxNode& node = decl.node;
    // The count is tested before bindings[0] is read, and everything below relies on there being
    // exactly one binding with a plain name.
    auto bindings = node.bindings();
    if (node.kind() != SyntaxKind::variableDecl || bindings.size() != 1 || !isIdentifier(bindings[0].pattern.text))
        return "it is declared together with others";
    for (const std::string& m : node.modifiers()) {
        std::string_view name = modifierName(m);
        for (std::string_view refused : {"lazy", "weak", "unowned", "dynamic", "override", "required", "static", "class"})
            if (name == refused) return "it is " + std::string(name);
    }
    bool observable = inheritsExactly(*cls, {"ObservableObject"});
    for (const SyntaxAttribute& a : node.attributeList()) {
        if (a.conditional) return "of its attributes";
        if (a.name == "Published") {
            // The generated setter calls objectWillChange.send(), which the class has through
            // ObservableObject.
            if (!observable) return "@Published outside an ObservableObject";
        } else if (a.name != "ObservationIgnored") {
            // Other attributes are turned down by default, since Swift doesn't allow a property
            // wrapper on a computed property.
            return "of its @" + a.name + " attribute";
        }
    }
    const SyntaxBinding& b = bindings[0];
    if (b.accessorForm == AccessorForm::getterBody) return "it has a getter";
    if (b.accessorForm == AccessorForm::observers) {
        // computed pastes the observer's statements into a setter where the values are called
        // newValue and oldValue, so a name chosen in the source would be undefined there.
        for (const Observer& o : observers(node))
            if (!o.parameter.empty()) return "its " + o.keyword + " names its value";
    } else {
        for (const std::string& accessor : b.accessorSpecifiers) return "it has a " + accessor;
    }
    auto type = valueType(node, b);
    if (!type) return "its type isn't written out";
    // With an initial value any accepted type will do. Without one, only an optional var passes,
    // because Swift starts it at nil and the getter can do the same.
    if (!b.value.empty()) return std::nullopt;
    if (node.keyword() == "let") return "it is a let without a value";
    if (isOptional(b.type.empty() ? std::nullopt : std::optional(b.type.text))) return std::nullopt;
    return "it has no initial value";
}

// Type "Outer.Inner" and property "count" in module App give "App.Outer.Inner.count". Running
// instances hold their values under this text, so a change to its form would cut them off from
// those values.
std::string SideStorage::key(const DeclInfo& decl, std::string_view moduleName) {
    std::string out(moduleName);
    if (!decl.typePath.empty()) out += "." + decl.typePath;
    return out + "." + decl.name;
}

// In module App, "var count = 0" in a non-final class Item becomes a final var count: Int whose
// getter calls __pevraSideGet with the key App.Item.count and the closure { 0 }, and whose setter
// calls __pevraSideSet with the same key and newValue.
std::optional<std::string> SideStorage::computed(const DeclInfo& decl, const SourceModel& model,
                                                 std::string_view moduleName) {
    if (decl.kind != DeclInfo::Kind::stored || refusal(decl, model)) return std::nullopt;
    const SyntaxNode& node = decl.node;
    auto bindings = node.bindings();
    if (node.kind() != SyntaxKind::variableDecl || bindings.empty()) return std::nullopt;
    const SyntaxBinding& b = bindings.front();
    auto T = valueType(node, b);
    auto cls = owner(decl, model);
    if (!T || !cls) return std::nullopt;

    auto attributes = node.attributeNames();
    auto has = [&](std::string_view name) {
        return std::find(attributes.begin(), attributes.end(), name) != attributes.end();
    };
    auto classAttributes = cls->attributeNames();
    bool observable = std::find(classAttributes.begin(), classAttributes.end(), "Observable") != classAttributes.end();
    bool published = has("Published");
    bool isLet = node.keyword() == "let";
    // A let never changes after its first read, so it needs no observation calls.
    bool observed = observable && !has("ObservationIgnored") && !isLet;

    const std::string& N = decl.name;
    std::string quotedKey = "\"" + ThunkEmitter::swiftLiteral(key(decl, moduleName)) + "\"";
    // nil is right here because refusal lets a missing value through only for optional types.
    std::string I = b.value.empty() ? std::string("nil") : std::string(b.value.text);
    // The initial expression goes in as a closure, so it runs only when an instance has no value
    // yet, not on each read.
    std::string G = "__pevraSideGet(self, " + quotedKey + ") { " + I + " }";
    std::string S = "__pevraSideSet(self, " + quotedKey + ", newValue)";

    std::vector<std::string> M = node.modifiers();
    // A final member needs no entry in the class's method table. The word is added only where
    // neither the class nor the property already says it.
    if (!cls->hasModifier("final") && std::find(M.begin(), M.end(), "final") == M.end()) M.push_back("final");

    std::string W, D;
    for (const Observer& o : observers(node)) {
        // The observer runs as a closure called on the spot, so a return inside it leaves the
        // observer and not the setter. The newline keeps a trailing line comment from swallowing
        // the closing brace.
        if (o.keyword == "willSet") W = "{ " + o.statements + "\n}(); ";
        if (o.keyword == "didSet") D = "; { " + o.statements + "\n}()";
    }

    std::string getter = observed ? "get { access(keyPath: \\." + N + "); return " + G + " }" : "get { " + G + " }";
    std::string out = Text::joined(M, " ");
    if (!M.empty()) out += " ";
    out += "var " + N + ": " + *T + " { " + getter;
    if (!isLet) {
        // An observed property reports through withMutation; a published one announces the change
        // before the value is stored, as @Published does.
        std::string X = observed    ? "withMutation(keyPath: \\." + N + ") { " + S + " }"
                        : published ? "objectWillChange.send(); " + S
                                    : S;
        // The order follows Swift's observers: willSet, then the old value is read, then the
        // store, then didSet. The old value is fetched only when there is a didSet to use it.
        out += " set { " + W + (D.empty() ? "" : "let oldValue = " + G + "; ") + X + D + " }";
    }
    return out + " }";
}

std::optional<std::string> SideStorage::rewrite(const std::string& source, const std::string& path,
                                                std::string_view moduleName, const std::set<std::string>& keys) {
    SourceModel model(source, path);
    struct Edit {
        uint32_t begin, end;
        std::string text;
    };
    std::vector<Edit> edits;
    for (const DeclInfo& d : model.decls) {
        if (d.kind != DeclInfo::Kind::stored || !keys.count(d.key) || d.node.kind() != SyntaxKind::variableDecl) continue;
        auto t = computed(d, model, moduleName);
        // A property that can't be converted keeps its original text, and the others are still
        // replaced.
        if (!t) continue;
        TextSpan span = d.node.span();
        // A declaration over four lines holds three newlines; if its replacement has none, three
        // are appended after it.
        long a = std::count(span.text.begin(), span.text.end(), '\n');
        long b = std::count(t->begin(), t->end(), '\n');
        // Keep the file's line count so later lines keep their numbers.
        edits.push_back({span.begin, span.end, *t + std::string(std::max(0L, a - b), '\n')});
    }
    if (edits.empty()) return std::nullopt;
    // Working from the end of the file backwards keeps the offsets of the edits still to come
    // valid.
    std::sort(edits.begin(), edits.end(), [](const Edit& x, const Edit& y) { return x.begin > y.begin; });
    std::string out = source;
    for (const Edit& e : edits) out.replace(e.begin, e.end - e.begin, e.text);
    return Text::repairUTF8(out) + std::string(kPreamble);
}

}  // namespace pevra
