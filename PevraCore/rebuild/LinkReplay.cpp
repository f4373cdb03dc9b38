// Relinking after a rebuild: the recorded link steps that take a changed file run again, in the
// build log's order, each product that changes pulling in the steps that link it in turn.
#include "rebuild/LinkReplay.h"

#include "platform/Paths.h"
#include "rebuild/RebuildHost.h"
#include "rebuild/RebuildSteps.h"
#include "rebuild/StepRunner.h"
#include "livestate/BuildRecords.h"
#include "livestate/StepLog.h"
#include "support/Files.h"
#include "support/Json.h"
#include "platform/Shell.h"
#include "support/Text.h"

#include <algorithm>

namespace pevra {

namespace {

// Finds the recorded link steps that a set of changed files reaches, and runs them again. One
// test, whether a step reads any of the given paths, serves both the relink and the question
// whether a module ends up in other apps only. Paths are compared standardised, relative ones
// against the step's own folder. During a relink each chosen step's output joins the changed set,
// so the steps must be visited with producers before the steps that use them.
bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

/// The path standardised lexically, a relative one taken against the step's folder.
std::string standard(const std::string& path, const std::string& cwd = {}) {
    if (!path.empty() && path[0] == '/') return Paths::standardized(path);
    return Paths::standardized(cwd + "/" + path);
}

/// The step's folder as a program gets it: the log writes blanks escaped.
std::string folderOf(const BuildLog::LinkStep& step) { return ModuleCompileInfo::plainPath(step.workingDirectory); }

/// The app bundle an output lies in: the text up to its first ".app/", plus ".app".
std::optional<std::string> bundleOf(const std::string& output) {
    // The first match is the outermost bundle: "/P/App.app/Watch/W.app/W" gives "/P/App.app".
    auto at = output.find(".app/");
    if (at == std::string::npos) return std::nullopt;
    return output.substr(0, at) + ".app";
}

}  // namespace

// All or nothing: an unreadable map or one malformed entry gives an empty list. A well-formed
// entry without an object is just left out.
std::vector<std::string> RebuildSupport::objectPaths(const ModuleCompileInfo& m) {
    const auto& driverArgs = m.driverArgs.strings();
    auto flag = std::find(driverArgs.begin(), driverArgs.end(), "-output-file-map");
    if (flag == driverArgs.end() || flag + 1 == driverArgs.end()) return {};
    auto text = Files::read(*(flag + 1));
    if (!text) return {};
    auto json = Json::parse(*text);
    if (!json || !json->is_object()) return {};
    std::vector<std::string> objects;
    for (const auto& [key, value] : json->items()) {
        if (!value.is_object()) return {};
        for (const auto& [kind, path] : value.items())
            if (!path.is_string()) return {};
        auto object = value.find("object");
        if (object != value.end()) objects.push_back(object->get<std::string>());
    }
    return objects;
}

// Looks through the file lists the step names and its plain path arguments. When a list can't be
// judged the answer is true, since an extra link costs time but a missed one leaves an old
// product.
bool RebuildSupport::linkTakes(const BuildLog::LinkStep& step, const std::set<std::string>& paths) {
    std::set<std::string> wanted;
    for (const auto& p : paths) wanted.insert(standard(p, folderOf(step)));
    const auto& args = step.args.strings();
    for (size_t i = 0; i < args.size();) {
        if (args[i] == "-filelist" && i + 1 < args.size()) {
            std::string value = args[i + 1];
            i += 2;
            // Linker flags passed through the compiler carry a prefix each, as in "-Xlinker
            // -filelist -Xlinker L"; here the value is the argument after the second prefix.
            if (value == "-Xlinker" && i < args.size()) value = args[i++];
            std::vector<std::string> pieces;
            // The value may carry a folder after a comma: with "L,/o", a line "a.o" in L means
            // "/o/a.o".
            auto comma = value.find(',');
            for (auto piece : {value.substr(0, comma), comma == std::string::npos ? std::string() : value.substr(comma + 1)})
                if (!piece.empty()) pieces.push_back(piece);
            if (pieces.empty()) return true;
            auto text = Files::read(standard(pieces[0], folderOf(step)));
            // A list we cannot read (or that is not text) may name anything: relink rather than miss it.
            if (!text || Text::repairUTF8(*text) != *text) return true;
            std::string prefix = pieces.size() > 1 ? pieces[1] + "/" : "";
            size_t start = 0;
            while (start < text->size()) {
                size_t nl = text->find('\n', start);
                std::string line = text->substr(start, nl == std::string::npos ? std::string::npos : nl - start);
                start = nl == std::string::npos ? text->size() : nl + 1;
                if (line.empty()) continue;
                std::string entry = line[0] == '/' ? line : prefix + line;
                if (wanted.count(standard(entry, folderOf(step)))) return true;
            }
            continue;
        }
        const auto& arg = args[i++];
        if ((!arg.empty() && arg[0] == '/') || endsWith(arg, ".o") || endsWith(arg, ".dylib") || endsWith(arg, ".a"))
            if (wanted.count(standard(arg, folderOf(step)))) return true;
    }
    return false;
}

// Returns a changed copy; the recorded step stays as it is. The objects go into the first file
// list, or straight onto the command line when there is none.
BuildLog::LinkStep RebuildSupport::linkStep(const BuildLog::LinkStep& step, const std::vector<std::string>& adding,
                                     const std::string& dir) {
    if (adding.empty()) return step;
    BuildLog::LinkStep out = step;
    std::vector<std::string> args = step.args;
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != "-filelist") continue;
        std::string recorded = args[i + 1];
        if (recorded.empty() || recorded[0] != '/') recorded = folderOf(step) + "/" + recorded;
        std::string text = Files::read(recorded).value_or("");
        // Without this newline the last recorded path and the first added one would run together,
        // "a.o" and "b.o" reading as "a.ob.o".
        if (!text.empty() && text.back() != '\n') text += '\n';
        for (const auto& object : adding) text += object + "\n";
        Files::createDirectories(dir);
        // Outputs that share a last component (two targets' "App") must not share a list.
        std::string list = dir + "/" + Files::lastComponent(step.output) + "-" + Shell::stableHash64(step.output) +
                           ".LinkFileList";
        Files::writeAtomically(list, text);
        args[i + 1] = list;
        out.args = args;
        return out;
    }
    // Without an "-o" the search ends at the end of the arguments, and the objects are appended
    // there.
    auto o = std::find(args.begin(), args.end(), "-o");
    args.insert(o, adding.begin(), adding.end());
    out.args = args;
    return out;
}

// The slash in the suffix keeps module "Kit" from matching "MyKit.o". The first matching step
// wins.
std::optional<BuildLog::LinkStep> LinkReplay::linkStepFor(const ModuleCompileInfo& m) const {
    std::string suffix = "/" + m.moduleName + ".o";
    for (const auto& step : records_.links)
        if (endsWith(step.output, suffix)) return step;
    return std::nullopt;
}

// True needs a step of another app that takes the module and no final product outside those apps
// that does. A module no step takes gives false.
bool LinkReplay::onlyForOtherApps(const ModuleCompileInfo& m) const {
    auto s = host_.settings();
    std::string app = s ? s->productPath : std::string();
    auto objects = RebuildSupport::objectPaths(m);
    std::set<std::string> reached(objects.begin(), objects.end());
    if (auto own = linkStepFor(m)) reached.insert(own->output);
    bool other = false;
    // The records are walked here in stored order, so a step may come before the one that makes
    // its input. Another pass picks it up, up to four in all, and the loop ends early once nothing
    // new is reached.
    for (int pass = 0; pass < 4; ++pass) {
        bool grew = false;
        for (const auto& step : records_.links) {
            if (reached.count(step.output) || !RebuildSupport::linkTakes(step, reached)) continue;
            if (auto bundle = bundleOf(step.output)) {
                // An app clip has a bundle name of its own but belongs to this app when a bundle
                // of that name lies in the app's AppClips folder.
                if (*bundle != app && !Files::exists(app + "/AppClips/" + Files::lastComponent(*bundle))) {
                    other = true;
                    continue;
                }
            }
            // Object files and archives are only halfway products: they join the reached set, and
            // what links them decides.
            if (endsWith(step.output, ".o") || endsWith(step.output, ".a")) {
                grew = reached.insert(step.output).second || grew;
                continue;
            }
            return false;
        }
        if (!grew) break;
    }
    return other;
}

// Module object links are left out here because relink gets those from its caller. A step whose
// output lies in no app bundle is kept.
std::vector<BuildLog::LinkStep> LinkReplay::appLinkSteps() const {
    auto s = host_.settings();
    std::string app = s ? s->productPath : std::string();
    std::vector<BuildLog::LinkStep> steps;
    for (const auto& step : records_.links) {
        if (endsWith(step.output, ".o") || endsWith(step.output, "__preview.dylib")) continue;
        if (auto bundle = bundleOf(step.output))
            if (*bundle != app && !Files::exists(app + "/AppClips/" + Files::lastComponent(*bundle))) continue;
        steps.push_back(step);
    }
    // relink goes through this list once, so a product has to come before the steps that link it.
    // Steps with equal order keep their recorded sequence.
    std::stable_sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
    return steps;
}

// Chooses all steps first, then runs them one by one. The module steps run first and untested;
// their outputs aren't added to the changed set here, so the caller must have put them there for
// app steps to follow. The inputs are taken by value, as that set grows along the way.
std::vector<BuildLog::LinkStep> LinkReplay::relink(LinkInputs inputs) {
    std::vector<BuildLog::LinkStep> run = inputs.moduleSteps;
    auto& changed = inputs.changed;
    std::optional<ModuleCompileInfo> appModule;
    if (auto s = host_.settings())
        for (const auto& m : inputs.order)
            if (m.moduleName == s->targetName) {
                appModule = m;
                break;
            }
    std::set<std::string> appObjects;
    if (appModule) {
        auto objects = RebuildSupport::objectPaths(*appModule);
        appObjects.insert(objects.begin(), objects.end());
    }
    for (const auto& step : appLinkSteps()) {
        if (!RebuildSupport::linkTakes(step, changed)) continue;
        // A step whose only changed input is its own debug dylib is passed over: for output "App",
        // a change to "App.debug.dylib" alone doesn't relink it, but a changed object beside it
        // does.
        std::string debug = step.output + ".debug.dylib";
        if (changed.count(debug)) {
            auto others = changed;
            others.erase(debug);
            if (!RebuildSupport::linkTakes(step, others)) continue;
        }
        // Extra app objects go only to steps that already take the app module's objects; otherwise
        // an extension or a framework would link them as well.
        if (!inputs.appObjects.empty() && appModule && RebuildSupport::linkTakes(step, appObjects))
            run.push_back(RebuildSupport::linkStep(step, inputs.appObjects, host_.rebuildDir()));
        else
            run.push_back(step);
        changed.insert(step.output);
    }

    // The order matters here too, since a later step may read what an earlier one has just
    // written. The first failure throws, so the steps after it don't run.
    for (const auto& step : run) {
        std::string name = Files::lastComponent(step.output);
        host_.send(SessionTypes::Event::progress("linking " + name + "\u2026"));
        auto result = stepLog_.timed("link " + name, [&] { return steps_.run(step.executable, step.args, folderOf(step)); });
        if (result.status != 0)
            throw FastRebuildError::notPossible("link of " + name + " failed: " + Text::prefixCharacters(result.output, 300));
    }
    // Reached only when every link succeeded; after a failure the previous list still stands.
    // Module objects are left out, and the placed files are added at the end.
    lastRelinked.clear();
    for (const auto& step : run)
        if (!endsWith(step.output, ".o")) lastRelinked.push_back(step.output);
    lastRelinked.insert(lastRelinked.end(), inputs.placed.begin(), inputs.placed.end());
    return run;
}

}  // namespace pevra
