/*
 * Prints the replacement source for a Swift file in one of three ways. Two bare words go to
 * wholeFileThunk; otherwise the options decide between generating from the whole file and planning
 * the edit from an older text to the present one. The source goes to standard output and every
 * remark to standard error, so the output can be piped to a compiler.
 */
#include "ThunkCommand.h"

#include "CommandLine.h"

#include <cstdio>
#include <filesystem>
#include <optional>

#include "source/EditPlanner.h"
#include "source/FileSnapshot.h"
#include "source/ThunkGenerator.h"
#include "support/Files.h"
#include "support/PevraError.h"
#include "support/Text.h"

namespace pevra::cli {

namespace {

/// `thunk <file> <module>`: the whole file's replacement source, skipped names on standard error.
int wholeFileThunk(const std::string& file, const std::string& module) {
    auto text = Files::read(file);
    // The code below dereferences text, so it relies on usage() not returning.
    if (!text) usage();
    std::error_code ec;
    // A relative name becomes absolute with its dots resolved: src/../A.swift under /p gives
    // /p/A.swift. The error_code overload keeps a failure from throwing.
    std::string path = std::filesystem::absolute(file, ec).lexically_normal().string();
    try {
        auto out = ThunkGenerator(module, path).generate(*text);
        std::fputs(out.source.c_str(), stdout);
        std::fflush(stdout);
        if (!out.skipped.empty()) {
            std::string line = "// skipped: " + Text::joined(out.skipped, "; ") + "\n";
            std::fputs(line.c_str(), stderr);
        }
        return 0;
    } catch (const PevraError& e) {
        std::fprintf(stderr, "pevra: %s\n", e.what());
        return 1;
    }
}

}  // namespace

int thunkCommand(const std::vector<std::string>& args) {
    // Only the two-word form lands here; `thunk A.swift --module App` has four arguments and goes
    // on to the option loop.
    if (args.size() == 3 && !args[1].starts_with("--") && !args[2].starts_with("--"))
        return wholeFileThunk(args[1], args[2]);
    if (args.size() < 2) usage();
    std::string file, before, module = "App";
    bool bad = false;
    for (size_t i = 1; i < args.size(); ++i) {
        // An option counts only when a value follows it. In `thunk A.swift --before` the last word
        // is taken as a second file name, which sets bad.
        if (args[i] == "--module" && i + 1 < args.size()) module = args[++i];
        else if (args[i] == "--before" && i + 1 < args.size()) before = args[++i];
        else if (file.empty()) file = args[i];
        else bad = true;
    }
    if (file.empty() || bad) {
        std::fprintf(stderr, "usage: pevra thunk <file.swift> [--module NAME] [--before <built-file.swift>]\n");
        return 1;
    }
    auto text = Files::read(file);
    std::optional<std::string> old = before.empty() ? std::nullopt : Files::read(before);
    if (!text || (!before.empty() && !old)) {
        std::fprintf(stderr, "pevra: cannot read %s\n", (!text ? file : before).c_str());
        return 1;
    }
    try {
        if (!old) {
            // The whole file, as if nothing of it were known.
            auto out = ThunkGenerator(module, file).generate(*text);
            std::fputs(out.source.c_str(), stdout);
            std::fprintf(stderr, "%d replaced declaration(s)\n", out.replacementCount);
            for (const std::string& reason : out.skipped) std::fprintf(stderr, "note: %s\n", reason.c_str());
            // 2 tells a script that nothing was generated, apart from 1 for an error.
            return out.source.empty() ? 2 : 0;
        }
        // The edit from the built text to the saved one, as a reload would plan it.
        FileSnapshot snapshot = SourceModel(*old, file).snapshot(0);
        // Both models carry the saved file's path, though the old text was read from the path in
        // before.
        SourceModel model(*text, file);
        EditPlan plan = EditPlanner::plan(model, &snapshot, module);
        std::fputs(plan.thunkSource.value_or("").c_str(), stdout);
        std::fprintf(stderr, "outcome %s\n", std::string(EditPlan::rawValue(plan.outcome)).c_str());
        for (const std::string& reason : plan.reasons) std::fprintf(stderr, "note: %s\n", reason.c_str());
        return plan.thunkSource ? 0 : 2;
    } catch (const PevraError& e) {
        std::fprintf(stderr, "pevra: %s\n", e.what());
        return 1;
    }
}

}  // namespace pevra::cli
