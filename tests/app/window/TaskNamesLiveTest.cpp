// A task named from a message that quotes words and holds an emoji, in the real `Pevra`: the name
// keeps the quoted words whole, and the window draws every character of it (an emoji too: the
// set-up installs a colour emoji font) in the task's header and its row.
#include "LiveApp.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::testkit;

TEST(TaskNamesLive, QuotedWordsAndAnEmojiShowWholeInTheName) {
    if (!apptest::LiveApp::canRun()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    apptest::LiveApp live({.agent = apptest::Agent::signedIn, .gitIdentity = true});
    apptest::sampleRepository(live.project.folder);
    ASSERT_TRUE(live.startAsBefore());
    const QString message = QString::fromUtf8("Change the title to \"My list \xF0\x9F\x8D\x8E\"");
    ASSERT_TRUE(live.newTask(message.toStdString()));
    auto named = live.probe.until("task-name", [&](const apptest::Probe& pr) { return pr.textOf("taskTitle") == message; },
                                  apptest::upLimit());
    ASSERT_TRUE(named && named->textOf("taskTitle") == message) << live.shown(named);
    EXPECT_TRUE(named->shows("taskRow_" + message)) << live.shown(named);
    int drawn = 0;
    for (const auto& v : live.probe.items()["items"].toArray()) {
        const QJsonObject o = v.toObject();
        if (!o["text"].toString().contains(QString::fromUtf8("\xF0\x9F\x8D\x8E"))) continue;
        ++drawn;
        EXPECT_FALSE(o.contains("missingGlyphs"))
            << o["objectName"].toString().toStdString() << ": no glyph for \"" << o["missingGlyphs"].toString().toStdString()
            << "\" in " << o["font"].toString().toStdString();
    }
    EXPECT_GE(drawn, 2) << "the header and the row show the name";
    EXPECT_EQ(live.quit(), 0) << live.output();
}
