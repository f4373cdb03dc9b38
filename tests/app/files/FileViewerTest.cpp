/*
 * Takes the file viewer's model through opening, editing, saving and closing, and checks the bytes
 * on disk, the toasts and the reloads asked for. Loading and saving finish later, so the tests
 * wait with `settle` before they look. `FileViewer::viewer` connects a viewer to the fixture's
 * `toasts`, `session` and `ready`, which all viewers of a test share. `ViewerGuard` and
 * `ModalGuard` are shared more widely still, so the order in which viewers are made, closed and
 * destroyed is part of what is tested. The last tests cover files too large to edit and the
 * splitting of text into lines.
 */
#include "files/FileViewerVM.h"
#include "FilesKit.h"
#include "Theme/Modal.h"
#include "files/ReadOnlyLines.h"
#include "project/SessionPort.h"
#include "files/TextLines.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>

#include <unistd.h>

using namespace pevra;
using namespace pevra::filestest;

namespace {

/// A session that only records the reloads it is asked for.
class ReloadRecorder : public SessionPort {
public:
    // One entry per `reloadNow` call, holding the files named in that call.
    std::vector<std::vector<std::string>> reloads;
    std::shared_ptr<Session> engine() const override { return nullptr; }
    void setOnEvent(Session::EventHandler) override {}
    void start() override {}
    void stop(bool) override {}
    Session::State state() const override { return Session::State::ready; }
    Session::Config config() const override { return config_; }
    Session::Config config_{"", std::nullopt, std::nullopt, ""};
    void setConfig(Session::Config) override {}
    std::string stateDir() const override { return {}; }
    std::optional<AppBuildSettings> settings() const override { return std::nullopt; }
    std::vector<ModuleCompileInfo> modules() const override { return {}; }
    std::optional<SimDevice> device() const override { return std::nullopt; }
    void apply(bool, std::optional<bool>) override {}
    void hold() override {}
    void rebuildAndRelaunch(std::optional<bool>) override {}
    // A call that names no files is recorded as an empty list, so the number of calls stays right.
    void reloadNow(std::optional<std::vector<std::string>> files) override { reloads.push_back(files.value_or(std::vector<std::string>{})); }
    JSONValue buildReport() const override { return {}; }
    std::map<std::string, std::string> definitions(const std::vector<std::string>&) const override { return {}; }
    void screenshot(const std::string&, int) override {}
    JSONValue runtimeCommand(JSONValue, double) override { return {}; }
    std::string appearance() const override { return {}; }
    void setAppearance(bool) override {}
};

// Reads through a new handle, so a test compares what reached the disk and not the text the viewer
// holds. A file that cannot be opened gives empty bytes.
QByteArray readAll(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

}  // namespace

struct FileViewer : FilesFixture {
    std::vector<Toast> toasts;
    std::shared_ptr<ReloadRecorder> session = std::make_shared<ReloadRecorder>();
    // Read when the viewer asks for its reload target, so a test can change it between two saves
    // of one viewer.
    bool ready = true;

    // Returns a docked viewer that has finished loading; panel viewers are built by hand with
    // `false`. The callbacks capture the fixture, so they are set before `load()` and the viewer
    // must not outlive the test.
    std::unique_ptr<FileViewerVM> viewer(const QString& path) {
        auto vm = std::make_unique<FileViewerVM>(path, true);
        vm->toast = [this](Toast t) { toasts.push_back(t); };
        vm->reloadTarget = [this] { return FileViewerVM::ReloadTarget{session, ready}; };
        vm->load();
        EXPECT_TRUE(settle([&] { return vm->loaded(); }));
        return vm;
    }
    /// Saves and waits for the outcome: whether the viewer is clean afterwards.
    bool saveNow(FileViewerVM& vm) {
        vm.save();
        // This relies on `saving()` being true once `save()` returns with something to write;
        // otherwise the wait would end before the write had begun.
        EXPECT_TRUE(settle([&] { return !vm.saving(); }));
        return !vm.dirty();
    }
};

TEST_F(FileViewer, SavingASwiftFileWritesReloadsAndToastsByTheAppState) {
    const auto path = make("App/ContentView.swift", "Text(\"Hi\")\n");
    auto vm = viewer(path);
    EXPECT_EQ(vm->text(), "Text(\"Hi\")\n");
    EXPECT_FALSE(vm->dirty());
    EXPECT_TRUE(saveNow(*vm));  // clean: nothing written, no toast
    EXPECT_TRUE(toasts.empty());

    vm->setText("Text(\"Hello\")\n");
    ASSERT_TRUE(saveNow(*vm));
    EXPECT_EQ(readAll(path), "Text(\"Hello\")\n");
    EXPECT_FALSE(vm->dirty());
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].title, "Saved ContentView.swift");
    EXPECT_EQ(toasts[0].subtitle.value_or(""), "Reloading in the simulator");
    EXPECT_EQ(toasts[0].icon, "bolt");
    // Exactly one reload, naming the saved file by its full path: the earlier save of a clean
    // viewer added none.
    EXPECT_EQ(session->reloads, (std::vector<std::vector<std::string>>{{path.toStdString()}}));

    ready = false;  // building: still reloads, says nothing of it
    vm->setText("Text(\"Again\")\n");
    ASSERT_TRUE(saveNow(*vm));
    EXPECT_FALSE(toasts[1].subtitle.has_value());
    EXPECT_EQ(toasts[1].icon, "checkmark");
    EXPECT_EQ(session->reloads.size(), 2u);
}

// Only a ".swift" file, as written, reloads into the app when saved and offers its #Preview.
TEST_F(FileViewer, OnlyTheSwiftExtensionAsWrittenReloadsAndPreviews) {
    struct Case {
        const char* name;
        bool swift;
    };
    for (const Case& c : {Case{"App/View.swift", true}, Case{"App/View.SWIFT", false}, Case{"App/View.Swift", false},
                          Case{"App/View.swift.txt", false}}) {
        SCOPED_TRACE(c.name);
        // Toasts and reloads belong to the fixture, so without clearing them the counts below
        // would add up over the cases.
        toasts.clear();
        session->reloads.clear();
        const auto path = make(c.name, "struct V {}\n#Preview { V() }\n");
        auto vm = viewer(path);
        // With the app reported ready and a `#Preview` in each file, the file's name is the one
        // thing left to decide `canPreview()`.
        vm->preview()->ready = [] { return true; };
        EXPECT_EQ(vm->preview()->canPreview(), c.swift);
        vm->setText("struct V { let a = 1 }\n#Preview { V() }\n");
        ASSERT_TRUE(saveNow(*vm));
        EXPECT_EQ(readAll(path), "struct V { let a = 1 }\n#Preview { V() }\n");
        ASSERT_EQ(toasts.size(), 1u);
        EXPECT_EQ(toasts[0].title, "Saved " + QFileInfo(path).fileName());
        EXPECT_EQ(toasts[0].icon, c.swift ? "bolt" : "checkmark");
        EXPECT_EQ(session->reloads.size(), c.swift ? 1u : 0u);
    }
}

TEST_F(FileViewer, AChangeOnDiskSinceReadingRefusesTheSave) {
    const auto path = make("Model.swift", "let a = 1\n");
    auto vm = viewer(path);
    vm->setText("let a = 2\n");
    make("Model.swift", "let a = 1 // agent\n");  // an agent's write meanwhile
    // The viewer read `let a = 1` and holds `let a = 2`, while the disk now has the agent's line.
    // Refusing keeps both: the file stays as the agent left it, and the edit stays in the viewer,
    // still unsaved.
    EXPECT_FALSE(saveNow(*vm));
    EXPECT_EQ(readAll(path), "let a = 1 // agent\n");
    EXPECT_TRUE(vm->dirty());
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].title, "Couldn't save Model.swift");
    EXPECT_EQ(toasts[0].subtitle.value_or(""), "It changed on disk since you opened it.");
    EXPECT_EQ(toasts[0].icon, "exclamationmark");
    EXPECT_EQ(toasts[0].tint, "review");
    EXPECT_EQ(toasts[0].duration, 6);
    EXPECT_TRUE(session->reloads.empty());
}

TEST_F(FileViewer, WhatLoadsDecidesWhatShowsAndWhatMaySave) {
    struct Case {
        QString name;
        QByteArray bytes;
        // `binary` means that nothing typed may be saved over the file, whether it shows as a
        // picture or as neither picture nor text.
        bool binary, picture;
    };
    QImage pixel(2, 2, QImage::Format_RGB32);
    pixel.fill(Qt::red);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        pixel.save(&buffer, "PNG");
    }
    const std::vector<Case> cases = {
        {"notes.md", "# Title\n", false, false},
        {"logo.PNG", png, true, true},           // an image, whatever the case of its extension
        {"broken.png", "\x89PNG\xff\xfe", true, false},  // neither picture nor text: nothing saves over it
        {"fake.png", "just text", false, false},  // a picture that will not decode shows its text
        {"blob.bin", "\xff\xfe\x00\x01", true, false},
        {"bom.txt", "\xef\xbb\xbfhello", false, false},
    };
    for (const auto& c : cases) {
        const auto path = make(c.name, c.bytes);
        auto vm = viewer(path);
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(vm->loadedBinary() || vm->showsImage(), c.binary);
        EXPECT_EQ(vm->showsImage(), c.picture);
        // Tries an edit on each kind of file. For `bom.txt` the three mark bytes must survive the
        // save: 3 + 5 for `hello` + 1 for the `x` gives 9 bytes on disk.
        vm->setText(vm->text() + "x");
        saveNow(*vm);
        if (c.binary) EXPECT_EQ(readAll(path), c.bytes);
        else EXPECT_EQ(readAll(path), c.bytes + "x");  // the text round-trips byte for byte
    }
}

TEST_F(FileViewer, GuardsHoldWhileDirtyAndOnlyTheirOwnerReleasesThem) {
    const auto a = make("A.swift", "a");
    const auto b = make("B.swift", "b");
    auto& guard = ViewerGuard::shared();
    auto first = viewer(a);
    EXPECT_TRUE(guard.mayReplaceViewer(a, b));  // clean: another file may come
    first->setText("edited");
    // A refusal has a side effect: it also raises the question in the viewer that holds the edits,
    // as the next line checks.
    EXPECT_FALSE(guard.mayReplaceViewer(a, b));
    EXPECT_TRUE(first->closing()->askClose());  // the person is asked about the edits
    // Opening the same file again puts no other in its place, and with no file open before there
    // is nothing to hold back, so both pass although `first` is still dirty.
    EXPECT_TRUE(guard.mayReplaceViewer(a, a));
    EXPECT_TRUE(guard.mayReplaceViewer(std::nullopt, b));

    // A newer viewer registers; the older one closing keeps the newer's hold.
    auto second = viewer(b);
    second->setText("edited too");
    QSignalSpy closed(first.get(), &FileViewerVM::dismiss);
    // `closeNow()` drops the edits without asking. By now the guard belongs to `second`, so this
    // must not release it.
    first->closing()->closeNow();
    EXPECT_EQ(closed.size(), 1);
    EXPECT_TRUE(guard.ownedBy(second->box()));
    EXPECT_FALSE(guard.mayReplaceViewer(b, a));
    // Destruction is a second way for a viewer to let go, and it too must leave the newer hold
    // alone.
    first.reset();
    EXPECT_FALSE(guard.mayReplaceViewer(b, a));

    // Closing asks while dirty, discards on demand.
    QSignalSpy gone(second.get(), &FileViewerVM::dismiss);
    // The refusals above already raised the question on `second`; lowering it shows that
    // `requestClose()` raises it by itself.
    second->closing()->setAskClose(false);
    second->closing()->requestClose();
    EXPECT_TRUE(second->closing()->askClose());
    EXPECT_EQ(gone.size(), 0);
    second->setText("b");  // typed back to the saved text: clean, the bar goes
    EXPECT_FALSE(second->closing()->askClose());
    second->closing()->requestClose();
    EXPECT_EQ(gone.size(), 1);
    EXPECT_TRUE(guard.mayReplaceViewer(b, a));
    // The guard outlives this test, so a hold left behind would reach viewers in later ones.
    EXPECT_FALSE(guard.holding());
}

// The editor's Escape is the app-wide dismiss. Docked, it asks the viewer to close; in a panel,
// the panel hears it and asks the viewer's mark, which belongs to that panel alone and to the
// newest viewer on it.
TEST_F(FileViewer, TheAppWideDismissClosesADockedViewerAndAPanelAsksItsOwnViewer) {
    const auto a = make("A.swift", "a");
    auto docked = viewer(a);
    QSignalSpy dockedGone(docked.get(), &FileViewerVM::dismiss);
    docked->setText("edited");
    ModalGuard::shared().postDismiss();
    EXPECT_TRUE(docked->closing()->askClose());
    EXPECT_EQ(dockedGone.size(), 0);
    // Escape again while asked is "Keep Editing": the bar goes, the edits and the viewer stay.
    ModalGuard::shared().postDismiss();
    EXPECT_FALSE(docked->closing()->askClose());
    EXPECT_EQ(dockedGone.size(), 0);
    EXPECT_EQ(docked->text(), "edited");
    // Back to the saved text, so the next dismiss has nothing to ask about and closes at once.
    docked->setText("a");
    ModalGuard::shared().postDismiss();
    EXPECT_EQ(dockedGone.size(), 1);
    // Destroyed before the panel half, so this viewer takes no part in the dismisses posted there.
    docked.reset();

    ModalState panel, other;
    panel.setPresented(true);
    other.setPresented(true);
    auto first = std::make_unique<FileViewerVM>(a, false);
    first->load();
    ASSERT_TRUE(settle([&] { return first->loaded(); }));
    first->closing()->holdPanel(&panel);
    QSignalSpy firstGone(first.get(), &FileViewerVM::dismiss);
    first->setText("edited");
    // One dismiss reaches both panels: `other` closes, while `panel` stays because its viewer has
    // unsaved edits and now asks about them.
    ModalGuard::shared().postDismiss();
    EXPECT_TRUE(panel.isPresented());
    EXPECT_TRUE(first->closing()->askClose());
    EXPECT_FALSE(other.isPresented());  // another panel is not held
    EXPECT_EQ(firstGone.size(), 0);  // the panel, not the viewer, closes itself

    // A newer viewer on the same panel: the older one leaving keeps the newer's mark.
    auto second = std::make_unique<FileViewerVM>(a, false);
    // The mark passes to `second` here, before it has loaded anything, so destroying `first` must
    // not clear it.
    second->closing()->holdPanel(&panel);
    first.reset();
    EXPECT_TRUE(ModalGuard::shared().hasHoldOpen(&panel));
    second->closing()->closeNow();
    EXPECT_FALSE(ModalGuard::shared().hasHoldOpen(&panel));
    EXPECT_TRUE(panel.close());
}

TEST_F(FileViewer, SaveAndCloseStaysOpenWhenTheWriteFails) {
    const auto path = make("V.swift", "v");
    auto vm = viewer(path);
    const auto realWrite = vm->write;
    // Stands in for a full disk. The text it returns ends up as the toast's subtitle.
    vm->write = [](const QString&, const QByteArray&) { return QString("The disk is full."); };
    vm->setText("w");
    QSignalSpy closed(vm.get(), &FileViewerVM::dismiss);
    QSignalSpy done(vm.get(), &FileViewerVM::saveFinished);
    vm->closing()->saveAndClose();
    // Waits for `saveFinished` because a failed save sends no `dismiss`; waiting for the close
    // would run until the timeout.
    ASSERT_TRUE(settle([&] { return done.size() == 1; }));
    EXPECT_EQ(closed.size(), 0);
    EXPECT_TRUE(vm->dirty());
    EXPECT_TRUE(ViewerGuard::shared().ownedBy(vm->box()));  // still holding
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].title, "Couldn't save V.swift");
    EXPECT_EQ(toasts[0].subtitle.value_or(""), "The disk is full.");
    EXPECT_EQ(readAll(path), "v");

    // The failed save kept the edit, so the second try writes `w` without any typing in between.
    vm->write = realWrite;
    vm->closing()->saveAndClose();
    ASSERT_TRUE(settle([&] { return closed.size() == 1; }));
    EXPECT_EQ(readAll(path), "w");
    // `QDir::Hidden` makes the list include dot files, so a temporary with a hidden name would
    // show up as well.
    EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden), QStringList{"V.swift"});  // no temporary left
}

// Past the editor's limits the viewer says why and offers the file read-only; past what it
// shows, it does not read the file at all. Neither is ever saved from here.
TEST_F(FileViewer, FilesPastTheEditorsLimitsAreOfferedReadOnlyOrNotReadAtAll) {
    QByteArray big;
    // Stops at the first line that takes the text past 200 * 1024 bytes. The number in each line
    // makes it easy to tell which line a row shows.
    for (int i = 0; big.size() <= 200 * 1024; ++i) big += "let value" + QByteArray::number(i) + " = \"<" + QByteArray::number(i) + ">\"\n";
    // The line is 9 characters before the run, 10,000 in it and 1 closing quote: the 10,010 that
    // the note for `Wide.json` gives. The line feed is not counted.
    const QByteArray longLine = "let x = \"" + QByteArray(ViewerLimits::editLineUnits, 'a') + "\"\n";
    struct Case {
        QString name;
        QByteArray bytes;
        qint64 sparse;  // a file of this size, all zero bytes (sparse on disk)
        bool large, showable;
        QString title, note;
    };
    // `Edge.swift` repeats a line of 100 bytes, line feed included, up to `editBytes` without
    // passing it, so it stays editable. `Huge.log` is `showBytes` plus one megabyte: 32.0 + 1
    // gives the 33.0 MB in its note.
    const std::vector<Case> cases = {
        {"Small.swift", "let a = 1\n", 0, false, true, "", ""},
        {"Edge.swift", (QByteArray(99, 'a') + "\n").repeated(int(ViewerLimits::editBytes / 100)), 0, false, false, "", ""},
        {"Big.swift", big, 0, true, true, "Too large to edit here", "Big.swift is 200 KB in "},
        {"Wide.json", longLine, 0, true, true, "Too large to edit here",
         "Wide.json has a line of 10,010 characters; the editor takes lines up to 10,000."},
        {"Huge.log", "", ViewerLimits::showBytes + 1024 * 1024, true, false, "Too large to show here",
         "Huge.log is 33.0 MB; Pevra shows files up to 32.0 MB."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const auto path = make(c.name, c.bytes);
        if (c.sparse) {
            // Resizing sets the length without writing the zero bytes, so the test need not build
            // them in memory.
            ASSERT_TRUE(QFile::resize(path, c.sparse));
        }
        auto vm = viewer(path);
        EXPECT_EQ(vm->largeFile()->large(), c.large);
        EXPECT_EQ(vm->largeFile()->largeTitle(), c.title);
        // Compares just as much of the note as the case spells out; for `Big.swift` the rest after
        // "in " is left open.
        EXPECT_EQ(vm->largeFile()->largeNote().left(c.note.size()), c.note);
        if (!c.large) continue;
        EXPECT_EQ(vm->largeFile()->showable(), c.showable);
        EXPECT_FALSE(vm->loadedBinary());
        vm->setText(vm->text() + "x");
        saveNow(*vm);
        EXPECT_TRUE(toasts.empty());
        EXPECT_EQ(QFileInfo(path).size(), c.sparse ? c.sparse : c.bytes.size());
        QSignalSpy changed(vm->largeFile(), &LargeFileVM::readOnlyChanged);
        vm->largeFile()->openReadOnly();
        // Past `showBytes` the request is ignored: the state stays as it was and no signal is
        // sent.
        EXPECT_EQ(vm->largeFile()->readOnly(), c.showable);
        EXPECT_EQ(changed.size(), c.showable ? 1 : 0);
    }
    // The big file's lines: numbered, escaped, spaces kept, coloured once the pool has worked.
    auto vm = viewer(make("Big.swift", big));
    vm->largeFile()->openReadOnly();
    auto* lines = qobject_cast<ReadOnlyLines*>(vm->largeFile()->lines());
    ASSERT_TRUE(lines);
    // The text ends with a line feed, and the empty line after it counts, hence the extra one.
    EXPECT_EQ(lines->lineCount(), big.count('\n') + 1);
    // Rows count from 0 and the numbers shown from 1, so row 2 shows number 3, yet its text says
    // `value2` because the loop above also began at 0.
    EXPECT_EQ(lines->data(lines->index(2), ReadOnlyLines::NumberRole).toInt(), 3);
    EXPECT_EQ(lines->data(lines->index(2), ReadOnlyLines::PlainRole).toString(), "let value2 = \"<2>\"");
    // Colouring happens in the background, so the styled text is compared once it is done.
    ASSERT_TRUE(settle([&] { return lines->coloured(); }));
    const QString keyword = editor::syntaxColour(editor::SyntaxRole::keyword, false).name();
    const QString string = editor::syntaxColour(editor::SyntaxRole::string, false).name();
    EXPECT_EQ(lines->styled(2), "<font color=\"" + keyword + "\">let</font>&nbsp;value2&nbsp;=&nbsp;<font color=\"" + string +
                                    "\">\"&lt;2&gt;\"</font>");
    // No second wait follows: the dark colours must be there on the next call to `styled`.
    lines->setDark(true);
    EXPECT_TRUE(lines->styled(2).contains(editor::syntaxColour(editor::SyntaxRole::keyword, true).name()));
}

TEST(TextLines, LinesEndAtLineFeedsAndLongOnesAreCutWhenShown) {
    const TextLines lines("a\r\nbb\n\n" + QString(ViewerLimits::shownLineUnits + 5, 'c'));
    ASSERT_EQ(lines.count(), 4);
    EXPECT_EQ(lines.line(0), u"a");
    EXPECT_EQ(lines.line(1), u"bb");
    EXPECT_EQ(lines.line(2), u"");
    // Offsets count the characters left out of the lines: `a\r\n` takes 0 to 2, `bb\n` 3 to 5 and
    // the empty line's feed 6, so the fourth line starts at 7.
    EXPECT_EQ(lines.start(3), 7);
    EXPECT_EQ(lines.longest(), ViewerLimits::shownLineUnits + 5);
    ReadOnlyLines shown(std::make_shared<TextLines>(lines), editor::Language::plain);
    // `longest()` gives the full length, but the width shown is that of the cut line plus one
    // column for the ellipsis.
    EXPECT_EQ(shown.columns(), ViewerLimits::shownLineUnits + 1);
    EXPECT_EQ(shown.styled(3), QString(ViewerLimits::shownLineUnits, 'c') + QChar(0x2026));
    // Empty text still has one line, so a view always has a row to show.
    EXPECT_EQ(TextLines("").count(), 1);
}
