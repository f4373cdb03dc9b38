/*
 * Turns a session's reload history into a JSON report on where rebuild time goes and what could
 * shorten it. Recent rebuilds are reduced to a median per step name, and the slowest compile step
 * names the module to look into. That module's recorded sources are then parsed for @Observable
 * classes, ranked by an estimate of their macro cost, and the best candidates become advice and a
 * ready-made prompt. The helpers keep no state between calls: history and module records come from
 * the caller, so a report reflects the moment it is made.
 */
#include "session/BuildReport.h"

#include <algorithm>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "source/SwiftSyntax.h"
#include "support/Files.h"
#include "support/Text.h"

namespace pevra {

namespace {

// The windows keep only the latest reloads, so the medians follow the project as it is now instead
// of averaging in old timings.
constexpr size_t kRebuildWindow = 10;
constexpr size_t kHotWindow = 20;
constexpr size_t kStepsShown = 12;
constexpr size_t kClassesShown = 10;
// Only the five heaviest classes are considered, and of those the ones with at least five movable
// members. A sixth class with 30 movable methods still appears in the report's class list but is
// not suggested.
constexpr size_t kCandidatePool = 5;
constexpr int64_t kCandidateMovable = 5;
// The leading space belongs to the suffix, so cutting it off leaves the bare module name.
constexpr const char* kAheadSuffix = " (ahead)";

// A member the @Observable macro would no longer visit if it moved into an extension.
bool isMovable(const SyntaxNode& member) {
    switch (member.kind()) {
    case SyntaxKind::functionDecl:
    case SyntaxKind::subscriptDecl: return true;
    case SyntaxKind::initializerDecl: return member.hasModifier("convenience");
    // One declaration can bind several variables and moves as a whole, so a single binding that
    // fails keeps it in the class.
    case SyntaxKind::variableDecl: {
        auto bindings = member.bindings();
        if (bindings.empty()) return false;
        for (const SyntaxBinding& b : bindings) {
            if (b.accessorForm == AccessorForm::getterBody) continue;
            // A binding with neither a getter body nor an accessor list counts as stored, and
            // Swift extensions can't hold stored instance properties.
            if (b.accessorForm != AccessorForm::accessorList) return false;
            // An explicit `get` alone passes; a `set` or an observer beside it makes the property
            // stay.
            for (const std::string& accessor : b.accessorSpecifiers)
                if (accessor != "get") return false;
        }
        return true;
    }
    default: return false;
    }
}

// Counts the class body's items the way the macro sees them: an #if block is one item.
void countMembers(const SyntaxNode& cls, int64_t& members, int64_t& movable) {
    members = movable = 0;
    TextSpan body = cls.memberBlock();
    std::vector<SyntaxNode> list = cls.members();
    // Spans are half-open: an offset equal to a member's end is already outside it. This keeps an
    // #if within a method body from counting as an item of the class.
    auto insideMember = [&](uint32_t offset) {
        for (const SyntaxNode& m : list) {
            TextSpan s = m.span();
            if (offset >= s.begin && offset < s.end) return true;
        }
        return false;
    };
    const auto& blocks = cls.tree().directiveBlocks();
    std::vector<const DirectiveBlock*> ownBlocks;
    for (const DirectiveBlock& b : blocks) {
        // A block that opens before the body, such as an #if around the whole class, is not an
        // item of this class either.
        if (b.begin <= body.begin || b.begin >= body.end || insideMember(b.begin)) continue;
        // `parent` is an index into the file's whole block list, negative for none. A parent that
        // opens before the body doesn't disqualify a block, so a class wrapped in #if still has
        // its own blocks counted.
        if (b.parent >= 0 && blocks[b.parent].begin > body.begin) continue;  // nested in an own block
        ownBlocks.push_back(&b);
    }
    members += static_cast<int64_t>(ownBlocks.size());
    for (const SyntaxNode& m : list) {
        uint32_t at = m.span().begin;
        bool inBlock = std::any_of(ownBlocks.begin(), ownBlocks.end(),
                                   [&](const DirectiveBlock* b) { return at >= b->begin && at < b->end; });
        // Already counted through its block, and never movable, in line with the prompt's rule to
        // leave #if contents in place.
        if (inBlock) continue;
        ++members;
        if (isMovable(m)) ++movable;
    }
}

// A plain @Observable attribute of a class; one inside an #if of the attribute list is not.
bool isObservable(const SyntaxNode& cls) {
    for (const SyntaxAttribute& a : cls.attributeList())
        if (a.name == "Observable" && !a.conditional) return true;
    return false;
}

// Goes on below a match too, so an observable class nested in another is found as well, after its
// outer class.
void findObservable(const SyntaxNode& node, std::vector<SyntaxNode>& found) {
    if (node.kind() == SyntaxKind::classDecl && isObservable(node)) found.push_back(node);
    for (const SyntaxNode& child : node.children()) findObservable(child, found);
}

}  // namespace

// Takes a copy because sorting reorders it. An even count yields the upper of the two middle
// values: 10, 20, 30, 40 gives 30. No samples give 0, so a reader needs the count beside it to
// tell "none" from "instant".
int64_t BuildReport::median(std::vector<int64_t> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Returns the classes heaviest first. Files that can't be read or aren't valid UTF-8 are skipped
// silently, so one bad source doesn't cost the report.
std::vector<BuildReport::ObservableClass> BuildReport::observableClasses(const std::vector<std::string>& paths) {
    std::vector<ObservableClass> out;
    for (const std::string& path : paths) {
        if (!Text::endsWith(path, ".swift")) continue;
        auto text = Files::read(path);
        if (!text || !Text::isValidUTF8(*text)) continue;
        // A cheap text search first, so files that can't match are never parsed.
        if (text->find("@Observable") == std::string::npos) continue;
        auto tree = SyntaxTree::parse(std::move(*text));
        std::vector<SyntaxNode> found;
        findObservable(tree->root(), found);
        for (const SyntaxNode& cls : found) {
            ObservableClass c;
            c.name = cls.name();
            c.file = path;
            c.line = cls.line();
            countMembers(cls, c.members, c.movable);
            // Stands for one pass over the class text per member: 40 members in 20,000 bytes weigh
            // 800,000, more than 100 members in 5,000 bytes at 500,000.
            c.weight = c.members * static_cast<int64_t>(cls.text().size());
            out.push_back(std::move(c));
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const ObservableClass& a, const ObservableClass& b) { return a.weight > b.weight; });
    return out;
}

// The median appears twice, as the measured time and as the figure to compare with afterwards;
// 12,340 ms reads as 12.3 s in both places.
std::string BuildReport::speedUpPrompt(const std::string& module, int64_t medianMs,
                                       const std::vector<ObservableClass>& classes) {
    std::string S = fmt::format("{:.1f}", static_cast<double>(medianMs) / 1000.0);
    std::vector<std::string> lines;
    for (const ObservableClass& c : classes)
        lines.push_back(fmt::format("- `{}` in {}:{}: {} of its {} members can move", c.name, Files::lastComponent(c.file),
                                    c.line, c.movable, c.members));
    return "Make the " + module + " module faster to rebuild. Pevra measured its rebuilds at " + S +
           " s (median), and most of that is the @Observable macro: it visits every member of a class's main "
           "declaration, once per member, re-reading the whole class each time. Members in an extension aren't "
           "visited." +
           "\n\n" +
           "For each of these classes, move its methods, computed properties (get only), subscripts and "
           "convenience inits out of the class body into an extension of the class in the same file, below it:" +
           "\n" + Text::joined(lines, "\n") + "\n\n" +
           "Rules: same file; keep every access level, attribute and doc comment with its member; leave stored "
           "properties, designated inits, deinit, nested types and anything inside #if where it is; don't change "
           "behaviour or rename anything; don't reorder what stays. Work one class at a time and let Pevra rebuild "
           "after each (a save that changes the class's shape rebuilds; one that only moves members may hot "
           "reload); fix any error before the next." +
           "\n\n" + "When all are done, call pevra_build_report and say how the " + module +
           " compile time compares with " + S + " s before.";
}

JSONValue BuildReport::make(const std::vector<Session::ReloadRecord>& history,
                            const std::function<std::vector<ModuleCompileInfo>()>& modules) {
    using Outcome = Session::ReloadRecord::Outcome;

    // These point into `history`, which must stay unchanged while the report is made.
    std::vector<const Session::ReloadRecord*> rebuilds;
    for (const auto& r : history)
        if (r.outcome == Outcome::rebuilt) rebuilds.push_back(&r);
    // Drops from the front, keeping the records at the end of the history: of 14 rebuilds the
    // first 4 go.
    if (rebuilds.size() > kRebuildWindow) rebuilds.erase(rebuilds.begin(), rebuilds.end() - kRebuildWindow);

    // Step samples by name, names in order of first appearance so equal medians keep that order.
    std::vector<std::string> names;
    std::map<std::string, std::vector<int64_t>> samples;
    std::vector<int64_t> rebuildTimes;
    for (const auto* r : rebuilds) {
        rebuildTimes.push_back(r->durationMs);
        for (const auto& step : r->steps) {
            // A step gets samples only from rebuilds that ran it; a missing step is not a zero.
            // One that repeats within a rebuild adds a sample each time, so `times` can exceed the
            // number of rebuilds.
            auto [it, isNew] = samples.try_emplace(step.name);
            if (isNew) names.push_back(step.name);
            it->second.push_back(step.ms);
        }
    }
    struct Summary {
        std::string step;
        int64_t medianMs;
        int64_t times;
    };
    std::vector<Summary> summaries;
    for (const std::string& name : names) {
        const auto& list = samples[name];
        summaries.push_back({name, median(list), static_cast<int64_t>(list.size())});
    }
    std::stable_sort(summaries.begin(), summaries.end(),
                     [](const Summary& a, const Summary& b) { return a.medianMs > b.medianMs; });

    std::vector<int64_t> hotTimes;
    for (const auto& r : history)
        if (r.outcome == Outcome::hot) hotTimes.push_back(r.durationMs);
    if (hotTimes.size() > kHotWindow) hotTimes.erase(hotTimes.begin(), hotTimes.end() - kHotWindow);

    JSONValue report = JSONValue::object();
    report["rebuilds"] = static_cast<int64_t>(rebuilds.size());
    report["rebuildMedianMs"] = median(rebuildTimes);
    JSONValue steps = JSONValue::array();
    // The limit applies to the output only. The searches below still go through the full summary
    // list, so a step ranked past the twelfth can trigger advice.
    for (size_t i = 0; i < summaries.size() && i < kStepsShown; ++i)
        steps.push_back({{"step", summaries[i].step}, {"medianMs", summaries[i].medianMs}, {"times", summaries[i].times}});
    report["steps"] = std::move(steps);
    report["hotReloads"] = static_cast<int64_t>(hotTimes.size());
    int64_t hotMedian = median(hotTimes);
    report["hotReloadMedianMs"] = hotMedian;
    std::vector<std::string> advice;

    // The summaries are sorted slowest first, so the first match is the slowest compile step.
    auto compile = std::find_if(summaries.begin(), summaries.end(),
                                [](const Summary& s) { return Text::startsWith(s.step, "compile "); });
    if (compile != summaries.end()) {
        // A module compiled while the rebuild waited is recorded as "compile <name> (ahead)": the
        // module is still <name>, or its compile records are never found.
        std::string module = compile->step.substr(8);
        // "compile Core (ahead)" becomes "Core (ahead)" and then "Core". Plain and ahead compiles
        // remain separate steps, so the median used here is that of the matched step alone.
        if (Text::endsWith(module, kAheadSuffix)) module.resize(module.size() - std::strlen(kAheadSuffix));
        int64_t moduleMedian = compile->medianMs;
        report["slowestModule"] = module;
        // Asked for only once a compile step was found. Calling an empty std::function would
        // throw, so a caller without records may pass none and still get the module's name.
        std::vector<ModuleCompileInfo> records = modules ? modules() : std::vector<ModuleCompileInfo>{};
        auto record = std::find_if(records.begin(), records.end(),
                                   [&](const ModuleCompileInfo& m) { return m.moduleName == module; });
        if (record != records.end()) {
            std::vector<std::string> sources;
            // Sources below DerivedData stay out, so neither the class list nor the prompt points
            // at them.
            for (const std::string& f : record->sourceFiles)
                if (!Text::contains(f, "/DerivedData/")) sources.push_back(f);
            auto classes = observableClasses(sources);
            JSONValue list = JSONValue::array();
            for (size_t i = 0; i < classes.size() && i < kClassesShown; ++i)
                list.push_back({{"class", classes[i].name},
                                {"file", classes[i].file},
                                {"line", classes[i].line},
                                {"members", classes[i].members},
                                {"movable", classes[i].movable}});
            report["observableClasses"] = std::move(list);
            std::vector<ObservableClass> candidates;
            for (size_t i = 0; i < classes.size() && i < kCandidatePool; ++i)
                if (classes[i].movable >= kCandidateMovable) candidates.push_back(classes[i]);
            if (!candidates.empty()) {
                report["speedUp"] = {{"module", module}, {"prompt", speedUpPrompt(module, moduleMedian, candidates)}};
                std::vector<std::string> largest;
                for (const ObservableClass& c : candidates)
                    largest.push_back(fmt::format("{} ({} of {} members movable, {}:{})", c.name, c.movable, c.members,
                                                  Files::lastComponent(c.file), c.line));
                // Whole seconds here, cut and not rounded: 12,900 ms reads 12 s, while the prompt
                // says 12.9.
                advice.push_back(
                    module + " is the slowest module to rebuild (" + std::to_string(moduleMedian / 1000) +
                    " s median). Its interface is re-emitted on every change that reaches it, and each @Observable "
                    "class costs it a macro pass per member of its main declaration, re-reading the whole class "
                    "each time. Moving methods and computed properties into an extension in the same file takes "
                    "them out of that pass (about 10% of the module's compile on a large app for its ten largest). "
                    "Largest here: " +
                    Text::joined(largest, ", ") + ".");
            }
        }
    }
    if (std::any_of(summaries.begin(), summaries.end(), [](const Summary& s) { return s.step == "xcodebuild"; }))
        advice.push_back(
            "Some rebuilds ran xcodebuild: see each record's reasons (pevra_history). Project, script-phase and "
            "new-file changes need it; most Swift changes don't.");
    // Needs five samples, so one or two slow reloads don't raise it; a median of exactly 1000 ms
    // doesn't either.
    if (hotTimes.size() >= 5 && hotMedian > 1000)
        advice.push_back(
            "Hot reloads take over a second: each record's detail names the step (compile, the app answering late, "
            "a relink).");
    report["advice"] = advice;
    report["ok"] = true;
    return report;
}

// The lambda is called, if at all, before `make` returns, so capturing `this` doesn't outlive the
// session.
JSONValue Session::buildReport() const {
    return BuildReport::make(history_.records(), [this] { return records_.modules(); });
}

}  // namespace pevra
