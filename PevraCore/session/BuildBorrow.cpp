/*
 * Lets a task start from the build its checkout already has instead of waiting for its own.
 * borrowableCheckoutBuild gathers that build and points it at the task's folder, whyNotBorrow says
 * whether the task's sources rule it out, and loadBorrowedBuild puts it into the session;
 * moveToCheckoutBuild chains the three when the checkout has rebuilt. While borrowed_ is set, the
 * session's settings name the checkout's product and borrowed_ keeps the task's own for the way
 * back. leaveBorrowedForOwnBuild and ownBuildEnded belong around the task's own build, so that a
 * failed one can return to the borrowed build.
 */
#include "session/Builder.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "platform/Paths.h"
#include "source/EditPlanner.h"
#include "source/SourceModel.h"
#include "support/Files.h"
#include "support/LocaleTime.h"
#include "support/PropertyList.h"
#include "support/Text.h"

namespace pevra {

namespace {

// Rewrites `from` only where a path component ends after it, so a sibling folder whose name
// merely starts the same ("/r/AppKit" for "/r/App") is left alone.
std::string rewrite(const std::string& text, const std::vector<std::vector<std::string>>& pairs) {
    // Pairs are tried in order. With "/r/App" to "/t/App", "-I/r/App/inc:/r/AppKit" becomes
    // "-I/t/App/inc:/r/AppKit": the first hit is followed by "/", the second by "K". Only the end
    // of a hit is tested, so a path glued to a flag is found too.
    for (const auto& pair : pairs) {
        if (pair.size() != 2 || pair[0].empty()) continue;
        const std::string& from = pair[0];
        const std::string& to = pair[1];
        std::string out;
        size_t at = 0;
        while (true) {
            size_t hit = text.find(from, at);
            if (hit == std::string::npos) break;
            size_t end = hit + from.size();
            bool boundary = end == text.size() || text[end] == '/';
            // Already under `to` (which may lie under `from`): leave it.
            bool mapped = text.compare(hit, to.size(), to) == 0 && (hit + to.size() == text.size() || text[hit + to.size()] == '/');
            out += text.substr(at, hit - at);
            out += boundary && !mapped ? to : from;
            at = end;
        }
        if (at == 0) continue;
        out += text.substr(at);
        return out;  // the pairs are spellings of one move; the longest that matched wins
    }
    return text;
}

// Changes the value in place, down through arrays and objects; object keys stay as they are.
void rewriteStrings(JSONValue& value, const std::vector<std::vector<std::string>>& pairs) {
    if (value.is_string()) {
        value = rewrite(value.get<std::string>(), pairs);
    } else if (value.is_array() || value.is_object()) {
        for (auto& item : value) rewriteStrings(item, pairs);
    }
}

std::optional<double> stampSeconds(const std::string& text) {
    std::string trimmed(Text::trim(text, " \t\r\n"));
    if (trimmed.empty()) return std::nullopt;
    char* end = nullptr;
    double v = std::strtod(trimmed.c_str(), &end);
    // The whole trimmed text has to be the number: "1700.5" with a newline gives 1700.5, while
    // "12x" gives nothing.
    if (!end || *end != '\0') return std::nullopt;
    return v;
}

}  // namespace

// Gives nothing as soon as one requirement fails. The session must hold the task's own settings
// here, not borrowed ones: the product is found by moving the own product path from the task's
// derived data to the checkout's.
std::optional<Builder::Borrowable> Builder::borrowableCheckoutBuild() {
    if (std::getenv("PEVRA_NO_BORROW")) return std::nullopt;
    auto checkout = values_.checkoutFolder();
    auto dirs = values_.checkoutStateDirs();
    if (!checkout || dirs.empty()) return std::nullopt;
    const std::string& state = dirs.front();
    // Read before the rest: if the checkout writes a new stamp while the files below are read, the
    // result carries the old one and borrowedBuildChanged reports the difference.
    auto stamp = Files::read(state + "/build-stamp");
    if (!stamp || !stampSeconds(*stamp)) return std::nullopt;
    if (!Files::exists(state + "/links-recorded")) return std::nullopt;
    auto text = Files::read(state + "/modules.json");
    auto modules = text ? ModuleCompileInfo::decodeList(*text) : std::nullopt;
    if (!modules || modules->empty()) return std::nullopt;
    auto own = values_.settings();
    if (!own || !xcodeBuild_) return std::nullopt;
    const std::string& derived = xcodeBuild_->derivedData;
    if (!Text::startsWith(own->productPath, derived + "/")) return std::nullopt;
    std::string product = state + "/DerivedData" + own->productPath.substr(derived.size());
    auto info = PropertyList::read(product + "/Info.plist");
    if (!info || !info->is_object()) return std::nullopt;
    auto id = info->find("CFBundleIdentifier");
    auto exe = info->find("CFBundleExecutable");
    // A matching path is not enough: the product must also carry the task's bundle id and have its
    // executable on disk.
    if (id == info->end() || !id->is_string() || id->get<std::string>() != own->bundleIdentifier) return std::nullopt;
    if (exe == info->end() || !exe->is_string() || !Files::exists(product + "/" + exe->get<std::string>()))
        return std::nullopt;
    auto pairs = BuildSupport::pathPairs(*checkout, values_.config().folder);
    BuildSupport::Borrowable out{{}, product, state, *stamp};
    for (const auto& m : *modules) {
        try {
            // Going through JSON reaches each string the module writes out, so no list of path
            // fields has to be kept here. One module that fails makes the whole build unusable
            // rather than leaving a gap in the list.
            JSONValue value = JSONValue::parse(m.withPlainPaths().toJSON().dump());
            rewriteStrings(value, pairs);
            auto back = ModuleCompileInfo::fromJSON(value);
            if (!back) return std::nullopt;
            // The sources also reach the compiler through file lists in the checkout's build folder,
            // which still name the checkout's files: the map moves what the driver reads from them.
            auto map = back->sourceMap.value_or(std::vector<std::vector<std::string>>{});
            // Added after the rewriting, which would otherwise turn the checkout's side of these
            // pairs into the task's.
            map.insert(map.end(), pairs.begin(), pairs.end());
            back->sourceMap = std::move(map);
            out.modules.push_back(*back);
        } catch (...) {
            return std::nullopt;
        }
    }
    return out;
}

// Nothing means no objection. Otherwise the answer describes the first file whose difference a hot
// reload could not make good, either because the app reads the value at launch or because the plan
// asks for a rebuild.
std::optional<std::string> Builder::whyNotBorrow(const Borrowable& build) const {
    auto checkout = values_.checkoutFolder();
    if (!checkout) return std::nullopt;
    const auto built = SourceSnapshots::checkoutSnapshots(*checkout, build.state, values_.config().folder);
    for (const auto& module : build.modules)
        for (const auto& path : module.sourceFiles) {
            auto snapshot = built.find(Paths::canonical(path));
            // A file the build has no text of is compared by the reload, as any other save.
            if (snapshot == built.end()) continue;
            auto text = Files::read(path);
            if (!text || *text == *snapshot->second.source) continue;
            const EditPlan plan = EditPlanner::plan(SourceModel(*text, path), &snapshot->second, module.moduleName);
            const std::string name = Files::lastComponent(path);
            if (!plan.launchValues.empty()) {
                std::vector<std::string> values;
                // Keeps what follows the last dot: "Config.limit" gives "limit". Without a dot,
                // npos plus one wraps to 0 and the whole text stays.
                for (const auto& value : plan.launchValues) values.push_back(value.substr(value.rfind('.') + 1));
                return name + " here changes " + Text::joined(values, ", ") +
                       ", which the app reads as it starts: the checkout's build would start with the old value";
            }
            if (plan.outcome == EditPlan::Outcome::rebuild)
                return name + " here differs from the checkout's build in a way only a build takes in (" +
                       Text::joined(plan.reasons, "; ") + ")";
        }
    return std::nullopt;
}

// Stores the session's current settings as the task's own, so they must not be borrowed ones when
// this is called.
void Builder::loadBorrowedBuild(const BuildSupport::Borrowable& build, bool relaunchFirst) {
    AppBuildSettings own = *values_.settings();
    AppBuildSettings used = own;
    used.productPath = build.product;
    borrowed_ = SessionTypes::Borrowed{build.state, build.stamp, own, std::chrono::system_clock::now(), used};
    values_.setSettings(used);
    // This is the moment of borrowing, not the time of the checkout's build, which only the stamp
    // tells.
    buildStarted_ = borrowed_->built;
    auto sorted = build.modules;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.moduleName < b.moduleName; });
    setModules(sorted);
    records_.links = {};
    imports_.forget();
    auto seconds = stampSeconds(build.stamp);
    std::string when = seconds ? LocaleTime::shortDateTime(BuildSupport::dateFrom1970(*seconds)) : "?";
    if (relaunchFirst)
        values_.send(SessionTypes::Event::info("the checkout rebuilt; this task moves to its new build (from " + when + ")"));
    else
        values_.send(SessionTypes::Event::info("this task starts from its checkout's build (from " + when +
                         "): hot reload now; the task builds its own when a change needs a rebuild"));
    std::vector<std::string> names;
    for (const auto& m : records_.modules()) names.push_back(fmt::format("{} ({} files)", m.moduleName, m.sourceFiles.size()));
    values_.send(SessionTypes::Event::info("modules: " + Text::joined(names, ", ")));
    if (!relaunchFirst) refreshSnapshots();
}

bool Builder::borrowedBuildChanged() {
    if (!borrowed_) return false;
    // A missing stamp counts as a change at first, since moveToCheckoutBuild can wait for the next
    // one; after a wait in vain, borrowedStampMissing_ turns the answer to false.
    auto stamp = Files::read(borrowed_->stateDir + "/build-stamp");
    // A checkout build that ended without a stamp (a failed one) is not waited for again until a
    // stamp reads again.
    if (!stamp) return !borrowedStampMissing_;
    borrowedStampMissing_ = false;
    return *stamp != borrowed_->stamp;
}

void Builder::leaveBorrowed(const std::string& why) {
    if (!borrowed_) return;
    values_.send(SessionTypes::Event::info("building this task's own copy: " + why));
    values_.setSettings(borrowed_->ownSettings);
    borrowed_.reset();
    snapshots_.setBorrowedDiffers({});
}

bool Builder::moveToCheckoutBuild(double limit, double poll) {
    if (!borrowed_) return false;
    std::string stampFile = borrowed_->stateDir + "/build-stamp";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    if (!Files::exists(stampFile)) {
        values_.send(SessionTypes::Event::progress("waiting for the checkout's build to finish…"));
        // Each sleep is capped at 0.25 s, so a cancel or stop is noticed soon even with a `poll`
        // of 2.
        while (!Files::exists(stampFile) && std::chrono::steady_clock::now() < deadline && !handle_->cancelled() &&
               !values_.isStopped())
            std::this_thread::sleep_for(std::chrono::duration<double>(std::min(poll, 0.25)));
        values_.send(SessionTypes::Event::progress(""));
        if (!Files::exists(stampFile)) {
            // The checkout's build failed or is still running: stay on the borrowed build and
            // don't hold every later batch of saves for it.
            borrowedStampMissing_ = true;
            values_.send(SessionTypes::Event::warning("the checkout's build didn't finish; this task stays on its earlier build"));
            return false;
        }
    }
    borrowedStampMissing_ = false;
    SessionTypes::Borrowed left = *borrowed_;
    // borrowableCheckoutBuild and loadBorrowedBuild both take the session's settings for the
    // task's own, so those go back first. Each refusal below must restore the borrowed ones,
    // because the earlier borrowed build stays in use.
    values_.setSettings(left.ownSettings);
    auto build = borrowableCheckoutBuild();
    if (!build) {
        values_.setSettings(left.settings);
        return false;
    }
    if (auto why = whyNotBorrow(*build)) {
        values_.setSettings(left.settings);
        values_.send(SessionTypes::Event::info("not moving to the checkout's new build: " + *why));
        return false;
    }
    files_.clearLaunchImages();
    loadBorrowedBuild(*build, true);
    return true;
}

// Unlike leaveBorrowed, sends no message and leaves the snapshots' borrowed differences untouched.
void Builder::dropBorrowed() {
    if (!borrowed_) return;
    values_.setSettings(borrowed_->ownSettings);
    borrowed_.reset();
}

void Builder::leaveBorrowedForOwnBuild(const std::string& why) {
    keepSnapshotsForOwnBuild();
    // Copied before leaveBorrowed clears borrowed_; ownBuildEnded needs it to go back.
    leftBorrowed_ = borrowed_;
    leaveBorrowed(why);
}

void Builder::ownBuildEnded(bool ok) {
    auto app = values_.settings();
    // Goes back only if the build failed, nothing was borrowed since and the task has no product
    // of its own on disk; with such a product, the task's own settings stay.
    if (!ok && leftBorrowed_ && !borrowed_ && app && !Files::exists(app->productPath + "/Info.plist")) {
        borrowed_ = leftBorrowed_;
        values_.setSettings(borrowed_->settings);
        values_.send(SessionTypes::Event::info(
            "the task's own build failed; it goes on with its checkout's build until the next try"));
    }
    // Cleared after success and failure alike, so the end of a later build cannot bring back an
    // old borrowed one.
    leftBorrowed_.reset();
}

}  // namespace pevra
