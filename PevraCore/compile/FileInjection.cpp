/*
 * Turns the Swift driver's printed frontend jobs into a compile of chosen sources of one module
 * and links the objects into a dylib. `compile` gets the job listing from `jobs`, rewrites it with
 * `frontendArguments`, runs the frontend and then links. Listings come from a process-wide cache,
 * then JobStore, then a driver run, and are kept unmapped so that checkouts with different source
 * maps can share them. `buildMissingModules` stands apart: it asks the driver afresh and builds
 * module files in dependency order. A failing frontend throws CompileError, while other refused or
 * failed steps throw PevraError.
 */
#include "compile/FileInjection.h"

#include "compile/Autolink.h"
#include "compile/JobStore.h"
#include "compile/CompilerOutput.h"
#include "platform/Paths.h"
#include "support/Files.h"
#include "support/Parallel.h"
#include "support/PevraError.h"
#include "platform/Shell.h"
#include "support/Text.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace pevra::FileInjection {
namespace {

// Options removed together with the word after them. Kept, they would point the new compile at the
// recorded build's own outputs: `-o /b/A.o -module-name M` is reduced to `-module-name M`.
const std::set<std::string> dropWithValue = {
    "-o", "-emit-dependencies-path", "-emit-const-values-path", "-emit-reference-dependencies-path",
    "-serialize-diagnostics-path", "-emit-module-path", "-emit-module-doc-path", "-emit-module-source-info-path",
    "-emit-objc-header-path", "-emit-localized-strings-path", "-index-store-path", "-index-unit-output-path",
    "-emit-abi-descriptor-path", "-emit-module-semantic-info-path", "-emit-loaded-module-trace-path", "-emit-tbd-path",
    "-num-threads", "-output-filelist", "-supplementary-output-file-map", "-const-gather-protocols-file",
};

// Options removed as a single word. An option that takes a value belongs in `dropWithValue`, since
// from here its value would stay behind as a stray argument.
const std::set<std::string> dropFlags = {
    "-profile-generate", "-profile-coverage-mapping", "-profile-use", "-frontend-parseable-output", "-parseable-output",
    "-index-system-modules", "-index-ignore-system-modules", "-emit-localized-strings", "-serialize-debugging-options",
    "-empty-abi-descriptor", "-emit-module", "-emit-objc-header",
};

// `lock` guards `jobs`, which is keyed by `jobsKey` and holds listings as the driver printed them,
// before any path mapping.
struct Cache {
    std::mutex lock;
    std::map<std::string, ModuleJobs> jobs;
};

Cache& cache() {
    static Cache c;
    return c;
}

using Clock = std::chrono::steady_clock;
int msSince(Clock::time_point start) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// An empty folder becomes no folder at all, so the child process is not asked to start in an empty
// path.
Shell::Options runOptions(const ModuleCompileInfo& m, double timeout) {
    Shell::Options o;
    o.cwd = workingFolder(m);
    if (o.cwd->empty()) o.cwd.reset();
    o.timeout = timeout;
    return o;
}

std::string standardized(const std::string& path) { return Paths::standardized(path); }

bool has(const std::vector<std::string>& words, const std::string& w) {
    return std::find(words.begin(), words.end(), w) != words.end();
}

// An entry whose explicit module map file is gone counts as a miss; it stays in the map until
// `jobs` overwrites it or `forget` erases it. The result is a copy, so callers use it without the
// lock.
std::optional<ModuleJobs> cachedJobs(const std::string& k) {
    auto& c = cache();
    std::lock_guard lock(c.lock);
    auto it = c.jobs.find(k);
    if (it != c.jobs.end() && !JobStore::readsMissingFile(it->second.job)) return it->second;
    return std::nullopt;
}

// The pairs are copied into the returned function, which can therefore outlive `m`. Without a
// source map, paths pass through unchanged.
PathMap mapFor(const ModuleCompileInfo& m) {
    if (!m.sourceMap) return [](const std::string& p) { return p; };
    auto pairs = *m.sourceMap;
    return [pairs](const std::string& p) { return ModuleCompileInfo::map(p, pairs); };
}

void dumpCompile(const DirectJobs::Command& command, const ModuleCompileInfo& m) {
    const char* folder = std::getenv("PEVRA_DUMP_COMPILES");
    if (!folder || !*folder) return;
    try {
        auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
        JSONValue j = {{"exe", command.executable}, {"args", command.arguments}, {"cwd", workingFolder(m)}};
        Files::writeAtomically(std::string(folder) + "/inject-" + std::to_string(now.count()) + ".json", Json::dump(j));
    } catch (...) {
        // A debugging record only: the injection does not depend on it.
    }
}

}  // namespace

// The recorded folder is read as shell text and its first word is taken. Text with no words comes
// back as it is, so an empty folder stays empty.
std::string workingFolder(const ModuleCompileInfo& m) {
    auto words = Shell::tokenize(m.workingDirectory);
    return words.empty() ? m.workingDirectory : words.front();
}

// The source map is not part of the key, so modules that differ only in it share one entry; this
// is why `jobs` maps paths on the way out and never before storing.
std::string jobsKey(const ModuleCompileInfo& m) {
    // The separators keep word limits in the hash: arguments `a`, `bc` and `ab`, `c` give
    // different texts, and so does a word moved from the arguments to the sources. The order of
    // the sources counts too.
    std::string text = m.workingDirectory + "\x01" + Text::joined(m.driverArgs, "\x01") + "\x02" +
                       Text::joined(m.sourceFiles, "\x01");
    return m.moduleName + "|" + Shell::stableHash64(text);
}

// Keeps the words of the first job line as the pattern for later compiles, and gathers the
// primaries of all job lines. Two lines with primaries A, B and C give the first line as `job` and
// A, B, C as `primaries`.
ModuleJobs parse(const std::string& printed, const std::string& module) {
    ModuleJobs out;
    bool first = true;
    for (const auto& line : Text::split(printed, '\n')) {
        if (!Text::contains(line, "-primary-file")) continue;
        auto words = Shell::tokenize(line);
        if (first) {
            out.job = words;
            first = false;
        }
        for (size_t i = 0; i + 1 < words.size(); ++i)
            if (words[i] == "-primary-file") {
                auto p = standardized(words[i + 1]);
                // Paths are standardized here once, which `compiles` relies on; a repeated primary
                // keeps its first position.
                if (!has(out.primaries, p)) out.primaries.push_back(p);
            }
    }
    // Throwing here keeps a listing without a job from reaching the cache or the store.
    if (first) throw PevraError("the driver printed no compile jobs for " + module);
    return out;
}

ModuleJobs jobs(const ModuleCompileInfo& m, const std::string& near) {
    // The jobs are kept as the driver lists them for the recorded sources, under a key that the
    // module's checkout and a task's worktree borrowing its build share; each gets them in its
    // own folder (the mapping leaves paths already there as they are).
    const auto mine = [&m](ModuleJobs listed) {
        if (!m.sourceMap) return listed;
        auto map = mapFor(m);
        // Each whole word of the job goes through the map, options included, not just the source
        // paths.
        for (auto& w : listed.job) w = map(w);
        for (auto& p : listed.primaries) p = map(p);
        return listed;
    };
    const std::string k = jobsKey(m);
    if (auto hit = cachedJobs(k)) return mine(*hit);
    // Callers asking for the same key wait here, while other modules go on. The second cache check
    // then finds what the first caller put in, so the driver is run once for them all.
    auto g = DirectJobs::gate("jobs|" + k);
    std::lock_guard held(*g);
    if (auto hit = cachedJobs(k)) return mine(*hit);
    if (auto stored = JobStore::jobs(k, near)) {
        auto& c = cache();
        std::lock_guard lock(c.lock);
        c.jobs[k] = *stored;
        return mine(*stored);
    }
    std::vector<std::string> args = {"swiftc"};
    args.insert(args.end(), m.driverArgs.begin(), m.driverArgs.end());
    args.push_back("-driver-print-jobs");
    auto r = Shell::run("/usr/bin/xcrun", args, runOptions(m, 60));
    // Nothing has been stored at this point, so a failed listing is tried again at the next call.
    if (r.status != 0) throw PevraError("could not list compile jobs: " + Text::prefixCharacters(r.err, 400));
    ModuleJobs listed = parse(r.out, m.moduleName);
    {
        // The cache lock covers just the assignment; the store's file is written after it is
        // released, so other modules' lookups do not wait for the disk.
        auto& c = cache();
        std::lock_guard lock(c.lock);
        c.jobs[k] = listed;
    }
    JobStore::setJobs(listed, k, near);
    return mine(listed);
}

// Both copies must go: with only the memory entry erased, `jobs` would bring the same listing back
// from the store. `near` has to select the same store that `jobs` was given.
void forget(const ModuleCompileInfo& m, const std::string& near) {
    const std::string k = jobsKey(m);
    {
        auto& c = cache();
        std::lock_guard lock(c.lock);
        c.jobs.erase(k);
    }
    JobStore::removeJobs(k, near);
}

// An empty result stands for any failure, including a driver that could not be run. A first call
// may take as long as a driver listing.
std::vector<std::string> moduleFiles(const ModuleCompileInfo& m, const std::string& near) {
    try {
        return jobs(m, near).primaries;
    } catch (...) {
        return {};
    }
}

// Only `file` is standardized, because the primaries already were when they were parsed.
bool compiles(const std::string& file, const ModuleJobs& j) { return has(j.primaries, standardized(file)); }

// Gives the first job that has the file as a primary. A source that a job merely lists as another
// input does not count.
std::optional<std::vector<std::string>> jobFor(const std::string& file, const std::vector<std::vector<std::string>>& list) {
    const std::string wanted = standardized(file);
    for (const auto& job : list)
        for (size_t i = 0; i + 1 < job.size(); ++i)
            if (job[i] == "-primary-file" && standardized(job[i + 1]) == wanted) return job;
    return std::nullopt;
}

DirectJobs::Command frontendArguments(const std::vector<std::string>& job, const std::string& primary,
                                      const std::string& output, const std::vector<std::string>& extraInputs,
                                      const std::vector<std::string>& moduleFiles, const PathMap& map) {
    DirectJobs::Command c;
    const std::string std = standardized(primary);
    c.executable = job.empty() ? std::string() : job.front();
    // The primary counts as seen from the start, so it is not passed a second time as a plain
    // input.
    std::set<std::string> seen = {Paths::canonical(std)};
    std::vector<std::string> inputs, kept;
    auto addInput = [&](const std::string& p) {
        // The map is applied before the existence test, so the test looks in the folder the
        // compile will read from.
        const std::string q = map(p);
        const std::string canonical = Paths::canonical(q);
        // A deleted source: gone, while its folder is still there.
        if (!Files::exists(canonical) && Files::isDirectory(Files::deletingLastComponent(canonical))) return;
        // The canonical path only detects duplicates; the compiler gets the mapped spelling.
        if (seen.insert(canonical).second) inputs.push_back(q);
    };
    bool unreadableList = false;
    for (size_t i = 1; i < job.size();) {
        const std::string& w = job[i];
        const bool hasNext = i + 1 < job.size();
        // File lists are expanded in place, so their entries pass the same mapping, deletion and
        // duplicate checks as sources named directly. Entries of a primary list become plain
        // inputs.
        if ((w == "-filelist" || w == "-primary-filelist") && hasNext) {
            if (auto text = Files::read(job[i + 1])) {
                for (const auto& line : Text::split(*text, '\n'))
                    if (!line.empty()) addInput(line);
            } else {
                // A list that cannot be read is noted, and the module's source files stand in for
                // it after the loop.
                unreadableList = true;
            }
            i += 2;
        } else if (dropWithValue.count(w)) {
            i += 2;
        } else if (dropFlags.count(w)) {
            i += 1;
        } else if (w == "-primary-file" && hasNext) {
            // The job's own primaries become plain inputs: the frontend still needs their
            // declarations, but writes no object for them.
            addInput(job[i + 1]);
            i += 2;
        } else if (Text::endsWith(w, ".swift") && !Text::startsWith(w, "-")) {
            addInput(w);
            i += 1;
        } else {
            kept.push_back(w);
            i += 1;
        }
    }
    // Sources already collected from the job are filtered out by `seen`, so adding the whole
    // module adds only what is missing.
    if (unreadableList)
        for (const auto& f : moduleFiles) addInput(f);
    for (const auto& f : extraInputs) addInput(f);
    c.arguments = std::move(kept);
    c.arguments.insert(c.arguments.end(), inputs.begin(), inputs.end());
    // The primary is passed standardized but not mapped, so the caller must name it in the folder
    // it is to be compiled from.
    c.arguments.insert(c.arguments.end(), {"-primary-file", std, "-o", output});
    if (!has(c.arguments, "-c") && !has(c.arguments, "-emit-object")) c.arguments.push_back("-c");
    return c;
}

DirectJobs::Command frontendArguments(const std::vector<std::string>& job, const std::vector<std::string>& primaries,
                                      const std::vector<std::string>& outputs, const std::vector<std::string>& extraInputs,
                                      const std::vector<std::string>& moduleFiles, const PathMap& map) {
    // Each primary needs its own object, and there must be one to name the job after.
    if (primaries.empty() || outputs.size() != primaries.size())
        throw PevraError(fmt::format("{} source(s) to compile into {} object(s)", primaries.size(), outputs.size()));
    std::vector<std::string> extras = extraInputs;
    extras.insert(extras.end(), primaries.begin(), primaries.end());
    auto single = frontendArguments(job, primaries.front(), outputs.front(), extras, moduleFiles, map);
    std::set<std::string> primaryCanonicals;
    for (const auto& p : primaries) primaryCanonicals.insert(Paths::canonical(p));
    DirectJobs::Command c;
    c.executable = single.executable;
    const auto& a = single.arguments;
    for (size_t i = 0; i < a.size(); ++i) {
        // The extra step skips the option's value, which would otherwise be left as a loose input.
        if (a[i] == "-primary-file" || a[i] == "-o") {
            ++i;
            continue;
        }
        // A primary must not also appear as a plain input, so its other mentions are removed by
        // canonical path.
        if (Text::endsWith(a[i], ".swift") && primaryCanonicals.count(Paths::canonical(a[i]))) continue;
        if (a[i] == "-c") continue;
        c.arguments.push_back(a[i]);
    }
    // The frontend pairs the outputs with the primaries by position, so both lists must keep the
    // caller's order.
    for (const auto& p : primaries) c.arguments.insert(c.arguments.end(), {"-primary-file", p});
    for (const auto& o : outputs) c.arguments.insert(c.arguments.end(), {"-o", o});
    if (!has(c.arguments, "-emit-object")) c.arguments.push_back("-c");
    return c;
}

// Any failure leaves by exception, so a returned Result has its objects and a link that succeeded.
// `dir` also serves as the `near` path that selects the job store.
Result compile(const CompileRequest& request, const ModuleCompileInfo& module, const std::string& dir, int id) {
    Files::createDirectories(dir);
    ModuleJobs listed = jobs(module, dir);
    auto compileStart = Clock::now();

    std::vector<std::string> generatedPaths;
    for (const auto& [name, text] : request.generated) {
        // Generated sources are written into the folder, never beside or above it.
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
            throw PevraError("generated source name '" + name + "' is not a plain file name");
        generatedPaths.push_back(dir + "/" + name);
        Files::writeAtomically(generatedPaths.back(), text);
    }

    std::vector<std::string> toCompile;
    std::set<std::string> met;
    std::vector<std::string> candidates = request.files;
    candidates.insert(candidates.end(), generatedPaths.begin(), generatedPaths.end());
    for (const auto& path : candidates) {
        // The same file named twice, or by two spellings with one canonical path, is compiled
        // once.
        if (!met.insert(Paths::canonical(path)).second) continue;
        const std::string s = standardized(path);
        // A file must be listed by the driver, adopted or generated. The last two lists are
        // compared as they stand, so adopted paths and `dir` must already be in standardized form
        // to match.
        if (compiles(s, listed) || has(request.adopted, s) || has(generatedPaths, s))
            toCompile.push_back(s);
        else
            throw PevraError(Files::lastComponent(path) + " is not part of module " + module.moduleName + "'s build");
    }
    if (toCompile.empty()) throw PevraError("no compile job recorded for module " + module.moduleName);
    // Objects are named after the sources' file names, and the compiler takes each file name once.
    std::map<std::string, std::string> byName;
    for (const auto& file : toCompile)
        if (auto [it, fresh] = byName.emplace(Files::lastComponent(file), file); !fresh)
            throw PevraError("two sources named " + it->first + ": " + it->second + " and " + file);

    // `objects[i]` belongs to `toCompile[i]`; both the command and the check for unwritten objects
    // depend on this.
    const auto objects = DirectJobs::objectPaths(toCompile, dir);
    // The recorded job does not name adopted or generated sources, so they are added for the other
    // files to see their declarations.
    std::vector<std::string> extraInputs = request.adopted;
    extraInputs.insert(extraInputs.end(), generatedPaths.begin(), generatedPaths.end());
    auto command = frontendArguments(listed.job, toCompile, objects, extraInputs, module.sourceFiles, mapFor(module));
    // Substitution comes after the objects are named, so an object keeps its original source's
    // name. It reaches primaries and plain inputs alike, and is looked up by canonical path.
    if (!request.substitutions.empty())
        for (auto& a : command.arguments)
            if (Text::endsWith(a, ".swift"))
                if (auto it = request.substitutions.find(Paths::canonical(a)); it != request.substitutions.end()) a = it->second;
    command.arguments.insert(command.arguments.end(), request.extraArgs.begin(), request.extraArgs.end());
    // The rewrite runs last and so sees the extra arguments too; the dump after it records what is
    // really run.
    if (request.rewrite) command.arguments = request.rewrite(command.arguments);
    dumpCompile(command, module);

    // An object left by an earlier compile in this folder must never stand in for one this compile
    // failed to write.
    for (const auto& object : objects) Files::removeAll(object);
    auto r = Shell::run(command.executable, command.arguments, runOptions(module, 600));
    if (r.status != 0) {
        std::string diagnostics = CompilerOutput::cleanDiagnostics(r.err);
        bool inStandIn = false;
        // The search for an error line has to come before the replacement, which removes the
        // substitute's path from the text. With `/d/S.swift` standing in for `/p/A.swift`, the
        // line `/d/S.swift:3:1: error: x` sets `inStandIn` and is reported as `/p/A.swift:3:1:
        // error: x`. When `blamed` is unset, each substitute can set the flag.
        for (const auto& [source, substitute] : request.substitutions) {
            if (!Text::contains(diagnostics, substitute)) continue;
            if ((!request.blamed || request.blamed->count(substitute)) && !inStandIn)
                for (const auto& line : Text::split(diagnostics, '\n'))
                    if (Text::contains(line, substitute) && Text::contains(line, "error:")) inStandIn = true;
            diagnostics = Text::replacingAll(diagnostics, substitute, source);
        }
        throw CompileError(diagnostics, inStandIn);
    }
    // A zero exit status is not taken as proof: each object must exist, and the earlier removal
    // means that it is new.
    for (size_t i = 0; i < objects.size(); ++i)
        if (!Files::exists(objects[i])) throw PevraError("the compile wrote no object for " + Files::lastComponent(toCompile[i]));
    Result result;
    result.compileMs = msSince(compileStart);
    result.objects = objects;

    auto linkStart = Clock::now();
    result.dylib = dir + "/PevraInject" + std::to_string(id) + "-" + module.moduleName + ".dylib";
    DirectJobs::Command link;
    try {
        // The template folder lies beside `dir`, so compiles in sibling folders share it: `/w/7`
        // uses `/w/warmup`.
        auto t = DirectJobs::templateFor(module, Files::deletingLastComponent(dir) + "/warmup");
        link = DirectJobs::linkArguments(t, objects, result.dylib, true, true);
        if (Autolink::covered(objects, module)) link.arguments.insert(link.arguments.end(), {"-Xlinker", "-ignore_auto_link"});
    } catch (...) {
        // Any failure to prepare the direct link leads to linking through `swiftc`. Both fields
        // are assigned anew because the attempt may have filled them before it threw.
        link.executable = "/usr/bin/xcrun";
        link.arguments = {"swiftc"};
        auto base = module.thunkBaseArgs();
        link.arguments.insert(link.arguments.end(), base.begin(), base.end());
        // Symbols the objects do not define are left for the running process to resolve at load
        // time, and `-interposable` makes calls to exported functions go through replaceable
        // pointers.
        link.arguments.insert(link.arguments.end(),
                              {"-emit-library", "-o", result.dylib, "-module-name", "PevraInject" + std::to_string(id),
                               "-Xlinker", "-undefined", "-Xlinker", "dynamic_lookup", "-Xlinker", "-interposable",
                               "-suppress-warnings"});
        link.arguments.insert(link.arguments.end(), objects.begin(), objects.end());
    }
    auto lr = Shell::run(link.executable, link.arguments, runOptions(module, 600));
    if (lr.status != 0) throw PevraError("link failed: " + Text::prefixCharacters(CompilerOutput::cleanDiagnostics(lr.err), 600));
    result.linkMs = msSince(linkStart);
    return result;
}

// Asks the driver again because a kept listing holds one compile job and no module builds. The
// result counts the builds taken on, including one whose output appeared before its turn. Files
// built before a failure stay, so a later call takes up only what is still missing.
int buildMissingModules(const ModuleCompileInfo& m, bool pch) {
    // The warm-up and a reload may ask at once; one listing and one set of builds per module at a time.
    auto moduleGate = DirectJobs::gate("modules|" + jobsKey(m));
    std::lock_guard moduleHeld(*moduleGate);
    std::vector<std::string> args = {"swiftc"};
    args.insert(args.end(), m.driverArgs.begin(), m.driverArgs.end());
    args.push_back("-driver-print-jobs");
    auto r = Shell::run("/usr/bin/xcrun", args, runOptions(m, 120));
    if (r.status != 0)
        throw PevraError("could not list " + m.moduleName + "'s module builds: " + Text::prefixCharacters(r.err, 300));

    // `dependencies` names only outputs of this same batch; module files from elsewhere are not
    // waited for.
    struct Build {
        std::string output;
        std::vector<std::string> words;
        std::set<std::string> dependencies;
    };
    std::vector<Build> taken;
    for (const auto& line : Text::split(r.out, '\n')) {
        const bool isPCH = Text::contains(line, "-emit-pch");
        if (!isPCH && !Text::contains(line, "-emit-pcm") && !Text::contains(line, "-compile-module-from-interface") &&
            !Text::contains(line, "-explicit-interface-module-build"))
            continue;
        auto words = Shell::tokenize(line);
        if (words.size() < 2) continue;
        auto o = std::find(words.begin(), words.end(), "-o");
        if (o == words.end() || o + 1 == words.end()) continue;
        std::string output = *(o + 1);
        // A missing output is taken in either mode; `pch` also takes a bridging header's build
        // when its file already exists.
        if ((isPCH && pch) || !Files::exists(output)) taken.push_back({output, std::move(words), {}});
    }
    if (taken.empty()) return 0;
    const int count = static_cast<int>(taken.size());
    std::set<std::string> outputs;
    for (const auto& b : taken) outputs.insert(b.output);
    // This needs a second pass, since a build can depend on one printed after it and `outputs` has
    // to be complete first.
    for (auto& b : taken)
        for (const auto& w : b.words) {
            if (!Text::endsWith(w, ".pcm") && !Text::endsWith(w, ".swiftmodule")) continue;
            std::string named = w;
            // The last non-empty piece is the path: `-fmodule-file=Foo=/m/Foo.pcm` gives
            // `/m/Foo.pcm`. A build's own output is left out below, or it would wait for itself.
            for (const auto& piece : Text::split(w, '='))
                if (!piece.empty()) named = piece;
            if (named != b.output && outputs.count(named)) b.dependencies.insert(named);
        }

    std::set<std::string> done;
    std::mutex lock;
    while (!taken.empty()) {
        // Each pass takes the builds whose dependencies are done: if B needs A, the first wave
        // builds A and the second B. The pointers reach into `taken`, which must not change until
        // the wave is over.
        std::vector<Build*> ready;
        for (auto& b : taken)
            if (std::all_of(b.dependencies.begin(), b.dependencies.end(), [&](const auto& d) { return done.count(d); }))
                ready.push_back(&b);
        // Builds remain but none can start, which means a cycle; without this check the loop would
        // spin forever.
        if (ready.empty()) throw PevraError(m.moduleName + "'s module builds wait on each other");
        std::optional<std::string> failure;
        Parallel::forEach(static_cast<int>(ready.size()), [&](int i) {
            const Build& b = *ready[static_cast<size_t>(i)];
            // Another module's build may need the same module file: one writer per output.
            auto outputGate = DirectJobs::gate("module-file|" + b.output);
            std::lock_guard outputHeld(*outputGate);
            ShellResult run;
            bool started = true;
            const bool isPCH = std::find(b.words.begin(), b.words.end(), "-emit-pch") != b.words.end();
            // Looked at again under the gate, because another module may have written the file
            // while this build waited. A requested bridging header is built regardless.
            if (!(isPCH && pch) && Files::exists(b.output)) {
                std::lock_guard held(lock);
                done.insert(b.output);
                return;
            }
            // An exception from the launch is turned into a recorded failure, so it does not leave
            // the worker.
            try {
                run = Shell::run(b.words.front(), std::vector<std::string>(b.words.begin() + 1, b.words.end()),
                                 runOptions(m, 600));
            } catch (...) {
                started = false;
            }
            // `lock` guards `done` and `failure` and is taken only after the build, so the builds
            // of a wave overlap. Only the first failure is kept.
            std::lock_guard held(lock);
            if (started && run.status == 0)
                done.insert(b.output);
            else if (!failure)
                failure = "building " + Files::lastComponent(b.output) + " failed: " +
                          Text::prefixCharacters(started ? CompilerOutput::cleanDiagnostics(run.err) : std::string(), 300);
        });
        if (failure) throw PevraError(*failure);
        std::erase_if(taken, [&](const Build& b) { return done.count(b.output) > 0; });
    }
    return count;
}

}  // namespace pevra::FileInjection
