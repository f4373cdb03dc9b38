// A relaunch and the values the app reads once, as it starts: the UIKit fixture whose list title
// comes from a static read when the list first loads, on a live app. The watcher's quiet time is
// longer than the suite, so a save is still waiting in it when the relaunch is asked for (as when
// a relaunch follows a save at once on a loaded machine). What the fresh process starts with is
// read from the session (the early images its launch loaded, and whether they hold the text as
// saved) and from the app itself: the title its list shows. One live app serves the suite; each
// test goes on from where the last left it.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "CatalogProject.h"
#include "support/Files.h"
#include "support/Text.h"
#include "TestKit.h"

using namespace pevra;
using namespace pevra::testkit;

namespace {

struct Tagline : CatalogProject {
    std::string model = folder + "/UIKitCatalog/Model.swift";
    std::shared_ptr<Session> session;
    std::mutex lock;
    /// The relaunch card as the app holds it: the last "relaunch applies" the session sent.
    std::optional<std::vector<std::string>> card;

    Tagline() {
        Files::writeAtomically(model, *Files::read(model) + "\nenum Brand {\n    static let tagline = \"Fresh\"\n}\n");
        replace(items, "title = \"Items\"", "title = Brand.tagline");
        Session::Limits limits;
        limits.watchDebounce = 3600;
        session = Session::create(
            Session::Config(folder, std::nullopt, std::nullopt, pevra::testkit::built(PEVRA_RUNTIME_LIBRARY)), limits);
        session->setOnEvent([this](const Session::Event& e) {
            if (e.kind != Session::Event::Kind::relaunchApplies) return;
            std::lock_guard g(lock);
            card = e.files;
        });
    }
    ~Tagline() {
        session->setOnEvent(nullptr);
        session->stop(false);
    }
    static void replace(const std::string& path, const std::string& from, const std::string& to) {
        auto text = Files::read(path);
        ASSERT_TRUE(text && Text::contains(*text, from)) << path << ": " << from;
        Files::writeAtomically(path, Text::replacingAll(*text, from, to));
    }
    std::string tree() {
        try {
            return session->runtimeCommand(JSONValue{{"cmd", "describe"}}, 20).dump();
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    std::string shownCard() {
        std::lock_guard g(lock);
        return card ? Text::joined(*card, ", ") : "";
    }
    /// Relaunches and waits for the edits it hands the fresh process; the relaunch's own words.
    std::string relaunch() {
        auto [ok, detail] = session->relaunchNow(false);
        EXPECT_TRUE(ok) << detail;
        EXPECT_TRUE(session->waitForHandled(waitSeconds(120)));
        return detail;
    }
    /// Whether this launch loaded the model's image of its text as saved now, before the app started.
    bool startedWithTheSavedModel() {
        return session->workQueue->sync([&] {
            const auto preloaded = session->files().preloaded();
            const auto current = session->files().preloadedCurrent();
            return std::find(preloaded.begin(), preloaded.end(), model) != preloaded.end() &&
                   std::find(current.begin(), current.end(), model) != current.end();
        });
    }
    bool noValueChangedSinceLaunch() {
        return session->workQueue->sync([&] { return session->files().changedSinceLaunch().empty(); });
    }
    /// The list's title as the running app shows it: one of `titles`, or "" when none shows.
    std::string shownTitle(const std::vector<std::string>& titles) {
        std::string shown;
        eventually(
            [&] {
                std::string now;
                try {
                    now = session->runtimeCommand(JSONValue{{"cmd", "describe"}}, 20).value("tree", "");
                } catch (const std::exception&) {
                    return false;
                }
                for (const auto& title : titles)
                    if (Text::contains(now, "ItemsViewController title=\"" + title + "\"")) shown = title;
                return !shown.empty();
            },
            waitSeconds(30));
        return shown;
    }
    /// The reasons a rebuild waits for, for the model.
    std::vector<std::string> rebuildAskedForModel() {
        auto pending = session->pendingRebuild();
        if (!pending) return {};
        auto found = pending->byFile.find(model);
        return found == pending->byFile.end() ? std::vector<std::string>{} : found->second;
    }
    bool modelHasLaunchImage() {
        return session->workQueue->sync([&] { return session->files().launchImages().count(model) > 0; });
    }
};

Tagline* tagline = nullptr;

}  // namespace

class SessionRelaunch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tagline = new Tagline();
        tagline->session->start();
    }
    static void TearDownTestSuite() {
        delete tagline;
        tagline = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(tagline->session->state(), Session::State::ready);
        ASSERT_TRUE(eventually([] { return Text::contains(tagline->tree(), "ItemsViewController"); }, waitSeconds(60)))
            << tagline->tree();
    }
};

// A save whose reload has not run yet when the relaunch starts: the relaunch says the app started
// with the saved value only when the app shows it. The value's early image reaches no code that
// reads it here (the list reads it through the build's own accessor), so the relaunch says so and
// the file's replay asks for the rebuild that brings it, not for another relaunch.
TEST_F(SessionRelaunch, ASaveNotYetReloadedStartsTheRelaunchedApp) {
    Tagline& t = *tagline;
    Tagline::replace(t.model, "\"Fresh\"", "\"Crisp\"");
    const std::string detail = t.relaunch();
    const std::string title = t.shownTitle({"Fresh", "Crisp"});
    ASSERT_NE(title, "") << t.tree();
    EXPECT_EQ(Text::contains(detail, "; started with the new Brand.tagline"), title == "Crisp") << detail;
    EXPECT_EQ(t.startedWithTheSavedModel(), title == "Crisp");
    if (title == "Fresh") {
        EXPECT_TRUE(Text::contains(detail, "; the app started with the built Brand.tagline")) << detail;
        EXPECT_EQ(t.rebuildAskedForModel(), std::vector<std::string>{"the injected code reached no code that reads tagline"});
        EXPECT_FALSE(t.modelHasLaunchImage());
    }
    EXPECT_EQ(t.shownCard(), "");
    EXPECT_TRUE(t.noValueChangedSinceLaunch());
}

// The app starts with what the launch gave it; a later edit of the same file leaves the value as
// it was and waits in a hold, so only the replay after the relaunch hands it to the fresh process.
// The edit changes no value the app starts with: no card, then or when the hold ends.
TEST_F(SessionRelaunch, AnEditThatKeepsTheStartedValueLeavesNoCard) {
    Tagline& t = *tagline;
    auto& s = *t.session;
    std::string detail = t.relaunch();
    const std::string title = t.shownTitle({"Fresh", "Crisp"});
    EXPECT_EQ(Text::contains(detail, "; started with the new Brand.tagline"), title == "Crisp") << detail;
    ASSERT_EQ(t.shownCard(), "");
    s.hold();
    Tagline::replace(t.model, "/// What the screens share: the list of items.", "/// What the screens share: the items.");
    detail = t.relaunch();
    EXPECT_EQ(t.shownTitle({"Fresh", "Crisp"}), title);
    EXPECT_EQ(Text::contains(detail, "; started with the new Brand.tagline"), title == "Crisp") << detail;
    EXPECT_EQ(t.shownCard(), "");
    EXPECT_TRUE(t.noValueChangedSinceLaunch());
    s.apply(false, std::nullopt);
    EXPECT_TRUE(s.waitForHandled(waitSeconds(120)));
    EXPECT_EQ(t.shownCard(), "");
    EXPECT_TRUE(t.noValueChangedSinceLaunch());
}

// The rebuild a relaunch asks for brings the saved value to the screen.
TEST_F(SessionRelaunch, TheRebuildAskedForShowsTheSavedValue) {
    Tagline& t = *tagline;
    auto& s = *t.session;
    if (t.shownTitle({"Fresh", "Crisp"}) == "Fresh") {
        EXPECT_FALSE(t.rebuildAskedForModel().empty());
    }
    s.rebuildAndRelaunch(false);
    ASSERT_TRUE(s.waitForHandled(waitSeconds(300)));
    EXPECT_EQ(t.shownTitle({"Fresh", "Crisp"}), "Crisp") << t.tree();
    EXPECT_FALSE(s.pendingRebuild().has_value());
    EXPECT_EQ(t.shownCard(), "");
}
