// The Open panel's chooser on a disk of the test's own: Open opens exactly what was chosen, and
// says why when that is no project.
#include "window/FolderChooser.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>

using namespace pevra;

namespace {

struct Disk {
    std::map<std::string, std::vector<FolderChooser::Entry>> folders;
    std::set<std::string> projects;
    std::deque<std::function<void()>> jobs;
    bool later = false;  // jobs wait until run() instead of running at once

    FolderChooser::Services services() {
        FolderChooser::Services s;
        s.list = [this](const std::string& f) -> std::optional<std::vector<FolderChooser::Entry>> {
            auto it = folders.find(f);
            if (it == folders.end()) return std::nullopt;
            return it->second;
        };
        s.holdsProject = [this](const std::string& f) { return projects.count(f) > 0; };
        s.worker = [this](std::function<void()> fn) {
            if (later) jobs.push_back(std::move(fn));
            else fn();
        };
        return s;
    }
    void run(size_t i) {
        auto fn = jobs[i];
        jobs.erase(jobs.begin() + long(i));
        fn();
    }
};

void settle() { QCoreApplication::processEvents(); }

QStringList names(const FolderChooser& c) {
    QStringList out;
    for (const auto& e : c.entries()) out << e.toMap()["name"].toString() + ":" + e.toMap()["kind"].toString();
    return out;
}

QStringList chosenFolders(const QSignalSpy& spy) {
    QStringList out;
    for (const auto& args : spy) out << args[0].toUrl().toLocalFile();
    return out;
}

const std::string dev = "/home/p/Developer";
const std::string sibling = "Spaced \xC3\x9C\x6E\xC3\xAF \xE6\x97\xA5\xE6\x9C\xAC proj";  // "Spaced Ünï 日本 proj"

Disk developerFolder() {
    Disk d;
    d.folders[dev] = {{"zeta", true},       {sibling, true}, {"SampleTodos", true}, {".hidden", true},
                      {"notes.txt", false}, {"Empty", true}, {"alpha", true}};
    d.folders[dev + "/SampleTodos"] = {{"SampleTodos", true}, {"SampleTodos.xcodeproj", true}, {"README.md", false}};
    d.folders[dev + "/" + sibling] = {{"App.xcworkspace", true}};
    d.folders[dev + "/Empty"] = {};
    d.folders[dev + "/alpha"] = {};
    d.folders[dev + "/zeta"] = {};
    d.projects = {dev + "/SampleTodos", dev + "/" + sibling};
    return d;
}

}  // namespace

TEST(FolderChooser, ListsSubfoldersAndOpensExactlyTheHighlightedRowElseTheFolderShown) {
    Disk disk = developerFolder();
    FolderChooser c(disk.services());
    QSignalSpy chosen(&c, &FolderChooser::chosen);
    c.show(QString::fromStdString(dev));
    settle();
    EXPECT_EQ(c.folder().toStdString(), dev);
    // Folders only, hidden ones left out, in case-blind order.
    EXPECT_EQ(names(c), (QStringList{"alpha:folder", "Empty:folder", "SampleTodos:folder",
                                     QString::fromStdString(sibling) + ":folder", "zeta:folder"}));

    // The highlighted row is what opens, whichever row sits beside it.
    c.setHighlighted(3);
    c.open();
    settle();
    c.setHighlighted(2);
    c.open();
    settle();
    EXPECT_EQ(chosenFolders(chosen), (QStringList{QString::fromStdString(dev + "/" + sibling),
                                                   QString::fromStdString(dev + "/SampleTodos")}));
    chosen.clear();

    // Nothing highlighted: the folder shown, which is no project here, and the panel says so.
    c.setHighlighted(-1);
    c.open();
    settle();
    EXPECT_TRUE(chosen.isEmpty());
    EXPECT_EQ(c.message().toStdString(), "No .xcodeproj or .xcworkspace in \xE2\x80\x9C" "Developer\xE2\x80\x9D. "
                                         "Open the folder that holds the .xcodeproj or .xcworkspace.");

    // Inside an empty folder, Open says the same of it.
    c.activate(1);
    settle();
    EXPECT_EQ(c.folder().toStdString(), dev + "/Empty");
    EXPECT_TRUE(c.entries().isEmpty());
    EXPECT_TRUE(c.message().isEmpty());
    c.open();
    settle();
    EXPECT_TRUE(chosen.isEmpty());
    EXPECT_TRUE(c.message().contains(QString::fromUtf8("in \u201CEmpty\u201D")));

    // Up, then into the sample: its project row opens the folder it lies in, as does a double click.
    c.up();
    settle();
    EXPECT_EQ(c.folder().toStdString(), dev);
    c.activate(2);
    settle();
    EXPECT_EQ(names(c), (QStringList{"SampleTodos:folder", "SampleTodos.xcodeproj:project"}));
    c.move(1);  // from none: the first row
    c.move(1);
    EXPECT_EQ(c.highlighted(), 1);
    c.move(1);  // stays on the last
    EXPECT_EQ(c.highlighted(), 1);
    c.open();
    c.activate(1);
    EXPECT_EQ(chosenFolders(chosen), (QStringList{QString::fromStdString(dev + "/SampleTodos"),
                                                   QString::fromStdString(dev + "/SampleTodos")}));
}

TEST(FolderChooser, ALateListingNeverReplacesTheFolderAskedForLast) {
    Disk disk = developerFolder();
    disk.later = true;
    FolderChooser c(disk.services());
    QSignalSpy chosen(&c, &FolderChooser::chosen);
    c.show(QString::fromStdString(dev));
    disk.run(0);
    settle();
    c.setHighlighted(2);  // SampleTodos
    c.activate(3);        // into the sibling: its listing has not come back yet
    EXPECT_EQ(c.highlighted(), -1);
    EXPECT_TRUE(c.entries().isEmpty());
    EXPECT_TRUE(c.busy());
    c.open();  // nothing to choose from yet: no choice, no check
    EXPECT_TRUE(disk.jobs.size() == 1 && chosen.isEmpty());
    c.up();              // back up before the sibling's listing arrives
    disk.run(1);         // the Developer listing lands first
    settle();
    disk.run(0);         // the sibling's, late: dropped
    settle();
    EXPECT_EQ(c.folder().toStdString(), dev);
    EXPECT_EQ(c.entries().size(), 5);
    EXPECT_FALSE(c.busy());
}

TEST(FolderChooser, TypedPathsAndUnreadableFolders) {
    Disk disk = developerFolder();
    FolderChooser c(disk.services());
    QSignalSpy chosen(&c, &FolderChooser::chosen);
    c.show(QString::fromStdString(dev));
    settle();
    c.goTo("SampleTodos/../" + QString::fromStdString(sibling) + "/");  // relative to the folder shown
    settle();
    EXPECT_EQ(c.folder().toStdString(), dev + "/" + sibling);
    EXPECT_EQ(names(c), QStringList{"App.xcworkspace:workspace"});
    c.goTo(QString::fromStdString(dev + "/SampleTodos/SampleTodos.xcodeproj"));  // a project typed: its folder
    EXPECT_EQ(chosenFolders(chosen), QStringList{QString::fromStdString(dev + "/SampleTodos")});
    c.goTo("/nowhere");
    settle();
    EXPECT_EQ(c.message().toStdString(), "Pevra can't read \xE2\x80\x9Cnowhere\xE2\x80\x9D.");
    c.open();  // still nothing to open there
    settle();
    EXPECT_EQ(chosen.size(), 1);
    EXPECT_FALSE(c.message().isEmpty());
}
