/*
 * Brings the app bundle already on the simulator in line with the built one without a full
 * install. installedBundle has to find the bundle before anything is written or deleted.
 * updateInstalledApp then copies named products, installedAppIsCurrent compares sizes and times,
 * and syncInstalledApp compares contents, copies the differences and deletes leftovers. Files are
 * matched by their path relative to the bundle. A false or empty result sends the caller to
 * another route, even when some files have already been replaced.
 */
#include "session/Session.h"

#include <filesystem>
#include <sys/stat.h>

#include <fmt/format.h>

#include "platform/Paths.h"
#include "support/Files.h"
#include "support/Parallel.h"
#include "support/Text.h"

namespace pevra {

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

struct Facts {
    int64_t size = 0;
    timespec modified{};
};

// Every regular file below the bundle by relative path; links are not followed, so a walk never
// leaves the bundle.
std::map<std::string, Facts> bundleFiles(const std::string& bundle) {
    std::map<std::string, Facts> out;
    std::error_code ec;
    fs::recursive_directory_iterator it(bundle, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        // is_regular_file looks through a link at its target, so the second test is what drops a
        // link to a regular file.
        if (!it->is_regular_file(sec) || it->is_symlink(sec)) continue;
        struct stat st{};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        // The bundle path must have no trailing slash: for "/d/App.app" the file
        // "/d/App.app/Base/x" gives "Base/x".
        std::string rel = it->path().string().substr(bundle.size() + 1);
        out[rel] = Facts{int64_t(st.st_size), st.st_mtim};
    }
    return out;
}

double seconds(const timespec& t) { return double(t.tv_sec) + double(t.tv_nsec) / 1e9; }

// Replaces the destination by a copy of `from` through a temporary file beside it.
std::optional<std::string> replaceFile(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::create_directories(fs::path(to).parent_path(), ec);
    if (ec) return ec.message();
    // A temporary file in the same folder is on the same file system, so the rename swaps it in as
    // one step, and a process that has the old file open keeps the old one.
    std::string temp = to + ".pevra-new";
    fs::remove(temp, ec);
    fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec);
    if (ec) return ec.message();
    fs::rename(temp, to, ec);
    if (ec) {
        fs::remove(temp, ec);
        return ec.message();
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> Session::installedBundle() const {
    auto dev = device();
    auto app = settings();
    if (!dev || !app) return std::nullopt;
    auto path = Simulator::appContainer(*dev, app->bundleIdentifier);
    // Only a bundle inside the device's own folder is ours to change or delete in.
    if (!path || path->empty() || path->front() != '/' || !Text::endsWith(*path, ".app")) return std::nullopt;
    std::string bundle = Paths::canonical(*path);
    // The closing slash keeps out a folder whose name merely begins with this udid.
    std::string inside = Paths::canonical(Paths::simulatorDevices() + "/" + dev->udid) + "/";
    if (!Text::startsWith(bundle, inside) || !Files::exists(bundle + "/Info.plist")) return std::nullopt;
    return bundle;
}

bool Session::updateInstalledApp(const std::vector<std::string>& products) {
    auto installed = installedBundle();
    if (!installed) return false;
    std::string built = Paths::standardized(settings()->productPath);
    for (const auto& product : products) {
        std::string path = Paths::standardized(product);
        // A product outside the built bundle has no place in the installed one; it is passed over
        // and does not fail the update.
        if (!Text::startsWith(path, built + "/")) continue;
        std::string rel = path.substr(built.size() + 1);
        if (auto error = replaceFile(path, *installed + "/" + rel)) {
            send(Event::info("could not update " + rel + " in place (" + *error + "); reinstalling"));
            return false;
        }
    }
    return true;
}

bool Session::installedAppIsCurrent() {
    auto installed = installedBundle();
    if (!installed) return false;
    auto built = bundleFiles(Paths::standardized(settings()->productPath));
    if (built.empty()) return false;
    auto have = bundleFiles(*installed);
    // Equal counts, together with every built file being found below, also rule out leftovers on
    // the device.
    if (have.size() != built.size()) return false;
    // Every file counts: a changed resource must not stay stale on the device.
    for (const auto& [rel, facts] : built) {
        auto it = have.find(rel);
        if (it == have.end() || it->second.size != facts.size) return false;
        // One second of slack: with a built time of 100.9, an installed time of 100.0 passes (not
        // below 99.9) and 99.5 does not.
        if (seconds(it->second.modified) < seconds(facts.modified) - 1) return false;
    }
    return true;
}

std::optional<Session::Synced> Session::syncInstalledApp() {
    auto start = SteadyClock::now();
    auto lapStart = start;
    std::vector<std::string> laps;
    auto lap = [&](const char* name) {
        auto now = SteadyClock::now();
        laps.push_back(fmt::format("{} {}ms", name,
                                   std::chrono::duration_cast<std::chrono::milliseconds>(now - lapStart).count()));
        lapStart = now;
    };
    auto installed = installedBundle();
    if (!installed) return std::nullopt;
    lap("find");
    std::string builtPath = Paths::standardized(settings()->productPath);
    auto built = bundleFiles(builtPath);
    auto have = bundleFiles(*installed);
    // Without this stop, the last loop would find no built counterpart for anything and empty the
    // installed bundle.
    if (built.empty()) return std::nullopt;
    lap("list");
    std::vector<std::string> names;
    for (const auto& [rel, facts] : built) names.push_back(rel);
    // One char per file, because the packed bits of a vector<bool> cannot be written from several
    // threads at once.
    std::vector<char> changed(names.size(), 0);
    Parallel::forEach(int(names.size()), [&](int i) {
        auto it = have.find(names[i]);
        // The cheap tests come first, so contents are read only for files present on both sides
        // with equal sizes.
        changed[i] = it == have.end() || it->second.size != built.at(names[i]).size ||
                     !sameBytes(builtPath + "/" + names[i], *installed + "/" + names[i]);
    });
    lap("compare");
    int count = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        if (!changed[i]) continue;
        if (auto error = replaceFile(builtPath + "/" + names[i], *installed + "/" + names[i])) {
            send(Event::info("could not update " + names[i] + " in place (" + *error + "); installing"));
            return std::nullopt;
        }
        ++count;
    }
    // Leftovers go only after every copy has succeeded. A failed removal is ignored and does not
    // undo the sync.
    for (const auto& [rel, facts] : have) {
        if (built.count(rel)) continue;
        std::error_code ec;
        fs::remove(*installed + "/" + rel, ec);
    }
    lap("copy");
    return Synced{count, Text::joined(laps, ", ")};
}

}  // namespace pevra
