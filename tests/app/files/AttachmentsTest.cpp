/*
 * Drives attachment lists and the flow layout that wraps items into lines. A drop or paste goes
 * through the handler, which adds offered files to the list at once but saves pictures and long
 * texts as files in a background job, so those checks wait for pictureDone or textDone before
 * reading the list. The remaining tests work on plain values: the length rule for pasted text, the
 * image test by file name, element numbering and the wrapping arithmetic. The last one runs the
 * same arithmetic through a QML scene.
 */
#include "AppTestKit.h"
#include "files/Attachments.h"
#include "files/FlowLayoutItem.h"
#include "FilesKit.h"

#include <QBuffer>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>

using namespace pevra;
using namespace pevra::filestest;

namespace {

// Encodes a 3 by 2 blue image in memory. The buffer writes straight into bytes, so the result is
// ready as soon as save returns and no file is involved.
QByteArray picture(const char* format) {
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

}  // namespace

// The handler is declared after the list it adds to, so it is destroyed first and cannot outlive
// it.
struct AttachmentDrop : FilesFixture {
    AttachmentList list;
    QString pictures;
    std::unique_ptr<AttachmentDropHandler> handler;
    void SetUp() override {
        FilesFixture::SetUp();
        pictures = q(home / "attachments");
        handler = std::make_unique<AttachmentDropHandler>(list, pictures);
    }
    /// Drops and waits for the picture job, when the drop started one.
    bool dropAndWait(QMimeData& data) {
        // The spy has to exist before the drop, or a signal sent early would be missed and the
        // wait would run out.
        QSignalSpy done(handler.get(), &AttachmentDropHandler::pictureDone);
        const bool accepted = handler->drop(&data);
        // Data with URLs, or with no format at all, starts no picture job, so waiting for the
        // signal there would only time out. EXPECT is used because ASSERT cannot return from a
        // function with a bool result.
        if (!data.hasUrls() && !data.formats().isEmpty()) { EXPECT_TRUE(settle([&] { return done.size() == 1; })); }
        return accepted;
    }
};

TEST_F(AttachmentDrop, FilesAreAddedOnceAndOfferedFilesWinOverPictureData) {
    const auto a = make("a.swift"), b = make("Shots/b.JPG");
    QMimeData files;
    // Two files, a folder and a web address: only the three local ones may become attachments.
    files.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b), QUrl::fromLocalFile(root + "/Shots"),
                   QUrl("https://example.com/x.png")});
    // Picture bytes travel with the URLs, as they may when a file is dragged. They must be
    // ignored, which the check on the pictures folder below confirms.
    files.setData("image/png", picture("PNG"));
    EXPECT_TRUE(dropAndWait(files));
    EXPECT_TRUE(dropAndWait(files));  // the same files again: no second chip
    // Eight URLs were offered over the two drops. The web address is skipped both times and the
    // second round repeats known paths, which leaves three.
    ASSERT_EQ(list.count(), 3);
    EXPECT_EQ(list.items()[0].path, a);
    EXPECT_FALSE(list.items()[0].isImage());
    // The suffix is JPG in capitals, so the image test must ignore case.
    EXPECT_TRUE(list.items()[1].isImage());
    EXPECT_EQ(list.items()[2].path, root + "/Shots");
    // A chip asks for a file's symbol, a folder's included: nothing on disk is looked at.
    EXPECT_EQ(list.entries()[0].toMap()["icon"], "swift");
    EXPECT_EQ(list.entries()[2].toMap()["icon"], "doc.fill");
    // The folder may be absent or exist without content; either shows that no picture was saved.
    EXPECT_FALSE(QDir(pictures).exists() && !QDir(pictures).isEmpty());

    QMimeData nothing;
    EXPECT_FALSE(handler->drop(&nothing));
}

TEST_F(AttachmentDrop, PictureDataIsSavedAsItsOwnPngEvenWithinOneSecond) {
    // Each round waits for its own job, so the three saves follow each other quickly and their
    // names cannot rely on a time in seconds alone.
    for (const char* format : {"PNG", "JPEG", "BMP"}) {
        QMimeData data;
        data.setData(QString("image/") + QString(format).toLower(), picture(format));
        EXPECT_TRUE(dropAndWait(data));
    }
    QMimeData broken;
    broken.setData("image/png", "not a picture");
    // The helper also expects pictureDone here, so the signal has to come for bytes that fail to
    // decode. True means only that the data was taken on, not that a picture was added.
    EXPECT_TRUE(dropAndWait(broken));  // accepted, nothing added

    ASSERT_EQ(list.count(), 3);
    // A set drops duplicates, so three entries prove that no save reused an earlier path.
    std::set<QString> paths;
    for (const auto& item : list.items()) {
        paths.insert(item.path);
        EXPECT_TRUE(item.path.startsWith(pictures + "/Image "));
        // The name test rejects .bmp, so this holds for the dropped BMP only because it is saved
        // under another suffix.
        EXPECT_TRUE(item.isImage());
        EXPECT_FALSE(QImage(item.path).isNull());
    }
    EXPECT_EQ(paths.size(), 3u);
    // Counting the files on disk shows that the broken data left nothing behind.
    EXPECT_EQ(QDir(pictures).entryList(QDir::Files).size(), 3);
}

TEST(Attachments, TextsTooLongForTheBoxByLengthOrLongestLine) {
    // 69 letters and a line break make 70 characters, so 1,400 repeats give 98,000 and 1,430 give
    // 100,100.
    const QString line70 = QString(69, 'w') + '\n';
    // The cases close in on two separate limits: the longest line (4,000 fits, 4,001 does not) and
    // the whole text. Two lines of 3,000 pass although they add up to 6,001. Spaces do not end a
    // line, but a paragraph separator does.
    struct Case {
        QString text;
        bool tooLong;
    } cases[] = {
        {"Make the title bigger", false},
        {QString(4000, 'x'), false},
        {QString(4001, 'x'), true},
        {QString(3000, 'x') + '\n' + QString(3000, 'x'), false},
        {line70.repeated(1400), false},                       // 98,000 characters in short lines
        {line70.repeated(1430), true},                        // over 100,000
        {QString("word ").repeated(1000), true},              // one paragraph of 5,000
        {QString(3999, 'x') + QChar::ParagraphSeparator + QString(3999, 'x'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AttachmentDropHandler::tooLongForTheBox(c.text), c.tooLong) << c.text.size();
}

TEST_F(AttachmentDrop, PastedFilesPicturesAndLongTextsBecomeAttachmentsShortTextsGoToTheBox) {
    QMimeData shortText;
    shortText.setText("Make the title bigger");
    // False means the handler leaves the paste alone and the text box takes it.
    EXPECT_FALSE(handler->paste(&shortText));
    QMimeData web;  // a copied link is text for the box
    web.setUrls({QUrl("https://example.com/a")});
    web.setText("https://example.com/a");
    // Having URLs is not enough: none of these is a local file, so the text decides, and it is
    // short.
    EXPECT_FALSE(handler->paste(&web));
    EXPECT_EQ(list.count(), 0);

    const auto a = make("a.swift");
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(a)});
    EXPECT_TRUE(handler->paste(&files));
    ASSERT_EQ(list.count(), 1);

    QSignalSpy pictureDone(handler.get(), &AttachmentDropHandler::pictureDone);
    QMimeData shot;
    // setImageData stores a decoded image instead of encoded bytes, a different route into the
    // handler from the drops above.
    shot.setImageData(QImage::fromData(picture("PNG")));
    EXPECT_TRUE(handler->paste(&shot));
    // The list grows only when the job is done, so its size is checked after the signal.
    ASSERT_TRUE(settle([&] { return pictureDone.size() == 1; }));
    ASSERT_EQ(list.count(), 2);
    EXPECT_TRUE(list.items()[1].isImage());
    EXPECT_FALSE(QImage(list.items()[1].path).isNull());

    // A megabyte without a line break is kept whole in a text file of its own.
    QSignalSpy textDone(handler.get(), &AttachmentDropHandler::textDone);
    // 1,048,576 characters exceed both limits. Each é takes two bytes in UTF-8, so a wrong
    // encoding or a cut in the text would show when the file is read back.
    const QString huge = QString("é").repeated(1 << 20);
    QMimeData pasted;
    pasted.setText(huge);
    EXPECT_TRUE(handler->paste(&pasted));
    ASSERT_TRUE(settle([&] { return textDone.size() == 1; }));
    ASSERT_EQ(list.count(), 3);
    const QString path = list.items()[2].path;
    EXPECT_TRUE(path.startsWith(pictures + "/Pasted text ")) << path.toStdString();
    EXPECT_TRUE(path.endsWith(".txt"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), huge);
}

TEST(Attachments, ElementsAreNeverImagesAndNumberAmongThemselves) {
    AttachmentList list;
    list.add("/p/a.png");
    list.addElement("E1", "Button \"Go\"");
    list.add("/p/notes.txt");
    list.addElement("E2", "Text");
    // Elements have no file and share this path, so their ids must differ by something other than
    // the path.
    EXPECT_EQ(list.items()[1].path, "/dev/null");
    EXPECT_FALSE(list.items()[1].isImage());
    EXPECT_NE(list.items()[1].id(), list.items()[3].id());
    // Files yield 0 and elements count from 1 in list order, so file, element, file, element gives
    // 0, 1, 0, 2.
    EXPECT_EQ((std::vector<int>{list.elementNumber(0), list.elementNumber(1), list.elementNumber(2), list.elementNumber(3)}),
              (std::vector<int>{0, 1, 0, 2}));
    struct Case {
        QString path;
        bool image;
    };
    // Only the name counts: Folder.jpg passes without a look at the disk, while .png is a hidden
    // name with no base and fails.
    for (const auto& c : std::vector<Case>{{"/x/a.PNG", true}, {"/x/b.tiff", true}, {"/x/c.bmp", false},
                                           {"/x/Folder.jpg", true}, {"/x/.png", false}, {"/x/none", false}})
        EXPECT_EQ((Attachment{c.path, {}, {}, {}}).isImage(), c.image) << c.path.toStdString();
}

TEST(Flow, WrapsWhenTheNextItemWouldPassTheWidthAndEqualityFits) {
    using FlowLayout::arrange;
    const std::vector<QSizeF> three(3, QSizeF(100, 20));
    // The second item spans 106 to 206 and fits. The third would start at 212, so it wraps to y =
    // 20 + 6 = 26. The reported width is the given 210, not the 206 in use.
    auto r = arrange(three, 210, 6);
    EXPECT_EQ(r.positions, (std::vector<QPointF>{{0, 0}, {106, 0}, {0, 26}}));
    EXPECT_EQ(r.size, QSizeF(210, 46));
    EXPECT_EQ(arrange(three, 206, 6).positions[1], QPointF(106, 0));  // 106 + 100 = 206 fits
    EXPECT_EQ(arrange(three, 205, 6).positions[1], QPointF(0, 26));
    // Without a width the layout takes 400. Three items need 312, so they share one line.
    EXPECT_EQ(arrange(three, std::nullopt, 6).size, QSizeF(400, 20));
    EXPECT_EQ(arrange({}, std::nullopt, 6).size, QSizeF(400, 0));
    // Taller items set their line's height; one wider than the width takes its own line.
    auto mixed = arrange({{50, 10}, {50, 30}, {300, 12}, {10, 10}}, 200, 6);
    // The first line is 30 high, so the wide item starts at 30 + 6 = 36. It is 12 high, which puts
    // the last one at 36 + 12 + 6 = 54.
    EXPECT_EQ(mixed.positions, (std::vector<QPointF>{{0, 0}, {56, 0}, {0, 36}, {0, 54}}));
}

TEST(Flow, TheItemPlacesItsChildrenByTheRule) {
    apptest::Scene scene(R"(
        import QtQuick
        import Pevra.Files
        Item {
            Layout_Flow {
                objectName: "flow"; width: 210; spacing: 6
                Rectangle { objectName: "c0"; width: 100; height: 20; color: "red" }
                Rectangle { objectName: "c1"; width: 100; height: 30; color: "green" }
                Rectangle { objectName: "c2"; width: 100; height: 20; color: "blue" }
            }
            Layout_Flow { objectName: "open"; y: 100; Rectangle { width: 50; height: 10 } }
        })", QSize(300, 200));
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    scene.settle();
    EXPECT_EQ(scene.find("c1")->position(), QPointF(106, 0));
    // c1 is the tallest in its line at 30, so c2 starts at 36 and the implicit height is 36 + 20 =
    // 56.
    EXPECT_EQ(scene.find("c2")->position(), QPointF(0, 36));
    EXPECT_EQ(scene.find("flow")->implicitHeight(), 56);
    EXPECT_EQ(scene.find("open")->implicitWidth(), 400);  // no width given: an open proposal
    scene.find("flow")->setWidth(320);
    scene.grab();  // a frame runs the layout pass
    // At width 320 c2 spans 212 to 312 and moves back up to the first line.
    EXPECT_EQ(scene.find("c2")->position(), QPointF(212, 0));
}
