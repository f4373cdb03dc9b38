/*
 * Exercises how a chat's conversation is loaded from and saved to a JSON file in a temporary home.
 * setPath() starts a load that finishes later, so tests wait for loaded() before they look at the
 * messages. A change to the conversation asks for a save, which is written after saveDelay or at
 * once on flush(). Files that can't be loaded are moved aside under a numbered name. The last two
 * tests cover the benchmark, first in this process and then through the app's binary.
 */
#include "chat/ChatMessagesModel.h"
#include "ChatTestKit.h"
#include "shell/Persist.h"
#include "Theme/Toasts.h"
#include "support/Files.h"
#include "TestKit.h"

#include <QProcess>
#include <QSignalSpy>

#include <filesystem>

using namespace pevra;
using namespace pevra::chattest;

namespace {

// The transcript's file name without its ending; files kept aside add ".unreadable-" and a number
// to it.
const std::string fileID = "6A1F0C2E-4B3D-4E5F-8A9B-0C1D2E3F4A5B";

std::string fixture(const std::string& name) {
    return *Files::read(pevra::testkit::sourceDir() + "/tests/app/chat/fixtures/" + name);
}

struct Transcript : ChatFixture {
    std::string path() const { return home.path() + "/transcripts/" + fileID + ".json"; }
    void write(const std::string& bytes) { Files::writeAtomically(path(), bytes); }
    // Waits for writes already handed over, so it reads a finished file. It doesn't hurry a save
    // that is still in its delay: for that, advance the clock or call flush() first. Gives nullopt
    // when there is no file.
    std::optional<std::vector<ChatMessage>> onDisk() {
        ChatTranscript::drainWrites(testkit::waitSeconds(10));
        auto bytes = Files::read(path());
        if (!bytes) return std::nullopt;
        return TranscriptCodec::decode(*bytes);
    }
};

}  // namespace

TEST_F(Transcript, FixtureFilesLoadOrAreKeptAside) {
    struct Case {
        const char* file;
        size_t messages;  // 0: an empty chat and the file kept aside
    };
    for (const Case& c : {Case{"legacy-imagedata.json", 3}, Case{"bad-kind.json", 0}, Case{"attachment-no-number.json", 0},
                          Case{"truncated.json", 0}}) {
        SCOPED_TRACE(c.file);
        // The cases share one home. Without this, the file kept aside by one case would still hold
        // number 1 and the next would be numbered 2.
        Files::removeAll(home.path() + "/transcripts");
        write(fixture(c.file));
        auto chat = makeChat();
        chat->transcript().setPath(path());
        ASSERT_TRUE(settle([&] { return chat->transcript().loaded(); }));
        EXPECT_EQ(chat->conversation().messages().size(), c.messages);
        const std::string aside = home.path() + "/transcripts/" + fileID + ".unreadable-1.json";
        EXPECT_EQ(Files::exists(aside), c.messages == 0);
        if (c.messages == 0) {
            EXPECT_EQ(*Files::read(aside), fixture(c.file));  // kept whole
            // A save now writes the conversation, never over the kept file.
            chat->send("hello", true);
            advance(ChatTranscript::saveDelay);
            auto saved = onDisk();
            ASSERT_TRUE(saved);
            EXPECT_EQ(saved->size(), 1u);
            EXPECT_EQ(*Files::read(aside), fixture(c.file));
        } else {
            EXPECT_EQ(chat->conversation().messages()[1].imageCount, 2);
            EXPECT_EQ(chat->conversation().messages()[2].attachments.size(), 1u);
        }
    }
}

TEST_F(Transcript, ASecondUnreadableFileGetsTheNextNumber) {
    write("not json");
    Files::writeAtomically(home.path() + "/transcripts/" + fileID + ".unreadable-1.json", "older");
    auto chat = makeChat();
    chat->transcript().setPath(path());
    ASSERT_TRUE(settle([&] { return chat->transcript().loaded(); }));
    EXPECT_EQ(*Files::read(home.path() + "/transcripts/" + fileID + ".unreadable-2.json"), "not json");
    EXPECT_EQ(*Files::read(home.path() + "/transcripts/" + fileID + ".unreadable-1.json"), "older");
    EXPECT_FALSE(Files::exists(path()));
}

TEST_F(Transcript, AFileOverTheLimitIsKeptAsideUnread) {
    // A sparse file: over the limit in size, nothing written, so the test stays quick.
    write("[");
    std::filesystem::resize_file(path(), TranscriptCodec::fileLimit + 1);
    auto chat = makeChat();
    chat->transcript().setPath(path());
    ASSERT_TRUE(settle([&] { return chat->transcript().loaded(); }));
    EXPECT_TRUE(chat->conversation().messages().empty());
    const std::string aside = home.path() + "/transcripts/" + fileID + ".unreadable-1.json";
    ASSERT_TRUE(Files::exists(aside));
    EXPECT_EQ(std::filesystem::file_size(aside), TranscriptCodec::fileLimit + 1);
    EXPECT_FALSE(Files::exists(path()));
}

TEST_F(Transcript, MessagesAddedDuringTheLoadStayAfterTheLoadedOnes) {
    write(fixture("legacy-imagedata.json"));
    auto chat = makeChat();
    auto* rows = static_cast<QAbstractItemModel*>(chat->conversation().messageList());
    // Both spies exist before the load starts, so both insertions are counted: the typed message,
    // then the three loaded ones put in ahead of it.
    QSignalSpy resets(rows, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(rows, &QAbstractItemModel::rowsInserted);
    chat->transcript().setPath(path());
    chat->send("typed early", true);  // a save asked for during the load waits for it
    EXPECT_FALSE(chat->transcript().savePending());
    ASSERT_TRUE(settle([&] { return chat->transcript().loaded(); }));
    ASSERT_EQ(chat->conversation().messages().size(), 4u);
    EXPECT_EQ(chat->conversation().messages()[3].text, "typed early");
    EXPECT_EQ(chat->conversation().messageCount(), 4);
    EXPECT_EQ(resets.count(), 0);  // rows, never a reset
    EXPECT_EQ(inserts.count(), 2);
    // The request made during the load isn't lost: it is pending now that the load is done, and
    // the file gets all four messages. Saving earlier would have replaced the three on disk with
    // the one just typed.
    EXPECT_TRUE(chat->transcript().savePending());
    advance(ChatTranscript::saveDelay);
    auto saved = onDisk();
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, chat->conversation().messages());
}

TEST_F(Transcript, SavesAreDebouncedAndCopyTheListAtTheRequest) {
    auto chat = makeChat();
    chat->transcript().setPath(path());
    ASSERT_TRUE(settle([&] { return chat->transcript().loaded(); }));
    chat->send("one", true);
    advance(0.3);
    chat->send("two", true);
    // One second after the first request but 0.7 s after the second: there is still no file, as
    // the second request started the delay again.
    advance(0.7);
    EXPECT_FALSE(onDisk());  // 0.7 s after the second request: nothing yet
    chat->handle(AgentChat::Info{"after the request"});  // changes the list and asks again
    chat->transcript().flush();  // quit: the pending save goes out at once
    EXPECT_FALSE(chat->transcript().savePending());
    auto saved = onDisk();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->size(), chat->conversation().messages().size());
    // Far past the delay: the flushed save must not leave a timer behind that writes something
    // else.
    advance(5);
    EXPECT_EQ(onDisk()->size(), chat->conversation().messages().size());
}

TEST_F(Transcript, AFrozenChatNeverWritesAgain) {
    auto chat = makeChat();
    chat->transcript().setPath(path());
    ASSERT_TRUE(settle([&] { return chat->transcript().loaded(); }));
    chat->send("one", true);
    chat->transcript().flush();
    ASSERT_TRUE(onDisk());
    // Twenty quick rounds make it likely that a write is still under way when freeze() comes; the
    // last round freezes with no drain in between.
    for (int round = 0; round < 20; ++round) {
        chat->send("more", true);
        chat->transcript().flush();  // a write handed over, maybe under way
        if (round == 19) {
            chat->transcript().freeze();  // returns only when no write can land any more
            EXPECT_TRUE(chat->transcript().frozen());
        }
    }
    // Has to be read before the drain: a write that freeze() didn't wait for would land during the
    // drain and change the bytes.
    const auto atFreeze = Files::read(path());
    ChatTranscript::drainWrites(testkit::waitSeconds(10));
    EXPECT_EQ(Files::read(path()), atFreeze);
    Files::removeAll(path());
    chat->send("after", true);  // the project's data is gone: nothing brings the file back
    chat->transcript().flush();
    advance(5);
    EXPECT_FALSE(onDisk());
}

TEST_F(Transcript, ALoadForAnEarlierPathIsDropped) {
    write(fixture("legacy-imagedata.json"));
    auto chat = makeChat();
    chat->transcript().setPath(path());
    // The first path has three messages and the second has no file, so an empty conversation shows
    // that the earlier result was thrown away.
    chat->transcript().setPath(home.path() + "/transcripts/other.json");
    ASSERT_TRUE(settle([&] { return chat->transcript().loaded(); }));
    // loaded() can be true from the second path alone; this gives the first load time to finish
    // and deliver.
    drain();
    EXPECT_TRUE(chat->conversation().messages().empty());
}

TEST_F(Transcript, AFailedWriteIsReportedOnceAndKeepsTheConversation) {
    std::vector<Toast> shown;
    // The callback holds a reference to shown, so it is taken out again below before shown goes
    // out of scope.
    Persist::setNotices([&](Toast t) { shown.push_back(t); });
    auto chat = makeChat();
    // With a plain file in the place of its folder, t.json can't be created, even by a user with
    // full rights.
    Files::writeAtomically(home.path() + "/blocker", "a file where a folder should be");
    chat->transcript().setPath(home.path() + "/blocker/t.json");
    ASSERT_TRUE(settle([&] { return chat->transcript().loaded(); }));
    for (int i = 0; i < 2; ++i) {
        chat->send("hello " + std::to_string(i), true);
        chat->transcript().flush();
        ChatTranscript::drainWrites(testkit::waitSeconds(10));
    }
    // Runs queued deliveries, so a second notice would have reached shown before the count is
    // checked.
    drain();
    Persist::setNotices(nullptr);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Couldn't save this conversation");
    EXPECT_EQ(chat->conversation().messages().size(), 2u);
}

TEST(TranscriptBench, AMissingFilePrintsWhereItLooked) {
    testing::internal::CaptureStdout();
    ChatTranscript::benchmark("/nonexistent/t.json");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "no file at /nonexistent/t.json\n");
}

TEST(TranscriptBench, TheAppsBenchModeTimesAFileAndEnds) {
    testkit::TempDir dir;
    const std::string path = dir.path() + "/t.json";
    std::vector<ChatMessage> messages;
    for (int i = 0; i < 50; ++i) messages.push_back(ChatMessage::make(ChatMessage::Kind::assistant, "reply " + std::to_string(i)));
    Files::writeAtomically(path, TranscriptCodec::encode(messages));
    struct Case {
        std::string path;
        std::string begins;
    };
    // Just the start of the output is compared, since the timings after it vary from run to run. A
    // path with no file counts as a normal run too: the exit code is 0 in both cases.
    for (const Case& c : {Case{path, "run 1: 50 messages ("}, Case{dir.path() + "/missing.json", "no file at " + dir.path() + "/missing.json"}}) {
        QProcess app;
        app.start(QString::fromStdString(pevra::testkit::built(PEVRA_APP_BINARY)), {"--bench-transcript", QString::fromStdString(c.path)});
        ASSERT_TRUE(app.waitForFinished(int(testkit::waitSeconds(60) * 1000)));
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0);
        const std::string out = app.readAllStandardOutput().toStdString();
        EXPECT_TRUE(out.starts_with(c.begins)) << out;
    }
    EXPECT_FALSE(Files::exists(path + ".bench"));
}
