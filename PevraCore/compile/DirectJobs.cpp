/*
 * Builds Swift sources into a library by running the driver's own frontend and link commands with
 * the files swapped. templateFor learns those commands from a one-line probe source and keeps them
 * in a process-wide cache and in JobStore. frontendArguments and linkArguments then put real
 * sources, objects and output where the probe's stood. buildLibrary compiles, asks Autolink
 * whether the objects' own linker options may be ignored, and links; the relink functions link
 * given objects again without compiling.
 */
#include "compile/DirectJobs.h"

#include "compile/Autolink.h"
#include "compile/FileInjection.h"
#include "compile/JobStore.h"
#include "compile/CompilerOutput.h"
#include "platform/LoaderErrors.h"
#include "support/Files.h"
#include "support/PevraError.h"
#include "platform/Shell.h"
#include "support/Text.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

namespace pevra::DirectJobs {
namespace {

// `lock` guards both maps and is held briefly; a gate is held for as long as one key's template is
// being learnt. templateFor takes the gate first and `lock` inside it, an order to keep. Gates are
// never removed, so callers with the same key meet at the same mutex.
struct Cache {
    std::mutex lock;
    std::map<std::string, Template> templates;
    std::map<std::string, std::shared_ptr<std::mutex>> gates;
};

Cache& cache() {
    static Cache c;
    return c;
}

bool has(const std::vector<std::string>& words, const std::string& w) {
    return std::find(words.begin(), words.end(), w) != words.end();
}

// Looks at the first occurrence of the flag only; a flag that is the last word has no value and
// gives nothing.
std::optional<std::string> after(const std::vector<std::string>& words, const std::string& flag) {
    auto it = std::find(words.begin(), words.end(), flag);
    if (it == words.end() || it + 1 == words.end()) return std::nullopt;
    return *(it + 1);
}

// Changes the first occurrence only, and does nothing when the flag is missing or is the last
// word.
void replaceAfter(std::vector<std::string>& words, const std::string& flag, const std::string& value) {
    auto it = std::find(words.begin(), words.end(), flag);
    if (it != words.end() && it + 1 != words.end()) *(it + 1) = value;
}

using Clock = std::chrono::steady_clock;
int msSince(Clock::time_point start) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

Shell::Options runOptions(const ModuleCompileInfo& m, double timeout,
                          const std::shared_ptr<RunHandle>& handle = nullptr) {
    Shell::Options o;
    o.handle = handle;
    // An ended compile or link ends what the tool started too (the linker a clang runs).
    o.group = true;
    o.cwd = FileInjection::workingFolder(m);
    // An empty working folder is left unset rather than passed on as a path.
    if (o.cwd->empty()) o.cwd.reset();
    o.timeout = timeout;
    return o;
}

// A stale entry is passed over but not erased; templateFor overwrites it once it has a fresh one.
std::optional<Template> cached(const std::string& k) {
    auto& c = cache();
    std::lock_guard lock(c.lock);
    auto it = c.templates.find(k);
    if (it != c.templates.end() && !stale(it->second)) return it->second;
    return std::nullopt;
}

void runLink(const Command& command, const ModuleCompileInfo& m, const std::shared_ptr<RunHandle>& handle = nullptr) {
    auto r = Shell::run(command.executable, command.arguments, runOptions(m, 600, handle));
    if (r.status != 0) throw PevraError("link failed: " + Text::prefixCharacters(CompilerOutput::cleanDiagnostics(r.err), 600));
}

}  // namespace

// The separators keep word boundaries in the hashed text: the words "a", "b" and the single word
// "ab" give different texts. \x02 divides the two lists, so a word that moves from one to the
// other changes the text too.
std::string key(const ModuleCompileInfo& m) {
    std::string text = m.workingDirectory + "\x01" + Text::joined(m.thunkBaseArgs(), "\x01") + "\x02" +
                       Text::joined(m.driverArgs, "\x01");
    return m.moduleName + "|" + Shell::stableHash64(text);
}

// Returns the key's mutex unlocked, making it on first use; the caller locks it after the cache's
// lock is released.
std::shared_ptr<std::mutex> gate(const std::string& k) {
    auto& c = cache();
    std::lock_guard lock(c.lock);
    auto& g = c.gates[k];
    if (!g) g = std::make_shared<std::mutex>();
    return g;
}

// A template is stale when its frontend job reads a missing file, when its precompiled header has
// no modification time, or when the bridging header is newer than the precompiled one. Without
// both header paths only the first test applies.
bool stale(const Template& t) {
    if (JobStore::readsMissingFile(t.frontend)) return true;
    if (!t.pch || !t.header) return false;
    auto pchTime = Files::modificationTime(*t.pch);
    if (!pchTime) return true;
    // A header with no modification time counts as older than anything, so it does not make the
    // template stale; nor do equal times.
    return Files::modificationTime(*t.header).value_or(-1e300) > *pchTime;
}

// Both copies must go: with only the cached one erased, templateFor could load the same template
// back from the store.
void forget(const ModuleCompileInfo& m, const std::string& near) {
    const std::string k = key(m);
    {
        auto& c = cache();
        std::lock_guard lock(c.lock);
        c.templates.erase(k);
    }
    JobStore::removeTemplate(k, near);
}

bool hasKept(const ModuleCompileInfo& m, const std::string& near) { return JobStore::templateFor(key(m), near).has_value(); }

Parsed parse(const std::string& jobs, const std::string& probe, const std::string& /*dylib*/) {
    std::vector<std::vector<std::string>> lines;
    for (const auto& line : Text::split(jobs, '\n'))
        if (!line.empty()) lines.push_back(Shell::tokenize(line));
    Parsed p;
    // The probe must appear as a word of its own, which tells its compile from other frontend
    // jobs; the precompile job is excluded by its flag.
    auto compile = std::find_if(lines.begin(), lines.end(), [&](const auto& w) {
        return has(w, "-frontend") && !has(w, "-emit-pch") && has(w, probe);
    });
    if (compile == lines.end()) throw PevraError("the driver printed no compile job");
    // The link job is taken to be the first line that is no frontend job and has a word ending in
    // ".o".
    auto link = std::find_if(lines.begin(), lines.end(), [&](const auto& w) {
        return !has(w, "-frontend") && std::any_of(w.begin(), w.end(), [](const std::string& s) { return Text::endsWith(s, ".o"); });
    });
    if (link == lines.end()) throw PevraError("the driver printed no link job");
    p.frontend = *compile;
    p.link = *link;
    auto object = after(p.frontend, "-o");
    if (!object) throw PevraError("no object in the frontend job");
    p.probeObject = *object;
    auto pchJob = std::find_if(lines.begin(), lines.end(), [&](const auto& w) { return has(w, "-frontend") && has(w, "-emit-pch"); });
    if (pchJob != lines.end()) {
        p.pchJob = *pchJob;
        p.header = after(*pchJob, "-import-objc-header");
        // A ".pch" here is the precompiled file the frontend job expects, not the header itself.
        // Its path is kept so that templateFor can put a lasting one in its place.
        if (auto imported = after(p.frontend, "-import-objc-header"); imported && Text::endsWith(*imported, ".pch"))
            p.tempPCH = imported;
    }
    return p;
}

// Looks in the cache, then in the store, and asks the driver last, since that starts processes.
// Throws PevraError when the driver fails, its jobs cannot be parsed or the bridging header does
// not precompile; nothing is cached or stored then.
Template templateFor(const ModuleCompileInfo& m, const std::string& dir) {
    const std::string k = key(m);
    if (auto hit = cached(k)) return *hit;
    auto g = gate(k);
    std::lock_guard held(*g);
    // Another caller may have learnt the template while this one waited at the gate.
    if (auto hit = cached(k)) return *hit;

    const std::string probe = dir + "/probe-" + m.moduleName + ".swift";
    const std::string dylib = dir + "/probe-" + m.moduleName + ".dylib";
    Files::createDirectories(dir);
    Files::writeAtomically(probe, "import " + m.moduleName + "\n");

    // The stored probe path must equal this one: a template learnt in another folder names other
    // probe and output paths.
    if (auto stored = JobStore::templateFor(k, dir); stored && !stale(*stored) && stored->probeSource == probe) {
        auto& c = cache();
        std::lock_guard lock(c.lock);
        c.templates[k] = *stored;
        return *stored;
    }

    std::vector<std::string> args = {"swiftc"};
    auto base = m.thunkBaseArgs();
    args.insert(args.end(), base.begin(), base.end());
    // -driver-print-jobs prints the commands without running them, so no probe library is built.
    // The flags given here end up in the learnt commands and so apply to each later build from
    // this template.
    args.insert(args.end(), {"-module-name", "PevraProbe", "-emit-library", "-o", dylib, "-Xlinker", "-undefined", "-Xlinker",
                             "dynamic_lookup", "-Xfrontend", "-disable-previous-implementation-calls-in-dynamic-replacements",
                             "-Xfrontend", "-disable-availability-checking", "-suppress-warnings", probe, "-driver-print-jobs"});
    auto r = Shell::run("/usr/bin/xcrun", args, runOptions(m, 60));
    if (r.status != 0)
        throw PevraError("the driver printed no jobs for " + m.moduleName + ": " + Text::prefixCharacters(r.err, 300));
    Parsed parsed = parse(r.out, probe, dylib);

    Template t;
    // Because the driver only printed its jobs, the precompiled header does not exist yet. It is
    // made here at a path that outlives the probe, and the frontend words that named the temporary
    // path are pointed at it. A failure must stop the learning, or the template would refer to a
    // file that was never written.
    if (parsed.pchJob && !parsed.pchJob->empty()) {
        const std::string target = dir + "/" + m.moduleName + "-bridging.pch";
        auto job = *parsed.pchJob;
        replaceAfter(job, "-o", target);
        auto pr = Shell::run(job.front(), std::vector<std::string>(job.begin() + 1, job.end()), runOptions(m, 600));
        if (pr.status != 0)
            throw PevraError("the bridging header did not precompile: " + Text::prefixCharacters(CompilerOutput::cleanDiagnostics(pr.err), 300));
        if (parsed.tempPCH) std::replace(parsed.frontend.begin(), parsed.frontend.end(), *parsed.tempPCH, target);
        t.pch = target;
        t.header = parsed.header;
    }
    t.frontend = parsed.frontend;
    t.link = parsed.link;
    t.probeSource = probe;
    t.probeDylib = dylib;
    t.probeObject = parsed.probeObject;
    {
        auto& c = cache();
        std::lock_guard lock(c.lock);
        c.templates[k] = t;
    }
    JobStore::setTemplate(t, k, dir);
    return t;
}

// Strips the probe from the learnt words and lets FileInjection add the real primaries and
// outputs. The module name is replaced last, since the template was learnt for a module called
// PevraProbe.
Command frontendArguments(const Template& t, const std::vector<std::string>& primaries,
                          const std::vector<std::string>& outputs, const std::string& moduleName) {
    std::vector<std::string> words;
    for (size_t i = 0; i < t.frontend.size(); ++i) {
        if (t.frontend[i] == t.probeSource) {
            // The flag belongs to the probe and must go with it, or it would take the next word as
            // its file: "-primary-file probe.swift -o x" becomes "-o x".
            if (!words.empty() && words.back() == "-primary-file") words.pop_back();
            continue;
        }
        words.push_back(t.frontend[i]);
    }
    auto command = FileInjection::frontendArguments(words, primaries, outputs, {}, {}, [](const std::string& p) { return p; });
    replaceAfter(command.arguments, "-module-name", moduleName);
    return command;
}

// An empty link job gives an empty command. Otherwise the first word is the executable and the
// rest are its arguments.
Command linkArguments(const Template& t, const std::vector<std::string>& objects, const std::string& dylib,
                      bool interposable, bool autolink) {
    Command c;
    if (t.link.empty()) return c;
    c.executable = t.link.front();
    c.arguments.assign(t.link.begin() + 1, t.link.end());
    auto probe = std::find(c.arguments.begin(), c.arguments.end(), t.probeObject);
    if (probe != c.arguments.end()) {
        // erase returns the position after the removed word, so the objects land exactly where the
        // probe's object stood and the order of the other words is kept.
        probe = c.arguments.erase(probe);
        c.arguments.insert(probe, objects.begin(), objects.end());
    } else {
        // With no probe object to replace, the objects go after the first argument, or at the
        // front when there are no arguments.
        c.arguments.insert(c.arguments.begin() + std::min<size_t>(1, c.arguments.size()), objects.begin(), objects.end());
    }
    replaceAfter(c.arguments, "-o", dylib);
    if (interposable) c.arguments.insert(c.arguments.end(), {"-Xlinker", "-interposable"});
    // Makes the linker disregard the options recorded inside the objects, so libraries they name
    // are not pulled in.
    if (!autolink) c.arguments.insert(c.arguments.end(), {"-Xlinker", "-ignore_auto_link"});
    return c;
}

// Gives one path per source, in the same order; buildLibrary relies on matching indexes when it
// checks for missing objects.
std::vector<std::string> objectPaths(const std::vector<std::string>& sources, const std::string& dir) {
    // Two sources of one base name (in different folders) must not share, and so overwrite, one object.
    std::vector<std::string> out;
    std::set<std::string> taken;
    for (const auto& source : sources) {
        std::string name = Files::lastComponent(source);
        auto dot = name.rfind('.');
        // A dot in first place starts a name, not an extension, so ".swift" stays whole.
        if (dot != std::string::npos && dot > 0) name.resize(dot);
        std::string candidate = name;
        // Sources a/View.swift and b/View.swift give View.o and View-2.o; a later View-2.swift
        // then gives View-2-2.o.
        for (int n = 2; taken.count(candidate); ++n) candidate = name + "-" + std::to_string(n);
        taken.insert(candidate);
        out.push_back(dir + "/" + candidate + ".o");
    }
    return out;
}

// Compiler failures are thrown as CompileError with cleaned diagnostics, while a missing object or
// a failed link is a PevraError. `rewrite`, when set, has the last word on the compile arguments,
// after extraArgs; it does not touch the link.
Built buildLibrary(const std::vector<std::string>& sources, const ModuleCompileInfo& module, const std::string& moduleName,
                   const std::string& dylib, const std::string& dir, const std::string& templateDir,
                   const std::vector<std::string>& extraArgs, const Rewrite& rewrite,
                   const std::shared_ptr<RunHandle>& handle) {
    Built built;
    auto templateStart = Clock::now();
    Template t = templateFor(module, templateDir);
    built.templateMs = msSince(templateStart);
    built.objects = objectPaths(sources, dir);

    auto compileStart = Clock::now();
    auto command = [&](const Template& with) {
        auto c = frontendArguments(with, sources, built.objects, moduleName);
        c.arguments.insert(c.arguments.end(), extraArgs.begin(), extraArgs.end());
        if (rewrite) c.arguments = rewrite(c.arguments);
        return c;
    };
    // Objects of an earlier build in this folder must never stand in for ones this build failed to write.
    for (const auto& object : built.objects) Files::removeAll(object);
    auto c = command(t);
    built.processesBegan = Clock::now();
    auto r = Shell::run(c.executable, c.arguments, runOptions(module, 600, handle));
    // Tested before the status, so a compile ended by cancelling is reported as stopped and not as
    // a compile error.
    if (handle && handle->cancelled()) throw PevraError("stopped");
    if (r.status != 0 && t.pch && (Text::contains(r.err, "precompiled header") || Text::contains(r.err, ".pch"))) {
        // The template's precompiled header is unusable: learn the template afresh, once.
        forget(module, templateDir);
        t = templateFor(module, templateDir);
        // The command has to be made again, since the first one carries the words of the forgotten
        // template.
        c = command(t);
        r = Shell::run(c.executable, c.arguments, runOptions(module, 600, handle));
    }
    if (r.status != 0) throw FileInjection::CompileError(CompilerOutput::cleanDiagnostics(r.err), false);
    for (size_t i = 0; i < sources.size(); ++i)
        if (!Files::exists(built.objects[i])) throw PevraError("the compile wrote no object for " + Files::lastComponent(sources[i]));
    built.compileMs = msSince(compileStart);

    auto linkStart = Clock::now();
    // When the module's real build already asked for the same options, the objects' own are
    // ignored; otherwise the linker follows them.
    bool isCovered = Autolink::covered(built.objects, module);
    runLink(linkArguments(t, built.objects, dylib, false, !isCovered), module, handle);
    if (handle && handle->cancelled()) throw PevraError("stopped");
    built.processesEnded = Clock::now();
    built.linkMs = msSince(linkStart);
    return built;
}

// Reuses the compile command to write one module file over all the sources: the per-file compile
// and output words are dropped and module output is asked for instead. Returns the module's path,
// or throws CompileError.
std::string emitModule(const std::vector<std::string>& sources, const ModuleCompileInfo& module,
                       const std::string& moduleName, const std::string& dir, const std::string& templateDir,
                       const std::vector<std::string>& extraArgs, const Rewrite& rewrite) {
    Template t = templateFor(module, templateDir);
    const std::string modulePath = dir + "/" + moduleName + ".swiftmodule";
    auto c = frontendArguments(t, sources, objectPaths(sources, dir), moduleName);
    std::vector<std::string> args;
    for (size_t i = 0; i < c.arguments.size(); ++i) {
        const auto& a = c.arguments[i];
        // Only the flag goes; the file after it stays as a plain input, so "-primary-file A.swift"
        // becomes "A.swift".
        if (a == "-primary-file" || a == "-c" || a == "-emit-object") continue;
        // These flags take a value, which must be skipped as well or it would be left behind as an
        // input.
        if (a == "-o" || a == "-emit-module-path") {
            ++i;
            continue;
        }
        args.push_back(a);
    }
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    args.insert(args.end(), {"-emit-module", "-emit-module-path", modulePath,
                             "-experimental-skip-non-inlinable-function-bodies", "-enable-testing"});
    if (rewrite) args = rewrite(args);
    auto r = Shell::run(c.executable, args, runOptions(module, 600));
    if (r.status != 0) throw FileInjection::CompileError(CompilerOutput::cleanDiagnostics(r.err), false);
    return modulePath;
}

void relinkWithLibraries(const std::vector<std::string>& objects, const ModuleCompileInfo& module,
                         const std::string& dylib, const std::string& templateDir, bool interposable) {
    Template t = templateFor(module, templateDir);
    runLink(linkArguments(t, objects, dylib, interposable, true), module);
}

// Reduces a target triple to architecture and platform, without vendor or version:
// "arm64-apple-ios17.0-simulator" gives "arm64-ios-simulator", and "arm64-apple-ios17.0" gives
// "arm64-ios".
std::string stubTarget(const std::vector<std::string>& driverArgs) {
    std::string target = after(driverArgs, "-target").value_or("arm64-apple-ios-simulator");
    std::string arch;
    for (const auto& part : Text::split(target, '-'))
        if (!part.empty()) {
            arch = part;
            break;
        }
    if (arch.empty()) arch = "arm64";
    return arch + (Text::endsWith(target, "-simulator") ? "-ios-simulator" : "-ios");
}

// Writes a text stub that claims to export the given names. They come without the leading
// underscore that Mach-O symbols carry, so "foo" is listed as '_foo'.
std::string hiddenStub(const std::vector<std::string>& driverArgs, const std::vector<std::string>& hidden) {
    const std::string target = stubTarget(driverArgs);
    std::vector<std::string> symbols;
    for (const auto& name : hidden) symbols.push_back("'_" + name + "'");
    return "--- !tapi-tbd\ntbd-version: 4\ntargets: [ " + target +
           " ]\ninstall-name: '/pevra/hidden/PevraHidden.dylib'\nexports:\n  - targets: [ " + target +
           " ]\n    symbols: [ " + Text::joined(symbols, ", ") + " ]\n...\n";
}

// Links the objects again with a stub that accounts for the hidden names. The library is linked
// weakly, so its absence at load time leaves those symbols null instead of failing the load.
void relinkWithHidden(const std::vector<std::string>& objects, const ModuleCompileInfo& module, const std::string& dylib,
                      const std::vector<std::string>& hidden, const std::string& templateDir) {
    Template t = templateFor(module, templateDir);
    std::string stub = dylib;
    const std::string name = Files::lastComponent(dylib);
    // The dot is sought in the last component so that one in a folder name is not taken for it.
    // For "/t/Foo.dylib" the size becomes 12 - (9 - 3) = 6, leaving "/t/Foo" and so
    // "/t/Foo-hidden.tbd".
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) stub.resize(dylib.size() - (name.size() - dot));
    stub += "-hidden.tbd";
    Files::writeAtomically(stub, hiddenStub(module.driverArgs, hidden));
    auto c = linkArguments(t, objects, dylib, true, true);
    c.arguments.insert(c.arguments.end(), {"-Xlinker", "-weak_library", "-Xlinker", stub});
    runLink(c, module);
}

// Lists the names the objects need from outside, each once, in the order nm first prints them and
// without the leading underscore. A symbol one object lacks but another defines is left out. When
// the first nm run fails the list is empty.
std::vector<std::string> undefinedSymbols(const std::vector<std::string>& objects) {
    Shell::Options o;
    o.timeout = 60;
    std::vector<std::string> args = {"nm", "-u", "-j"};
    args.insert(args.end(), objects.begin(), objects.end());
    ShellResult undefinedRun;
    try {
        undefinedRun = Shell::run("/usr/bin/xcrun", args, o);
    } catch (...) {
        return {};
    }
    if (undefinedRun.status != 0) return {};
    // Swaps "-u" for "-U" in place: the first lists only undefined symbols, the second only
    // defined ones.
    args[1] = "-U";
    std::set<std::string> defined;
    try {
        auto r = Shell::run("/usr/bin/xcrun", args, o);
        for (const auto& line : Text::split(r.out, '\n'))
            if (!line.empty()) defined.insert(line);
    } catch (...) {
        // Without the defined list every undefined name is kept: a longer list, never a wrong one.
    }
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& line : Text::split(undefinedRun.out, '\n')) {
        // With several objects nm prints a heading per file that ends in a colon; those lines are
        // skipped, as are names without a leading underscore.
        if (line.empty() || line[0] != '_' || Text::endsWith(line, ":") || defined.count(line)) continue;
        std::string name = line.substr(1);
        if (seen.insert(name).second) out.push_back(name);
    }
    return out;
}

// No error is treated as empty text.
bool missingSymbol(const std::optional<std::string>& error) {
    return LoaderErrors::missingSymbol(error.value_or(""));
}

}  // namespace pevra::DirectJobs
