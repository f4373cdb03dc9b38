// Asset catalogs rebuilt by rerunning the recorded asset compiler and placing its fresh outputs
// over the ones the build emplaced in the app.
#include "livestate/ProjectWalk.h"
#include "rebuild/RebuildHost.h"
#include "rebuild/RebuildSteps.h"
#include "rebuild/StepReplays.h"
#include "rebuild/StepRunner.h"
#include "livestate/BuildRecords.h"
#include "livestate/BuildSupport.h"
#include "livestate/StepLog.h"
#include "support/Files.h"
#include "support/PlatformError.h"

#include <cerrno>
#include <sys/stat.h>

namespace pevra {

namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

/// The file's bytes at `to`, with the source's permission bits.
void copyBytes(const std::string& from, const std::string& to) {
    std::string bytes = Files::readOrThrow(from);
    struct stat st {};
    // Falls back to 0644 when the source can't be stat'ed; an unreadable source has already
    // thrown.
    unsigned mode = ::stat(from.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0644;
    Files::writeAtomically(to, bytes, mode);
}

std::string stemOf(const std::string& path) {
    std::string last = Files::lastComponent(path);
    auto dot = last.rfind('.');
    // "a/Media.xcassets" gives "Media"; a leading dot starts no extension, so ".hidden" stays
    // whole.
    return dot == std::string::npos || dot == 0 ? last : last.substr(0, dot);
}

}  // namespace

// Nothing returned means a covered step can't be settled here, while a failing tool throws. When
// no step covers the files, the result is present but empty.
std::optional<StepReplays::Replayed> StepReplays::replayAssetSteps(const std::vector<std::string>& files) {
    Replayed out;
    for (const auto& step : records_.assetSteps) {
        bool covered = std::any_of(files.begin(), files.end(), [&](const std::string& f) { return step.covers(f); });
        if (!covered) continue;
        // An empty recorded command has nothing to rerun; xcodebuild does this one.
        if (step.command.empty()) return std::nullopt;
        std::string label;
        for (const auto& catalog : step.catalogs) label += (label.empty() ? "" : ", ") + stemOf(catalog);

        // Symbols are generated before the catalog compile, so a header change that rules out the
        // replay is found before this step touches the app.
        if (step.symbols && !step.symbols->empty()) {
            const auto& command = step.symbols->strings();
            std::vector<std::string> outputs;
            // A value counts only when it directly follows a --generate- flag and isn't an option
            // itself: "--generate-a /d/A.swift --generate-b --c" yields just /d/A.swift.
            for (size_t i = 0; i + 1 < command.size(); ++i)
                if (command[i].rfind("--generate-", 0) == 0 && command[i + 1].rfind('-', 0) != 0)
                    outputs.push_back(command[i + 1]);
            std::vector<std::optional<std::string>> before;
            // A missing file reads as nothing, so one created by the run counts as changed and one
            // absent both times doesn't.
            for (const auto& o : outputs) before.push_back(Files::read(o));
            auto result = steps_.run(command.front(), {command.begin() + 1, command.end()}, step.workingDirectory);
            if (result.status != 0) throw FastRebuildError::compile(result.output);
            for (size_t i = 0; i < outputs.size(); ++i) {
                if (Files::read(outputs[i]) == before[i]) continue;
                const auto& o = outputs[i];
                // Changed Swift files are reported in `generated`, changed plists need no action
                // here, a header matters only if C-family code names it, and any other kind ends
                // the replay.
                if (endsWith(o, ".swift")) out.generated.push_back(o);
                else if (endsWith(o, ".plist")) continue;
                else if (endsWith(o, ".h")) {
                    if (cImports(o)) return std::nullopt;
                } else {
                    return std::nullopt;
                }
            }
        }

        host_.send(SessionTypes::Event::progress("compiling " + label + "\u2026"));
        auto result = stepLog_.timed("assets " + label, [&] {
            const auto& command = step.command.strings();
            return steps_.run(command.front(), {command.begin() + 1, command.end()}, step.workingDirectory);
        });
        // A zero exit status isn't enough: an errors section in the output also counts as a failed
        // compile.
        if (result.status != 0 || result.output.find("com.apple.actool.errors") != std::string::npos)
            throw FastRebuildError::compile(result.output);

        for (const auto& emplaced : step.emplaced) {
            // Outputs are paired by file name: "/o/Assets.car" goes over "X.app/Assets.car". If
            // the compiler produced no such file, the app keeps the one it has.
            std::string fresh = step.outputDir + "/" + Files::lastComponent(emplaced);
            if (!Files::exists(fresh)) continue;
            RebuildSupport::installThrough(emplaced, [&](const std::string& temporary) { copyBytes(fresh, temporary); });
            out.placed.push_back(emplaced);
        }
        size_t n = out.placed.size();
        host_.send(SessionTypes::Event::info("  " + label + ": recompiled (" + std::to_string(n) + " file" + (n == 1 ? "" : "s") +
                         " in the app)"));
    }
    return out;
}

// Searches the text for the header's file name rather than parsing includes, so a mention in a
// comment counts too. When there is nowhere to look it answers true, since a wrong no would leave
// C code built against the old header.
bool StepReplays::cImports(const std::string& header) const {
    auto c = host_.container();
    if (!c) return true;
    std::string name = Files::lastComponent(header);
    std::string root = c->directory();
    if (!Files::isDirectory(root)) return true;  // cannot look: assume it is included
    static const std::set<std::string> sources{"m", "mm", "c", "cc", "cpp", "h", "pch"};
    bool included = false;
    ProjectWalk::files(root, {true, &BuildSupport::skippedFolders()}, [&](const std::string& path, const struct stat&) {
        if (!sources.count(Files::extension(path))) return true;
        auto text = Files::read(path);
        // Answering false at the first hit ends the walk, so a later file can't overwrite
        // `included`.
        included = text && text->find(name) != std::string::npos;
        return !included;
    });
    return included;
}

}  // namespace pevra
