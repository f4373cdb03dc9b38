// Body-only edits compiled with the frontend alone, straight over the recorded object files, so
// the driver and its planning are skipped.
#include "compile/FileInjection.h"
#include "platform/Paths.h"
#include "rebuild/RebuildHost.h"
#include "rebuild/StepReplays.h"
#include "rebuild/StepRunner.h"
#include "livestate/SourceSnapshots.h"
#include "source/EditPlanner.h"
#include "source/SourceModel.h"
#include "support/Files.h"
#include "support/Json.h"
#include "support/Text.h"

#include <algorithm>

namespace pevra {

// Decides whether a module's edits stay inside bodies, and compiles such files without the driver.
// bodyOnlyChanges holds each file against its snapshot and answers the module's changed files, or
// nothing as soon as one edit reaches further. compileInPlace doesn't repeat that check, so its
// caller has to make it first; it takes the object paths from the module's output file map. Its
// false leaves the module to the driver, while an error in the source is thrown.
std::optional<std::vector<std::string>> StepReplays::bodyOnlyChanges(const ModuleCompileInfo& m,
                                                                 const std::vector<std::string>& files) {
    std::vector<std::string> kept;
    // Files are matched by their exact spelling in the module's source list; files of other
    // modules drop out, and nothing is answered when none remain.
    for (const auto& f : files)
        if (std::find(m.sourceFiles.begin(), m.sourceFiles.end(), f) != m.sourceFiles.end()) kept.push_back(f);
    if (kept.empty()) return std::nullopt;
    for (const auto& file : kept) {
        auto snapshot = snapshots_.snapshot(file);
        if (!snapshot) return std::nullopt;
        auto text = Files::read(file);
        if (!text) return std::nullopt;
        SourceModel model(*text, file);
        for (const auto& decl : model.decls)
            if (!snapshot->decls.count(decl.key)) return std::nullopt;  // a declaration was added
        auto plan = EditPlanner::plan(model, &*snapshot, m.moduleName);
        // These three rule the short way out whatever the outcome says, because each reaches past
        // the body of an existing declaration.
        if (!plan.added.empty() || !plan.layoutTypes.empty() || !plan.freshViews.empty()) return std::nullopt;
        using Outcome = EditPlan::Outcome;
        if (plan.outcome == Outcome::nothing || plan.outcome == Outcome::hot) continue;
        // A rebuild outcome still passes when every reason is a changed app scene body. The empty
        // check matters: all_of is true for an empty list, so a rebuild without reasons would slip
        // through.
        bool sceneOnly = plan.outcome == Outcome::rebuild && !plan.reasons.empty() &&
                         std::all_of(plan.reasons.begin(), plan.reasons.end(), [](const std::string& r) {
                             return r.rfind("App scene body changed", 0) == 0;
                         });
        if (!sceneOnly) return std::nullopt;
    }
    return kept;
}

// True only when the frontend exits with 0. A missing or malformed file map, a file without an
// object, or a failed module setup gives false.
bool StepReplays::compileInPlace(const std::vector<std::string>& files, const ModuleCompileInfo& m) {
    const auto& args = m.driverArgs.strings();
    auto flag = std::find(args.begin(), args.end(), "-output-file-map");
    if (flag == args.end() || flag + 1 == args.end()) return false;
    auto text = Files::read(*(flag + 1));
    if (!text) return false;
    auto json = Json::parse(*text);
    if (!json || !json->is_object()) return false;
    // The whole map is checked before use, so the string reads below can't meet another type.
    for (const auto& [key, value] : json->items()) {
        if (!value.is_object()) return false;
        for (const auto& [kind, path] : value.items())
            if (!path.is_string()) return false;
    }

    std::vector<std::string> primaries, objects;
    for (const auto& file : files) {
        const JSONValue* entry = nullptr;
        // The spelling as given is tried first. Otherwise both sides are standardised, so
        // "/a/./B.swift" finds the entry for "/a/B.swift".
        auto exact = json->find(file);
        if (exact != json->end()) {
            entry = &*exact;
        } else {
            std::string wanted = Paths::standardized(file);
            for (const auto& [key, value] : json->items())
                if (Paths::standardized(key) == wanted) {
                    entry = &json->at(key);
                    break;
                }
        }
        // One file without an object path sends the whole set back. The two lists grow together:
        // objects[i] is the output of primaries[i].
        if (!entry || !entry->contains("object")) return false;
        objects.push_back(entry->at("object").get<std::string>());
        primaries.push_back(Paths::standardized(file));
    }

    auto jobs = FileInjection::jobs(m, host_.stateDir());
    std::set<std::string> listed;
    for (const auto& p : jobs.primaries) listed.insert(Paths::standardized(p));
    // A file the prepared job doesn't list as a primary can't be compiled with that job's
    // arguments.
    for (const auto& p : primaries)
        if (!listed.count(p)) return false;

    FileInjection::PathMap map = [&m](const std::string& path) { return m.sourceMap ? m.mapped(path) : path; };
    auto command = FileInjection::frontendArguments(jobs.job, primaries, objects, {}, m.sourceFiles, map);
    // The recorded folder keeps the log's escapes.
    auto result = steps_.run(command.executable, command.arguments, ModuleCompileInfo::plainPath(m.workingDirectory));
    if (result.status == 0) return true;

    const auto& out = result.output;
    // These phrases point to the module setup and not to the edited source, so they lead to the
    // driver even when the output also says "error:".
    static const char* setupWords[] = {"CAS missing", "clang importer creation failed", "module file",
                                       "could not build module", "missing required module"};
    bool setup = std::any_of(std::begin(setupWords), std::end(setupWords),
                             [&](const char* w) { return out.find(w) != std::string::npos; });
    if (out.find("error:") != std::string::npos && !setup) throw FastRebuildError::compile(out);

    FileInjection::forget(m, host_.stateDir());
    // The message quotes the first line that contains "error", cut to 120 characters, and says
    // "setup" when no line does. A last line without a newline is searched too.
    std::string detail = "setup";
    size_t start = 0;
    while (start < out.size()) {
        size_t nl = out.find('\n', start);
        std::string line = out.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        start = nl == std::string::npos ? out.size() : nl + 1;
        if (!line.empty() && line.find("error") != std::string::npos) {
            detail = Text::prefixCharacters(line, 120);
            break;
        }
    }
    host_.send(SessionTypes::Event::info("  " + m.moduleName + ": compiling the changed files alone didn't work (" + detail +
                     "); the driver takes it"));
    return false;
}

}  // namespace pevra
