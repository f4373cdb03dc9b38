#pragma once
// The Greeter fixture app built by the stand-in xcodebuild, with its module records, a state folder
// with an open job store, and a tool root whose xcrun counts the driver's job listings.
#include "TestKit.h"
#include "compile/JobStore.h"
#include "platform/Paths.h"
#include "support/Files.h"
#include "support/Text.h"
#include "xcode/BuildLog.h"
#include "xcode/XcodeBuild.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace pevra::testkit {

struct GreeterBuild {
    StandinHome home;
    TempDir work;
    ScopedEnv env;
    std::string folder = work / "Greeter";
    std::string state = work / "state";
    std::vector<ModuleCompileInfo> modules;

    /// `kitExtra` is added to GreeterKit's source before the build; `files` (path in the project
    /// folder -> text) replace or add sources.
    explicit GreeterBuild(const std::string& kitExtra = {}, const std::map<std::string, std::string>& files = {}) {
        std::filesystem::copy(pevra::testkit::fixturesDir() + "/projects/Greeter", folder,
                              std::filesystem::copy_options::recursive);
        for (const auto& [path, text] : files) Files::writeAtomically(folder + "/" + path, text);
        if (!kitExtra.empty()) {
            const std::string kit = folder + "/GreeterKit/Greeter.swift";
            Files::writeAtomically(kit, *Files::read(kit) + kitExtra);
        }
        // The project's files as a person has them, written a while before the build: the driver
        // tells an edited source by its time to the second, and a build finished within the second
        // of the copy left an edit right after it looking unchanged.
        const auto before = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(10);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            if (entry.is_regular_file()) std::filesystem::last_write_time(entry.path(), before);
        XcodeBuild build({XcodeContainer::Kind::project, folder + "/Greeter.xcodeproj"}, "Greeter", work / "DerivedData",
                         "platform=iOS Simulator,id=11111111-2222-3333-4444-555555555555");
        const std::string log = build.build(nullptr, [](const std::string&) {});
        modules = BuildLog::parseModules(log);
        // The same stand-in tools, with an xcrun that notes each driver job listing.
        const std::string standin = home.toolRoot() + "/usr/bin";
        for (const auto& name : Files::list(standin).value_or(std::vector<std::string>{}))
            if (name != "xcrun") std::filesystem::create_symlink(standin + "/" + name, tools() + "/" + name);
        const std::string script = tools() + "/xcrun";
        Files::writeAtomically(script, "#!/bin/sh\ncase \" $* \" in *\" -driver-print-jobs \"*) echo \"$*\" >> '" +
                                           listingsLog() + "' ;; esac\nexec '" + standin + "/xcrun\' \"$@\"\n");
        ::chmod(script.c_str(), 0755);
        env.set("PEVRA_TOOL_ROOT", work / "tools");
        Files::createDirectories(state);
        JobStore::open(state + "/jobs.json");
    }
    ~GreeterBuild() { JobStore::close(); }

    std::string tools() const {
        Files::createDirectories(work / "tools/usr/bin");
        return work / "tools/usr/bin";
    }
    std::string listingsLog() const { return work / "listings.log"; }
    int listings() const {
        auto text = Files::read(listingsLog());
        if (!text) return 0;
        int n = 0;
        for (char c : *text) n += c == '\n';
        return n;
    }
    const ModuleCompileInfo& module(const std::string& name) const {
        for (const auto& m : modules)
            if (m.moduleName == name) return m;
        throw std::runtime_error("no module " + name);
    }
    std::string warmup() const { return state + "/thunks/warmup"; }
};

}  // namespace pevra::testkit
