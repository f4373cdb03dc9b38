// Resources redone into the built app: copies, strings and property-list conversions, string
// catalogs with their tables, and the bundle folders that carry such files into the app.
#include "platform/Paths.h"
#include "rebuild/RebuildHost.h"
#include "rebuild/RebuildSteps.h"
#include "rebuild/StepReplays.h"
#include "rebuild/StepRunner.h"
#include "livestate/BuildRecords.h"
#include "livestate/StepLog.h"
#include "support/Files.h"
#include "support/PlatformError.h"
#include "support/Text.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

namespace pevra {

namespace {

using Kind = BuildLog::ResourceStep::Kind;

// The added slash keeps "/b/App.app2/x" from counting as inside "/b/App.app"; a folder is not
// inside itself either.
bool inside(const std::string& path, const std::string& folder) { return Text::startsWith(path, folder + "/"); }

/// Bytes of a file or a folder tree; each file keeps its permission bits, so scripts stay runnable.
void byteCopy(const std::string& from, const std::string& to) {
    if (Files::isDirectory(from)) {
        Files::createDirectories(to);
        auto names = Files::list(from);
        // Falls back to ENOENT when the failed listing left no errno.
        if (!names) throw PlatformError::fileRead(errno ? errno : ENOENT, from);
        for (const auto& name : *names)
            if (name != ".DS_Store") byteCopy(from + "/" + name, to + "/" + name);
        return;
    }
    std::string bytes = Files::readOrThrow(from);
    struct stat st {};
    // The mask drops the file type bits and keeps the permissions; 0644 stands in when stat fails.
    unsigned mode = ::stat(from.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0644;
    Files::writeAtomically(to, bytes, mode);
}

/// "binary1", "xml1" or "copy", from the step's recorded conversion flag.
std::string formatOf(const BuildLog::ResourceStep& step) {
    // The first of the two flags decides. "--convert xml1" gives "xml1", and "--outputencoding
    // UTF-8" on a strings step gives "copy". A missing flag, a flag with no value and other values
    // give "binary1".
    const auto& c = step.command.strings();
    for (size_t i = 0; i < c.size(); ++i) {
        if (c[i] != "--convert" && c[i] != "--outputencoding") continue;
        if (i + 1 >= c.size()) break;
        const std::string& value = c[i + 1];
        if (step.kind == Kind::copyStrings && Text::startsWith(Text::lowercased(value), "utf")) return "copy";
        if (value == "xml1" || value == "xml") return "xml1";
        return "binary1";
    }
    return "binary1";
}

/// The files below a folder whose names end in one of the suffixes, relative to it.
std::vector<std::string> tablesBelow(const std::string& folder) {
    std::vector<std::string> out;
    // Errors go into ec instead of being thrown: a folder that cannot be opened gives an empty
    // list, and a failure on the way ends the walk with what was found.
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(folder, ec), end;
    if (ec) return out;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        std::string path = it->path().string();
        if (Text::endsWith(path, ".strings") || Text::endsWith(path, ".stringsdict"))
            out.push_back(path.substr(folder.size() + 1));
    }
    return out;
}

}  // namespace

// Works in two passes: first it redoes the steps the saved files feed, then it copies the bundles
// that carry results into the app. Nothing is returned when the recorded steps cannot account for
// a change, which may be after earlier steps have already written files; a failing tool throws
// instead.
std::optional<StepReplays::Replayed> StepReplays::replayResourceSteps(const std::vector<std::string>& files) {
    auto s = host_.settings();
    std::string app = Paths::canonical(s ? s->productPath : std::string());
    // These point into records_.resourceSteps, so that list must not change during the call.
    std::vector<const BuildLog::ResourceStep*> bundles;
    for (const auto& step : records_.resourceSteps)
        if (step.kind == Kind::copyBundle && inside(Paths::canonical(step.dest), app)) bundles.push_back(&step);
    auto carrier = [&](const std::string& path) -> const BuildLog::ResourceStep* {
        std::string canonical = Paths::canonical(path);
        for (const auto* b : bundles) {
            std::string source = Paths::canonical(b->source);
            if (canonical == source || inside(canonical, source)) return b;
        }
        return nullptr;
    };
    // A destination counts if it lies in the app or in the source of a bundle that the second pass
    // copies there.
    auto reaches = [&](const std::string& dest) { return inside(Paths::canonical(dest), app) || carrier(dest); };

    Replayed out;
    // A path is noted only once its file is in place, as installThrough throws on failure.
    auto install = [&](const std::string& dest, const std::function<void(const std::string&)>& write) {
        RebuildSupport::installThrough(dest, write);
        out.placed.push_back(dest);
    };
    auto convert = [&](const BuildLog::ResourceStep& step) {
        std::string format = formatOf(step);
        // The tool writes to the temporary path, so a failed conversion throws before the
        // destination is replaced.
        install(step.dest, [&](const std::string& temporary) {
            if (format == "copy") return byteCopy(step.source, temporary);
            auto r = steps_.run("/usr/bin/plutil", {"-convert", format, "-o", temporary, step.source},
                             step.workingDirectory.empty() ? "/" : step.workingDirectory);
            if (r.status != 0)
                throw FastRebuildError::compile(Files::lastComponent(step.source) + ": " + r.output);
        });
    };
    std::vector<std::string> saved;
    for (const auto& f : files) saved.push_back(Paths::canonical(f));

    for (const auto& step : records_.resourceSteps) {
        if (step.kind == Kind::copyBundle) continue;
        std::string source = Paths::canonical(step.source);
        // Only plain copies match files below their source, because they can copy whole folders:
        // with source "/r/Data", saving "/r/Data/a.json" redoes the step.
        bool matches = std::any_of(saved.begin(), saved.end(), [&](const std::string& f) {
            return f == source || (step.kind == Kind::copy && inside(f, source));
        });
        if (!matches) continue;
        std::string label = Files::lastComponent(step.source);

        if (step.kind == Kind::xcstrings) {
            std::string dest = Paths::canonical(step.dest);
            // The catalog's tool writes tables into the step's destination; these are the recorded
            // steps that take tables from there onward.
            std::vector<const BuildLog::ResourceStep*> related;
            for (const auto& other : records_.resourceSteps)
                if ((other.kind == Kind::copyStrings || other.kind == Kind::copyPlist) &&
                    inside(Paths::canonical(other.source), dest))
                    related.push_back(&other);
            // Checked before the tool runs, so a table with no way into the app ends the replay
            // before this catalog's outputs are rewritten.
            for (const auto* r : related)
                if (!reaches(r->dest)) return std::nullopt;
            if (step.command.empty()) return std::nullopt;
            if (step.generatesSymbols) {
                auto symbols = steps_.newSymbols(step);
                if (!symbols) return std::nullopt;
                out.generated.insert(out.generated.end(), symbols->begin(), symbols->end());
            }
            auto result = stepLog_.timed("strings " + label, [&] {
                const auto& command = step.command.strings();
                return steps_.run(command.front(), {command.begin() + 1, command.end()}, step.workingDirectory);
            });
            if (result.status != 0) throw FastRebuildError::compile(result.output);
            // Looks at what the tool has just written: a table that no recorded step picks up,
            // such as one in a new "fr.lproj", has no known destination in the app.
            for (const auto& table : tablesBelow(step.dest)) {
                std::string path = Paths::canonical(step.dest + "/" + table);
                bool known = std::any_of(related.begin(), related.end(),
                                         [&](const auto* r) { return Paths::canonical(r->source) == path; });
                if (!known) return std::nullopt;  // a new table or language
            }
            for (const auto* r : related) convert(*r);
        } else {
            if (!reaches(step.dest)) return std::nullopt;
            if (step.kind == Kind::copy)
                install(step.dest, [&](const std::string& temporary) { byteCopy(step.source, temporary); });
            else
                convert(step);
        }
        host_.send(SessionTypes::Event::info("  " + label + ": redone into the app"));
    }

    std::set<std::string> carried;
    // Loops over a copy because install appends to out.placed, which would invalidate the
    // iteration. Running after the first pass means each bundle is copied with its redone files
    // already inside.
    for (const auto& path : std::vector<std::string>(out.placed)) {
        if (inside(Paths::canonical(path), app)) continue;
        const auto* c = carrier(path);
        if (!c) return std::nullopt;
        // Several changed files in one bundle lead to a single copy of it.
        if (!carried.insert(c->dest).second) continue;
        install(c->dest, [&](const std::string& temporary) { byteCopy(c->source, temporary); });
        host_.send(SessionTypes::Event::info("  " + Files::lastComponent(c->source) + ": copied into the app"));
    }
    // Drops the intermediate files placed in bundle sources, leaving only paths within the app.
    std::erase_if(out.placed, [&](const std::string& p) { return !inside(Paths::canonical(p), app); });
    return out;
}

}  // namespace pevra
