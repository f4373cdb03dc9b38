/*
 * Checks `decideContent` as a plain function from input to decision, with no window or QML. Each
 * test starts from the same two projects, changes the few fields it is about and compares the
 * parts of the decision. Between them they cover which layer lies on top, a selected task that
 * belongs to another project, and which side panels open.
 */
#include "window/ContentDecision.h"

#include <gtest/gtest.h>

using namespace pevra;
using Upper = ContentDecision::Upper;

namespace {

const QUuid taskA = QUuid::createUuid();
const QUuid taskB = QUuid::createUuid();

// One has a task but none selected, so it leads to the home; Two has its own task selected, so no
// upper layer covers it.
ContentInput twoProjects() {
    ContentInput in;
    in.projects = {{"/p/One", std::nullopt, {taskA}}, {"/p/Two", taskB, {taskB}}};
    return in;
}

}  // namespace

TEST(ContentDecision, TheUpperLayerFollowsSettingsThenProjectThenTask) {
    struct Case {
        const char* name;
        std::optional<std::string> selected;
        bool settings;
        // An index into `in.projects`: 0 is One, 1 is Two, and empty when the selected path equals
        // neither.
        std::optional<std::size_t> project;
        // Kept apart because they can differ: with settings over Two, the task is still `taskB`
        // while `deckTask` is empty.
        std::optional<QUuid> task, deck;
        Upper upper;
    };
    const Case cases[] = {
        {"nothing open", std::nullopt, false, std::nullopt, std::nullopt, std::nullopt, Upper::welcome},
        {"settings without a project", std::nullopt, true, std::nullopt, std::nullopt, std::nullopt, Upper::settings},
        {"missing folder", "/p/Gone", false, std::nullopt, std::nullopt, std::nullopt, Upper::welcome},
        {"prefix is not a match", "/p/On", false, std::nullopt, std::nullopt, std::nullopt, Upper::welcome},
        {"project without a task", "/p/One", false, 0, std::nullopt, std::nullopt, Upper::home},
        {"project with its task", "/p/Two", false, 1, taskB, taskB, Upper::none},
        {"settings over a task keep the deck", "/p/Two", true, 1, taskB, std::nullopt, Upper::settings},
    };
    for (const auto& c : cases) {
        auto in = twoProjects();
        in.selectedProjectID = c.selected;
        in.settingsShown = c.settings;
        const auto d = decideContent(in);
        EXPECT_EQ(d.project, c.project) << c.name;
        EXPECT_EQ(d.task, c.task) << c.name;
        EXPECT_EQ(d.deckTask, c.deck) << c.name;
        EXPECT_EQ(d.upper, c.upper) << c.name;
    }
}

TEST(ContentDecision, AStaleTaskIdShowsTheHome) {
    auto in = twoProjects();
    // The id is a real task of Two, so existing somewhere is not enough; it must be in the
    // selected project's own list.
    in.projects[0].selectedTaskID = taskB;  // not one of One's tasks
    in.selectedProjectID = "/p/One";
    const auto d = decideContent(in);
    EXPECT_EQ(d.upper, Upper::home);
    EXPECT_FALSE(d.task);
}

TEST(ContentDecision, TheFileViewerPanelOpensOnlyWithoutASelectedTask) {
    auto in = twoProjects();
    in.viewingFile = true;
    in.showChanges = true;
    in.selectedProjectID = "/p/Two";
    auto d = decideContent(in);
    EXPECT_FALSE(d.fileViewerPanel);  // the task screen shows the file
    EXPECT_TRUE(d.changesPanel);
    in.projects[1].selectedTaskID.reset();  // the task stops being selected, file still set
    d = decideContent(in);
    EXPECT_TRUE(d.fileViewerPanel);
    EXPECT_TRUE(d.changesPanel);  // an empty panel the person dismisses
    EXPECT_FALSE(d.newProjectPanel);
}
