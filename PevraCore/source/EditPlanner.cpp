/*
 * Decides whether one Swift file's changes since the build can be replaced in the running app,
 * need the whole file injected, or need a rebuild. For a readable file, run compares each
 * declaration with the snapshot's hashes and sorts it into working lists; gone then handles keys
 * that left the text. These steps share the lists of one Planning object, and finish must come
 * last, because it weighs them together and fills the plan. A rebuild asked for at any step
 * outweighs the rest. The static questions about declarations go by syntax and names, not by
 * resolved types.
 */
#include "source/EditPlanner.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "source/SideStorage.h"
#include "source/ThunkEmitter.h"
#include "support/Files.h"
#include "support/Text.h"

namespace pevra {

namespace {

// Protocols and extensions are not in this set, so inherited and headerWithoutInheritance give
// nothing for them.
bool isTypeKind(SyntaxKind k) {
    return k == SyntaxKind::structDecl || k == SyntaxKind::classDecl || k == SyntaxKind::enumDecl ||
           k == SyntaxKind::actorDecl;
}

std::string fullName(const DeclInfo& d) { return SourceModel::join(d.typePath, d.name); }

// A key is cut at '|' into owner, kind and name, and a static property carries "static " at the
// front of its name piece: "Counter|stored|static total" matches, "Counter|stored|total" does not.
bool isStaticStored(const std::string& key) { return Text::contains(key, "|stored|static "); }

// The enclosing type of a declaration: its name and that type's own type path.
std::pair<std::string, std::string> enclosing(std::string_view typePath) {
    std::vector<std::string> parts;
    for (std::string& p : Text::split(typePath, '.'))
        if (!p.empty()) parts.push_back(std::move(p));
    // An empty path gives two empty strings. "Outer.Inner" gives "Inner" with parent "Outer", and
    // "Outer" gives "Outer" with an empty parent, which matches a type declared at file level.
    if (parts.empty()) return {};
    std::string name = parts.back();
    parts.pop_back();
    return {name, Text::joined(parts, ".")};
}

template <class T>
void appendOnce(std::vector<T>& list, const T& value) {
    // A linear search keeps the order in which values were first added, which a set would lose.
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

std::vector<std::string> withoutDuplicates(const std::vector<std::string>& list) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const std::string& s : list)
        if (seen.insert(s).second) out.push_back(s);
    return out;
}

std::vector<std::string> keyPieces(const std::string& key) { return Text::split(key, '|'); }

std::optional<std::string> lookup(const std::map<std::string, std::string>& map, const std::string& key) {
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

}  // namespace

// These names are where the walk in uiKit ends. Subclasses declared in the file are found by
// following their inheritance lists, and types known from elsewhere come in through uiTypes.
const std::set<std::string>& EditPlanner::uiKitBases() {
    static const std::set<std::string> bases = {
        "UIViewController", "UITableViewController", "UICollectionViewController", "UINavigationController",
        "UITabBarController", "UIPageViewController", "UISplitViewController",
        "UIView", "UIControl", "UIButton", "UILabel", "UIScrollView", "UIStackView", "UIImageView",
        "UITextField", "UITextView", "UISlider", "UISwitch", "UIVisualEffectView",
        "UITableViewCell", "UICollectionViewCell", "UITableViewHeaderFooterView", "UICollectionReusableView",
    };
    return bases;
}

// ---------------------------------------------------------------------------------------------
// Questions about declarations

std::vector<std::string> EditPlanner::superclasses(std::string_view name, const SourceModel& model) {
    // The first type with this full name decides. The result is the whole inheritance list,
    // protocols included, because syntax alone does not tell a superclass from a protocol; a
    // struct, enum or actor gives an empty list.
    for (const DeclInfo& d : model.decls) {
        if (d.kind != DeclInfo::Kind::type || fullName(d) != name) continue;
        if (d.node.kind() != SyntaxKind::classDecl) return {};
        return inherited(d.node);
    }
    return {};
}

bool EditPlanner::uiKit(std::string_view name, int depth, const SourceModel& model, const std::set<std::string>& uiTypes) {
    // The depth bound ends the walk when classes name each other in a circle, as text in the
    // middle of an edit may do. Depths 0 to 7 are looked at.
    if (name.empty() || depth > 7) return false;
    std::string n(name);
    if (uiTypes.count(n) || uiKitBases().count(n)) return true;
    size_t dot = name.rfind('.');
    // An inherited name may mean a sibling of the nested type or a file-level one, so both are
    // tried. For "Outer.Cell: Base" the prefix is "Outer.", and the walk asks about "Outer.Base"
    // first and then "Base".
    std::string prefix = dot == std::string_view::npos ? "" : std::string(name.substr(0, dot + 1));
    for (const std::string& t : superclasses(name, model)) {
        if (uiKitBases().count(t) || uiTypes.count(t)) return true;
        if (uiKit(prefix + t, depth + 1, model, uiTypes)) return true;
        if (uiKit(t, depth + 1, model, uiTypes)) return true;
    }
    return false;
}

// Looks for the enclosing type among this file's declarations. A member in an extension of a class
// declared in another file therefore gives false, as does a file-level declaration.
bool EditPlanner::isClassMember(const DeclInfo& decl, const SourceModel& model) {
    if (decl.typePath.empty()) return false;
    auto [name, parent] = enclosing(decl.typePath);
    for (const DeclInfo& d : model.decls)
        if (d.kind == DeclInfo::Kind::type && d.name == name && d.typePath == parent &&
            (d.node.kind() == SyntaxKind::classDecl || d.node.kind() == SyntaxKind::actorDecl))
            return true;
    return false;
}

// Differs from isClassMember for final classes, which give false here. An actor counts as open
// whatever its modifiers are.
bool EditPlanner::isOpenClassMember(const DeclInfo& decl, const SourceModel& model) {
    if (decl.typePath.empty()) return false;
    auto [name, parent] = enclosing(decl.typePath);
    for (const DeclInfo& d : model.decls) {
        if (d.kind != DeclInfo::Kind::type || d.name != name || d.typePath != parent) continue;
        if (d.node.kind() == SyntaxKind::actorDecl) return true;
        if (d.node.kind() == SyntaxKind::classDecl && !d.node.hasModifier("final")) return true;
    }
    return false;
}

// Initializers, protocols and type aliases give false whatever their access level, so they are not
// reported as new public API. "package" counts because other modules of the same package can use
// the declaration.
bool EditPlanner::isPublic(const DeclInfo& decl) {
    switch (decl.node.kind()) {
    case SyntaxKind::functionDecl:
    case SyntaxKind::variableDecl:
    case SyntaxKind::subscriptDecl:
    case SyntaxKind::structDecl:
    case SyntaxKind::classDecl:
    case SyntaxKind::enumDecl:
    case SyntaxKind::actorDecl: break;
    default: return false;
    }
    return decl.node.hasModifier("public") || decl.node.hasModifier("open") || decl.node.hasModifier("package");
}

// "fileprivate" counts as well: in both cases every user of the declaration is in this file, and
// reachingMembers depends on that when it searches the file's text for callers.
bool EditPlanner::isPrivate(const DeclInfo& decl) {
    switch (decl.node.kind()) {
    case SyntaxKind::functionDecl:
    case SyntaxKind::variableDecl:
    case SyntaxKind::subscriptDecl:
    case SyntaxKind::initializerDecl: break;
    default: return false;
    }
    return decl.node.hasModifier("private") || decl.node.hasModifier("fileprivate");
}

bool EditPlanner::isSwiftUIView(std::string_view name, const SourceModel& model) {
    // A fresh copy is offered for file-level structs declared in this file, so a dotted name is
    // refused at once. The conformance may stand on the struct or on an extension in the same
    // file.
    if (name.empty() || Text::contains(name, ".")) return false;
    const DeclInfo* type = nullptr;
    for (const DeclInfo& d : model.decls)
        if (d.kind == DeclInfo::Kind::type && d.typePath.empty() && d.name == name) {
            type = &d;
            break;
        }
    if (!type || type->node.kind() != SyntaxKind::structDecl) return false;
    for (const std::string& t : inherited(type->node))
        if (t == "View" || t == "SwiftUI.View") return true;
    for (const DeclInfo& d : model.decls)
        if (d.kind == DeclInfo::Kind::ext && d.name == name)
            for (std::string_view t : d.node.inheritedTypes())
                if (t == "View") return true;
    return false;
}

std::vector<std::string> EditPlanner::inherited(const SyntaxNode& node) {
    std::vector<std::string> out;
    if (!isTypeKind(node.kind())) return out;
    for (std::string_view t : node.inheritedTypes()) out.emplace_back(t);
    return out;
}

// Two headers that differ in nothing but the list after the colon give equal text: `struct A: P`
// and `struct A: P, Q` both come out as `struct A`. A changed attribute, modifier or generic
// clause makes them differ.
std::optional<std::string> EditPlanner::headerWithoutInheritance(const SyntaxNode& node) {
    if (!isTypeKind(node.kind())) return std::nullopt;
    std::vector<std::string> parts;
    for (std::string_view p : {node.attributesText().text, node.modifiersText().text, node.keyword()})
        if (!p.empty()) parts.emplace_back(p);
    parts.push_back(node.name());
    for (std::string_view p : {node.genericParameterClause().text, node.genericWhereClause().text})
        if (!p.empty()) parts.emplace_back(p);
    return norm(Text::joined(parts, " "));
}

bool EditPlanner::onlyInheritanceChanged(const DeclInfo& decl, const FileSnapshot* snapshot) {
    // Without the saved source there is no old header to compare, so the answer is false. This
    // form parses the old text on each call; compare uses the other overload with the model that
    // Planning parses once.
    if (!snapshot || !snapshot->source) return false;
    SourceModel old(*snapshot->source, snapshot->path);
    const DeclInfo* before = nullptr;
    for (const DeclInfo& d : old.decls)
        if (d.key == decl.key) {
            before = &d;
            break;
        }
    return before && onlyInheritanceChanged(decl, *before);
}

bool EditPlanner::onlyInheritanceChanged(const DeclInfo& decl, const DeclInfo& before) {
    auto oldHeader = headerWithoutInheritance(before.node), newHeader = headerWithoutInheritance(decl.node);
    if (!oldHeader || !newHeader || *oldHeader != *newHeader) return false;
    auto was = inherited(before.node), now = inherited(decl.node);
    // The old list must be a prefix of the new one. From {P} to {P, Q} passes; {Q, P} fails
    // because the order changed, and {} fails because an entry was lost.
    if (now.size() < was.size() || !std::equal(was.begin(), was.end(), now.begin())) return false;
    // The first entry of a class or enum may be a superclass or a raw type: gaining one is no
    // mere conformance.
    SyntaxKind k = decl.node.kind();
    // `class A` becoming `class A: P` is refused, since P could be a superclass, while `class A:
    // Base` becoming `class A: Base, P` is accepted. Structs and actors have no such first entry.
    if (k == SyntaxKind::classDecl || k == SyntaxKind::enumDecl) return !was.empty();
    return true;
}

std::vector<DeclInfo> EditPlanner::reachingMembers(const DeclInfo& decl, const SourceModel& model) {
    // A work list of names follows private declarations outwards until members visible outside the
    // file are reached. If private static `a` is used by private `f`, and `f` by `g`, the first
    // round pushes `f` and the second returns `g`.
    std::vector<std::string> stack = {decl.name};
    std::set<std::string> seen = {decl.key};
    std::vector<DeclInfo> out;
    while (!stack.empty()) {
        std::string name = stack.back();
        stack.pop_back();
        for (const DeclInfo& d : model.decls) {
            using K = DeclInfo::Kind;
            if (d.kind != K::function && d.kind != K::computed && d.kind != K::subscriptDecl &&
                d.kind != K::initializer && d.kind != K::stored)
                continue;
            // This is a substring test on the text, comments included, so "count" also finds a
            // member that mentions "counter"; the result can hold more members than really use the
            // name. The seen keys stop two private members that call each other from looping.
            if (seen.count(d.key) || !Text::contains(d.node.textWithLeadingComments(), name)) continue;
            seen.insert(d.key);
            if (isPrivate(d))
                stack.push_back(d.name);
            else if (d.kind != K::stored)
                out.push_back(d);
        }
    }
    return out;
}

std::optional<std::string> EditPlanner::removedOwner(std::string_view name, const SourceModel& model) {
    // Seven characters are the length of "static ". "static Outer.Inner.x" leaves "Outer.Inner.x",
    // and the last dot then gives "Outer.Inner".
    if (Text::startsWith(name, "static ")) name.remove_prefix(7);
    size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) return std::string(name.substr(0, dot));
    std::vector<const DeclInfo*> classes, structs;
    for (const DeclInfo& d : model.decls) {
        if (d.kind != DeclInfo::Kind::type) continue;
        if (d.node.kind() == SyntaxKind::classDecl) classes.push_back(&d);
        if (d.node.kind() == SyntaxKind::structDecl && d.typePath.empty()) structs.push_back(&d);
    }
    // With no dot in the name the owner is inferred: the file's single class, nested ones
    // included, or else its single file-level struct. When neither is unique there is no owner,
    // and the callers treat the key as belonging to no known type.
    if (classes.size() == 1) return fullName(*classes.front());
    if (structs.size() == 1) return structs.front()->name;
    return std::nullopt;
}

// Begins with a space so it can follow a name directly in a reason; file-level declarations add
// nothing.
std::string EditPlanner::loc(const DeclInfo& decl) { return decl.typePath.empty() ? "" : " in " + decl.typePath; }

// Chooses which additions go into the overlay source. An instance stored property is left out, as
// are new types, globals and type aliases; those travel by the thunk or the injected file.
bool EditPlanner::isOverlayable(const DeclInfo& decl) {
    switch (decl.kind) {
    case DeclInfo::Kind::function:
    case DeclInfo::Kind::computed:
    case DeclInfo::Kind::subscriptDecl: return true;
    case DeclInfo::Kind::stored: return isStaticStored(decl.key);
    default: return false;
    }
}

// ---------------------------------------------------------------------------------------------
// The plan

namespace {

// One call of the planner: its inputs, the plan being built and the working lists.
class Planning {
public:
    Planning(const SourceModel& model, const FileSnapshot* snapshot, const std::string& moduleName,
             const std::set<std::string>& liveReplaced, const std::set<std::string>& liveRemoved,
             const std::set<std::string>& uiTypes, const std::set<std::string>& sideLive,
             const std::map<std::string, std::string>& sideLiveHashes, bool keepBeside)
        : model(model), snapshot(snapshot), moduleName(moduleName), liveReplaced(liveReplaced),
          liveRemoved(liveRemoved), uiTypes(uiTypes), sideLive(sideLive), sideLiveHashes(sideLiveHashes),
          keepBeside(keepBeside) {}

    // Can be called once per object, because finish moves the plan out of it.
    EditPlan run();

private:
    // The inputs are held by reference and must outlive this object. Both entry points guarantee
    // it by building the object and running it in a single expression.
    const SourceModel& model;
    const FileSnapshot* snapshot;
    const std::string& moduleName;
    const std::set<std::string>& liveReplaced;
    const std::set<std::string>& liveRemoved;
    const std::set<std::string>& uiTypes;
    const std::set<std::string>& sideLive;
    const std::map<std::string, std::string>& sideLiveHashes;
    const bool keepBeside;

    EditPlan plan;
    // Replacements have an entry to swap, additions are absent from the build, and keptUnchanged
    // holds properties already kept beside instances whose text is the same as the live one.
    std::vector<DeclInfo> replacements, additions, keptUnchanged;
    // pendingContexts and pendingKeys feed an injection; layoutList makes that injection ask for
    // fresh instances; freshCopyKeys are reported as replaced on hot plans; takenOut holds live
    // keys that are now in neither the text nor the build.
    std::vector<std::string> pendingContexts, pendingKeys, freshCopyKeys, layoutList, takenOut;
    // The types whose changes set the whole-file flag ("" for file-level changes): a fresh view
    // copy may stand in for the changes of its own view, never for those of other types.
    std::vector<std::string> wholeFileBy;
    // Set when a non-final class or an actor outside UIKit gains a member. That can go out on a
    // hot plan, but finish asks for a rebuild when an injection is needed at the same time.
    bool openClassGained = false;
    // Once set it stays set. Comparison goes on after it, so the user sees all the reasons and not
    // just the first.
    bool rebuild = false;

    // Answers asked many times per call.
    std::unordered_map<std::string, bool> uiKitMemo, viewMemo;

    // The snapshot's text as built, parsed on first need and once per plan; first record per key.
    std::unique_ptr<SourceModel> builtModel;
    // The string views and pointers point into builtModel's declarations, so builtModel must not
    // be replaced or its list changed after this map is filled.
    std::unordered_map<std::string_view, const DeclInfo*> builtDecls;
    const DeclInfo* built(const std::string& key) {
        if (!snapshot || !snapshot->source) return nullptr;
        if (!builtModel) {
            builtModel = std::make_unique<SourceModel>(*snapshot->source, snapshot->path);
            for (const DeclInfo& d : builtModel->decls) builtDecls.emplace(d.key, &d);
        }
        auto it = builtDecls.find(key);
        return it == builtDecls.end() ? nullptr : it->second;
    }

    bool isUIKit(const std::string& name) {
        auto it = uiKitMemo.find(name);
        if (it != uiKitMemo.end()) return it->second;
        // The answer depends on the model and uiTypes, which do not change during a plan, so a
        // remembered result stays right.
        return uiKitMemo[name] = EditPlanner::uiKit(name, 0, model, uiTypes);
    }
    bool isView(const std::string& name) {
        auto it = viewMemo.find(name);
        if (it != viewMemo.end()) return it->second;
        return viewMemo[name] = EditPlanner::isSwiftUIView(name, model);
    }

    std::optional<std::string> oldHash(const std::string& key) const {
        // A missing snapshot and a key the build lacks give the same empty answer. Callers that
        // must tell the two apart test snapshot themselves, as member does.
        return snapshot ? lookup(snapshot->decls, key) : std::nullopt;
    }

    std::string context(const DeclInfo& d, const std::optional<std::string>& member) const {
        // In module "App", member "run" of "Outer.Inner" gives "App.Outer.Inner.run". Without a
        // member the result stops at the enclosing type, or at the module for a file-level
        // declaration.
        std::string out = moduleName;
        if (!d.typePath.empty()) out += "." + d.typePath;
        if (member) out += "." + *member;
        return out;
    }

    void reason(std::string text) { plan.reasons.push_back(std::move(text)); }
    void wholeFile(const std::string& owner) { wholeFileBy.push_back(owner); }
    void needsRebuild(std::string why) {
        reason(std::move(why));
        rebuild = true;
        plan.outcome = EditPlan::Outcome::rebuild;
    }
    void layout(const std::string& type, const std::string& why) {
        // New instances come from an injection of the whole file, so a layout change also sets the
        // whole-file flag in the name of its type.
        reason(why + " (fresh " + type + " instances)");
        appendOnce(layoutList, type);
        wholeFile(type);
    }
    // A change only a whole-file injection can take over.
    void pending(const DeclInfo& d, std::string why, const std::string& ctx, const std::string& owner) {
        reason(std::move(why));
        pendingContexts.push_back(ctx);
        pendingKeys.push_back(d.key);
        wholeFile(owner);
    }

    void compare(const DeclInfo& d, const std::vector<std::string>& newTypes, const std::set<std::string>& appTypes);
    static std::optional<std::string> inlinedAttribute(const DeclInfo& d);
    bool inNoncopyableType(const DeclInfo& d) const;
    void storedProperty(const DeclInfo& d, const std::optional<std::string>& old, bool changed);
    void member(const DeclInfo& d, const std::optional<std::string>& old, bool changed, bool defaultsChanged);
    void gone(const std::unordered_set<std::string>& modelKeys);
    bool restored(const DeclInfo& d) const;
    std::string memberContext(const DeclInfo& d) const { return context(d, d.name); }
    EditPlan finish(const std::unordered_set<std::string>& modelKeys);
};

void Planning::compare(const DeclInfo& d, const std::vector<std::string>& newTypes, const std::set<std::string>& appTypes) {
    using K = DeclInfo::Kind;
    // The dot in the prefix test keeps new type "Foo" from claiming members of "FooBar", while
    // those of "Foo.Inner" are still skipped. Planning them separately would add them twice.
    for (const std::string& t : newTypes)
        if (d.typePath == t || Text::startsWith(d.typePath, t + ".")) return;  // travels with its new type
    auto old = oldHash(d.key);
    // A declaration recorded without default arguments compares as an empty string, so gaining the
    // first default counts as a change. New declarations are excluded by the test on old.
    bool defaultsChanged = old && d.defaultsHash &&
                           lookup(snapshot->defaults, d.key).value_or("") != *d.defaultsHash;
    // This comes before the switch so the scene body of an App struct is not planned as an
    // ordinary computed property. With no snapshot there is nothing to call a change, and it goes
    // on as usual.
    if (d.kind == K::computed && d.name == "body" && appTypes.count(d.typePath) && (!old || *old != d.bodyHash) &&
        snapshot) {
        needsRebuild("App scene body changed in " + d.typePath);
        return;
    }
    // Text equal to the build still counts as changed while an edit of it is live. Built as h1,
    // edited live to h2 and saved as h1 again, it must be sent once more, or the app would keep
    // running h2.
    bool changed = old && (*old != d.bodyHash || liveReplaced.count(d.key));
    std::string L = EditPlanner::loc(d);

    switch (d.kind) {
    case K::stored: storedProperty(d, old, changed); return;
    case K::initializer:
        // Initializers do not enter the replacements: new, edited or with other default arguments,
        // they all wait for an injection under the context "init".
        if (old && !changed && !defaultsChanged) return;
        pending(d, (old ? "init" : "new init") + L, context(d, "init"), d.typePath);
        return;
    case K::deinitializer:
        // A deinit the build lacks falls through to the rebuild as well.
        if (old && !changed) return;
        needsRebuild("deinit changed" + L);
        return;
    case K::type:
        if (old && !changed) return;
        // For a known type, an appended conformance can be injected and any other change of the
        // declaration needs a rebuild. If the built source was not saved, built gives null and the
        // change also ends in a rebuild.
        if (old) {
            if (const DeclInfo* before = built(d.key); before && EditPlanner::onlyInheritanceChanged(d, *before))
                pending(d, "new conformance on " + d.name, context(d, std::nullopt), fullName(d));
            else
                needsRebuild("declaration of " + d.name + " changed (attributes or generics)");
            return;
        }
        if (d.node.kind() == SyntaxKind::structDecl && Text::contains(d.node.attributesText().text, "@main")) {
            needsRebuild("new @main type");
            return;
        }
        if (EditPlanner::isPublic(d)) plan.newPublicAPI.push_back(d.name);
        additions.push_back(d);
        return;
    case K::ext:
        // A new extension matters by itself when it brings a conformance. Otherwise nothing is
        // planned for it here, since its members are declarations of their own.
        if (!old && !d.node.inheritanceClause().empty())
            pending(d, "new conformance on extension " + d.name, context(d, std::nullopt), fullName(d));
        return;
    case K::enumCase:
        // A new case changes the enum itself, so it cannot be injected; a changed raw value of an
        // existing case can.
        if (!old) needsRebuild("new enum case " + d.name + L);
        else if (changed) pending(d, "raw value of case " + d.name, context(d, std::nullopt), d.typePath);
        return;
    case K::typealiasDecl:
    case K::proto:
        if (!old) additions.push_back(d);
        else if (changed) needsRebuild(std::string(DeclInfo::rawValue(d.kind)) + " " + d.name + " changed");
        return;
    case K::global:
        if (!old) {
            additions.push_back(d);
        } else if (changed) {
            // The empty owner marks a file-level change. No fresh view copy can cover it, so a
            // plan that needs both becomes a rebuild in finish.
            pending(d, "global " + d.name, context(d, d.name), "");
            plan.launchValues.push_back(d.name);
            plan.launchValueHashes[d.name] = d.bodyHash;
        }
        return;
    case K::macroOther:
        // A preview counts when there is a build to compare with and its key is not in it. Every
        // preview shares the one context "$preview", and duplicates are dropped later.
        if (d.name == "Preview" && !old && snapshot) {
            reason("#Preview" + L);
            pendingContexts.push_back(moduleName + ".$preview");
            pendingKeys.push_back(d.key);
            wholeFile(d.typePath);
        }
        return;
    case K::importDecl: return;
    case K::function:
    case K::computed:
    case K::subscriptDecl: member(d, old, changed, defaultsChanged); return;
    }
}

std::optional<std::string> Planning::inlinedAttribute(const DeclInfo& d) {
    for (const SyntaxAttribute& a : d.node.attributeList()) {
        // `@inline(__always)` alone keeps its replacement entry in a debug build, so it stays hot.
        if (a.name == "inlinable" || a.name == "_alwaysEmitIntoClient" || a.name == "_transparent") return "@" + a.name;
    }
    // An accessor of its own may carry the attribute too.
    for (const SyntaxBinding& b : d.kind == DeclInfo::Kind::computed ? d.node.bindings() : std::vector<SyntaxBinding>{}) {
        // One `var` can declare several names, and an attribute in another name's accessor must
        // not decide for this one.
        if (b.pattern.text != d.name) continue;
        for (std::string_view attribute : {"@inlinable", "@_alwaysEmitIntoClient", "@_transparent"})
            if (Text::contains(b.accessorBlock.text, attribute)) return std::string(attribute);
    }
    return std::nullopt;
}

bool Planning::inNoncopyableType(const DeclInfo& d) const {
    auto noncopyable = [](std::string_view text) {
        return Text::contains(text, "~Copyable") || Text::contains(text, "~Escapable");
    };
    // The where clause of the member's own extension settles it first, since the type may be
    // declared in another file and then cannot be found in the walk below.
    if (noncopyable(d.extensionWhere)) return true;
    std::string path;
    for (const std::string& part : Text::split(d.typePath, '.')) {
        if (part.empty()) continue;
        // Walks the path from the outside in: for "A.B" it looks for A at file level, then for B
        // inside A. A type without generic parameters is passed over even when it is noncopyable.
        for (const DeclInfo& t : model.decls)
            if (t.kind == DeclInfo::Kind::type && t.typePath == path && t.name == part &&
                !t.node.genericParameterClause().empty() &&
                (noncopyable(t.node.genericParameterClause().text) || noncopyable(t.node.inheritanceClause().text) ||
                 noncopyable(t.node.genericWhereClause().text)))
                return true;
        path = SourceModel::join(path, part);
    }
    return false;
}

void Planning::storedProperty(const DeclInfo& d, const std::optional<std::string>& old, bool changed) {
    std::string L = EditPlanner::loc(d);
    const std::string& tp = d.typePath;
    bool isStatic = isStaticStored(d.key);
    // A static property takes no room in instances, so a new one is a plain addition for any kind
    // of type.
    if (!old && isStatic) {
        if (EditPlanner::isPublic(d)) plan.newPublicAPI.push_back(d.name);
        additions.push_back(d);
        return;
    }
    if (!old) {
        std::string what = "new stored property " + d.name + L;
        auto keepBesideInstances = [&] {
            reason(what + " (kept beside each instance until a rebuild)");
            plan.sideStored.push_back(d.key);
            plan.sideStoredHashes[d.key] = d.bodyHash;
            additions.push_back(d);
        };
        auto side = sideLiveHashes.find(d.key);
        // This property is already live beside each instance with the same text. It is listed
        // again so the plan keeps it, but gives no reason and does not by itself make the plan
        // hot.
        if (sideLive.count(d.key) && side != sideLiveHashes.end() && side->second == d.bodyHash) {
            plan.sideStored.push_back(d.key);
            plan.sideStoredHashes[d.key] = d.bodyHash;
            keptUnchanged.push_back(d);
            return;
        }
        std::optional<std::string> refusal;
        // An empty refusal means the property can be kept beside instances, so a separate flag has
        // to record that the question was asked. It is asked once at most, and only on the paths
        // that need it.
        bool refusalAsked = false;
        auto refused = [&] {
            if (!refusalAsked) refusal = SideStorage::refusal(d, model), refusalAsked = true;
            return refusal;
        };
        // The order of these tests matters. A UIKit type keeps the property beside its instances
        // when allowed and also injects the file; otherwise it gets fresh instances. A SwiftUI
        // view is copied afresh. Any other type can use side storage without an injection, and a
        // rebuild is left for a missing snapshot or a refusal.
        if (isUIKit(tp) && (keepBeside || sideLive.count(d.key)) && snapshot && !refused()) {
            keepBesideInstances();
            pendingKeys.push_back(d.key);
            wholeFile(tp);
        } else if (isUIKit(tp)) {
            layout(tp, what);
        } else if (isView(tp)) {
            reason(what + " (fresh copy of the view)");
            plan.freshViews.insert(tp);
            freshCopyKeys.push_back(d.key);
        } else if (!snapshot || refused()) {
            // The refusal text is read after refused() has given true, so it is present. With no
            // owner found, or no snapshot, the reason names the property alone.
            needsRebuild(SideStorage::owner(d, model) && refused() ? what + ": it can't go live because " + *refused()
                                                                   : what);
        } else {
            keepBesideInstances();
        }
        return;
    }
    // The build has this property, but a live edit had removed it from a UIKit type. Putting it
    // back changes the layout again, even though the text matches the build.
    if (liveRemoved.count(d.key) && isUIKit(tp)) {
        layout(tp, "stored property " + d.name + " is back");
    } else if (liveReplaced.count(d.key) && isView(tp) && *old == d.bodyHash) {
        reason("stored property " + d.name + " is back" + L + " (fresh copy of the view)");
        plan.freshViews.insert(tp);
        freshCopyKeys.push_back(d.key);
    } else if (!changed) {
        return;
    } else if (isStatic) {
        pending(d, "initial value of " + d.name + L + (*old == d.bodyHash ? " restored" : ""), context(d, d.name), tp);
        plan.launchValues.push_back(fullName(d));
        plan.launchValueHashes[fullName(d)] = d.bodyHash;
        // Code that uses a private static is all in this file, so the members that reach it,
        // directly or through other private ones, are named for the injection too.
        if (EditPlanner::isPrivate(d))
            for (const DeclInfo& m : EditPlanner::reachingMembers(d, model)) pendingContexts.push_back(memberContext(m));
    } else {
        // Initial values of instance properties run as part of an initializer, so the context is
        // "init" and not the property's name.
        pending(d, "initial value of " + d.name + L + (*old == d.bodyHash ? " restored" : ""), context(d, "init"), tp);
    }
}

void Planning::member(const DeclInfo& d, const std::optional<std::string>& old, bool changed, bool defaultsChanged) {
    const std::string& tp = d.typePath;
    if (old && (changed || defaultsChanged)) {
        // Callers hold the built body (inlined, or emitted into them) and no replacement can
        // reach it: only a rebuild shows the change.
        if (auto attribute = inlinedAttribute(d)) {
            needsRebuild(*attribute + " " + d.name + EditPlanner::loc(d) + " changed");
            return;
        }
        // A member of a noncopyable generic type: its replacement may not link (the key it names
        // can be missing from the app), and where it does, the running app keeps calling the
        // original; a whole-file injection finds nothing to rebind either.
        if (inNoncopyableType(d)) {
            needsRebuild(d.name + EditPlanner::loc(d) + " of a noncopyable generic type changed");
            return;
        }
    }
    // The declaration goes into both lists: the change forces an injection, and the member also
    // appears among the replaced ones with its body. This must precede the next test, which would
    // plan a hot replacement alone.
    if (defaultsChanged) {
        pending(d, "default argument of " + d.name + EditPlanner::loc(d), memberContext(d), tp);
        replacements.push_back(d);
        return;
    }
    // Without a snapshot every function, computed property and subscript is taken as a
    // replacement, since nothing tells new ones from old ones.
    if (changed || !snapshot) {
        replacements.push_back(d);
        return;
    }
    if (old) return;
    // A new override has no built entry of its own to replace. In a UIKit type fresh instances can
    // pick it up; elsewhere it takes a rebuild.
    if (d.node.kind() == SyntaxKind::functionDecl && d.node.hasModifier("override")) {
        if (isUIKit(tp)) layout(tp, "new override " + d.name + " in " + tp);
        else needsRebuild("new override " + d.name + " in " + tp);
        return;
    }
    if (EditPlanner::isPublic(d)) plan.newPublicAPI.push_back(d.name);
    additions.push_back(d);
    // Struct, enum and file-level members need nothing beyond the addition. Class members go on,
    // as a new method may have to be known to the class itself.
    if (tp.empty() || !EditPlanner::isClassMember(d, model)) return;
    std::string_view text = d.node.text();
    // Members exposed to Objective-C or marked dynamic are looked up at run time, so they do not
    // count as plain.
    bool plain = !(Text::contains(text, "@objc") || Text::contains(text, "@IBAction") ||
                   (d.node.kind() == SyntaxKind::functionDecl && d.node.hasModifier("dynamic")));
    bool open = EditPlanner::isOpenClassMember(d, model);
    // A plain helper in a final UIKit class stays a hot addition when side storage is in use. The
    // same helper in a non-final class, or one marked @objc, goes on to the layout change below.
    if (isUIKit(tp) && plain && !open && (keepBeside || !sideLive.empty())) return;
    if (isUIKit(tp)) layout(tp, "new method " + d.name + " in " + tp);
    else if (open) openClassGained = true;
}

void Planning::gone(const std::unordered_set<std::string>& modelKeys) {
    // A key with an empty owner piece came from the file level as far as the key tells, so the
    // owner is inferred from the name; it may stay unknown.
    auto ownerOf = [&](const std::vector<std::string>& pieces) -> std::optional<std::string> {
        if (!pieces[0].empty()) return pieces[0];
        return EditPlanner::removedOwner(pieces[2], model);
    };
    // First come members added by a live edit and now deleted: neither the text nor the build has
    // them. Each is noted in takenOut, but only stored properties and initializers can call for
    // more.
    for (const std::string& key : liveReplaced) {
        if (modelKeys.count(key) || snapshot->decls.count(key)) continue;
        takenOut.push_back(key);
        auto pieces = keyPieces(key);
        // A property kept beside instances never changed the type's layout, so taking it out needs
        // no fresh instances.
        if (sideLive.count(key) || pieces.size() < 3) continue;
        if (pieces[1] != "stored" && pieces[1] != "init") continue;
        auto owner = ownerOf(pieces);
        if (!owner) continue;
        if (isUIKit(*owner)) {
            layout(*owner, "live " + pieces[1] + " " + pieces[2] + " taken out again");
        } else if (pieces[1] == "stored" && isView(*owner)) {
            reason("live stored property " + pieces[2] + " taken out again (fresh copy of the view)");
            plan.freshViews.insert(*owner);
        }
    }
    for (const auto& [key, hash] : snapshot->decls) {
        if (modelKeys.count(key) || liveReplaced.count(key)) continue;
        auto pieces = keyPieces(key);
        if (pieces.size() < 3) continue;
        // Removed statics, and below them removed functions and computed properties, are passed
        // over: the built code stays in the app and the new text no longer names it.
        if (pieces[1] == "stored" && Text::startsWith(pieces[2], "static ")) continue;
        if (pieces[1] != "stored" && pieces[1] != "case" && pieces[1] != "init") continue;
        auto owner = ownerOf(pieces);
        // Cases are kept out of the UIKit branch, so a removed enum case reaches the rebuild
        // below, as does a property or initializer whose owner is unknown.
        if (pieces[1] != "case" && owner && isUIKit(*owner)) {
            layout(*owner, "removed " + pieces[1] + " " + pieces[2]);
        } else if (pieces[1] == "stored" && owner && isView(*owner)) {
            reason("removed stored property " + pieces[2] + " (fresh copy of the view)");
            plan.freshViews.insert(*owner);
            freshCopyKeys.push_back(key);
        } else {
            needsRebuild("removed " + pieces[1] + " " + pieces[2]);
        }
    }
}

bool Planning::restored(const DeclInfo& d) const {
    if (!snapshot) return false;
    auto old = lookup(snapshot->decls, d.key);
    // Body and default arguments must both match the build; a missing default hash on either side
    // reads as an empty string.
    return old && *old == d.bodyHash &&
           lookup(snapshot->defaults, d.key).value_or("") == d.defaultsHash.value_or("");
}

EditPlan Planning::run() {
    // Text the parser could not place is never planned as "nothing" or as a thunk: the whole
    // file goes to the compiler, which reports the real error (or compiles what we misread).
    if (model.unparsable) {
        // Nothing of the file was read, so nothing can be compared: the compiler gets it whole.
        reason(*model.unparsable);
        wholeFile("");
        // The empty key set is not read: no layout change has been noted yet, so finish does not
        // reach its loop over removed keys.
        return finish({});
    }
    if (model.hasErrors()) {
        auto line = model.tree->firstErrorLine();
        reason(Files::lastComponent(model.path) + " doesn't parse" + (line ? " near line " + std::to_string(*line) : "") +
               " (whole file compiled)");
        // The declarations that could be read are still compared below. Because this change
        // belongs to the file and not to a type, a fresh view copy in the same plan turns it into
        // a rebuild.
        wholeFile("");
    }

    // New types and App types are collected in a pass of their own, since a member can stand in
    // the file before the type it belongs to, for instance in an extension.
    std::vector<std::string> newTypes;
    std::set<std::string> appTypes;
    for (const DeclInfo& d : model.decls) {
        if (d.kind != DeclInfo::Kind::type) continue;
        if (snapshot && !snapshot->decls.count(d.key)) newTypes.push_back(fullName(d));
        if (d.node.kind() == SyntaxKind::structDecl)
            for (const std::string& t : EditPlanner::inherited(d.node))
                if (t == "App" || t == "SwiftUI.App") appTypes.insert(fullName(d));
    }
    for (const DeclInfo& d : model.decls) compare(d, newTypes, appTypes);

    // The full set of keys must exist before gone runs, or declarations further down the file
    // would look removed.
    std::unordered_set<std::string> modelKeys;
    for (const DeclInfo& d : model.decls) modelKeys.insert(d.key);
    if (snapshot) gone(modelKeys);
    return finish(modelKeys);
}

EditPlan Planning::finish(const std::unordered_set<std::string>& modelKeys) {
    // Past this point no replaced, added or injected members are filled in for a rebuild.
    if (rebuild) return std::move(plan);

    auto inFreshView = [&](const std::string& typePath) {
        for (const std::string& v : plan.freshViews)
            if (typePath == v || Text::startsWith(typePath, v + ".")) return true;
        return false;
    };
    if (!plan.freshViews.empty()) {
        // A fresh copy carries its own view's changes; a change elsewhere that needs whole-file
        // injection cannot ride along on a hot plan, and must not be dropped either.
        if (std::any_of(wholeFileBy.begin(), wholeFileBy.end(), [&](const std::string& t) { return !inFreshView(t); })) {
            needsRebuild("a view needs a fresh copy while another change needs whole-file injection");
            return std::move(plan);
        }
        // The fresh copy already holds everything inside the view, nested types included, so
        // separate replacements for it would be redundant.
        std::erase_if(replacements, [&](const DeclInfo& d) { return inFreshView(d.typePath); });
        // Narrower than the test for replacements: additions directly in the view are dropped,
        // while those of a type nested in it are kept.
        std::erase_if(additions, [&](const DeclInfo& d) { return plan.freshViews.count(d.typePath) > 0; });
        wholeFileBy.clear();
    }
    bool wholeFile = !wholeFileBy.empty();

    std::vector<DeclInfo> overlay;
    for (const DeclInfo& d : additions)
        if (EditPlanner::isOverlayable(d)) overlay.push_back(d);
    if (!overlay.empty()) {
        // Emitted after the fresh-view filter, with no replacements, so the overlay holds just the
        // new members. Both hot and inject plans can carry it.
        plan.overlaySource = ThunkEmitter(model, moduleName).emit({}, overlay);
        for (const DeclInfo& d : overlay) plan.overlayNames.push_back(d.name);
    }

    if (wholeFile && openClassGained) {
        // A rebuild plan carries no overlay: nothing of it goes live.
        plan.overlaySource.reset();
        plan.overlayNames.clear();
        needsRebuild("a class gained a method while another change needs whole-file injection");
        return std::move(plan);
    }

    auto names = [](const std::vector<DeclInfo>& list) {
        std::vector<std::string> out;
        for (const DeclInfo& d : list) out.push_back(fullName(d));
        return out;
    };
    auto keys = [](const std::vector<DeclInfo>& list) {
        std::vector<std::string> out;
        for (const DeclInfo& d : list) out.push_back(d.key);
        return out;
    };
    auto contexts = [&](std::vector<std::string> out) {
        // A changed default argument is both pending and a replacement, so its context arrives
        // twice; removing duplicates keeps the first, with pending contexts in front.
        for (const auto* list : {&replacements, &additions})
            for (const DeclInfo& d : *list) out.push_back(context(d, d.name));
        return withoutDuplicates(out);
    };
    auto types = [](std::initializer_list<const std::vector<DeclInfo>*> lists) {
        std::set<std::string> out;
        for (const auto* list : lists)
            for (const DeclInfo& d : *list)
                if (!d.typePath.empty()) out.insert(d.typePath);
        return std::vector<std::string>(out.begin(), out.end());
    };
    auto restoredKeys = [&] {
        std::vector<std::string> out;
        // A replacement whose text is back to the built one counts as restored, and so does every
        // live key that was taken out again.
        for (const DeclInfo& d : replacements)
            if (restored(d)) out.push_back(d.key);
        out.insert(out.end(), takenOut.begin(), takenOut.end());
        return out;
    };
    auto reruns = [&] {
        auto [source, list] = ThunkEmitter(model, moduleName).rerunHelpers(replacements);
        plan.reruns = std::move(list);
        if (!source.empty()) plan.rerunSource = std::move(source);
    };
    auto added = [&] {
        auto out = names(additions);
        for (const std::string& n : names(keptUnchanged)) out.push_back(n);
        return out;
    };

    if (wholeFile) {
        plan.outcome = EditPlan::Outcome::inject;
        plan.layoutTypes = layoutList;
        if (!layoutList.empty()) {
            // Fresh instances: every declaration that is new or differs from the build.
            std::vector<std::string> changedKeys;
            // Fresh instances are planned from the hashes and not from the replacements, so
            // initializers, stored properties and types are listed too. Contexts and re-runs stay
            // empty on this path.
            for (const DeclInfo& d : model.decls) {
                auto old = oldHash(d.key);
                if (!old) {
                    appendOnce(plan.injectKeys, d.key);
                    plan.replaced.push_back(fullName(d));
                } else if (*old != d.bodyHash) {
                    changedKeys.push_back(d.key);
                    plan.replaced.push_back(fullName(d));
                }
            }
            // The keys are ordered as new declarations, then removed ones, then changed ones;
            // changedKeys is held back until the end for that.
            if (snapshot)
                for (const auto& [key, hash] : snapshot->decls)
                    if (!modelKeys.count(key)) {
                        plan.injectKeys.push_back(key);
                        plan.removedKeys.push_back(key);
                    }
            plan.injectKeys.insert(plan.injectKeys.end(), changedKeys.begin(), changedKeys.end());
            return std::move(plan);
        }
        plan.injectContexts = contexts(pendingContexts);
        plan.injectKeys = keys(replacements);
        plan.injectKeys.insert(plan.injectKeys.end(), pendingKeys.begin(), pendingKeys.end());
        reruns();
        // Types that merely gained members are included for an injection; the hot plan below lists
        // types with replacements alone.
        plan.replacedTypes = types({&replacements, &additions});
        plan.replaced = names(replacements);
        plan.replacedKeys = keys(replacements);
        plan.restoredKeys = restoredKeys();
        plan.added = added();
        return std::move(plan);
    }

    // A fresh view is enough to go on, because the filter above may have emptied both lists.
    // Properties kept unchanged, or live keys taken out, do not make a plan by themselves.
    if (replacements.empty() && additions.empty() && plan.freshViews.empty()) {
        plan.outcome = EditPlan::Outcome::nothing;
        return std::move(plan);
    }

    plan.outcome = EditPlan::Outcome::hot;
    plan.injectContexts = contexts({});
    plan.injectKeys = keys(replacements);
    std::vector<DeclInfo> newMembers = additions;
    // Properties already kept beside instances are emitted again, so the new thunk holds them
    // together with the members that use them.
    newMembers.insert(newMembers.end(), keptUnchanged.begin(), keptUnchanged.end());
    plan.thunkSource = ThunkEmitter(model, moduleName).emit(replacements, newMembers);
    reruns();
    plan.replacedTypes = types({&replacements});
    plan.replaced = names(replacements);
    plan.replacedKeys = keys(replacements);
    // A view's fresh copy brings properties that have no replacement of their own, so their keys
    // are added for the record of what was replaced.
    plan.replacedKeys.insert(plan.replacedKeys.end(), freshCopyKeys.begin(), freshCopyKeys.end());
    plan.restoredKeys = restoredKeys();
    plan.added = added();
    // plan is a member, not a local variable, so without the move the return would copy it.
    return std::move(plan);
}

}  // namespace

EditPlan EditPlanner::plan(const SourceModel& model, const FileSnapshot* snapshot, const std::string& moduleName,
                           const std::set<std::string>& liveReplaced, const std::set<std::string>& liveRemoved,
                           const std::set<std::string>& uiTypes, const std::set<std::string>& sideLive,
                           const std::map<std::string, std::string>& sideLiveHashes, bool keepBeside) {
    return Planning(model, snapshot, moduleName, liveReplaced, liveRemoved, uiTypes, sideLive, sideLiveHashes,
                    keepBeside)
        .run();
}

EditPlan EditPlanner::plan(const SourceModel& model, const FileSnapshot* snapshot, const std::string& moduleName,
                           const LiveFile& live, const std::set<std::string>& uiTypes, bool keepBeside) {
    // Unpacks the file's live state into the separate sets, so both entry points plan by the same
    // rules.
    return plan(model, snapshot, moduleName, live.replaced, live.removed, uiTypes, live.sideKeys, live.sideHashes,
                keepBeside);
}

}  // namespace pevra
