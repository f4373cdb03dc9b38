#include "tasks/AppIconFinder.h"

#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QTextBoundaryFinder>

#include <fts.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <cmath>
#include <vector>

namespace pevra::AppIconFinder {

namespace {

constexpr int entryLimit = 20000;
constexpr int side = 256;

bool neverSearched(const char* name) {
    static const char* const names[] = {"build", "DerivedData", "node_modules", ".build", "Pods", "Carthage", ".pevra"};
    return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return std::strcmp(n, name) == 0; });
}

bool endsWith(const char* name, size_t length, std::string_view suffix) {
    return length >= suffix.size() && std::memcmp(name + length - suffix.size(), suffix.data(), suffix.size()) == 0;
}

// Folders the Mac shows as single files: their insides are not part of the project's tree.
bool isPackage(const char* name, size_t length) {
    static const std::string_view extensions[] = {".app", ".appex", ".bundle", ".framework", ".xcframework", ".xcodeproj",
                                                  ".xcworkspace", ".playground", ".plugin", ".xpc", ".kext"};
    return std::any_of(std::begin(extensions), std::end(extensions),
                       [&](std::string_view e) { return length > e.size() && endsWith(name, length, e); });
}

// The app-icon sets of the tree in walk order (depth first, a folder's insides before its next
// sibling), within the entry limit. fts walks without following links (but from the folder
// itself when it is one) and tells folders from the directory entries without a stat per file;
// Qt's iterator costs twice a bare walk on large trees.
std::vector<QString> iconSets(const QString& folder) {
    QByteArray root = QFile::encodeName(folder);
    char* roots[] = {root.data(), nullptr};
    FTS* walk = fts_open(roots, FTS_PHYSICAL | FTS_COMFOLLOW | FTS_NOSTAT | FTS_NOCHDIR, nullptr);
    if (!walk) return {};
    std::vector<QString> sets;
    int met = 0;
    while (FTSENT* entry = fts_read(walk)) {
        if (entry->fts_level == 0 || entry->fts_info == FTS_DP) continue;  // the folder itself, or leaving one
        const char* name = entry->fts_name;
        const bool folder = entry->fts_info == FTS_D;
        if (name[0] == '.') {  // hidden: neither looked at nor counted
            if (folder) fts_set(walk, entry, FTS_SKIP);
            continue;
        }
        if (++met > entryLimit) break;
        bool descend = !neverSearched(name);
        if (descend && endsWith(name, entry->fts_namelen, ".appiconset")) {
            sets.push_back(QFile::decodeName(entry->fts_path));
            descend = false;
        }
        if (folder && (!descend || isPackage(name, entry->fts_namelen))) fts_set(walk, entry, FTS_SKIP);
    }
    fts_close(walk);
    std::stable_sort(sets.begin(), sets.end(), [](const QString& a, const QString& b) {
        const bool aMain = QFileInfo(a).fileName() == "AppIcon.appiconset";
        const bool bMain = QFileInfo(b).fileName() == "AppIcon.appiconset";
        if (aMain != bMain) return aMain;
        return a.size() < b.size();
    });
    return sets;
}

std::optional<QImage> load(const QString& path) {
    QImage image(path);
    if (image.isNull()) return std::nullopt;
    return image;
}

// The largest PNG directly in a set; the first listed wins among equal sizes.
std::optional<QString> largestPNG(const QString& set) {
    const auto entries = QDir(set).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    std::optional<QString> chosen;
    qint64 chosenSize = -1;
    for (const QFileInfo& info : entries) {
        if (info.suffix().toLower() != "png") continue;
        const qint64 size = std::max<qint64>(info.size(), 0);
        if (size > chosenSize) {
            chosen = info.filePath();
            chosenSize = size;
        }
    }
    return chosen;
}

QString firstLetter(const QString& name) {
    qsizetype start = 0, end = name.size();
    auto blank = [](QChar c) { return c == ' ' || c == '\t'; };
    while (start < end && blank(name[start])) ++start;
    while (end > start && blank(name[end - 1])) --end;
    if (start == end) return {};
    const QString trimmed = name.mid(start, end - start);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
    const qsizetype next = graphemes.toNextBoundary();
    return trimmed.left(next > 0 ? next : 1).toUpper();
}

}  // namespace

std::optional<QImage> fromAssets(const QString& folder) {
    for (const QString& set : iconSets(folder)) {
        auto png = largestPNG(set);
        if (!png) continue;
        if (auto image = load(*png)) return image;
    }
    return std::nullopt;
}

std::optional<QImage> fromBuiltApp(const QString& name) {
    const QString derived = QString::fromStdString(Paths::xcodeDerivedData());
    const QStringList entries = QDir(derived).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QString& entry : entries) {
        if (!entry.startsWith("Pevra")) continue;
        const QString app = derived + "/" + entry + "/Build/Products/Debug-iphonesimulator/" + name + ".app";
        QDir appDir(app);
        if (!appDir.exists()) continue;
        QStringList icons;
        for (const QString& file : appDir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name))
            if (file.startsWith("AppIcon") && file.endsWith(".png")) icons.push_back(file);
        if (icons.isEmpty()) continue;
        std::stable_sort(icons.begin(), icons.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
        if (auto image = load(app + "/" + icons.front())) return image;
    }
    return std::nullopt;
}

double tileHue(const QString& name) {
    unsigned hash = 7;
    for (char32_t scalar : name.toUcs4()) hash = (hash * 31 + scalar) % 65536;
    return double(hash % 360) / 360.0;
}

QImage tile(const QString& name) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return image;
    const double hue = tileHue(name);
    double endHue = hue + 0.08;
    endHue -= std::floor(endHue);

    // A gradient at -60 degrees (counter-clockwise from the x axis, y up) spanning the square:
    // the start colour at the top-left corner, the end colour at the bottom-right one.
    const double angle = -60.0 * M_PI / 180.0;
    const QPointF direction(std::cos(angle), -std::sin(angle));  // y down
    const double span = side * (std::abs(direction.x()) + std::abs(direction.y()));
    const QPointF centre(side / 2.0, side / 2.0);
    QLinearGradient gradient(centre - direction * (span / 2), centre + direction * (span / 2));
    gradient.setColorAt(0, QColor::fromHsvF(float(hue), 0.38f, 0.86f, 1.0f));
    gradient.setColorAt(1, QColor::fromHsvF(float(endHue), 0.46f, 0.72f, 1.0f));

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.fillRect(QRectF(0, 0, side, side), gradient);

    const QString letter = firstLetter(name);
    if (!letter.isEmpty()) {
        QFont font = QGuiApplication::font();
        font.setPixelSize(132);
        font.setWeight(QFont::Bold);
        painter.setFont(font);
        painter.setPen(QColor::fromRgbF(1, 1, 1, 0.95f));
        const double h = QFontMetricsF(font).height();
        // 4 px below the vertical centre.
        painter.drawText(QRectF(0, (side - h) * 0.5 + 4, side, h), Qt::AlignHCenter | Qt::AlignTop, letter);
    }
    painter.end();
    return image;
}

}  // namespace pevra::AppIconFinder
