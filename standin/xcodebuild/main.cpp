// Stand-in xcodebuild: reads workspaces, projects and schemes; answers -list and -showBuildSettings;
// builds the app with the real Swift toolchain and prints the log in xcodebuild's textual form.
#include <cstdio>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <functional>
#include <set>
#include <unistd.h>

#include "Build.h"
#include "Project.h"
#include "Support.h"

using namespace standin;

namespace {

// Command-line options are turned into either a query answer or a build request for the targets of
// one scheme. parse() fills Options, openContainer() loads the workspace or project it names, and
// main() then goes through the cases in a fixed order: version, list, scheme lookup, build
// settings, and last the clean and build actions. buildOrder() supplies the targets for both the
// settings listing and the build. Usage errors end the process through fail(), while the query
// functions return an exit status that main() passes on.
struct Options {
    std::string project, workspace, scheme, target, configuration, destination, derivedData;
    // pinned has an effect only together with the "resolution" test knob in main(), and json only
    // changes the form of -list and -showBuildSettings.
    bool list = false, json = false, showBuildSettings = false, pinned = false, version = false;
    std::vector<std::string> actions;
    // KEY=VALUE arguments; they reach the settings resolver and the build as the request's
    // commandLine.
    Settings overrides;
    // The arguments as typed, program name included, kept for the "Command line invocation" part
    // of the log.
    std::vector<std::string> argv;
};

// Never returns, so callers need no return after it. It leaves through std::exit, which is not an
// exception: calling it inside a try block doesn't reach the catch.
[[noreturn]] void fail(const std::string& message, int status, const std::string& reason = {}) {
    std::fprintf(stderr, "xcodebuild: error: %s\n", message.c_str());
    if (!reason.empty()) std::fprintf(stderr, "\tReason: %s\n", reason.c_str());
    std::exit(status);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 0; i < argc; ++i) o.argv.push_back(argv[i]);
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Advances i so the loop doesn't see the value again. Unlike a missing flag, a missing
        // value ends the run with status 64.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail(fmt::format("option '{}' requires at least one argument", a), 64);
            return argv[++i];
        };
        // The order of these tests matters. Known options come first, then any other word with a
        // leading dash is refused, and only then is '=' looked for. The split is at the first '=',
        // so "FLAGS=-DA=1" sets FLAGS to "-DA=1". What remains is an action, which main() checks
        // later.
        if (a == "-project") o.project = value();
        else if (a == "-workspace") o.workspace = value();
        else if (a == "-scheme") o.scheme = value();
        else if (a == "-target") o.target = value();
        else if (a == "-configuration") o.configuration = value();
        else if (a == "-destination") o.destination = value();
        else if (a == "-derivedDataPath") o.derivedData = value();
        else if (a == "-clonedSourcePackagesDirPath" || a == "-sdk" || a == "-arch" || a == "-resultBundlePath" ||
                 a == "-xcconfig" || a == "-destination-timeout" || a == "-jobs")
            value();
        else if (a == "-list") o.list = true;
        else if (a == "-json") o.json = true;
        else if (a == "-showBuildSettings") o.showBuildSettings = true;
        else if (a == "-onlyUsePackageVersionsFromResolvedFile") o.pinned = true;
        else if (a == "-version") o.version = true;
        else if (a == "-skipPackageUpdates" || a == "-skipMacroValidation" || a == "-parallelizeTargets" ||
                 a == "-quiet" || a == "-skipPackagePluginValidation" || a == "-allowProvisioningUpdates" ||
                 a == "-disableAutomaticPackageResolution")
            continue;
        else if (!a.empty() && a[0] == '-') fail(fmt::format("invalid option '{}'", a), 64);
        else if (auto eq = a.find('='); eq != std::string::npos && eq > 0) o.overrides[a.substr(0, eq)] = a.substr(eq + 1);
        else o.actions.push_back(a);
    }
    return o;
}

// Joins a relative path to the current folder and drops trailing slashes, so "App.xcodeproj/" and
// "App.xcodeproj" give the same path and hence the same folderHash().
std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    // If the current folder can't be read or doesn't fit the buffer, "." stands in and the result
    // stays relative.
    char buf[4096];
    std::string cwd = ::getcwd(buf, sizeof buf) ? buf : ".";
    std::string p = Files::join(cwd, path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// A workspace wins when both are given. The flag passed to Container::open says whether the path
// is a workspace.
Container openContainer(const Options& o) {
    try {
        if (!o.workspace.empty()) return Container::open(absolute(o.workspace), true);
        if (!o.project.empty()) return Container::open(absolute(o.project), false);
        // Neither named: the one project in the current folder.
        auto entries = Files::list(".").value_or(std::vector<std::string>{});
        // Only names ending in .xcodeproj count in this search; a workspace has to be named with
        // -workspace. Exactly one match is needed, since none or several end the run with
        // different statuses.
        std::vector<std::string> projects;
        for (const auto& e : entries)
            if (Text::endsWith(e, ".xcodeproj")) projects.push_back(e);
        if (projects.empty())
            fail("The directory " + std::string(getenv("PWD") ? getenv("PWD") : ".") +
                     " does not contain an Xcode project, workspace or package.",
                 66);
        if (projects.size() > 1)
            fail("The directory contains " + std::to_string(projects.size()) +
                     " projects, including multiple projects with the current extension (.xcodeproj). Specify the "
                     "project to use with the -project option.",
                 64);
        return Container::open(absolute(projects.front()), false);
    } catch (const ToolError& e) {
        // The loader's errors carry their own exit status and reason, which are passed on
        // unchanged.
        fail(e.what(), e.status, e.reason);
    }
}

// Gives the 28-letter suffix of the default derived data folder. It depends on the path alone, so
// the same container finds its earlier build products again, while containers of the same name in
// different places stay apart.
std::string folderHash(const std::string& path) {
    unsigned char digest[16];
    unsigned int length = 0;
    EVP_Digest(path.data(), path.size(), digest, &length, EVP_md5(), nullptr);
    std::string out;
    for (int half = 0; half < 2; ++half) {
        unsigned long long n = 0;
        // Reads eight digest bytes, most significant first, so the result doesn't depend on the
        // machine's byte order.
        for (int i = 0; i < 8; ++i) n = (n << 8) | digest[half * 8 + i];
        // Fourteen letters are enough for any 64-bit value: 26^13 is below 2^64 and 26^14 is above
        // it. Unused leading places keep the 'a', which stands for zero.
        std::string letters(14, 'a');
        // Fills from the right, as the remainder gives the lowest digit first. For n = 27 the last
        // two letters both become 'b' (27 = 1 * 26 + 1) and the rest stay 'a'.
        for (int i = 13; i >= 0; --i) {
            letters[size_t(i)] = char('a' + n % 26);
            n /= 26;
        }
        out += letters;
    }
    return out;
}

// JSON as the platform's serializer pretty-prints it: two-space indents and " : " after keys.
std::string appleJSON(const JSONValue& v, int indent = 0) {
    // pad indents the closing bracket and inner the members. The opening bracket gets no indent
    // because the caller has already written the text before it on that line.
    std::string pad(size_t(indent), ' '), inner(size_t(indent + 2), ' ');
    if (v.is_object()) {
        // An empty object or array is printed with a blank line between its brackets, not as "{}"
        // or "[]".
        if (v.empty()) return "{\n\n" + pad + "}";
        std::string out = "{\n";
        size_t i = 0;
        // i runs beside the iterator only to tell the last member, which gets no comma.
        for (auto it = v.begin(); it != v.end(); ++it, ++i)
            out += inner + JSONValue(it.key()).dump() + " : " + appleJSON(it.value(), indent + 2) +
                   (i + 1 < v.size() ? ",\n" : "\n");
        return out + pad + "}";
    }
    if (v.is_array()) {
        if (v.empty()) return "[\n\n" + pad + "]";
        std::string out = "[\n";
        for (size_t i = 0; i < v.size(); ++i)
            out += inner + appleJSON(v[i], indent + 2) + (i + 1 < v.size() ? ",\n" : "\n");
        return out + pad + "]";
    }
    // Strings, numbers, booleans and null have no layout of their own and need no indent.
    return Json::dump(v);
}

int list(const Container& c, bool json) {
    std::vector<std::string> schemes;
    for (const auto& s : c.schemes()) schemes.push_back(s.name);
    // Schemes are listed by name, whereas targets and configurations below keep the order the
    // project holds them in.
    std::sort(schemes.begin(), schemes.end());
    // A workspace answers with its schemes only; targets and configurations are listed for a
    // single project.
    if (c.workspace) {
        if (json) {
            JSONValue j = {{"workspace", {{"name", c.name}, {"schemes", schemes}}}};
            std::printf("%s\n", appleJSON(j).c_str());
            return 0;
        }
        std::printf("Information about workspace \"%s\":\n    Schemes:\n", c.name.c_str());
        for (const auto& s : schemes) std::printf("        %s\n", s.c_str());
        std::printf("\n");
        return 0;
    }
    // A container that isn't a workspace is expected to hold its project at the front of the list.
    const Project& p = *c.projects.front();
    std::vector<std::string> targets;
    for (const auto& t : p.targets) targets.push_back(t.name);
    if (json) {
        JSONValue j = {{"project",
                               {{"configurations", p.configurations},
                                {"name", p.name},
                                {"schemes", schemes},
                                {"targets", targets}}}};
        std::printf("%s\n", appleJSON(j).c_str());
        return 0;
    }
    std::printf("Information about project \"%s\":\n    Targets:\n", p.name.c_str());
    for (const auto& t : targets) std::printf("        %s\n", t.c_str());
    std::printf("\n    Build Configurations:\n");
    for (const auto& cfg : p.configurations) std::printf("        %s\n", cfg.c_str());
    std::printf("\n    If no build configuration is specified and -scheme is not passed then \"%s\" is used.\n\n",
                p.defaultConfiguration.c_str());
    if (schemes.empty()) {
        std::printf("    This project contains no schemes.\n");
        return 0;
    }
    std::printf("    Schemes:\n");
    for (const auto& s : schemes) std::printf("        %s\n", s.c_str());
    std::printf("\n");
    return 0;
}

// The scheme's targets and what they depend on, dependencies first.
std::vector<std::pair<std::shared_ptr<Project>, const Target*>> buildOrder(const Container& c, const Scheme& scheme) {
    std::vector<std::pair<std::shared_ptr<Project>, const Target*>> order;
    // Keyed by project path and target id together, so equal ids in two projects count as
    // different targets.
    std::set<std::string> seen;
    // A std::function rather than a plain lambda, because the body calls itself by name.
    std::function<void(const std::shared_ptr<Project>&, const Target*)> visit = [&](const auto& project,
                                                                                     const Target* t) {
        // The target is marked before its dependencies are visited, so a dependency cycle ends
        // here instead of recursing forever. A target that couldn't be found arrives as null and
        // is skipped.
        if (!t || !seen.insert(project->path + "|" + t->id).second) return;
        for (const auto& d : t->dependencies) visit(project, project->target(d));
        // Added after its dependencies: if App depends on Core, the order is Core, App. A target
        // shared by several others appears once, at its first use.
        order.emplace_back(project, t);
    };
    for (const auto& e : scheme.entries) {
        if (!e.buildForRunning) continue;
        // An entry without a container refers to the first project. One whose project isn't in
        // this container is skipped without a message.
        auto project = e.container.empty() ? c.projects.front() : c.project(e.container);
        if (!project) continue;
        // The id is tried first and the name is the fallback, for a scheme whose stored id no
        // longer matches a target.
        const Target* t = project->target(e.blueprint);
        if (!t) t = project->target(e.name);
        visit(project, t);
    }
    return order;
}

// As Xcode's own tool does: the version of the bundle it lives in
// ("<bundle>/Contents/Developer/usr/bin/xcodebuild"), so the two never disagree.
int printVersion() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    // readlink doesn't end the text with a NUL, so the string is built from the returned length.
    std::string bundle = n > 0 ? std::string(self, size_t(n)) : std::string();
    // Five steps take off xcodebuild, bin, usr, Developer and Contents, which leaves the bundle
    // folder.
    for (int i = 0; i < 5 && !bundle.empty(); ++i) bundle = Files::deletingLastComponent(bundle);
    auto plist = readPropertyList(bundle + "/Contents/version.plist");
    if (!plist || !plist->is_object()) {
        std::fprintf(stderr, "xcodebuild: no version.plist in %s\n", bundle.c_str());
        return 1;
    }
    std::printf("Xcode %s\nBuild version %s\n", Json::string(*plist, "CFBundleShortVersionString", "?").c_str(),
                Json::string(*plist, "ProductBuildVersion").c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Line buffering even when stdout is a pipe, so a reader can follow the log as it is written.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The SDK comes from the build settings; an inherited SDKROOT (xcrun sets one) would send the
    // host Swift driver looking for this machine's C library inside the simulator SDK folder.
    ::unsetenv("SDKROOT");
    Options o = parse(argc, argv);
    // Answered before any container is opened, so -version works in a folder without a project.
    if (o.version) return printVersion();
    Container container = openContainer(o);
    if (o.list) return list(container, o.json);

    std::string kind = container.workspace ? "workspace" : "project";
    if (o.scheme.empty()) {
        if (container.workspace)
            fail("If you specify a workspace then you must also specify a scheme. Use -list to see the schemes in "
                 "this workspace.",
                 65);
        fail("Scheme required: this stand-in builds schemes only. Use -list to see the schemes in this project.", 65);
    }
    auto scheme = container.scheme(o.scheme);
    if (!scheme)
        fail(fmt::format("The {} named \"{}\" does not contain a scheme named \"{}\". The \"-list\" option can be used "
                         "to find the names of the schemes in the {}.",
                         kind, container.name, o.scheme, kind),
             65);

    BuildRequest request;
    // The request only points at the container, and its targets point into the container's
    // projects, so container must stay alive and in place until build() returns.
    request.container = &container;
    request.targets = buildOrder(container, *scheme);
    // Without -configuration the scheme's launch configuration applies.
    request.configuration = o.configuration.empty() ? scheme->launchConfiguration : o.configuration;
    request.derivedData = o.derivedData;
    if (request.derivedData.empty()) {
        std::string home = getenv("HOME") ? getenv("HOME") : "/tmp";
        // The default folder is the container's name, a dash and the 28 letters of folderHash().
        request.derivedData = home + "/Library/Developer/Xcode/DerivedData/" + container.name + "-" +
                              folderHash(container.path);
    } else if (request.derivedData[0] != '/') {
        // A relative -derivedDataPath is taken from the folder that holds the project or
        // workspace, not from the current folder.
        request.derivedData = Files::join(Files::deletingLastComponent(container.path), request.derivedData);
    }
    request.commandLine = o.overrides;

    // Resolves each target's settings as a build with the same options would be asked to, then
    // returns before any action is looked at, so nothing is cleaned or built.
    if (o.showBuildSettings) {
        JSONValue all = JSONValue::array();
        // Text and JSON are collected side by side in the loop, and only the requested form is
        // printed.
        std::string text;
        for (const auto& [project, target] : request.targets) {
            SettingsResolver s(*project, *target, request.configuration, request.commandLine, request.derivedData);
            auto settings = s.all();
            all.push_back({{"action", "build"}, {"buildSettings", settings}, {"target", target->name}});
            text += fmt::format("Build settings for action build and target {}:\n", target->name);
            for (const auto& [k, v] : settings) text += fmt::format("    {} = {}\n", k, v);
            text += "\n";
        }
        if (o.json) std::printf("%s\n", appleJSON(all).c_str());
        else std::printf("%s", text.c_str());
        return 0;
    }

    // No action at all means build. "clean" alone doesn't, while "clean build" does both.
    bool buildAction = o.actions.empty() ||
                       std::find(o.actions.begin(), o.actions.end(), "build") != o.actions.end();
    // Checked before the log starts and before anything is deleted, so "clean tset" removes
    // nothing.
    for (const auto& a : o.actions)
        if (a != "build" && a != "clean") fail(fmt::format("Unknown build action '{}'.", a), 65);

    // Knobs for the engine's tests: a pinned package graph that no longer resolves, a failed build.
    std::string knob = getenv("PEVRA_STANDIN_XCODEBUILD_FAIL") ? getenv("PEVRA_STANDIN_XCODEBUILD_FAIL") : "";
    std::printf("Command line invocation:\n    %s\n\n", Text::joined(o.argv, " ").c_str());
    if (!o.overrides.empty()) {
        std::printf("Build settings from command line:\n");
        for (const auto& [k, v] : o.overrides) std::printf("    %s = %s\n", k.c_str(), v.c_str());
        std::printf("\n");
    }
    std::printf("Prepare packages\n\n");
    // Packages are only reported: each one gets a warning and the run goes on.
    for (const auto& project : container.projects)
        for (const auto& package : project->packages)
            std::printf("warning: Swift package '%s' of project '%s' is not fetched or built by this xcodebuild\n\n",
                        package.c_str(), project->name.c_str());
    if (knob == "resolution" && o.pinned) {
        // The error goes to stderr, so the log printed so far is flushed first to keep the two in
        // order when they share one destination.
        std::fflush(stdout);
        fail("Could not resolve package dependencies:\n  the package resolved file is out of date and must be updated "
             "to match the current package dependencies; 'Package.resolved' names versions that do not resolve",
             74);
    }
    std::printf("ComputeTargetDependencyGraph\nnote: Building targets in dependency order\n");
    std::printf("note: Target dependency graph (%zu target%s)\n", request.targets.size(),
                request.targets.size() == 1 ? "" : "s");
    for (const auto& [project, target] : request.targets)
        std::printf("    Target '%s' in project '%s'\n", target->name.c_str(), project->name.c_str());
    std::printf("\n");
    // Both simulated failures return 65, like a build that throws, but this one prints an error
    // line and the closing banner to stdout. "build-quiet" leaves those out and writes only to
    // stderr.
    if (knob == "build") {
        std::printf("error: the build was made to fail (PEVRA_STANDIN_XCODEBUILD_FAIL=build)\n\n");
        std::printf("** BUILD FAILED **\n");
        return 65;
    }
    if (knob == "build-quiet") {
        std::fflush(stdout);
        std::fprintf(stderr, "The build was made to fail without error lines (PEVRA_STANDIN_XCODEBUILD_FAIL)\n");
        return 65;
    }
    // Runs before the build whatever the order of the actions was. Only the Build folder goes;
    // anything else in derived data stays.
    if (std::find(o.actions.begin(), o.actions.end(), "clean") != o.actions.end()) {
        Files::removeAll(request.derivedData + "/Build");
        std::printf("** CLEAN SUCCEEDED **\n\n");
    }
    if (!buildAction) return 0;
    // Sends out the log so far before build() continues it.
    std::fflush(stdout);
    try {
        return build(request);
    } catch (const std::exception& e) {
        // A tool that cannot start or a folder that cannot be written ends the build, not the program.
        std::printf("error: %s\n\n** BUILD FAILED **\n", e.what());
        return 65;
    }
}
