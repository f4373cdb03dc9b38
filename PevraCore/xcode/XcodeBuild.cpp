/*
 * Runs xcodebuild for one container and scheme, to read the app target's settings and to build,
 * and turns the outcome into values or a PevraError. baseArgs and overrides feed both commands, so
 * the listing is asked about the same configuration that build compiles. The caching form of
 * settings tries its own file, then the shared copies, and only then the slow listing, whose
 * result it stores. Builds in one process share an atomic counter, from which a new build takes
 * its share of the cores.
 */
#include "xcode/XcodeBuild.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <fmt/format.h>

#include "platform/Paths.h"
#include "support/Files.h"
#include "support/PevraError.h"
#include "platform/Shell.h"
#include "support/Text.h"

namespace pevra {

namespace {

// An unset variable gives nothing, but one set to an empty text gives an empty text, so a bare
// presence test also counts empty values as set.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

// The first or last `count` characters (grapheme clusters), never cutting one in half.
std::string headChars(const std::string& s, size_t count) {
    // The graphemes are views into s, so subtracting data pointers gives a byte offset. For "abcd"
    // and a count of 2, chars[2] starts at byte 2 and "ab" is returned; a text with no more than
    // count characters comes back whole.
    auto chars = Text::graphemes(s);
    return chars.size() <= count ? s : s.substr(0, size_t(chars[count].data() - s.data()));
}

std::string tailChars(const std::string& s, size_t count) {
    // The cut starts at the first character to keep: for "abcde" and a count of 2 that is
    // chars[3], which leaves "de".
    auto chars = Text::graphemes(s);
    return chars.size() <= count ? s : s.substr(size_t(chars[chars.size() - count].data() - s.data()));
}

std::string escapeSpaces(const std::string& path) { return Text::replacingAll(path, " ", "\\ "); }

// One "file@time" text per project file and workspace file. They go into the name of the own cache
// file, so touching a project makes the older cache entry unreachable. A file without a
// modification time adds nothing, and its later appearance changes the list too.
std::vector<std::string> projectFileStamps(const XcodeContainer& container) {
    auto places = container.projectPaths();
    places.push_back(container.path);
    std::vector<std::string> out;
    for (const auto& place : places) {
        std::string file =
            Text::endsWith(place, ".xcodeproj") ? place + "/project.pbxproj" : place + "/contents.xcworkspacedata";
        if (auto t = Files::modificationTime(file)) out.push_back(fmt::format("{}@{}", file, *t));
    }
    return out;
}

// A missing file, broken JSON and a wrong shape all look alike to the caller: there are no cached
// settings here, so it goes on to the next source.
std::optional<AppBuildSettings> readSettings(const std::string& file) {
    auto text = Files::read(file);
    if (!text) return std::nullopt;
    auto json = Json::parse(*text);
    if (!json) return std::nullopt;
    return AppBuildSettings::fromJSON(*json);
}

void writeQuietly(const std::string& file, const AppBuildSettings& s) {
    try {
        Files::writeAtomically(file, Json::dump(s.toJSON()));
    } catch (const std::exception&) {
        // The cache only saves a slow listing; the settings themselves are in hand.
    }
}

void createQuietly(const std::string& dir) {
    try {
        Files::createDirectories(dir);
    } catch (const std::exception&) {
        // A folder that cannot be made fails the step that writes into it, with its own words.
    }
}

}  // namespace

JSONValue AppBuildSettings::toJSON() const {
    return JSONValue{{"bundleIdentifier", bundleIdentifier},
                     {"productPath", productPath},
                     {"productName", productName},
                     {"targetName", targetName},
                     {"moduleName", moduleName}};
}

std::optional<AppBuildSettings> AppBuildSettings::fromJSON(const JSONValue& json) {
    if (!json.is_object()) return std::nullopt;
    for (const char* key : {"bundleIdentifier", "productPath", "productName", "targetName", "moduleName"})
        if (!json.contains(key) || !json[key].is_string()) return std::nullopt;
    return AppBuildSettings{json["bundleIdentifier"], json["productPath"], json["productName"], json["targetName"],
                            json["moduleName"]};
}

XcodeBuild::XcodeBuild(XcodeContainer container, std::string scheme, std::string derivedData, std::string destination)
    : container(std::move(container)), scheme(std::move(scheme)), derivedData(std::move(derivedData)),
      destination(std::move(destination)) {}

std::vector<std::string> XcodeBuild::baseArgs() const {
    std::vector<std::string> args = {"xcodebuild",
                                     container.flag(),
                                     container.path,
                                     "-scheme",
                                     scheme,
                                     "-destination",
                                     destination,
                                     "-derivedDataPath",
                                     derivedData,
                                     "-skipPackageUpdates",
                                     "-skipMacroValidation",
                                     "-parallelizeTargets"};
    if (sharedPackagesDir) {
        args.push_back("-clonedSourcePackagesDirPath");
        args.push_back(*sharedPackagesDir);
    }
    return args;
}

// Setting PEVRA_NO_COMPILE_CACHE to any value, even an empty one, turns the cache off.
// prefixMapping also reads the empty list as "no cache" and then adds nothing.
std::vector<std::string> XcodeBuild::compilationCache() {
    if (env("PEVRA_NO_COMPILE_CACHE")) return {};
    return {"COMPILATION_CACHE_ENABLE_CACHING=YES",
            "COMPILATION_CACHE_CAS_PATH=" + Paths::applicationSupport() + "/CompilationCache",
            "COMPILATION_CACHE_LIMIT_SIZE=8G", "COMPILATION_CACHE_KEEP_CAS_DIRECTORY=YES"};
}

const std::vector<std::string>& XcodeBuild::baseOverrides() {
    // The static is filled on first use, and C++ makes that safe for builds starting on several
    // threads. The cache variable is therefore read here only once: changing it later in the
    // process has no effect on this list.
    static const std::vector<std::string> overrides = [] {
        std::vector<std::string> o = {
            "CODE_SIGNING_ALLOWED=NO",
            "ONLY_ACTIVE_ARCH=YES",
            "OTHER_SWIFT_FLAGS=$(inherited) -Xfrontend -enable-implicit-dynamic -Xfrontend -enable-private-imports "
            "-Xfrontend -enable-dynamic-replacement-chaining -Xfrontend "
            "-disable-previous-implementation-calls-in-dynamic-replacements",
            "OTHER_LDFLAGS=$(inherited) -Xlinker -interposable",
            "SWIFT_COMPILATION_MODE=singlefile",
            "SWIFT_ENABLE_OPAQUE_TYPE_ERASURE=YES",
            "ENABLE_TESTABILITY=YES",
            "EMIT_FRONTEND_COMMAND_LINES=YES",
            "COMPILER_INDEX_STORE_ENABLE=NO",
            "DEBUG_INFORMATION_FORMAT=dwarf",
        };
        for (auto& c : compilationCache()) o.push_back(std::move(c));
        return o;
    }();
    return overrides;
}

std::vector<std::string> XcodeBuild::overrides() {
    // Works on a copy, because the base list is shared by the whole process and additions made to
    // it would pile up with each call.
    std::vector<std::string> o = baseOverrides();
    if (auto extra = env("PEVRA_EXTRA_SWIFT_FLAGS"); extra && !extra->empty()) {
        // The extra flags join the existing entry instead of adding a second assignment of the
        // same setting, so the dynamic replacement flags stay in force beside them.
        for (auto& s : o) {
            if (Text::startsWith(s, "OTHER_SWIFT_FLAGS=")) {
                s += " " + *extra;
                break;
            }
        }
    }
    if (auto extra = env("PEVRA_EXTRA_BUILD_SETTINGS")) {
        // Pieces are cut at each space, so "A=1  B=2" adds two settings and the empty piece
        // between them is dropped. A value that itself contains a space cannot be given this way.
        for (auto& piece : Text::split(*extra, ' '))
            if (!piece.empty()) o.push_back(piece);
    }
    return o;
}

std::vector<std::string> XcodeBuild::prefixMapping() const {
    if (env("PEVRA_PREFIX_MAP") != "1" || compilationCache().empty() || !sourceRoot) return {};
    std::vector<std::string> maps = {escapeSpaces(derivedData) + "=/^dd"};
    std::string canonical = Paths::canonical(*sourceRoot);
    maps.push_back(escapeSpaces(*sourceRoot) + "=/^root");
    // Tools may report either spelling of a root reached through a symbolic link, so both map to
    // the same name; equal spellings are listed once.
    if (canonical != *sourceRoot) maps.push_back(escapeSpaces(canonical) + "=/^root");
    std::string list = Text::joined(maps, " ");
    return {"SWIFT_ENABLE_PREFIX_MAPPING=YES",  "SWIFT_ENABLE_PROJECT_PREFIX_MAPPING=YES",
            "CLANG_ENABLE_PREFIX_MAPPING=YES",  "CLANG_ENABLE_PROJECT_PREFIX_MAPPING=YES",
            "SWIFT_OTHER_PREFIX_MAPPINGS=" + list, "CLANG_OTHER_PREFIX_MAPPINGS=" + list};
}

// Takes the first piece that isn't empty and drops the rest, such as the device id, so that cached
// settings serve different simulators of one platform. A text without such a piece comes back
// whole.
std::string XcodeBuild::platformPart(const std::string& destination) {
    for (const auto& piece : Text::split(destination, ','))
        if (!piece.empty()) return piece;
    return destination;
}

// Hashes the contents of the project files and only the last part of their paths. Two checkouts of
// the same project in different folders thus get the same key, which is what lets them share
// cached settings; modification times play no part.
std::string XcodeBuild::contentKey(const std::string& platform) const {
    std::vector<std::string> parts = {scheme, platform, Files::lastComponent(container.path)};
    auto places = container.projectPaths();
    places.push_back(container.path);
    for (const auto& place : places) {
        std::string file =
            Text::endsWith(place, ".xcodeproj") ? place + "/project.pbxproj" : place + "/contents.xcworkspacedata";
        if (auto text = Files::read(file))
            parts.push_back(Files::lastComponent(place) + ":" + Shell::stableHash64(Text::repairUTF8(*text)));
    }
    return Shell::stableHash64(Text::joined(parts, "|"));
}

AppBuildSettings XcodeBuild::settings(const std::shared_ptr<RunHandle>& handle) const {
    std::vector<std::string> args = baseArgs();
    args.push_back("-showBuildSettings");
    args.push_back("-json");
    for (auto& o : overrides()) args.push_back(std::move(o));
    Shell::Options options;
    options.timeout = settingsTimeout;
    options.handle = handle;
    ShellResult r = Shell::xcrun(args, options);
    auto failed = [&] { return PevraError("showBuildSettings failed: " + headChars(r.err, 500)); };
    if (!r.ok()) throw failed();
    JSONValue json = JSONValue::parse(r.out);  // a syntax error surfaces as the parser's own
    if (!json.is_array() ||
        !std::all_of(json.begin(), json.end(), [](const JSONValue& v) { return v.is_object(); }))
        throw failed();
    // These pointers lead into json, which must stay alive and unchanged until the chosen entry
    // has been read.
    std::vector<const JSONValue*> apps;
    for (const auto& entry : json) {
        auto it = entry.find("buildSettings");
        if (it == entry.end() || !it->is_object()) continue;
        if (Json::string(*it, "PRODUCT_TYPE") != "com.apple.product-type.application") continue;
        // An application without a platform list, or with an empty one, stays a candidate; only a
        // list that lacks the simulator rules it out.
        auto platforms = it->find("SUPPORTED_PLATFORMS");
        if (platforms != it->end() && platforms->is_string() && !platforms->get<std::string>().empty() &&
            !Text::contains(platforms->get<std::string>(), "iphonesimulator"))
            continue;
        apps.push_back(&entry);
    }
    if (apps.empty()) throw PevraError("no iOS application target in scheme " + scheme);
    // With several applications, the one whose target is named like the scheme wins; otherwise the
    // first one listed is used.
    const JSONValue* chosen = apps.front();
    for (const auto* a : apps)
        if (Json::string(*a, "target") == scheme) {
            chosen = a;
            break;
        }
    const JSONValue& s = (*chosen)["buildSettings"];
    auto get = [&](const char* k) { return Json::string(s, k); };
    AppBuildSettings out;
    out.bundleIdentifier = get("PRODUCT_BUNDLE_IDENTIFIER");
    out.productPath = get("TARGET_BUILD_DIR") + "/" + get("WRAPPER_NAME");
    out.productName = get("PRODUCT_NAME");
    auto target = chosen->find("target");
    out.targetName = target != chosen->end() && target->is_string() ? target->get<std::string>() : get("TARGET_NAME");
    // An empty module name falls back to the product name.
    out.moduleName = get("PRODUCT_MODULE_NAME").empty() ? get("PRODUCT_NAME") : get("PRODUCT_MODULE_NAME");
    return out;
}

AppBuildSettings XcodeBuild::settings(const std::string& cacheDir, const std::vector<std::string>& sharedCacheDirs,
                                      const std::shared_ptr<RunHandle>& handle) const {
    // The own file is keyed by the container's full path and file times, the shared file by
    // content. The first holds for this checkout alone, the second can be met again from another
    // one.
    std::string platform = platformPart(destination);
    std::vector<std::string> parts = {container.path, scheme, platform};
    for (auto& s : projectFileStamps(container)) parts.push_back(std::move(s));
    std::string ownFile = cacheDir + "/build-settings-" + Shell::stableKey(Text::joined(parts, "|")) + ".json";
    std::string sharedName = "/build-settings-c" + contentKey(platform) + ".json";
    std::string ddPrefix = derivedData + "/";

    auto writeSharedCopy = [&](const AppBuildSettings& s) {
        // Only a product below the build folder can be written in relative form. An existing copy
        // is left alone, since its name already stands for the same project contents.
        if (!Text::startsWith(s.productPath, ddPrefix) || Files::exists(cacheDir + sharedName)) return;
        AppBuildSettings copy = s;
        // "$DD" stands for the build folder: with derivedData "/tmp/dd", the path
        // "/tmp/dd/Build/App.app" is stored as "$DD/Build/App.app".
        copy.productPath = "$DD" + s.productPath.substr(derivedData.size());
        writeQuietly(cacheDir + sharedName, copy);
    };

    // The own entry counts only while the build folder exists. A hit also leaves a shared copy
    // behind, if there is none yet, for other checkouts to find.
    if (auto own = readSettings(ownFile); own && Files::exists(derivedData)) {
        writeSharedCopy(*own);
        return *own;
    }
    // The own cache folder is searched first, then the shared ones in the order given; the first
    // usable copy ends the search.
    std::vector<std::string> folders = {cacheDir};
    folders.insert(folders.end(), sharedCacheDirs.begin(), sharedCacheDirs.end());
    for (const auto& folder : folders) {
        auto shared = readSettings(folder + sharedName);
        if (!shared || !Text::startsWith(shared->productPath, "$DD/")) continue;
        // Cutting three characters removes "$DD" but keeps the slash, so the rest can follow this
        // checkout's own build folder directly. The result is saved as the own file, and the next
        // call needs no search.
        shared->productPath = derivedData + shared->productPath.substr(3);
        createQuietly(cacheDir);
        writeQuietly(ownFile, *shared);
        return *shared;
    }
    AppBuildSettings fresh = settings(handle);
    createQuietly(cacheDir);
    writeQuietly(ownFile, fresh);
    writeSharedCopy(fresh);
    return fresh;
}

// The text is lowercased first, so the phrases compared here must be written in lowercase.
bool XcodeBuild::isResolutionFailure(const std::string& text) {
    std::string lower = Text::lowercased(text);
    return Text::contains(lower, "resolved file") || Text::contains(lower, "could not resolve package dependencies") ||
           Text::contains(lower, "package.resolved");
}

std::optional<int> XcodeBuild::sharedJobs(int running, unsigned cores) {
    if (running <= 1) return std::nullopt;
    // Integer division rounds down: 3 builds on 8 cores get 2 jobs, and 10 builds on 8 cores would
    // get 0 and are raised to 1. The inner max covers a core count of 0, which the standard
    // library reports when it doesn't know.
    return std::max(1, int(std::max(1u, cores)) / running);
}

namespace {
std::atomic<int> runningBuilds{0};
}  // namespace

std::string XcodeBuild::build(const std::shared_ptr<RunHandle>& handle,
                              const std::function<void(const std::string&)>& log) const {
    bool pinned = container.hasResolvedFile();
    std::vector<std::string> collected;
    // Counts this build from here until the function is left, by return or by exception. The share
    // is worked out once at the start, so a build already under way keeps its number when others
    // join or finish.
    struct Running {
        int count = ++runningBuilds;
        ~Running() { --runningBuilds; }
    } running;
    const auto jobs = sharedJobs(running.count, std::thread::hardware_concurrency());
    auto run = [&](bool withPins) {
        std::vector<std::string> args = baseArgs();
        if (jobs) args.insert(args.end(), {"-jobs", std::to_string(*jobs)});
        if (withPins) args.push_back("-onlyUsePackageVersionsFromResolvedFile");
        args.push_back("build");
        // The same overrides go into the settings listing; a change made only here would let the
        // reported product path and the real build drift apart.
        for (auto& o : overrides()) args.push_back(std::move(o));
        for (auto& m : prefixMapping()) args.push_back(std::move(m));
        Shell::Options options;
        options.cwd = container.directory();
        options.handle = handle;
        options.log = [&](const std::string& line) {
            // Each line is kept even without a log callback, because both the returned text and
            // the error message are made from these lines.
            collected.push_back(line);
            if (log) log(line);
        };
        return Shell::xcrun(args, options);
    };
    auto fail = [&](const ShellResult& r) {
        std::vector<std::string> errors;
        for (const auto& line : collected)
            if (Text::contains(line, "error:")) errors.push_back(line);
        std::string detail;
        if (!errors.empty()) {
            // Error lines are cut from the end, since the first errors usually cause the later
            // ones. Without any, the tail of stderr is used, where a tool tends to say why it
            // stopped.
            detail = headChars(Text::joined(errors, "\n"), 4000);
        } else {
            detail = tailChars(r.err, 2000);
        }
        return PevraError("build failed\n" + detail);
    };

    ShellResult r = run(pinned);
    if (r.ok()) return Text::joined(collected, "\n");
    // Only a pinned run that failed over package resolution is tried again, once and without the
    // pins. An ordinary compile error is reported at once.
    if (pinned && isResolutionFailure(Text::joined(collected, "\n") + r.err)) {
        if (log) log("the pinned package versions don't resolve as they are; resolving them again");
        // Drops the lines of the first attempt, so that its errors appear neither in the returned
        // output nor in a later failure message.
        collected.clear();
        r = run(false);
        if (r.ok()) return Text::joined(collected, "\n");
    }
    throw fail(r);
}

}  // namespace pevra
