// Several sessions of one process, as the app hosts one per task: each takes its own clone device
// and runtime port, and a project that cannot build fails alone while the other runs its app.
#include <gtest/gtest.h>

#include <thread>

#include "CatalogProject.h"
#include "control/SessionRegistry.h"
#include "support/Files.h"
#include "support/Text.h"
#include "TestKit.h"

using namespace pevra;
using namespace pevra::testkit;

TEST(SessionsTogether, ABrokenProjectFailsAloneAndNothingIsShared) {
    CatalogProject good;
    const std::string brokenFolder = good.home.home() + "/Broken/UIKitCatalog";
    Files::createDirectories(Files::deletingLastComponent(brokenFolder));
    copyFixtureRepository("UIKitCatalog", brokenFolder);
    const std::string brokenFile = brokenFolder + "/UIKitCatalog/Model.swift";
    Files::writeAtomically(brokenFile, Files::read(brokenFile).value_or("") + "\nlet broken: Int = \"not a number\"\n");

    SessionRegistry registry;
    std::vector<std::shared_ptr<Session>> sessions = {
        good.session(),
        Session::create(Session::Config(brokenFolder, std::nullopt, std::nullopt, pevra::testkit::built(PEVRA_RUNTIME_LIBRARY))),
    };
    for (const auto& s : sessions) registry.add(s);
    std::vector<std::string> errors(sessions.size());
    {
        std::vector<std::thread> starts;
        for (size_t i = 0; i < sessions.size(); ++i)
            starts.emplace_back([&, i] {
                try {
                    sessions[i]->start();
                } catch (const std::exception& e) {
                    errors[i] = e.what();
                }
            });
        for (auto& t : starts) t.join();
    }
    EXPECT_EQ(errors[0], "");
    EXPECT_NE(errors[1], "");
    EXPECT_EQ(sessions[1]->state(), Session::State::failed);
    ASSERT_TRUE(eventually([&] { return sessions[0]->state() == Session::State::ready; }, waitSeconds(60)))
        << SessionTypes::rawValue(sessions[0]->state());
    auto tree = sessions[0]->runtimeCommand(JSONValue{{"cmd", "describe"}}, waitSeconds(20)).dump();
    EXPECT_TRUE(Text::contains(tree, "items.table")) << tree;

    // Both took a device; neither shares the other's device or port.
    ASSERT_TRUE(sessions[0]->device() && sessions[1]->device());
    EXPECT_NE(sessions[0]->device()->udid, sessions[1]->device()->udid);
    EXPECT_NE(sessions[0]->link->port(), 0);
    EXPECT_NE(sessions[0]->link->port(), sessions[1]->link->port());

    for (const auto& s : sessions) {
        s->stop(true);
        registry.remove(s);
    }
}
