#include "taskscreen/qml/ProbeDir.h"

#include "shell/AppTimer.h"
#include "shell/GuiPost.h"
#include "support/Files.h"

#include <QBuffer>
#include <QFile>
#include <QDir>
#include <QFileSystemWatcher>
#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace pevra {

namespace {

// What the screen shows of an item's text: a password field's characters never reach a probe's
// files, which lie in the person's folders.
QVariant shownText(const QQuickItem* item) {
    if (const QVariant echo = item->property("echoMode"); echo.isValid() && echo.toInt() != 0)
        return item->property("displayText");
    return item->property("text");
}

void collect(QQuickItem* item, QJsonArray& out) {
    if (!item || !item->isVisible() || item->opacity() <= 0) return;
    const bool mayHaveText = item->metaObject()->indexOfProperty("text") >= 0;
    const QVariant text = mayHaveText ? shownText(item) : QVariant();
    const bool hasText = mayHaveText && text.isValid() && text.canConvert<QString>() && !text.toString().isEmpty();
    // Named items without words too (buttons of glyphs, rows, strips), so a test finds where to click.
    if (hasText || !item->objectName().isEmpty()) {
        const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        QJsonObject entry{{"objectName", item->objectName()},
                          {"type", QString::fromLatin1(item->metaObject()->className())},
                          {"rect", QJsonArray{r.x(), r.y(), r.width(), r.height()}}};
        if (hasText) entry["text"] = text.toString();
        // Mid-fade items say how far in they are, so a test can wait for the settled picture.
        double opacity = 1;
        for (QQuickItem* i = item; i; i = i->parentItem()) opacity *= i->opacity();
        if (opacity < 0.999) entry["opacity"] = opacity;
        out.push_back(entry);
    }
    for (QQuickItem* child : item->childItems()) collect(child, out);
}

/// The characters of an item's text that no font draws: neither the item's own font nor any the
/// platform falls back to for them (each would show as an empty box). Marked-up text is read as
/// the words it shows.
QString missingGlyphs(const QQuickItem* item, const QString& text) {
    const QVariant fontValue = item->property("font");
    if (!fontValue.canConvert<QFont>()) return {};
    const QFont font = fontValue.value<QFont>();
    QString shown = text;
    const QVariant format = item->property("textFormat");
    if (format.isValid() && format.toInt() != Qt::PlainText && Qt::mightBeRichText(text))
        shown = QTextDocumentFragment::fromHtml(text).toPlainText();
    // Each character is shaped once per font: a window shows the same few hundred again and again.
    static QHash<QString, bool> drawn;
    QString missing;
    for (const uint c : shown.toUcs4()) {
        const QChar::Category kind = QChar::category(c);
        if (QChar::isSpace(c) || kind == QChar::Other_Control || kind == QChar::Other_Format ||
            kind == QChar::Mark_NonSpacing || (c >= 0xFE00 && c <= 0xFE0F))
            continue;
        const QString one = QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1);
        const QString key = font.key() + QChar(0) + one;
        auto it = drawn.find(key);
        if (it == drawn.end()) {
            QTextLayout layout(one, font);
            layout.beginLayout();
            layout.createLine();
            layout.endLayout();
            bool has = false;
            for (const QGlyphRun& run : layout.glyphRuns())
                for (const quint32 glyph : run.glyphIndexes()) has = has || glyph != 0;
            it = drawn.insert(key, has);
        }
        if (!*it && !missing.contains(one)) missing += one;
    }
    return missing;
}

/// Whether `item` takes the mouse only for its hover handlers: a plain item with a handler takes
/// every button, though hovering is all it does.
bool onlyHovers(const QQuickItem* item) {
    // The C++ type under a QML one ("Row_QMLTYPE_3").
    const QMetaObject* m = item->metaObject();
    while (m->superClass() && std::strstr(m->className(), "_QML")) m = m->superClass();
    // A positioner takes no mouse of its own either (a markdown body watches the pointer for its texts).
    if (std::strcmp(m->className(), "QQuickItem") != 0 && !item->inherits("QQuickBasePositioner")) return false;
    bool hovers = false;
    for (const QObject* child : item->children()) {
        if (!child->inherits("QQuickPointerHandler")) continue;
        if (!child->inherits("QQuickHoverHandler")) return false;
        hovers = true;
    }
    return hovers;
}

/// Whether `item` is a text field a click gives the keyboard to.
bool typesText(const QQuickItem* item) { return item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit"); }

/// Whether the person can click or type into `item`: whatever takes the mouse, and text fields.
bool interactive(QQuickItem* item) {
    // A MouseArea's own `enabled` hides the item's: off, it lets the mouse through but the item
    // stays enabled.
    if (!item->isEnabled() || !item->property("enabled").toBool()) return false;
    // A text takes the mouse for the links it might hold, not as a control.
    if (item->inherits("QQuickText")) return false;
    if (item->acceptedMouseButtons() != Qt::NoButton) return !onlyHovers(item);
    return typesText(item) && !item->property("readOnly").toBool();
}

/// The objectName of the nearest named ancestor of `item`: where an unnamed control sits.
QString within(QQuickItem* item) {
    for (QQuickItem* p = item->parentItem(); p; p = p->parentItem())
        if (!p->objectName().isEmpty()) return p->objectName();
    return {};
}

/// Whether some ancestor clips `item` (its text may run on under the clip, as a scrolled list's does).
bool clipped(QQuickItem* item) {
    for (QQuickItem* p = item->parentItem(); p; p = p->parentItem())
        if (p->clip()) return true;
    return false;
}

QJsonArray rectJson(const QRectF& r) { return QJsonArray{r.x(), r.y(), r.width(), r.height()}; }

/// The words `property` of the attached object of QML type `attached` (a ToolTip's text, an
/// Accessible's name) on `item` or on the holders that wrap it edge to edge (a glyph's frame round
/// its mouse area): what the pointer or a screen reader tells of a control that has no words of its
/// own. Attached objects are children of what they attach to.
QString attachedWords(const QQuickItem* item, const char* attached, const char* property) {
    const QRectF own = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    for (const QQuickItem* i = item; i; i = i->parentItem()) {
        const QRectF r = i->mapRectToScene(QRectF(0, 0, i->width(), i->height()));
        if (i != item && (std::abs(r.left() - own.left()) > 2 || std::abs(r.top() - own.top()) > 2 ||
                          std::abs(r.right() - own.right()) > 2 || std::abs(r.bottom() - own.bottom()) > 2))
            break;
        for (const QObject* child : i->children())
            if (std::strcmp(child->metaObject()->className(), attached) == 0)
                if (const QString words = child->property(property).toString(); !words.isEmpty()) return words;
    }
    return {};
}

bool scrolls(const QQuickItem* item) { return item->inherits("QQuickFlickable"); }

/// What the window shows of `item`: its rectangle cut by every clipping ancestor and the window;
/// empty where a scrolled list has moved it out of sight.
QRectF viewOf(const QQuickItem* item, const QRectF& rect) {
    QRectF view = rect;
    for (const QQuickItem* p = item->parentItem(); p && !view.isEmpty(); p = p->parentItem())
        if (p->clip() || scrolls(p)) view &= p->mapRectToScene(QRectF(0, 0, p->width(), p->height()));
    if (const QQuickWindow* w = item->window()) view &= QRectF(0, 0, w->width(), w->height());
    return view.isValid() ? view : QRectF(rect.topLeft(), QSizeF(0, 0));
}

/// The nearest scrolling area that holds `item` and can move (its content outgrows it).
const QQuickItem* scrollerOf(const QQuickItem* item) {
    for (const QQuickItem* p = item->parentItem(); p; p = p->parentItem())
        if (scrolls(p) && (p->property("contentHeight").toDouble() > p->height() + 0.5 ||
                           p->property("contentWidth").toDouble() > p->width() + 0.5))
            return p;
    return nullptr;
}

void collectItems(QQuickItem* item, QJsonArray& out) {
    if (!item || !item->isVisible() || item->opacity() <= 0) return;
    // Most items are neither text nor control: the cheap look at the type comes first.
    const QMetaObject* type = item->metaObject();
    const bool mayBeText = type->indexOfProperty("contentWidth") >= 0 && type->indexOfProperty("text") >= 0;
    const QString text = mayBeText ? shownText(item).toString() : QString();
    const bool isText = mayBeText && !text.isEmpty();
    const bool clickable = interactive(item);
    if (isText || clickable) {
        const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        QJsonObject o{{"objectName", item->objectName()},
                      {"type", QString::fromLatin1(item->metaObject()->className())},
                      {"rect", QJsonArray{r.x(), r.y(), r.width(), r.height()}},
                      {"interactive", clickable},
                      {"field", typesText(item)},
                      {"clipped", clipped(item)}};
        if (item->objectName().isEmpty()) o["within"] = within(item);
        // A control's tooltip and the name a screen reader gives it.
        if (clickable) {
            if (const QString help = attachedWords(item, "QQuickToolTipAttached", "text"); !help.isEmpty()) o["help"] = help;
            if (const QString name = attachedWords(item, "QQuickAccessibleAttached", "name"); !name.isEmpty())
                o["accessibleName"] = name;
        }
        // Where a person sees it, and the area to scroll when it lies out of sight.
        o["view"] = rectJson(viewOf(item, r));
        if (const QQuickItem* scroller = scrollerOf(item))
            o["scroller"] = rectJson(viewOf(scroller, scroller->mapRectToScene(QRectF(0, 0, scroller->width(), scroller->height()))));
        // The simulator screen: where the phone's pixels lie in the window.
        if (const QVariant screen = item->property("portraitRect"); screen.isValid()) {
            const QRectF p = item->mapRectToScene(screen.toRectF());
            o["screen"] = QJsonArray{p.x(), p.y(), p.width(), p.height()};
        }
        if (isText) {
            o["text"] = text;
            o["contentWidth"] = item->property("contentWidth").toDouble();
            o["contentHeight"] = item->property("contentHeight").toDouble();
            if (const QString missing = missingGlyphs(item, text); !missing.isEmpty()) {
                o["missingGlyphs"] = missing;
                o["font"] = item->property("font").value<QFont>().family();
            }
        }
        out.push_back(o);
    }
    for (QQuickItem* child : item->childItems()) collectItems(child, out);
}

QByteArray pngPicture(const QImage& image) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

}  // namespace

ProbeDir::ProbeDir(QString dir, QQuickWindow* window, QObject* parent)
    : QObject(parent), dir_(std::move(dir)), window_(window), post_(GuiPost::of(this)) {
    QPointer<ProbeDir> self(this);
    // A test waits on each probe: the folder's own change starts the look, so a request is not
    // left lying until the next tick. The tick stays for a folder the watch could not take.
    watcher_ = new QFileSystemWatcher(this);
    if (QDir().mkpath(dir_) && watcher_->addPath(dir_))
        connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { look(); });
    timer_ = AppTimer::every(0.2, this, [self] {
        if (self) self->look();
    });
}

void ProbeDir::install(const std::string& dir) {
    new ProbeDir(QString::fromStdString(dir), nullptr, qApp);
}

ProbeDir::~ProbeDir() {
    if (timer_) timer_->cancel();
}

void ProbeDir::look() {
    if (looking_) {
        lookAgain_ = true;
        return;
    }
    looking_ = true;
    lookAgain_ = false;
    const std::string request = (dir_ + "/request").toStdString();
    const std::string stall = (dir_ + "/stall").toStdString();
    post_->run(
        [request, stall] {
            const auto asked = Files::read(request);
            if (asked) QFile::remove(QString::fromStdString(request));
            const auto stallFor = Files::read(stall);
            if (stallFor) QFile::remove(QString::fromStdString(stall));
            return std::pair{asked, stallFor};
        },
        [this, stall](std::pair<std::optional<std::string>, std::optional<std::string>> found) {
            looking_ = false;
            if (found.first) probe(*found.first == "raw");
            if (found.second) stallGuiThread(std::atof(found.second->c_str()), stall + "ed");
            if (lookAgain_) look();
        },
        [this](const std::string&) { looking_ = false; });
}

void ProbeDir::stallGuiThread(double seconds, const std::string& marker) {
    Files::handOver(marker, "");
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

QByteArray ProbeDir::items(QQuickWindow& window) {
    QJsonArray out;
    collectItems(window.contentItem(), out);
    return QJsonDocument(QJsonObject{{"window", QJsonArray{window.width(), window.height()}}, {"items", out}})
        .toJson(QJsonDocument::Compact);
}

QByteArray ProbeDir::texts(QQuickWindow& window) {
    QJsonArray out;
    collect(window.contentItem(), out);
    return QJsonDocument(out).toJson(QJsonDocument::Indented);
}

QByteArray ProbeDir::rawPicture(const QImage& image) {
    const QImage plain = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    QByteArray out = "PEVRA-RAW " + QByteArray::number(plain.width()) + " " + QByteArray::number(plain.height()) + " " +
                     QByteArray::number(int(plain.format())) + "\n";
    const qsizetype row = qsizetype(plain.width()) * 4;
    out.reserve(out.size() + row * plain.height());
    for (int y = 0; y < plain.height(); ++y) out.append(reinterpret_cast<const char*>(plain.constScanLine(y)), row);
    return out;
}

void ProbeDir::probe(bool raw) {
    if (!window_)
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (auto* quick = qobject_cast<QQuickWindow*>(w); quick && quick->isVisible() &&
                (!window_ || w->objectName() == "mainWindow"))
                window_ = quick;
    if (!window_) return;
    const int n = ++count_;
    QImage image = window_->grabWindow();
    QByteArray json = texts(*window_);
    QByteArray all = items(*window_);
    const QString base = dir_ + "/" + QString::number(n);
    post_->run(
        [image, json, all, base, raw] {
            const QByteArray picture = raw ? rawPicture(image) : pngPicture(image);
            Files::handOver((base + (raw ? ".raw" : ".png")).toStdString(), std::string_view(picture.constData(), picture.size()));
            Files::handOver((base + ".items.json").toStdString(), all.toStdString());
            Files::handOver((base + ".json").toStdString(), json.toStdString());
        },
        [this, n] { emit written(n); });
}

}  // namespace pevra
