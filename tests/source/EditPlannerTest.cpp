// The planner's questions about types, access and inheritance, and plan rules that the fixture
// table does not show.
#include <gtest/gtest.h>

#include <cstring>

#include "EditPlanFixtures.h"

#include "source/EditPlanner.h"
#include "support/Text.h"

using namespace pevra;

namespace {

// A short name for the shared lookup. It throws when nothing matches, so a misspelt kind or name
// fails the test at that call.
const auto& decl = pevra::testing::findDecl;

// Plans one edit of a single file. The old text only serves to make the snapshot, and both texts
// get the same path, since they stand for one file at two times. The removed-live set is passed
// empty and the keep-beside arguments stay at their defaults, so tests that need those call the
// planner directly.
EditPlan planEdit(const std::string& before, const std::string& after, const std::set<std::string>& liveReplaced = {},
                  const std::set<std::string>& uiTypes = {}) {
    FileSnapshot snapshot = SourceModel(before, "/p/File.swift").snapshot(1);
    SourceModel model(after, "/p/File.swift");
    return EditPlanner::plan(model, &snapshot, "App", liveReplaced, {}, uiTypes);
}

}  // namespace

// Descent is followed by name through the types the model declares until a known base turns up.
// FeedCell gets there in two steps: FeedCell names BaseCell, and BaseCell names UITableViewCell.
// The 0 is the depth at which the walk starts.
TEST(EditPlanner, UIKitDescent) {
    SourceModel m(
        "class BaseCell: UITableViewCell {}\nclass FeedCell: BaseCell {}\nclass Plain: SomeProtocol {}\n"
        "enum Outer {\n    class Base: UIView {}\n    class Cell: Base {}\n}\nclass Loop: Loop2 {}\nclass Loop2: Loop {}\n",
        "/p/Cells.swift");
    std::set<std::string> none;
    EXPECT_TRUE(EditPlanner::uiKit("FeedCell", 0, m, none));
    EXPECT_FALSE(EditPlanner::uiKit("", 0, m, none));
    EXPECT_FALSE(EditPlanner::uiKit("Plain", 0, m, none));
    // The last argument names further types that count as UIKit. The same question with an empty
    // set was answered with no just above, so the listed SomeProtocol alone makes the difference.
    EXPECT_TRUE(EditPlanner::uiKit("Plain", 0, m, {"SomeProtocol"}));
    EXPECT_TRUE(EditPlanner::uiKit("Outer.Cell", 0, m, none));  // through Outer.Base
    EXPECT_FALSE(EditPlanner::uiKit("Loop", 0, m, none));       // cycles end at the depth bound
    // The size of the base list is pinned, so adding or dropping a base needs a matching change
    // here.
    EXPECT_EQ(EditPlanner::uiKitBases().size(), 23u);
}

TEST(EditPlanner, ViewsClassesAndAccess) {
    SourceModel m(
        "struct Screen: View { struct Row: View {} }\nstruct Later {}\nextension Later: View {}\nclass Thing: View {}\n"
        "final class Sealed { func a() {} }\nclass Open { func b() {} }\nactor Worker { func c() {} }\n"
        "struct Value { public init() {} private func d() {} fileprivate var e: Int { 1 } public func f() {} }\n",
        "/p/Views.swift");
    // The conformance may stand on the type or in an extension, as with Later. Row and Thing both
    // list View and are still turned down, Row because it is nested and Thing because it is a
    // class.
    EXPECT_TRUE(EditPlanner::isSwiftUIView("Screen", m));
    EXPECT_TRUE(EditPlanner::isSwiftUIView("Later", m));
    EXPECT_FALSE(EditPlanner::isSwiftUIView("Screen.Row", m));
    EXPECT_FALSE(EditPlanner::isSwiftUIView("Thing", m));

    // Sealed is final, so its method belongs to a class but not to an open one. The method of the
    // actor Worker counts as an open class member although an actor cannot be subclassed, and a
    // struct's method is no class member at all.
    EXPECT_TRUE(EditPlanner::isClassMember(decl(m, "function", "a"), m));
    EXPECT_FALSE(EditPlanner::isOpenClassMember(decl(m, "function", "a"), m));
    EXPECT_TRUE(EditPlanner::isOpenClassMember(decl(m, "function", "b"), m));
    EXPECT_TRUE(EditPlanner::isOpenClassMember(decl(m, "function", "c"), m));
    EXPECT_FALSE(EditPlanner::isClassMember(decl(m, "function", "d"), m));

    // The initializer is written public and the answer is still no, while the public function
    // below gets a yes. Code that asks this about an initializer must not read the answer as its
    // written access level.
    EXPECT_FALSE(EditPlanner::isPublic(decl(m, "initializer", "init")));
    EXPECT_TRUE(EditPlanner::isPublic(decl(m, "function", "f")));
    EXPECT_TRUE(EditPlanner::isPrivate(decl(m, "function", "d")));
    // fileprivate counts as private here, just like the private function above.
    EXPECT_TRUE(EditPlanner::isPrivate(decl(m, "computed", "e")));
    EXPECT_FALSE(EditPlanner::isPrivate(decl(m, "function", "f")));
}

TEST(EditPlanner, OnlyInheritanceChanged) {
    struct Row {
        const char* before;
        const char* after;
        bool only;
    };
    // The old entries must stay in front in their old order, with new ones after them, and the
    // rest of the header must be the same. "A" to "A, B" passes, "A" to "B, A" does not. A class
    // that had no entries fails too, because the first entry of a class may be its superclass. A
    // new access level, attribute or generic parameter fails even when the added conformance alone
    // would pass.
    const std::vector<Row> rows = {
        {"struct S: A {}", "struct S: A, B {}", true},
        {"struct S: A {}", "struct S: B, A {}", false},
        {"class C {}", "class C: P {}", false},
        {"enum E: Int {}", "enum E: Int, Codable {}", true},
        {"class C: Base {}", "class C: Base, P {}", true},
        {"struct S: A {}", "public struct S: A, B {}", false},
        {"struct S: A {}", "@MainActor struct S: A, B {}", false},
        {"struct S: A {}", "struct S<T>: A, B {}", false},
    };
    for (const Row& row : rows) {
        FileSnapshot snapshot = SourceModel(row.before, "/p/T.swift").snapshot(1);
        SourceModel now(row.after, "/p/T.swift");
        // The type's own record comes first in the list, so index 0 is the declaration whose
        // header the row changes.
        EXPECT_EQ(EditPlanner::onlyInheritanceChanged(now.decls.at(0), &snapshot), row.only) << row.after;
    }
    SourceModel now("struct S: A, B {}", "/p/T.swift");
    FileSnapshot textless = SourceModel("struct S: A {}", "/p/T.swift").snapshot(1);
    // The old header is read from the text kept in the snapshot. Without that text, or without a
    // snapshot, the answer is no, even though this very edit passes in the first row above.
    textless.source.reset();
    EXPECT_FALSE(EditPlanner::onlyInheritanceChanged(now.decls.at(0), &textless));
    EXPECT_FALSE(EditPlanner::onlyInheritanceChanged(now.decls.at(0), nullptr));
}

TEST(EditPlanner, ManyTypesGainingConformancesPlanFromOneParse) {
    // Every changed type is compared with its built self; the built text is parsed once for all.
    struct Row { const char* before; const char* after; EditPlan::Outcome outcome; size_t reasons; } rows[] = {
        {"struct T#: Equatable { var v = 1 }\n", "struct T#: Equatable, Sendable { var v = 1 }\n", EditPlan::Outcome::inject, 400},
        {"struct T#: Equatable { var v = 1 }\n", "@MainActor struct T#: Equatable { var v = 1 }\n", EditPlan::Outcome::rebuild, 400},
        {"enum T#: Int { case a }\n", "enum T#: Int, Codable { case a }\n", EditPlan::Outcome::inject, 400},
    };
    for (const auto& row : rows) {
        std::string before, after;
        // The number takes the place of "#", so each side holds T0 to T399 as separate types. All
        // 400 headers change, and the plan must come back with 400 reasons, not one for the whole
        // file.
        for (int i = 0; i < 400; ++i) {
            before += Text::replacingAll(row.before, "#", std::to_string(i));
            after += Text::replacingAll(row.after, "#", std::to_string(i));
        }
        EditPlan plan = planEdit(before, after);
        EXPECT_EQ(plan.outcome, row.outcome) << row.after;
        EXPECT_EQ(plan.reasons.size(), row.reasons) << row.after;
    }
}

TEST(EditPlanner, OwnersOfRemovedMembersAndReachingMembers) {
    SourceModel oneClass("class Store {}\nstruct A {}\nstruct B {}\n", "/p/F.swift");
    // The removed name carries no type, so the owner is picked from what the file still declares.
    // Store is its only class and is chosen over the two structs.
    EXPECT_EQ(EditPlanner::removedOwner("static shared", oneClass), "Store");
    // A dotted name brings its owner along: everything before the last dot is taken, although this
    // file declares no Outer.
    EXPECT_EQ(EditPlanner::removedOwner("Outer.Inner.x", oneClass), "Outer.Inner");
    SourceModel twoClasses("class A {}\nclass B {}\nstruct S {}\n", "/p/F.swift");
    // Two classes leave no single choice among classes, so the only struct is taken.
    EXPECT_EQ(EditPlanner::removedOwner("x", twoClasses), "S");
    SourceModel twoStructs("struct A {}\nstruct B {}\n", "/p/F.swift");
    // Two structs and no class leave nothing to choose by, and the result is empty rather than a
    // guess.
    EXPECT_EQ(EditPlanner::removedOwner("x", twoStructs), std::nullopt);

    SourceModel m(
        "struct Feed {\n    private static var cache = [Int]()\n    private func lookup() -> Int { Feed.cache.count }\n"
        "    func count() -> Int { lookup() }\n    func other() -> Int { 0 }\n}\n",
        "/p/Feed.swift");
    std::vector<std::string> names;
    // The search goes on through private members until it meets ones that are not private. cache
    // is read by lookup, which is private and so is passed through, and lookup is called by count,
    // which is reported. other touches neither and stays out.
    for (const DeclInfo& d : EditPlanner::reachingMembers(decl(m, "stored", "cache"), m)) names.push_back(d.name);
    EXPECT_EQ(names, std::vector<std::string>{"count"});

    SourceModel kinds("class K {\n    var a = 1\n    static var b = 2\n    func c() {}\n    init() {}\n}\n", "/p/K.swift");
    // An instance stored property and an initializer cannot be overlaid, while a static stored
    // property and a method can. The static keyword is all that separates a from b here apart from
    // their values.
    EXPECT_FALSE(EditPlanner::isOverlayable(decl(kinds, "stored", "a")));
    EXPECT_TRUE(EditPlanner::isOverlayable(decl(kinds, "stored", "b")));
    EXPECT_TRUE(EditPlanner::isOverlayable(decl(kinds, "function", "c")));
    EXPECT_FALSE(EditPlanner::isOverlayable(decl(kinds, "initializer", "init")));
    EXPECT_EQ(EditPlanner::loc(decl(kinds, "function", "c")), " in K");
}

TEST(EditPlanner, RulesBeyondTheTable) {
    struct Row {
        const char* name;
        std::string before, after;
        EditPlan::Outcome outcome;
        std::vector<std::string> reasons;
    };
    using O = EditPlan::Outcome;
    // Neighbouring rows differ in one point that turns the outcome. A second entry after A is a
    // new conformance and can be injected, but the first entry of a class forces a rebuild. A
    // changed raw value is injected, a new case is not. A new override needs a rebuild under an
    // unknown Base, yet under UIView it is injected and fresh instances are made. A new type is
    // hot and a removed static plans nothing, both without a reason.
    const std::vector<Row> rows = {
        {"conformance", "struct S: A {}\n", "struct S: A, B {}\n", O::inject, {"new conformance on S"}},
        {"first entry of a class", "class C {}\n", "class C: P {}\n", O::rebuild,
         {"declaration of C changed (attributes or generics)"}},
        {"app scene", "struct Shop: App {\n    var body: some Scene { WindowGroup {} }\n}\n",
         "struct Shop: App {\n    var body: some Scene { WindowGroup { Text(\"\") } }\n}\n", O::rebuild,
         {"App scene body changed in Shop"}},
        {"enum case", "enum E {\n    case a\n}\n", "enum E {\n    case a, b\n}\n", O::rebuild, {"new enum case b in E"}},
        {"raw value", "enum E: Int {\n    case a = 1\n}\n", "enum E: Int {\n    case a = 2\n}\n", O::inject, {"raw value of case a"}},
        {"deinit", "class C {\n    deinit {}\n}\n", "class C {\n    deinit { print(1) }\n}\n", O::rebuild, {"deinit changed in C"}},
        {"init", "struct S {\n    init() {}\n}\n", "struct S {\n    init() { print(1) }\n}\n", O::inject, {"init in S"}},
        {"global", "let limit = 3\n", "let limit = 4\n", O::inject, {"global limit"}},
        {"new type", "struct A {}\n", "struct A {}\nstruct B {\n    var x = 1\n    func f() {}\n}\n", O::hot, {}},
        {"new @main", "struct A {}\n", "struct A {}\n@main struct Main {}\n", O::rebuild, {"new @main type"}},
        {"typealias", "typealias ID = Int\n", "typealias ID = String\n", O::rebuild, {"typealiasDecl ID changed"}},
        {"override", "class C: Base {}\n", "class C: Base {\n    override func f() {}\n}\n", O::rebuild, {"new override f in C"}},
        {"override in UIKit", "class C: UIView {}\n", "class C: UIView {\n    override func f() {}\n}\n", O::inject,
         {"new override f in C (fresh C instances)"}},
        {"preview", "struct A {}\n", "struct A {}\n#Preview { A() }\n", O::inject, {"#Preview"}},
        {"removed view property", "struct V: View {\n    var a = 1\n    var b = 2\n}\n", "struct V: View {\n    var a = 1\n}\n",
         O::hot, {"removed stored property b (fresh copy of the view)"}},
        {"removed static", "struct S {\n    static var a = 1\n}\n", "struct S {}\n", O::nothing, {}},
    };
    for (const Row& row : rows) {
        EditPlan plan = planEdit(row.before, row.after);
        EXPECT_EQ(plan.outcome, row.outcome) << row.name;
        // Reasons are compared as a whole list, wording and order included, so rewording a message
        // in the planner breaks its row here.
        EXPECT_EQ(plan.reasons, row.reasons) << row.name;
    }
}

TEST(EditPlanner, NewTypeTravelsWholeAndPrivateStaticValuesReachTheirReaders) {
    EditPlan added = planEdit("struct A {}\n", "struct A {}\nstruct B {\n    var x = 1\n    func f() {}\n}\n");
    EXPECT_EQ(added.added, std::vector<std::string>{"B"});
    EXPECT_TRUE(Text::contains(*added.thunkSource, "#sourceLocation(file: \"/p/File.swift\", line: 2)\nstruct B {"));

    EditPlan reached = planEdit(
        "struct Feed {\n    private static var size = 10\n    func count() -> Int { Feed.size }\n}\n",
        "struct Feed {\n    private static var size = 20\n    func count() -> Int { Feed.size }\n}\n");
    EXPECT_EQ(reached.outcome, EditPlan::Outcome::inject);
    // count has the same text before and after, but it reads the private size, so it is injected
    // together with it. The changed value comes first and its reader second, and both names start
    // with the module.
    EXPECT_EQ(reached.injectContexts, (std::vector<std::string>{"App.Feed.size", "App.Feed.count"}));
    // Launch values are named without the module: "Feed.size" here, against "App.Feed.size" among
    // the contexts.
    EXPECT_EQ(reached.launchValues, std::vector<std::string>{"Feed.size"});
}

TEST(EditPlanner, LiveStateOfTheSession) {
    // A live-added method that is gone again is taken back.
    std::string file = "class C {\n    func a() {}\n}\n";
    // b() is in neither text and is known only from the set of live replacements. With nothing
    // else edited, the leftover key does not lead to an outcome of its own.
    EditPlan gone = planEdit(file, file, {"C|func|b()|()"});
    EXPECT_EQ(gone.outcome, EditPlan::Outcome::nothing);
    EditPlan withEdit = planEdit(file, "class C {\n    func a() { print(1) }\n}\n", {"C|func|b()|()"});
    EXPECT_EQ(withEdit.outcome, EditPlan::Outcome::hot);
    // Once a real edit makes the plan hot, the same leftover key is listed for restoring along
    // with it.
    EXPECT_EQ(withEdit.restoredKeys, std::vector<std::string>{"C|func|b()|()"});
    // A UIKit class's live stored property taken out again needs fresh instances.
    EditPlan layout = planEdit("class Cell: UIView {}\n", "class Cell: UIView {}\n", {"Cell|stored|badge||"});
    // Both texts are equal, so the outcome, the layout type and the reason all come from the live
    // key alone.
    EXPECT_EQ(layout.outcome, EditPlan::Outcome::inject);
    EXPECT_EQ(layout.layoutTypes, std::vector<std::string>{"Cell"});
    EXPECT_EQ(layout.reasons, std::vector<std::string>{"live stored badge taken out again (fresh Cell instances)"});
}

TEST(EditPlanner, WithoutSnapshot) {
    SourceModel m("struct S {\n    var x: Int { 1 }\n    func f() {}\n}\nclass C {\n    var n = 0\n}\n", "/p/F.swift");
    // With no snapshot there is no built text to compare with, and the property n counts as new.
    // The keep-beside flag stays at its default, so n cannot be stored outside the instances. x
    // and f add no reasons of their own.
    EditPlan plan = EditPlanner::plan(m, nullptr, "App");
    // Every body is replaced; an instance stored property outside a class it can keep beside
    // its instances forces a rebuild.
    EXPECT_EQ(plan.outcome, EditPlan::Outcome::rebuild);
    EXPECT_EQ(plan.reasons, std::vector<std::string>{"new stored property n in C"});
}

TEST(EditPlanner, StoredPropertiesKeptBesideUIKitInstances) {
    std::string before = "final class Cell: UITableViewCell {\n    func configure() {}\n}\n";
    std::string after = "final class Cell: UITableViewCell {\n    var badge = 0\n    func configure() {}\n}\n";
    FileSnapshot snapshot = SourceModel(before, "/p/Cell.swift").snapshot(1);
    SourceModel model(after, "/p/Cell.swift");
    // This must match the key the model gives the property: type, kind and name, followed by two
    // empty parts. A key that differed would be taken for another property in the calls below.
    const std::string key = "Cell|stored|badge||";

    // The last argument turns on keeping values beside the instances. The property can then be
    // injected while existing cells live on, which is why no layout type is listed.
    EditPlan beside = EditPlanner::plan(model, &snapshot, "App", {}, {}, {}, {}, {}, true);
    EXPECT_EQ(beside.outcome, EditPlan::Outcome::inject);
    EXPECT_EQ(beside.reasons, std::vector<std::string>{"new stored property badge in Cell (kept beside each instance until a rebuild)"});
    EXPECT_EQ(beside.sideStored, std::vector<std::string>{key});
    EXPECT_EQ(beside.injectKeys, std::vector<std::string>{key});
    EXPECT_TRUE(beside.layoutTypes.empty());

    // Already beside the instances with the same initial value: nothing to do again.
    std::string hash = model.decls.at(1).bodyHash;
    // The two added arguments say that the key is already live beside the instances, and with
    // which hash. The keep-beside flag is left at its default here, and the property still stays
    // where it is.
    EditPlan kept = EditPlanner::plan(model, &snapshot, "App", {}, {}, {}, {key}, {{key, hash}});
    EXPECT_EQ(kept.outcome, EditPlan::Outcome::nothing);
    EXPECT_TRUE(kept.reasons.empty());
    // The hash is carried into the new plan even though nothing is to be done, so the record of
    // what lives beside the instances is not lost with a quiet plan.
    EXPECT_EQ(kept.sideStoredHashes, (std::map<std::string, std::string>{{key, hash}}));

    // Without keeping beside, the instances are made afresh.
    EditPlan fresh = EditPlanner::plan(model, &snapshot, "App");
    // The same edit without the flag and without live keys: Cell's layout has changed, so the type
    // is listed for new instances.
    EXPECT_EQ(fresh.layoutTypes, std::vector<std::string>{"Cell"});
}

// A file whose parse was given up is compiled whole, whatever its snapshot says.
TEST(EditPlanner, FileThatTookTooLongToParseIsCompiledWhole) {
    std::string file;
    for (int i = 0; i < 40; ++i) file += "struct S" + std::to_string(i) + " {\n    func f() { print(" + std::to_string(i) + ") }\n}\n";
    FileSnapshot snapshot = SourceModel(file, "/p/Big.swift").snapshot(1);
    // A limit of zero makes the parse give up at once, whatever the speed of the machine. The
    // snapshot was made from the same text without that limit, so the outcome below comes from the
    // abandoned parse and not from an edit.
    SourceModel model(file, "/p/Big.swift", ParseLimit{0, 0});
    EditPlan plan = EditPlanner::plan(model, &snapshot, "App");
    EXPECT_EQ(plan.outcome, EditPlan::Outcome::inject);
    EXPECT_EQ(plan.reasons, std::vector<std::string>{"Big.swift took too long to parse (whole file compiled)"});
    EXPECT_FALSE(plan.thunkSource);
}

// Current Swift in the file does not stand in the way of a hot body edit.
TEST(EditPlanner, BodyEditBesideCurrentSwiftIsHot) {
    // The shared head ends inside the opening of load, so the two texts differ only in the number
    // that load returns, 1 or 2. Noncopyable types, unsafe isolation and typed throws all stand in
    // the unchanged part.
    std::string head = "struct LoadError: Error {}\nstruct Token: ~Copyable {\n    consuming func use() {}\n}\n"
                       "nonisolated(unsafe) var cache = 0\nfunc load() throws(LoadError) -> Int {\n";
    EditPlan plan = planEdit(head + "    1\n}\n", head + "    2\n}\n");
    EXPECT_EQ(plan.outcome, EditPlan::Outcome::hot);
    EXPECT_EQ(plan.replaced, std::vector<std::string>{"load"});
}

// Declarations that only their `#if` branch, their extension's `where` clause or their generic
// constraints tell apart: each gets a key of its own, the snapshot keeps all of them, the unchanged
// file plans nothing, and an edit of one of them replaces that one alone.
TEST(EditPlanner, LookAlikeDeclarationsKeepKeysOfTheirOwn) {
    struct Case {
        const char* what;
        const char* text;
        const char* from;  // one body changes: the last `from` becomes `to`
        const char* to;
    };
    // In each text the last place where the old wording occurs lies in the second of the
    // look-alikes. In the subscript case "i + 0" becomes "i", which leaves both bodies the same,
    // so only the keys can still tell the two apart.
    const std::vector<Case> cases = {
        {"one member in two #if branches",
         "struct Bar {\n#if targetEnvironment(macCatalyst)\n    func height() -> Int { 44 }\n#else\n"
         "    func height() -> Int { 52 }\n#endif\n}\n",
         "52", "56"},
        {"extensions differing by where",
         "struct Flag<Value> { var value: Value }\n"
         "extension Flag where Value == Bool? {\n"
         "    init(name: String, inversion: Int, exclusivity: Int, help: String?) { self.value = nil }\n}\n"
         "extension Flag where Value == Bool {\n"
         "    init(name: String, inversion: Int, exclusivity: Int, help: String?) { self.value = false }\n}\n",
         "false", "true"},
        {"subscripts differing by where",
         "struct Box<T> {\n    var items: [T]\n"
         "    subscript(i: Int) -> T where T: Equatable { items[i] }\n"
         "    subscript(i: Int) -> T where T: Hashable { items[i + 0] }\n}\n",
         "i + 0", "i"},
        {"typealiases per platform",
         "#if os(iOS)\ntypealias PlatformColor = UIColor\n#elseif os(macOS)\ntypealias PlatformColor = NSColor\n#endif\n"
         "struct Tint { var color: PlatformColor }\n",
         "NSColor", "NSColor.Type"},
        {"stored properties per platform",
         "struct Style {\n#if os(iOS)\n    var inset = 8\n#else\n    var inset = 12\n#endif\n}\n", "12", "16"},
        {"a declaration written twice",
         "struct Twice {\n    func f() { one() }\n    func f() { two() }\n}\n", "two", "three"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SourceModel m(c.text, "/p/File.swift");
        // A failed assertion of this kind leaves the whole test, so the later cases would not run.
        // The trace above tells which case it was.
        ASSERT_FALSE(m.hasErrors());
        std::set<std::string> keys;
        // Inserting reports false when the key is already there, so the failure prints the very
        // key that two declarations share.
        for (const DeclInfo& d : m.decls) EXPECT_TRUE(keys.insert(d.key).second) << d.key;
        FileSnapshot snapshot = m.snapshot(1);
        // The snapshot files its records by key. A shared key would let one record overwrite
        // another and make the snapshot smaller than the model.
        EXPECT_EQ(snapshot.decls.size(), m.decls.size());

        EditPlan same = EditPlanner::plan(m, &snapshot, "App");
        EXPECT_EQ(same.outcome, EditPlan::Outcome::nothing) << ::testing::PrintToString(same.reasons);

        std::string after = c.text;
        // Searching from the end picks the second look-alike. In the first case 52 becomes 56 and
        // the 44 of the other branch stays.
        size_t at = after.rfind(c.from);
        ASSERT_NE(at, std::string::npos);
        after.replace(at, std::strlen(c.from), c.to);
        SourceModel edited(after, "/p/File.swift");
        std::vector<std::string> changed;
        // Looking up each key of the edited file throws if the edit made a new key, so this also
        // checks that keys do not depend on the body.
        for (const DeclInfo& d : edited.decls)
            if (snapshot.decls.at(d.key) != d.bodyHash) changed.push_back(d.key);
        // Exactly one record may change. The enclosing type must not count as changed when only a
        // body inside it did, or the number would be two.
        EXPECT_EQ(changed.size(), 1u) << ::testing::PrintToString(changed);
    }
}
