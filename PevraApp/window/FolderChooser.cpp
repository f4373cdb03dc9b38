/*
 * Lets a person walk through folders and ends by emitting chosen with a folder. Navigation goes
 * through list, which empties the rows at once, reads the folder through the worker and fills the
 * rows when the answer arrives. A project or workspace row is chosen directly, as the folder
 * around it, while open sends a plain folder through check first. Failures end up in the message,
 * which the next navigation, highlight or check clears.
 */
#include "window/FolderChooser.h"

#include "shell/GuiPost.h"
#include "platform/Paths.h"
#include "shell/SetIfChanged.h"
#include "support/Files.h"
#include "support/SerialQueue.h"
#include "support/Text.h"
#include "xcode/XcodeContainer.h"

#include <QPointer>
#include <QVariantMap>

#include <algorithm>

namespace pevra {

namespace {

std::string quoted(const std::string& name) { return "\xE2\x80\x9C" + name + "\xE2\x80\x9D"; }

// Goes by the ending of the name alone and never looks at the disk, so it also works on a typed
// path.
std::string kindOf(const std::string& name) {
    if (Text::endsWith(name, ".xcodeproj")) return "project";
    if (Text::endsWith(name, ".xcworkspace")) return "workspace";
    return "folder";
}

std::string parentOf(const std::string& path) {
    const std::string parent = Files::deletingLastComponent(path);
    return parent.empty() ? "/" : parent;
}

std::string nameOf(const std::string& path) { return path == "/" ? "/" : Files::lastComponent(path); }

// The root already ends in a slash; without its own case, "/" and "Users" would give "//Users".
std::string joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Fills in just the functions the caller left empty, so list and holdsProject can be called
// without a null check. A folder that can't be read gives nullopt, which is different from an
// empty list.
FolderChooser::Services completed(FolderChooser::Services s) {
    if (!s.list)
        s.list = [](const std::string& folder) -> std::optional<std::vector<FolderChooser::Entry>> {
            auto names = Files::list(folder);
            if (!names) return std::nullopt;
            std::vector<FolderChooser::Entry> out;
            for (const auto& n : *names) out.push_back({n, Files::isDirectory(joined(folder, n))});
            return out;
        };
    if (!s.holdsProject)
        s.holdsProject = [](const std::string& folder) { return XcodeContainer::discover(folder).has_value(); };
    return s;
}

}  // namespace

FolderChooser::FolderChooser(QObject* parent) : FolderChooser(Services{}, parent) {}

FolderChooser::FolderChooser(Services services, QObject* parent)
    : QObject(parent), services_(completed(std::move(services))) {}

QVariantList FolderChooser::entries() const {
    QVariantList out;
    for (const auto& e : entries_)
        out.append(QVariantMap{{"name", QString::fromStdString(e.name)},
                               {"path", QString::fromStdString(joined(folder_, e.name))},
                               {"kind", QString::fromStdString(kindOf(e.name))}});
    return out;
}

std::string FolderChooser::notAProject(const std::string& name) {
    return "No .xcodeproj or .xcworkspace in " + quoted(name) + ". Open the folder that holds the .xcodeproj or .xcworkspace.";
}

// A row out of range becomes -1, meaning no highlight. The message is cleared even if the row
// stays the same.
void FolderChooser::setHighlighted(int row) {
    if (row < -1 || row >= int(entries_.size())) row = -1;
    setMessage({});
    setIfChanged(highlighted_, row, this, &FolderChooser::highlightedChanged);
}

void FolderChooser::setMessage(const QString& text) {
    setIfChanged(message_, text, this, &FolderChooser::messageChanged);
}

// Both flags are stored before busy() is asked again, so the signal fires only when the combined
// answer changes, not when one job ends while the other goes on.
void FolderChooser::setBusy(bool listing, bool checking) {
    const bool was = busy();
    listing_ = listing;
    checking_ = checking;
    if (busy() != was) emit busyChanged();
}

// Once a folder has been visited, start is ignored and that folder is read again.
void FolderChooser::show(const QString& start) {
    setMessage({});
    if (!folder_.empty()) return list(folder_);
    // The app's working folder means nothing to the person (a launcher's, a terminal's): home.
    list(Paths::standardized(start.isEmpty() ? Paths::home() : start.toStdString()));
}

std::string FolderChooser::resolved(const QString& typed) const {
    std::string path = std::string(Text::trim(typed.toStdString()));
    // Only "~" and "~/..." mean home. Other text without a leading slash is taken relative to the
    // shown folder, or to the root before there is one: "src" in "/work" gives "/work/src".
    if (path == "~" || Text::startsWith(path, "~/")) path = Paths::home() + path.substr(1);
    else if (!Text::startsWith(path, "/")) path = joined(folder_.empty() ? "/" : folder_, path);
    path = Paths::standardized(path);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

void FolderChooser::goTo(const QString& typed) {
    if (Text::trim(typed.toStdString()).empty()) return;
    const std::string path = resolved(typed);
    if (kindOf(path) != "folder") {
        // A typed project or workspace stands for the folder that holds it: "/work/App.xcodeproj"
        // chooses "/work".
        emit chosen(QUrl::fromLocalFile(QString::fromStdString(parentOf(path))));
        return;
    }
    list(path);
}

void FolderChooser::up() {
    if (!folder_.empty() && folder_ != "/") list(parentOf(folder_));
}

void FolderChooser::move(int by) {
    if (entries_.empty()) return;
    const int last = int(entries_.size()) - 1;
    // Without a highlight, moving down starts at the first row and moving up at the last;
    // otherwise the move stops at either end.
    setHighlighted(highlighted_ < 0 ? (by > 0 ? 0 : last) : std::clamp(highlighted_ + by, 0, last));
}

void FolderChooser::activate(int row) {
    if (row < 0 || row >= int(entries_.size()) || listing_) return;
    const Entry& e = entries_[size_t(row)];
    if (kindOf(e.name) != "folder") {
        emit chosen(QUrl::fromLocalFile(QString::fromStdString(folder_)));
        return;
    }
    list(joined(folder_, e.name));
}

void FolderChooser::open() {
    // While a listing is on its way the rows shown are not the folder's: nothing to choose from yet.
    if (listing_ || checking_ || folder_.empty()) return;
    if (highlighted_ >= 0) {
        const Entry& e = entries_[size_t(highlighted_)];
        if (kindOf(e.name) != "folder") {
            emit chosen(QUrl::fromLocalFile(QString::fromStdString(folder_)));
            return;
        }
        return check(joined(folder_, e.name));
    }
    check(folder_);
}

void FolderChooser::list(const std::string& folder) {
    // Each listing takes a new number, and an answer with an older one is dropped. If A is asked
    // for and then B, a late answer for A neither fills the rows nor ends the busy state that
    // belongs to B.
    const int generation = ++generation_;
    setIfChanged(folder_, folder, this, &FolderChooser::folderChanged);
    // Row paths are built from folder_, so rows of the previous folder must not stay under the new
    // one.
    if (!entries_.empty() || highlighted_ != -1) {
        entries_.clear();
        highlighted_ = -1;
        emit entriesChanged();
        emit highlightedChanged();
    }
    setMessage({});
    setBusy(true, checking_);
    // The work gets copies of the function and the path, so it doesn't read the chooser's members
    // while they may change.
    GuiPost::of(this, services_.worker)->run([list = services_.list, folder] { return list(folder); },
        [this, folder, generation](auto found) {
            if (generation != generation_) return;
            setBusy(false, checking_);
            if (!found) {
                setMessage(QString::fromStdString("Pevra can't read " + quoted(nameOf(folder)) + "."));
                return;
            }
            std::vector<Entry> shown;
            // Plain files and names starting with a dot are left out. Projects and workspaces
            // stay, being directories on disk.
            for (auto& e : *found)
                if (e.isFolder && !Text::startsWith(e.name, ".")) shown.push_back(std::move(e));
            std::sort(shown.begin(), shown.end(), [](const Entry& a, const Entry& b) {
                return QString::fromStdString(a.name).compare(QString::fromStdString(b.name), Qt::CaseInsensitive) < 0;
            });
            entries_ = std::move(shown);
            emit entriesChanged();
        });
}

void FolderChooser::check(const std::string& folder) {
    setMessage({});
    setBusy(listing_, true);
    auto s = services_;
    // Whether the folder reads, then whether it holds a project.
    GuiPost::of(this, s.worker)->run(
        [s, folder] {
            // The project search is skipped for an unreadable folder, so the answer can tell
            // "can't read" from "no project here".
            const bool readable = s.list(folder).has_value();
            return std::pair{readable, readable && s.holdsProject(folder)};
        },
        [this, folder](std::pair<bool, bool> answer) {
            const auto [readable, project] = answer;
            setBusy(listing_, false);
            if (project) {
                emit chosen(QUrl::fromLocalFile(QString::fromStdString(folder)));
                return;
            }
            setMessage(QString::fromStdString(readable ? notAProject(nameOf(folder))
                                                       : "Pevra can't read " + quoted(nameOf(folder)) + "."));
        });
}

}  // namespace pevra
