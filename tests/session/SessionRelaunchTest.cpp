// A relaunch and the values the app reads once, as it starts: the UIKit fixture whose list title
// comes from a static read when the list first loads, on a live app. The watcher's quiet time is
// longer than the suite, so a save is still waiting in it when the relaunch is asked for (as when
// a relaunch follows a save at once on a loaded machine). What the fresh process starts with is
// read from the session: the early images its launch loaded, and whether they hold the text as
// saved. One live app serves the suite; each test goes on from where the last left it.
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

// A save whose reload has not run yet when the relaunch starts: the fresh process starts with the
// saved value's image, and no card asks for another relaunch.
TEST_F(SessionRelaunch, ASaveNotYetReloadedStartsTheRelaunchedApp) {
    Tagline& t = *tagline;
    Tagline::replace(t.model, "\"Fresh\"", "\"Crisp\"");
    const std::string detail = t.relaunch();
    EXPECT_TRUE(Text::contains(detail, "; started with the new Brand.tagline")) << detail;
    EXPECT_TRUE(t.startedWithTheSavedModel());
    EXPECT_EQ(t.shownCard(), "");
    EXPECT_TRUE(t.noValueChangedSinceLaunch());
}

// The app starts with the file's launch image; a later edit of the same file leaves the value as it
// was and waits in a hold, so only the replay after the relaunch hands it to the fresh process. The
// value was there from the start: no card, then or when the hold ends.
TEST_F(SessionRelaunch, AnEditThatKeepsTheStartedValueLeavesNoCard) {
    Tagline& t = *tagline;
    auto& s = *t.session;
    t.relaunch();
    ASSERT_TRUE(t.startedWithTheSavedModel());
    ASSERT_EQ(t.shownCard(), "");
    s.hold();
    Tagline::replace(t.model, "/// What the screens share: the list of items.", "/// What the screens share: the items.");
    const std::string detail = t.relaunch();
    EXPECT_TRUE(Text::contains(detail, "; started with the new Brand.tagline")) << detail;
    EXPECT_EQ(t.shownCard(), "");
    EXPECT_TRUE(t.noValueChangedSinceLaunch());
    s.apply(false, std::nullopt);
    EXPECT_TRUE(s.waitForHandled(waitSeconds(120)));
    EXPECT_EQ(t.shownCard(), "");
    EXPECT_TRUE(t.noValueChangedSinceLaunch());
}
