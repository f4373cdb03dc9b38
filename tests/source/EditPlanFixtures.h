#pragma once
// The before/after file pairs of tests/fixtures/edit-plans, shared by the table test and the
// compile check.
#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "source/EditPlanner.h"
#include "support/Files.h"
#include "support/Json.h"
#include "TestKit.h"

namespace pevra::testing {

/// The first declaration of a kind ("function", "stored", ...) with this name.
inline const DeclInfo& findDecl(const SourceModel& m, std::string_view kind, std::string_view name) {
    for (const DeclInfo& d : m.decls)
        if (DeclInfo::rawValue(d.kind) == kind && d.name == name) return d;
    throw std::runtime_error("no " + std::string(kind) + " " + std::string(name));
}

struct PlanCase {
    std::string name;
    std::string folder;
    std::string file;    // the file's name in its module
    std::string module;
    std::string before, after;
    JSONValue json;
    JSONValue expect;

    std::set<std::string> set(const char* key) const {
        std::set<std::string> out;
        if (json.contains(key))
            for (const auto& v : json.at(key)) out.insert(v.get<std::string>());
        return out;
    }

    /// Plans the saved text, read from `path`, against the snapshot of the built text.
    EditPlan plan(const std::string& path) const {
        FileSnapshot snapshot = SourceModel(before, path).snapshot(1);
        SourceModel model(after, path);
        return EditPlanner::plan(model, &snapshot, module, set("liveReplaced"), set("liveRemoved"), set("uiTypes"),
                                 set("sideLive"), {}, json.value("keepBeside", false));
    }
};

inline std::vector<PlanCase> planCases() {
    std::vector<PlanCase> out;
    std::string root = pevra::testkit::fixturesDir() + "/edit-plans";
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        if (!entry.is_directory()) continue;
        PlanCase c;
        c.name = entry.path().filename().string();
        c.folder = entry.path().string();
        c.json = JSONValue::parse(Files::readOrThrow(c.folder + "/case.json"));
        // A case may borrow another's texts ("before"/"after": paths below edit-plans).
        c.before = Files::readOrThrow(root + "/" + c.json.value("before", c.name + "/before.swift"));
        c.after = Files::readOrThrow(root + "/" + c.json.value("after", c.name + "/after.swift"));
        c.file = c.json.at("file").get<std::string>();
        c.module = c.json.at("module").get<std::string>();
        c.expect = c.json.at("expect");
        out.push_back(std::move(c));
    }
    std::sort(out.begin(), out.end(), [](const PlanCase& a, const PlanCase& b) { return a.name < b.name; });
    return out;
}

}  // namespace pevra::testing
