/*
 * Collects file paths below a root and ranks them against a typed query. walk() goes through
 * folders with an explicit stack and stops at its cap; results() filters and sorts the paths it is
 * given without touching the disk.
 */
#include "files/FileIndex.h"

#include "files/FileNode.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unordered_set>

namespace pevra::FileIndex {

namespace {

bool prunedName(const char* name) {
    // Converted to std::string once, on first use, so the walk can test raw directory names
    // without making a QString for each.
    static const auto names = [] {
        std::unordered_set<std::string> set;
        for (const auto& n : FileNode::skipped()) set.insert(n.toStdString());
        return set;
    }();
    return names.count(name) > 0;
}

// Packages are folders the walk neither enters nor records.
bool isPackage(const char* name) {
    const char* dot = std::strrchr(name, '.');
    // A name that only starts with a dot, such as ".app", has no extension here.
    if (!dot || dot == name) return false;
    static const std::unordered_set<std::string> exts = {"xcodeproj", "xcworkspace", "xcassets", "app", "bundle",
                                                         "framework", "xcframework", "playground", "appex"};
    return exts.count(dot + 1) > 0;
}

}  // namespace

std::vector<QString> walk(const QString& root, std::size_t cap) {
    std::vector<QString> found;
    std::vector<std::string> stack{QFile::encodeName(root).toStdString()};
    while (!stack.empty()) {
        auto folder = std::move(stack.back());
        stack.pop_back();
        DIR* dir = opendir(folder.c_str());
        if (!dir) continue;  // unreadable or vanished: nothing below it
        std::vector<std::string> subfolders;
        while (const dirent* entry = readdir(dir)) {
            const char* name = entry->d_name;
            if (name[0] == '.') continue;  // hidden, and "." / ".."
            if (prunedName(name) || isPackage(name)) continue;
            std::string path = folder + '/' + name;
            unsigned char type = entry->d_type;
            // Some file systems leave the type unset. lstat does not follow links, so a link to a
            // folder is recorded as an entry and never entered, which also keeps link cycles out
            // of the walk.
            if (type == DT_UNKNOWN) {
                struct stat st;
                if (lstat(path.c_str(), &st) != 0) continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
            }
            if (type == DT_DIR) {
                subfolders.push_back(std::move(path));
                continue;
            }
            found.push_back(QFile::decodeName(QByteArray::fromStdString(path)));
            if (found.size() >= cap) {
                closedir(dir);
                return found;
            }
        }
        closedir(dir);
        // Reversed, so the first subfolder met is walked first.
        for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) stack.push_back(std::move(*it));
    }
    return found;
}

// Every term must occur somewhere in the path, in any order and case. For "view file",
// "/p/files/ViewerGuard.h" matches both terms, and its name starts with "view", so it ranks ahead
// of paths that match only elsewhere.
std::vector<QString> results(const QString& query, const std::vector<QString>& index, std::size_t limit) {
    const auto terms = query.toLower().split(' ', Qt::SkipEmptyParts);
    if (terms.isEmpty()) return {};
    struct Hit {
        // Points into `index`, which stays unchanged during the call, so strings are copied only
        // for the hits returned.
        const QString* path;
        bool nameFirst;
    };
    std::vector<Hit> hits;
    for (const auto& path : index) {
        const auto lower = path.toLower();
        bool all = true;
        for (const auto& term : terms) {
            if (!lower.contains(term)) {
                all = false;
                break;
            }
        }
        if (!all) continue;
        const auto name = lower.mid(lower.lastIndexOf('/') + 1);
        hits.push_back({&path, name.startsWith(terms.first())});
    }
    // Names starting with the first term lead, then shorter paths; stable sorting leaves ties in
    // index order.
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        if (a.nameFirst != b.nameFirst) return a.nameFirst;
        return a.path->size() < b.path->size();
    });
    std::vector<QString> out;
    for (std::size_t i = 0; i < hits.size() && i < limit; ++i) out.push_back(*hits[i].path);
    return out;
}

}  // namespace pevra::FileIndex
