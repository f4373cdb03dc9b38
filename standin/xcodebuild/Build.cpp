/*
 * Builds the requested targets one after another and prints a log in xcodebuild's layout. build()
 * makes one TargetBuild per target, which reads its settings once and then runs the steps in
 * order: asset symbols, Swift compile, prelink or link, resources, Info.plist and framework
 * embedding. Each step leaves results in shared fields and folders that the next one reads, so the
 * order matters. Finished targets are kept, as later ones look up their frameworks, objects and
 * modules there. Compiles and links are skipped when a stamp file matches their command and
 * inputs, and the first target that fails ends the build.
 */
#include "Build.h"
#include "Support.h"

#include <algorithm>
#include <cstdio>
#include <fmt/format.h>
#include <map>
#include <plist/plist.h>
#include <set>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>



namespace standin {


namespace {

// This text is just printed in the logged commands. copyTree does the real filtering with its own
// list of the same names, so the two have to change together.
const char* kCopyExcludes = "-exclude .DS_Store -exclude CVS -exclude .svn -exclude .git -exclude .hg";

// Flushed line by line, so a reader on a pipe sees each step as it happens and not when the buffer
// fills.
void say(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Paths in step headers carry backslash-escaped blanks, as xcodebuild prints them.
std::string headerPath(const std::string& path) { return Text::replacingAll(path, " ", "\\ "); }

// Serves both the log and the fingerprints, so a change to any argument also makes the step run
// again.
std::string commandLine(const std::string& exe, const std::vector<std::string>& args) {
    std::string line = shellEscape(exe);
    for (const auto& a : args) line += " " + shellEscape(a);
    return line;
}

// Copies a file or a whole folder and stops with false at the first entry it can't read, leaving
// what was copied so far. Files already in the destination but not in the source stay, which is
// why embed clears its target first.
bool copyTree(const std::string& from, const std::string& to) {
    if (Files::isDirectory(from)) {
        Files::createDirectories(to);
        auto entries = Files::list(from);
        if (!entries) return false;
        for (const auto& e : *entries) {
            if (e == ".DS_Store" || e == ".git" || e == ".svn" || e == "CVS" || e == ".hg") continue;
            if (!copyTree(from + "/" + e, to + "/" + e)) return false;
        }
        return true;
    }
    auto data = Files::read(from);
    if (!data) return false;
    // Of the source's permissions just the executable bit survives: the copy is 0755 with it and
    // 0644 without.
    Files::writeAtomically(to, *data, Files::isExecutable(from) ? 0755 : 0644);
    return true;
}

/// What a step's result depends on: its command line and the size and time of each input. A
/// step whose fingerprint matches the one it left last time, with its outputs still there, is up
/// to date and is skipped the way xcodebuild skips it: no section in the log.
std::string fingerprint(const std::string& command, const std::vector<std::string>& inputs) {
    std::string out = command + "\n";
    for (const auto& input : inputs) {
        struct stat st {};
        if (::stat(input.c_str(), &st) != 0) return {};  // a missing input: never up to date
        // Nanoseconds are padded to nine digits, so 5 ns after second 100 reads 100.000000005 and
        // can't be confused with 100.5. With the path in the line, a renamed input changes the
        // print too.
        out += fmt::format("{} {} {}.{:09d}\n", input, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    }
    return out;
}

// An empty print comes from a missing input and must not match, even against an empty stamp. A
// stamp that can't be read compares unequal, so a first build falls through to the real step.
bool upToDate(const std::string& stampFile, const std::string& print, const std::vector<std::string>& outputs) {
    if (print.empty() || Files::read(stampFile) != print) return false;
    for (const auto& o : outputs)
        if (!Files::exists(o)) return false;
    return true;
}

struct Step {
    std::string header;
    std::string inTarget;
};

// The state and steps of one target. generateAssetSymbols fills generatedSources for compileSwift,
// which fills objects for prelink and link; copyResources leaves the partial plist that
// writeInfoPlist merges. The project and target are held by reference and must outlive this
// object.
struct TargetBuild {
    const Project& project;
    const Target& target;
    SettingsResolver settings;
    std::string arch, triple, objDir, module, builtDir, wrapper, tempDir, projectDir, inTarget;
    std::vector<std::string> failures;  // headers of failed steps
    std::vector<std::string> objects;
    std::vector<std::string> generatedSources;  // asset symbols, compiled with the target
    std::vector<std::string> dependencyModules;  // modules of prelinked targets this one imports
    bool compiled = false;  // the driver ran in this build (not up to date)

    TargetBuild(const Project& p, const Target& t, const BuildRequest& r)
        : project(p), target(t), settings(p, t, r.configuration, r.commandLine, r.derivedData) {
        // The paths used by several steps are worked out once here, so the steps agree on them.
        // The object folder ends in the architecture, and the stamp files live there beside the
        // objects.
        arch = settings.get("CURRENT_ARCH");
        triple = hostTriple();
        objDir = settings.get("OBJECT_FILE_DIR_normal") + "/" + arch;
        module = settings.get("PRODUCT_MODULE_NAME");
        builtDir = settings.get("BUILT_PRODUCTS_DIR");
        wrapper = settings.get("TARGET_BUILD_DIR") + "/" + settings.get("WRAPPER_NAME");
        tempDir = settings.get("TARGET_TEMP_DIR");
        projectDir = p.directory;
        inTarget = fmt::format("(in target '{}' from project '{}')", t.name, p.name);
    }

    bool isApp() const { return target.productType == "com.apple.product-type.application"; }
    // A substring test, so variants such as a static framework's product type count as well.
    bool isFramework() const { return Text::contains(target.productType, "framework"); }
    /// MACH_O_TYPE = mh_object: the target's objects are prelinked into one "<Products>/<module>.o".
    bool isObject() const { return settings.get("MACH_O_TYPE") == "mh_object"; }
    std::string prelinked() const { return builtDir + "/" + module + ".o"; }

    // Catalogs that don't exist are left out here without a message; copyResources is the step
    // that reports a missing resource.
    std::vector<std::string> catalogs() const {
        std::vector<std::string> out;
        for (const auto& res : target.resources)
            if (Files::extension(res) == "xcassets" && Files::exists(res)) out.push_back(res);
        return out;
    }

    // Options common to both actool runs. The caller passes the partial plist's path because the
    // symbol run and the compile run each write one, and the first must not replace the second's.
    std::vector<std::string> actoolOptions(const std::string& partial) {
        std::vector<std::string> args = {"--output-format", "human-readable-text", "--notices", "--warnings",
                                         "--export-dependency-info", tempDir + "/assetcatalog_dependencies",
                                         "--output-partial-info-plist", partial};
        // The icon and accent colour options are left out when the setting is empty, since actool
        // would otherwise be asked for an asset without a name.
        if (auto icon = settings.get("ASSETCATALOG_COMPILER_APPICON_NAME"); !icon.empty())
            args.insert(args.end(), {"--app-icon", icon});
        if (auto accent = settings.get("ASSETCATALOG_COMPILER_GLOBAL_ACCENT_COLOR_NAME"); !accent.empty())
            args.insert(args.end(), {"--accent-color", accent});
        args.insert(args.end(), {"--development-region", settings.get("DEVELOPMENT_LANGUAGE"), "--target-device",
                                 "iphone", "--minimum-deployment-target", settings.get("IPHONEOS_DEPLOYMENT_TARGET"),
                                 "--platform", "iphonesimulator"});
        return args;
    }

    /// Runs one tool step, printing its output; false when it failed.
    bool runTool(const std::string& exe, const std::vector<std::string>& args, const std::string& failure) {
        // The output is held until the tool ends and printed in one piece, standard output before
        // standard error. Trailing newlines are trimmed so that exactly one blank line closes the
        // section, and silent tools print nothing.
        auto r = Shell::run(exe, args, projectDir);
        std::string text = r.out + r.err;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        if (!text.empty()) {
            say(text);
            say("");
        }
        // The step's header is what the failure summary at the end of the build lists, so callers
        // pass the same text they gave to step.
        if (!r.ok()) failures.push_back(failure);
        return r.ok();
    }

    // Swift symbols of the target's asset catalogs, written before the compile that takes them.
    bool generateAssetSymbols() {
        // With no catalogs, or with the setting off, there is nothing to do and that counts as
        // success. Otherwise this has to run before compileSwift, which reads generatedSources.
        auto list = catalogs();
        if (list.empty() || !settings.yes("ASSETCATALOG_COMPILER_GENERATE_SWIFT_ASSET_SYMBOLS")) return true;
        std::string derived = tempDir + "/DerivedSources";
        std::string swift = derived + "/GeneratedAssetSymbols.swift";
        std::vector<std::string> args;
        args.insert(args.end(), list.begin(), list.end());
        args.insert(args.end(), {"--compile", wrapper});
        auto options = actoolOptions(tempDir + "/assetcatalog_generated_info.plist_symbols");
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"--bundle-identifier", settings.get("PRODUCT_BUNDLE_IDENTIFIER"),
                                 "--generate-swift-asset-symbols", swift, "--generate-objc-asset-symbols",
                                 derived + "/GeneratedAssetSymbols.h", "--generate-asset-symbol-index",
                                 derived + "/GeneratedAssetSymbols-Index.plist"});
        std::vector<std::string> names;
        for (const auto& c : list) names.push_back(headerPath(c));
        std::string header = "GenerateAssetSymbols " + Text::joined(names, " ");
        std::string actool = developerDir() + "/usr/bin/actool";
        step(header, commandLine(actool, args));
        Files::createDirectories(derived);
        if (!runTool(actool, args, header)) return false;
        // Added after actool has succeeded, so the compiler is not handed a file that was not
        // written. From here it is treated like one of the target's own sources.
        generatedSources.push_back(swift);
        return true;
    }

    // The target's objects linked into one relocatable object, which the app links in turn.
    bool prelink() {
        // The objects go through a list file, which keeps the command short however many there
        // are. compileSwift must have run first, as it fills the list.
        std::string list = objDir + "/" + module + ".LinkFileList";
        std::string text;
        for (const auto& o : objects) text += o + "\n";
        Files::writeAtomically(list, text);
        std::string clang = developerDir() + "/usr/bin/clang";
        // With -r the linker makes another object file and leaves undefined symbols open. No
        // standard libraries are added, because the final link brings them in once.
        std::vector<std::string> args = {"-Xlinker", "-reproducible", "-target", triple, "-r", "-L", builtDir,
                                         "-filelist", list, "-nostdlib", "-o", prelinked()};
        const std::string stampFile = objDir + "/" + module + ".pevra-prelinked";
        const std::string print = fingerprint(commandLine(clang, args), objects);
        if (upToDate(stampFile, print, {prelinked()})) return true;
        // The old stamp goes before the tool starts. If the run fails or is interrupted, a later
        // build whose inputs match the old stamp again can't take a half-written output for a good
        // one.
        Files::removeAll(stampFile);
        std::string header = fmt::format("Ld {} normal", headerPath(prelinked()));
        step(header, commandLine(clang, args));
        if (!runTool(clang, args, header)) return false;
        // Failing to write the stamp doesn't fail the build: the object is there, and the cost is
        // that the next build links again.
        try {
            Files::writeAtomically(stampFile, print);
        } catch (...) {
        }
        return true;
    }

    // Prints a section's opening: header with the target, working folder, command and a blank
    // line. The tool's own output follows from runTool, so this has to be called before it.
    void step(const std::string& header, const std::string& command) {
        say(header + " " + inTarget);
        say("    cd " + headerPath(projectDir));
        if (!command.empty()) say("    " + command);
        say("");
    }

    std::vector<std::string> swiftArgs(const std::string& fileList, const std::string& outputFileMap) {
        std::vector<std::string> a = {"-module-name", module};
        // An unset optimisation level means a debug compile.
        a.push_back(settings.get("SWIFT_OPTIMIZATION_LEVEL").empty() ? "-Onone" : settings.get("SWIFT_OPTIMIZATION_LEVEL"));
        a.push_back("-enforce-exclusivity=checked");
        a.insert(a.end(), {"-no-color-diagnostics", "-diagnostic-style", "llvm"});
        // Sources are passed as a response file, which keeps the command within the system's
        // length limit and the fingerprint short. The file's names are covered separately, as each
        // source is also a fingerprint input.
        a.push_back("@" + fileList);
        // Each word becomes its own flag: "DEBUG BETA" gives -DDEBUG and -DBETA.
        for (const auto& cond : Shell::tokenize(settings.get("SWIFT_ACTIVE_COMPILATION_CONDITIONS")))
            a.push_back("-D" + cond);
        for (auto& w : Shell::tokenize(settings.get("OTHER_SWIFT_FLAGS"))) a.push_back(w);
        if (settings.yes("ENABLE_TESTABILITY")) a.push_back("-enable-testing");
        // A prefix test, so both "dwarf" and "dwarf-with-dsym" turn on debug information.
        if (Text::startsWith(settings.get("DEBUG_INFORMATION_FORMAT"), "dwarf")) {
            a.insert(a.end(), {"-g", "-debug-info-format=dwarf", "-dwarf-version=4"});
        }
        a.insert(a.end(), {"-module-cache-path", settings.get("MODULE_CACHE_DIR")});
        std::string version = settings.get("SWIFT_VERSION");
        // The compiler takes a bare major number as the language mode, so "5.0" is passed as "5",
        // while "4.2" stays as it is.
        if (Text::endsWith(version, ".0")) version = version.substr(0, version.size() - 2);
        if (!version.empty()) a.insert(a.end(), {"-swift-version", version});
        // copyModuleFiles puts each finished target's module into this folder, and this option
        // lets later targets import it.
        a.insert(a.end(), {"-I", builtDir});
        // The simulator SDK's Swift modules (UIKit and what it stands on).
        if (std::string sdk = simulatorSDK(); Files::isDirectory(sdk + "/usr/lib/swift"))
            a.insert(a.end(), {"-I", sdk + "/usr/lib/swift"});
        // The folder of compiler plugins, from which macro implementations are loaded; it is
        // passed when the SDK has one.
        if (std::string plugins = simulatorSDK() + "/usr/lib/swift/host/plugins"; Files::isDirectory(plugins))
            a.insert(a.end(), {"-plugin-path", plugins});
        a.insert(a.end(), {"-target", triple});
        // Whole-module builds still write one object per file, named by the output file map, so
        // nothing lands in the project folder.
        if (settings.get("SWIFT_COMPILATION_MODE") == "wholemodule")
            a.insert(a.end(), {"-whole-module-optimization", "-num-threads", "2"});
        else a.push_back("-enable-batch-mode");
        // -use-frontend-parseable-output makes the driver report its jobs as length-prefixed JSON,
        // which compileSwift's reader depends on. The output file map and the module path must
        // name the same files that compileSwift checks afterwards.
        a.insert(a.end(), {"-incremental", "-c", "-j2", "-output-file-map", outputFileMap, "-use-frontend-parseable-output",
                           "-emit-dependencies", "-emit-module", "-emit-module-path", objDir + "/" + module + ".swiftmodule"});
        // Top-level code is allowed in an app that has a main.swift. Other targets are parsed as a
        // library, without which a lone source file would be taken for a script and an @main type
        // in it refused.
        bool hasMain = false;
        for (const auto& s : target.sources)
            if (Files::lastComponent(s) == "main.swift") hasMain = true;
        if (!hasMain || !isApp()) a.push_back("-parse-as-library");
        a.insert(a.end(), {"-working-directory", projectDir});
        return a;
    }

    // Runs the driver and prints each of its jobs as its own section, frontend command line included.
    bool compileSwift(const std::vector<const TargetBuild*>& frameworks) {
        // Works in four stages: write the file list and output map, check the stamp, run the
        // driver while turning its messages into log sections, then settle which objects exist for
        // the linker.
        Files::createDirectories(objDir);
        std::string fileList = objDir + "/" + module + ".SwiftFileList";
        std::vector<std::string> sources = target.sources;
        sources.insert(sources.end(), generatedSources.begin(), generatedSources.end());
        std::string listText;
        // The driver splits a response file at blanks, so paths are escaped; a bare "My
        // File.swift" would be read as two arguments.
        for (const auto& s : sources) listText += escapePath(s) + "\n";
        Files::writeAtomically(fileList, listText);

        JSONValue map = JSONValue::object();
        // The empty key is the map's entry for the module as a whole, where the driver keeps its
        // incremental build record.
        map[""] = {{"swift-dependencies", objDir + "/" + module + "-master.swiftdeps"}};
        // The map needs a separate name for each source, or two files called the same in different
        // folders would write one object. In module App, a file App.swift becomes App-1 because
        // App is already taken, and a second App.swift becomes App-2.
        std::set<std::string> used = {module};  // the module wrapper takes <module>.o
        for (const auto& s : sources) {
            std::string base = Files::lastComponent(s);
            // Takes off the six characters of ".swift".
            base = base.substr(0, base.size() - 6);
            std::string name = base;
            for (int n = 1; used.count(name); ++n) name = fmt::format("{}-{}", base, n);
            used.insert(name);
            std::string stem = objDir + "/" + name;
            map[s] = {{"object", stem + ".o"},
                      {"swiftmodule", stem + "~partial.swiftmodule"},
                      {"swift-dependencies", stem + ".swiftdeps"},
                      {"dependencies", stem + ".d"}};
            objects.push_back(stem + ".o");
        }
        std::string ofm = objDir + "/" + module + "-OutputFileMap.json";
        Files::writeAtomically(ofm, Json::dump(map, 2));

        std::string driver = swiftc();
        auto args = swiftArgs(fileList, ofm);
        // The frameworks' and prelinked targets' modules count as inputs besides the sources, so a
        // target is compiled again when something it imports has been rebuilt.
        std::vector<std::string> inputs = sources;
        for (const auto* fw : frameworks) inputs.push_back(fw->objDir + "/" + fw->module + ".swiftmodule");
        inputs.insert(inputs.end(), dependencyModules.begin(), dependencyModules.end());
        const std::string stampFile = objDir + "/" + module + ".pevra-compiled";
        const std::string print = fingerprint(commandLine(driver, args), inputs);
        std::vector<std::string> outputs = objects;
        outputs.push_back(objDir + "/" + module + ".swiftmodule");
        // The skipped path must leave the object list just as a real compile does: the module
        // wrapper is added and files that don't exist are dropped, so the linker sees the same
        // arguments and its own stamp can still match.
        if (upToDate(stampFile, print, outputs)) {
            objects.push_back(objDir + "/" + module + ".o");
            std::erase_if(objects, [](const std::string& o) { return !Files::exists(o); });
            return true;
        }
        Files::removeAll(stampFile);
        // Tells copyModuleFiles that the module files are new and have to be copied over existing
        // ones.
        compiled = true;
        say(fmt::format("SwiftDriver\\ Compilation {} normal {} com.apple.xcode.tools.swift.compiler {}", module, arch,
                        inTarget));
        say("    cd " + headerPath(projectDir));
        say("    builtin-Swift-Compilation -- " + commandLine(driver, args));
        say("");

        auto child = std::make_unique<Child>(driver, args, projectDir);
        std::string buffer;
        // Jobs run side by side, so their start and end messages interleave. Holding the header
        // until the job ends keeps each command together with its own output.
        std::map<long, std::string> sections;  // pid -> header and command, printed when the job ends
        std::vector<std::string> loose;          // driver lines that are not messages
        bool jobFailed = false;

        // Handles one driver message. A start message builds the section's header from the kind of
        // job and stores it under the process id; an end message prints it with the output and
        // records a failure. Other kinds of message are ignored.
        auto handle = [&](const JSONValue& m) {
            std::string kind = Json::string(m, "kind");
            std::string name = Json::string(m, "name");
            long pid = m.value("pid", 0L);
            if (kind == "began") {
                std::string header;
                if (name == "compile") {
                    std::vector<std::string> names, paths;
                    for (const auto& in : m.value("inputs", JSONValue::array())) {
                        names.push_back(Files::lastComponent(in.get<std::string>()));
                        paths.push_back(headerPath(in.get<std::string>()));
                    }
                    header = fmt::format("SwiftCompile normal {} Compiling\\ {} {}", arch,
                                         headerPath(Text::joined(names, ", ")), Text::joined(paths, " "));
                } else if (name == "emit-module") {
                    header = fmt::format("SwiftEmitModule normal {} Emitting\\ module\\ for\\ {}", arch, module);
                } else if (name == "module-wrap") {
                    header = fmt::format("SwiftModuleWrap normal {} Wrapping\\ module\\ for\\ {}", arch, module);
                } else {
                    header = fmt::format("SwiftDriverJob normal {} {}", arch, headerPath(name));
                }
                std::vector<std::string> jobArgs;
                for (const auto& a : m.value("command_arguments", JSONValue::array()))
                    jobArgs.push_back(a.get<std::string>());
                // The frontend's own messages leave out the mode switch the driver ran it with.
                if (!jobArgs.empty() && jobArgs[0] != "-frontend" && jobArgs[0] != "-modulewrap")
                    jobArgs.insert(jobArgs.begin(), "-frontend");
                sections[pid] = header + " " + inTarget + "\n    cd " + headerPath(projectDir) +
                                "\n    builtin-swiftTaskExecution -- " +
                                commandLine(Json::string(m, "command_executable"), jobArgs);
            } else if (kind == "finished" || kind == "signalled") {
                // An end without a recorded start still gets a section, with a header made from
                // the job's name, so its output isn't lost.
                std::string section = sections.count(pid) ? sections[pid] : "SwiftDriverJob normal " + arch + " " + name;
                std::string output = Json::string(m, "output");
                say(section);
                say("");
                if (!output.empty()) {
                    while (!output.empty() && output.back() == '\n') output.pop_back();
                    say(output);
                    say("");
                }
                // A missing exit status is read as 1 and a job ended by a signal fails whatever
                // else it carries, so success needs an explicit 0.
                bool ok = kind == "finished" && m.value("exit-status", 1) == 0;
                if (!ok) {
                    jobFailed = true;
                    // Just the first line of the section, the header, goes into the summary. It
                    // already contains the target, so build() doesn't append it again.
                    failures.push_back(section.substr(0, section.find('\n')));
                }
                // Forgotten once printed, as the system may give the same process id to a later
                // job.
                sections.erase(pid);
            }
        };
        // The driver's messages are "<length>\n<json>\n"; anything else is plain text.
        auto consume = [&](bool atEnd) {
            // Takes as many complete items from the buffer as it holds and leaves the rest for the
            // next read, which can split the stream at any byte.
            for (;;) {
                auto nl = buffer.find('\n');
                // A line without its newline may still grow, so it waits. At the end of the stream
                // nothing more can come and it is kept as plain text.
                if (nl == std::string::npos) {
                    if (atEnd && !buffer.empty()) {
                        loose.push_back(buffer);
                        buffer.clear();
                    }
                    return;
                }
                std::string line = buffer.substr(0, nl);
                // A line of nothing but digits is taken as the length of the JSON after it.
                bool number = !line.empty() && line.find_first_not_of("0123456789") == std::string::npos;
                if (number) {
                    size_t length = std::stoul(line);
                    // For "12" the newline is at position 2, so the message is complete at 2 + 1 +
                    // 12 = 15 bytes. With fewer, nothing is removed and the length line is read
                    // again next time.
                    if (buffer.size() < nl + 1 + length) return;  // wait for the rest
                    auto message = Json::parse(std::string_view(buffer).substr(nl + 1, length));
                    buffer.erase(0, nl + 1 + length);
                    // The newline that closes a message isn't part of its length. Left in place,
                    // it would be read as an empty line of driver text.
                    if (!buffer.empty() && buffer[0] == '\n') buffer.erase(0, 1);
                    if (message) handle(*message);
                    continue;
                }
                loose.push_back(line);
                buffer.erase(0, nl + 1);
            }
        };
        char chunk[65536];
        for (;;) {
            // Reads until the driver closes its output, and retries when a signal interrupts the
            // call. Each chunk is handled at once, so sections appear while the build runs.
            ssize_t n = ::read(child->outputFd(), chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            buffer.append(chunk, size_t(n));
            consume(false);
        }
        consume(true);
        // Waiting comes after the output has been drained: a driver blocked on a full pipe would
        // not exit, and waiting for it first would hang.
        int status = child->wait();
        bool driverNoise = false;
        for (const auto& l : loose) {
            // Remarks from the driver are left out of the log, and on their own they don't cause a
            // closing blank line either.
            if (Text::startsWith(l, "remark:")) continue;
            say(l);
            driverNoise = true;
        }
        if (driverNoise) say("");
        // The driver can fail before or outside a job, for example on a bad argument. This entry
        // gives the summary something to list in that case; when a job has failed, its own entry
        // is enough.
        if (status != 0 && !jobFailed)
            failures.push_back(fmt::format("SwiftDriver\\ Compilation {} normal {} com.apple.xcode.tools.swift.compiler",
                                           module, arch));
        objects.push_back(objDir + "/" + module + ".o");  // the module wrapper with the debug info
        // Not each listed object is sure to exist, the module wrapper for one, and the linker
        // would stop at a missing file.
        std::erase_if(objects, [](const std::string& o) { return !Files::exists(o); });
        if (status == 0) {
            try {
                // Inputs saved while the driver ran are newer than this print: the next build compiles.
                Files::writeAtomically(stampFile, print);
            } catch (...) {
            }
        }
        return status == 0;
    }

    void copyModuleFiles() {
        // The module is a folder with one file per target triple, which is how the compiler finds
        // the right one under the products folder. The source information file goes one level
        // deeper, into Project.
        std::string dest = builtDir + "/" + module + ".swiftmodule";
        for (const char* ext : {"swiftmodule", "swiftdoc", "abi.json", "swiftsourceinfo"}) {
            std::string src = objDir + "/" + module + "." + ext;
            if (!Files::exists(src)) continue;
            std::string to = std::string(ext) == "swiftsourceinfo" ? dest + "/Project/" + triple + "." + ext
                                                                   : dest + "/" + triple + "." + ext;
            // An existing copy is kept if this build didn't compile. A missing one is restored
            // even then, so deleting the products folder alone is repaired.
            if (!compiled && Files::exists(to)) continue;  // up to date
            step(fmt::format("Copy {} {}", headerPath(to), headerPath(src)),
                 fmt::format("builtin-copy {} -resolve-src-symlinks -rename {} {}", kCopyExcludes, shellEscape(src),
                             shellEscape(to)));
            copyTree(src, to);
        }
    }

    // Turns flags written for Apple's linker into ones the ELF linker takes. "-Xlinker
    // -interposable" becomes "-Xlinker --export-dynamic", and "-framework UIKit" disappears
    // together with its name, which the extra step of the index skips.
    std::vector<std::string> linkerFlags() {
        std::vector<std::string> out;
        auto words = Shell::tokenize(settings.get("OTHER_LDFLAGS"));
        for (size_t i = 0; i < words.size(); ++i) {
            const std::string& w = words[i];
            // ELF has no interposable flag; exporting the executable's symbols is what lets
            // injected code bind to them.
            if (w == "-interposable") out.push_back("--export-dynamic");
            else if (w == "-ObjC") continue;
            else if (w == "-framework" || w == "-weak_framework") ++i;
            else out.push_back(w);
        }
        // "-Xlinker" left dangling by a dropped flag would swallow the next argument.
        std::vector<std::string> clean;
        // A "-Xlinker" is kept when something other than another "-Xlinker" follows. From
        // "-Xlinker -ObjC -Xlinker -x" the first loop leaves "-Xlinker -Xlinker -x", and this one
        // "-Xlinker -x".
        for (size_t i = 0; i < out.size(); ++i) {
            if (out[i] == "-Xlinker" && (i + 1 >= out.size() || out[i + 1] == "-Xlinker")) continue;
            clean.push_back(out[i]);
        }
        return clean;
    }

    // Links an app as an executable and anything else as a shared library. The inputs are the
    // target's own objects, the prelinked objects of its dependencies and the binaries of the
    // frameworks it uses, which must all have been built before.
    bool link(const std::vector<const TargetBuild*>& frameworks, const std::vector<std::string>& prelinkedObjects = {}) {
        std::string output = wrapper + "/" + settings.get("EXECUTABLE_NAME");
        Files::createDirectories(wrapper);
        std::string driver = swiftc();
        std::vector<std::string> args = {"-target", triple, isApp() ? "-emit-executable" : "-emit-library"};
        args.insert(args.end(), objects.begin(), objects.end());
        args.insert(args.end(), prelinkedObjects.begin(), prelinkedObjects.end());
        for (const auto* fw : frameworks) {
            args.push_back(fw->wrapper + "/" + fw->settings.get("EXECUTABLE_NAME"));
            // $ORIGIN is the folder of the running binary, resolved by the loader, so the app can
            // be moved as a whole. The path names the framework's own folder because the binary
            // lies inside it, and it must match where embed puts the copy.
            args.insert(args.end(), {"-Xlinker", "-rpath", "-Xlinker",
                                     "$ORIGIN/Frameworks/" + fw->settings.get("WRAPPER_NAME")});
        }
        args.insert(args.end(), {"-L", builtDir});
        if (std::string sdk = simulatorSDK(); Files::isDirectory(sdk + "/usr/lib"))
            args.insert(args.end(), {"-L", sdk + "/usr/lib"});
        // The soname is the bare file name. The loader then looks for that name along the run
        // paths above and not for the build folder's path.
        if (!isApp()) args.insert(args.end(), {"-Xlinker", "-soname=" + settings.get("EXECUTABLE_NAME")});
        for (auto& f : linkerFlags()) args.push_back(f);
        args.insert(args.end(), {"-o", output});
        // The files behind the command line are fingerprint inputs as well: a framework rebuilt at
        // the same path leaves the command unchanged, but its size or time differs and the link
        // runs again.
        std::vector<std::string> linked = objects;
        linked.insert(linked.end(), prelinkedObjects.begin(), prelinkedObjects.end());
        for (const auto* fw : frameworks) linked.push_back(fw->wrapper + "/" + fw->settings.get("EXECUTABLE_NAME"));
        const std::string stampFile = objDir + "/" + module + ".pevra-linked";
        const std::string print = fingerprint(commandLine(driver, args), linked);
        if (upToDate(stampFile, print, {output})) return true;
        Files::removeAll(stampFile);
        say(fmt::format("Ld {} normal {}", headerPath(output), inTarget));
        say("    cd " + headerPath(projectDir));
        say("    " + commandLine(driver, args));
        say("");
        auto r = Shell::run(driver, args, projectDir);
        std::string text = r.out + r.err;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        if (!text.empty()) {
            say(text);
            say("");
        }
        // This entry carries the target already, so build() adds none.
        if (!r.ok()) failures.push_back(fmt::format("Ld {} normal {}", headerPath(output), inTarget));
        if (r.ok()) {
            try {
                Files::writeAtomically(stampFile, print);
            } catch (...) {
            }
        }
        return r.ok();
    }

    // compileAssetCatalogs writes this file and writeInfoPlist merges it, so both take the path
    // from here. If it doesn't exist, nothing is merged.
    std::string partialInfoPlist() const { return tempDir + "/assetcatalog_generated_info.plist"; }

    // As Xcode does: the catalogs compiled thinned into the intermediates, then the results
    // emplaced in the product, each placed file named on a note line.
    bool compileAssetCatalogs(const std::vector<std::string>& list) {
        // The catalogs are compiled into a folder of their own and copied to the product from
        // there, so that the log can name each file placed and a failed compile leaves the product
        // alone.
        std::string thinned = tempDir + "/assetcatalog_output/thinned";
        std::string actool = developerDir() + "/usr/bin/actool";
        std::vector<std::string> args(list.begin(), list.end());
        args.insert(args.end(), {"--compile", thinned});
        auto options = actoolOptions(partialInfoPlist() + "_thinned");
        args.insert(args.end(), options.begin(), options.end());
        std::vector<std::string> names;
        for (const auto& c : list) names.push_back(headerPath(c));
        std::string header = fmt::format("CompileAssetCatalogVariant thinned {} {}", headerPath(thinned), Text::joined(names, " "));
        step(header, commandLine(actool, args));
        // Emptied first, because everything found in this folder afterwards is copied to the
        // product, leftovers of an earlier compile included.
        Files::removeAll(thinned);
        Files::createDirectories(thinned);
        if (!runTool(actool, args, header)) return false;

        say(fmt::format("LinkAssetCatalog {} {}", Text::joined(names, " "), inTarget));
        say("    cd " + headerPath(projectDir));
        say(fmt::format("    builtin-linkAssetCatalog --thinned {} --thinned-info-plist-content {} --output {} --plist-output {}",
                        shellEscape(thinned), shellEscape(partialInfoPlist() + "_thinned"), shellEscape(wrapper),
                        shellEscape(partialInfoPlist())));
        // Sorted so that the notes come in the same order in each build, whatever order the file
        // system lists. A folder that can't be listed counts as empty.
        auto produced = Files::list(thinned).value_or(std::vector<std::string>{});
        std::sort(produced.begin(), produced.end());
        for (const auto& name : produced) {
            copyTree(thinned + "/" + name, wrapper + "/" + name);
            say(fmt::format("note: Emplaced {} {}", wrapper + "/" + name, inTarget));
        }
        say("");
        // The result moves to its final name after a successful compile, so writeInfoPlist doesn't
        // pick up keys from a failed one.
        if (auto partial = Files::read(partialInfoPlist() + "_thinned")) Files::writeAtomically(partialInfoPlist(), *partial);
        return true;
    }

    bool copyResources() {
        std::vector<std::string> catalogs;
        // Problems with single resources clear this flag but don't leave the loop, so one build
        // reports all of them.
        bool ok = true;
        for (const auto& res : target.resources) {
            std::string name = Files::lastComponent(res);
            std::string ext = Files::extension(name);
            // Localised files keep their language folder and others land at the top of the
            // product: "text/en.lproj/Main.strings" goes to "en.lproj/Main.strings", while
            // "images/a.png" goes to "a.png".
            std::string parent = Files::lastComponent(Files::deletingLastComponent(res));
            std::string destDir = Text::endsWith(parent, ".lproj") ? wrapper + "/" + parent : wrapper;
            std::string dest = destDir + "/" + name;
            if (!Files::exists(res)) {
                say(fmt::format("error: Build input file cannot be found: '{}'. Did you forget to declare this file "
                                "as an output of a script phase or custom build rule which produces it? {}",
                                res, inTarget));
                failures.push_back("CpResource " + headerPath(dest) + " " + headerPath(res));
                ok = false;
                continue;
            }
            if (ext == "xcassets") {
                // Catalogs are gathered and compiled in one actool run after the loop, as that run
                // empties its output folder and writes one partial plist for them all.
                catalogs.push_back(res);
            } else if (ext == "strings") {
                step(fmt::format("CopyStringsFile {} {}", headerPath(dest), headerPath(res)),
                     fmt::format("builtin-copyStrings --validate --inputencoding utf-8 --outputencoding UTF-16 "
                                 "--outdir {} -- {}",
                                 shellEscape(destDir), shellEscape(res)));
                try {
                    // Parsed to find syntax errors; the parsed result is dropped and the source
                    // file itself is copied. A malformed file throws before the copy, so the
                    // product doesn't receive it.
                    OldStyle::parse(Files::read(res).value_or(""));
                    copyTree(res, dest);
                } catch (const OldStyle::ParseError& e) {
                    say(fmt::format("{}:{}: error: validation failed: The data couldn't be read because it isn't in "
                                    "the correct format. ({})",
                                    res, e.line(), e.what()));
                    say("");
                    failures.push_back(fmt::format("CopyStringsFile {} {} {}", headerPath(dest), headerPath(res), inTarget));
                    ok = false;
                }
            } else if (ext == "plist") {
                step(fmt::format("CopyPlistFile {} {}", headerPath(dest), headerPath(res)),
                     fmt::format("builtin-copyPlist --convert binary1 --outdir {} -- {}", shellEscape(destDir),
                                 shellEscape(res)));
                copyTree(res, dest);
            } else if (ext == "bundle") {
                step(fmt::format("Copy {} {}", headerPath(dest), headerPath(res)),
                     fmt::format("builtin-copy {} -resolve-src-symlinks {} {}", kCopyExcludes, shellEscape(res),
                                 shellEscape(destDir)));
                copyTree(res, dest);
            } else {
                step(fmt::format("CpResource {} {}", headerPath(dest), headerPath(res)),
                     fmt::format("builtin-copy {} -resolve-src-symlinks {} {}", kCopyExcludes, shellEscape(res),
                                 shellEscape(destDir)));
                copyTree(res, dest);
            }
        }
        // The call stands before "&& ok", so the catalogs are compiled even when an earlier
        // resource failed, and their errors show up in the same build.
        if (!catalogs.empty()) ok = compileAssetCatalogs(catalogs) && ok;
        return ok;
    }

    // The Info.plist: the target's own file or the generated keys, build settings expanded.
    bool writeInfoPlist() {
        // A relative path is taken from the project's folder. With no file set, the plist starts
        // empty and is filled from build settings alone.
        std::string source = settings.get("INFOPLIST_FILE");
        if (!source.empty() && source[0] != '/') source = projectDir + "/" + source;
        plist_t dict = nullptr;
        if (!source.empty()) {
            auto data = Files::read(source);
            // The parser reports through its out parameter, so the comma expression parses first
            // and then tests the pointer. A file that is readable but isn't a dictionary at its
            // top level is refused too, and its tree is freed here.
            if (!data || (plist_from_memory(data->data(), uint32_t(data->size()), &dict), !dict) ||
                plist_get_node_type(dict) != PLIST_DICT) {
                if (dict) plist_free(dict);
                say(fmt::format("error: could not read Info.plist file '{}' {}", source, inTarget));
                failures.push_back("ProcessInfoPlistFile " + headerPath(wrapper + "/Info.plist"));
                return false;
            }
            expandStrings(dict);
        } else {
            dict = plist_new_dict();
        }
        // This name is for the log when the target has no file of its own.
        std::string shown = source.empty() ? tempDir + "/empty-" + target.name + ".plist" : source;
        std::string dest = wrapper + "/Info.plist";
        step(fmt::format("ProcessInfoPlistFile {} {}", headerPath(dest), headerPath(shown)),
             fmt::format("builtin-infoPlistUtility {} -producttype {} -genpkginfo {} -expandbuildsettings -platform "
                         "iphonesimulator -additionalcontentfile {} -o {}",
                         shellEscape(shown), target.productType, shellEscape(wrapper + "/PkgInfo"),
                         shellEscape(partialInfoPlist()), shellEscape(dest)));
        // Empty values are skipped, so an unset build setting doesn't leave an empty key. Without
        // "always" a key in the target's own file wins; with it, as for the minimum system
        // version, the build's value replaces the file's.
        auto setString = [&](const char* key, const std::string& value, bool always) {
            if (value.empty()) return;
            if (!always && plist_dict_get_item(dict, key)) return;
            plist_dict_set_item(dict, key, plist_new_string(value.c_str()));
        };
        setString("CFBundleIdentifier", settings.get("PRODUCT_BUNDLE_IDENTIFIER"), false);
        setString("CFBundleExecutable", settings.get("EXECUTABLE_NAME"), false);
        setString("CFBundleName", settings.get("PRODUCT_NAME"), false);
        setString("CFBundlePackageType", settings.get("PRODUCT_BUNDLE_PACKAGE_TYPE"), false);
        setString("CFBundleInfoDictionaryVersion", "6.0", false);
        setString("CFBundleDevelopmentRegion", settings.get("DEVELOPMENT_LANGUAGE"), false);
        setString("CFBundleShortVersionString", settings.get("MARKETING_VERSION"), false);
        setString("CFBundleVersion", settings.get("CURRENT_PROJECT_VERSION"), false);
        setString("MinimumOSVersion", settings.get("IPHONEOS_DEPLOYMENT_TARGET"), true);
        setString("DTPlatformName", "iphonesimulator", true);
        setString("DTSDKName", settings.get("SDK_NAME"), true);
        plist_t platforms = plist_new_array();
        plist_array_append_item(platforms, plist_new_string("iPhoneSimulator"));
        plist_dict_set_item(dict, "CFBundleSupportedPlatforms", platforms);
        plist_t family = plist_new_array();
        // A family list of "1,2" becomes the numbers 1 and 2. Each part is trimmed, so blanks
        // after the comma do no harm, and empty parts are passed over.
        for (const auto& f : Text::split(settings.get("TARGETED_DEVICE_FAMILY"), ','))
            if (!f.empty()) plist_array_append_item(family, plist_new_uint(std::stoull(std::string(Text::trim(f)))));
        plist_dict_set_item(dict, "UIDeviceFamily", family);
        if (settings.yes("GENERATE_INFOPLIST_FILE")) {
            // Settings become plist keys by their names: the 14 characters of "INFOPLIST_KEY_" are
            // cut off, and get() supplies the resolved value in place of the raw one from the
            // loop.
            for (const auto& [key, raw] : settings.all()) {
                if (!Text::startsWith(key, "INFOPLIST_KEY_")) continue;
                std::string k = key.substr(14);
                std::string v = settings.get(key);
                // Such a setting asks for a dictionary and isn't a value itself.
                // UIApplicationSceneManifest_Generation = YES loses its 11-character suffix and
                // gives a UIApplicationSceneManifest dictionary; a value other than YES adds
                // nothing.
                if (Text::endsWith(k, "_Generation")) {
                    if (v != "YES") continue;
                    k = k.substr(0, k.size() - 11);
                    plist_t d = plist_new_dict();
                    if (k == "UIApplicationSceneManifest")
                        plist_dict_set_item(d, "UIApplicationSupportsMultipleScenes", plist_new_bool(1));
                    plist_dict_set_item(dict, k.c_str(), d);
                } else if (k == "UISupportedInterfaceOrientations" || k == "UISupportedInterfaceOrientations_iPad") {
                    // The setting is one string of words, while the plist needs an array. The iPad
                    // variant is stored under the "~ipad" suffix that marks device-specific keys.
                    plist_t arr = plist_new_array();
                    for (auto& o : Shell::tokenize(v)) plist_array_append_item(arr, plist_new_string(o.c_str()));
                    plist_dict_set_item(dict, k == "UISupportedInterfaceOrientations" ? k.c_str()
                                                                                      : "UISupportedInterfaceOrientations~ipad",
                                        arr);
                } else if (v == "YES" || v == "NO") {
                    // YES and NO are stored as booleans, since a reader expecting a boolean would
                    // not find one in the string "YES".
                    plist_dict_set_item(dict, k.c_str(), plist_new_bool(v == "YES"));
                } else {
                    plist_dict_set_item(dict, k.c_str(), plist_new_string(v.c_str()));
                }
            }
        }
        // Keys the asset compiler worked out (icons, accent colour).
        if (auto partial = Files::read(partialInfoPlist())) {
            // Merged last, so the asset compiler's keys replace ones of the same name.
            // copyResources has to run before this method, as it writes the file.
            plist_t extra = nullptr;
            if ((plist_from_memory(partial->data(), uint32_t(partial->size()), &extra), extra) &&
                plist_get_node_type(extra) == PLIST_DICT)
                plist_dict_merge(&dict, extra);
            if (extra) plist_free(extra);
        }
        char* bin = nullptr;
        uint32_t length = 0;
        // The binary form can contain zero bytes, so it is written with its length and not as a C
        // string. Nodes added to the dictionary belong to it, and freeing the dictionary frees
        // them too.
        plist_to_bin(dict, &bin, &length);
        Files::writeAtomically(dest, std::string_view(bin, length));
        plist_to_bin_free(bin);
        plist_free(dict);
        if (isApp()) Files::writeAtomically(wrapper + "/PkgInfo", "APPL????");
        return true;
    }

    // Expands build settings in the string values of the whole tree, in place. Dictionary keys,
    // numbers and dates are left alone.
    void expandStrings(plist_t node) {
        switch (plist_get_node_type(node)) {
        case PLIST_STRING: {
            char* s = nullptr;
            // The library returns a copy of the string, which has to be freed here after it has
            // been moved into a std::string.
            plist_get_string_val(node, &s);
            std::string v = s ? s : "";
            free(s);
            if (Text::contains(v, "$(") || Text::contains(v, "${")) plist_set_string_val(node, expand(v).c_str());
            break;
        }
        case PLIST_DICT: {
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            char* key = nullptr;
            plist_t value = nullptr;
            // The iterator hands out a fresh copy of each key, freed on each turn, but the value
            // still belongs to the dictionary. Values are changed in place and no keys are added
            // or removed, so the iteration stays valid.
            for (plist_dict_next_item(node, it, &key, &value); value; plist_dict_next_item(node, it, &key, &value)) {
                expandStrings(value);
                free(key);
                key = nullptr;
            }
            free(it);
            break;
        }
        case PLIST_ARRAY:
            for (uint32_t i = 0; i < plist_array_get_size(node); ++i) expandStrings(plist_array_get_item(node, i));
            break;
        default: break;
        }
    }

    // Replaces $(NAME) and ${NAME} with the setting's value. With PRODUCT_NAME set to "My App",
    // "id.$(PRODUCT_NAME:rfc1034identifier)" gives "id.My-App". An opening without its closing
    // bracket is copied as it stands.
    std::string expand(const std::string& v) {
        std::string out;
        for (size_t i = 0; i < v.size(); ++i) {
            if (v[i] == '$' && i + 1 < v.size() && (v[i + 1] == '(' || v[i + 1] == '{')) {
                char close = v[i + 1] == '(' ? ')' : '}';
                auto end = v.find(close, i + 2);
                if (end != std::string::npos) {
                    std::string name = v.substr(i + 2, end - i - 2);
                    std::string modifier;
                    if (auto c = name.find(':'); c != std::string::npos) {
                        modifier = name.substr(c + 1);
                        name = name.substr(0, c);
                    }
                    std::string value = settings.get(name);
                    // Bundle identifiers allow letters, digits, hyphens and dots, so other
                    // characters become hyphens. Any other modifier leaves the value unchanged.
                    if (modifier == "rfc1034identifier")
                        for (auto& ch : value)
                            if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '.') ch = '-';
                    out += value;
                    // Set to the closing bracket; the loop's own increment then steps past it. The
                    // inserted value isn't scanned again.
                    i = end;
                    continue;
                }
            }
            out += v[i];
        }
        return out;
    }

    // Copies a finished framework into the app, under the folder that link wrote into the run
    // path. The old copy is removed first, so files the framework no longer has don't stay behind.
    void embed(const TargetBuild& fw) {
        std::string src = fw.wrapper;
        std::string dest = wrapper + "/Frameworks/" + Files::lastComponent(src);
        step(fmt::format("Copy {} {}", headerPath(dest), headerPath(src)),
             fmt::format("builtin-copy {} -resolve-src-symlinks {} {}", kCopyExcludes, shellEscape(src),
                         shellEscape(wrapper + "/Frameworks")));
        Files::removeAll(dest);
        copyTree(src, dest);
    }
};

// Records which workspace or project the derived data folder belongs to. A failed write is
// ignored, because the build itself doesn't read this file.
void writeDerivedDataInfo(const BuildRequest& r) {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "WorkspacePath", plist_new_string(r.container->path.c_str()));
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(dict, &xml, &length);
    try {
        Files::writeAtomically(r.derivedData + "/info.plist", std::string_view(xml, length));
    } catch (const std::exception&) {
    }
    plist_to_xml_free(xml);
    plist_free(dict);
}

}  // namespace

// The environment variable wins when it is set and not empty. Otherwise the folder is derived from
// the program's own location: /Dev/usr/bin/xcodebuild loses three components and gives /Dev.
std::string developerDir() {
    if (const char* env = std::getenv("DEVELOPER_DIR"); env && *env) return env;
    char buf[4096];
    // readlink doesn't end its result with a zero, so the returned length decides where the string
    // stops.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string self = n > 0 ? std::string(buf, size_t(n)) : std::string();
    // <Developer>/usr/bin/xcodebuild
    return Files::deletingLastComponent(Files::deletingLastComponent(Files::deletingLastComponent(self)));
}

std::string simulatorSDK() {
    return developerDir() + "/Platforms/iPhoneSimulator.platform/Developer/SDKs/iPhoneSimulator.sdk";
}

std::string swiftc() { return developerDir() + "/Toolchains/XcodeDefault.xctoolchain/usr/bin/swiftc"; }

// Returns 0 on success and 65 on a failed build, the status xcodebuild uses for it. The targets
// have to come with dependencies first, as each one looks for its own among those already built.
int build(const BuildRequest& request) {
    Files::createDirectories(request.derivedData);
    writeDerivedDataInfo(request);
    // Held through pointers so that each TargetBuild stays at its address when the vector grows.
    std::vector<std::unique_ptr<TargetBuild>> built;
    std::vector<std::string> failures;
    bool failed = false;
    for (const auto& [project, target] : request.targets) {
        auto tb = std::make_unique<TargetBuild>(*project, *target, request);
        std::string sdk = tb->settings.get("SUPPORTED_PLATFORMS");
        if (!Text::contains(sdk, "iphonesimulator")) {
            say(fmt::format("note: Skipping target '{}': it does not build for iphonesimulator {}", target->name,
                            tb->inTarget));
            say("");
            // A skipped target isn't a failure. It doesn't enter the built list either, so targets
            // that depend on it find nothing of it to link.
            continue;
        }
        say(fmt::format("MkDir {} {}", headerPath(tb->wrapper), tb->inTarget));
        say("    cd " + headerPath(tb->projectDir));
        say("    /bin/mkdir -p " + shellEscape(tb->wrapper));
        say("");
        Files::createDirectories(tb->wrapper);

        // Just direct dependencies are taken here, in the order the target declares them.
        std::vector<const TargetBuild*> frameworks;
        for (const auto& dep : target->dependencies)
            for (const auto& b : built)
                if (b->target.id == dep && b->isFramework()) frameworks.push_back(b.get());

        // Objects of mh_object targets this one depends on, directly or through others.
        std::vector<std::string> prelinkedObjects;
        // Walks the dependency graph with a work list. If A needs B and C, and both need D, the
        // seen set lets D's object in once; twice would give duplicate symbols at the link. It
        // also ends the walk if dependencies form a circle.
        std::vector<std::string> pending(target->dependencies.begin(), target->dependencies.end());
        std::set<std::string> seen;
        while (!pending.empty()) {
            std::string id = pending.back();
            pending.pop_back();
            if (!seen.insert(id).second) continue;
            for (const auto& b : built)
                if (b->target.id == id) {
                    if (b->isObject()) {
                        prelinkedObjects.push_back(b->prelinked());
                        // Makes the module an input of the compile's fingerprint. Unlike the
                        // object, which goes to the linker, it decides whether the importing
                        // sources are still up to date.
                        tb->dependencyModules.push_back(b->objDir + "/" + b->module + ".swiftmodule");
                    }
                    pending.insert(pending.end(), b->target.dependencies.begin(), b->target.dependencies.end());
                }
        }

        bool ok = tb->generateAssetSymbols();
        // A target without sources, such as one holding just resources, goes straight on to those.
        if (ok && !target->sources.empty()) {
            ok = tb->compileSwift(frameworks);
            if (ok) tb->copyModuleFiles();
            // A prelinked target ends here with its single object and isn't linked further; the
            // apps and frameworks that depend on it take the object in.
            if (ok && tb->isObject()) ok = tb->prelink();
            else if (ok && (tb->isApp() || tb->isFramework())) ok = tb->link(frameworks, prelinkedObjects);
        }
        if (ok && (tb->isApp() || tb->isFramework())) {
            ok = tb->copyResources() && ok;
            // Called before "&& ok", so the plist is still processed after a resource error and
            // its own errors are reported in the same build.
            ok = tb->writeInfoPlist() && ok;
        }
        // Frameworks are placed in apps alone, once the app's own contents are complete.
        if (ok && tb->isApp())
            for (const auto* fw : frameworks) tb->embed(*fw);
        if (ok) {
            say(fmt::format("Touch {} {}", headerPath(tb->wrapper), tb->inTarget));
            say("    cd " + headerPath(tb->projectDir));
            say("    /usr/bin/touch -c " + shellEscape(tb->wrapper));
            say("");
        }
        // Read out before the TargetBuild is moved away below. Some steps record the target in
        // their entry and some don't, so it is added where it is missing.
        for (auto& f : tb->failures) failures.push_back(f + (Text::contains(f, "(in target") ? "" : " " + tb->inTarget));
        built.push_back(std::move(tb));
        // Later targets may depend on this one, so the first failure ends the build instead of
        // causing errors that follow from it.
        if (!ok) {
            failed = true;
            break;
        }
    }
    if (failed) {
        say("** BUILD FAILED **");
        say("");
        say("");
        say("The following build commands failed:");
        for (const auto& f : failures) say("\t" + f);
        say(fmt::format("({} failure{})", failures.size(), failures.size() == 1 ? "" : "s"));
        return 65;
    }
    say("** BUILD SUCCEEDED **");
    say("");
    return 0;
}

}  // namespace standin
