/*
 * Keeps the projects' icons in memory and serves them to Qt Quick as rounded squares. source
 * builds a URL from the encoded project id and a revision number, and requestImage decodes that
 * id, copies the icon out and draws it through rounded. One mutex guards both hashes, since
 * requests may come from other threads.
 */
#include "settings/ProjectIconProvider.h"

#include <QPainter>
#include <QPainterPath>

namespace pevra {

namespace {
constexpr auto encoding = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
QByteArray keyOf(const QString& projectId) { return projectId.toUtf8().toBase64(encoding); }
}  // namespace

ProjectIconProvider::ProjectIconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

void ProjectIconProvider::setIcon(const QString& projectId, const QImage& icon) {
    std::lock_guard lock(mutex_);
    if (icon.isNull()) icons_.remove(projectId);
    else icons_.insert(projectId, icon);
    // Counts removals too, so a number is not used twice: set, remove and set again gives 1, 2 and
    // 3.
    revisions_[projectId] += 1;
}

QString ProjectIconProvider::source(const QString& projectId) const {
    std::lock_guard lock(mutex_);
    if (!icons_.contains(projectId)) return {};
    // The id travels as base64url: the engine hands the provider a partly decoded path (spaces
    // and letters outside ASCII decoded, "%2F" kept), which no percent-decoding undoes for every path.
    return QStringLiteral("image://") + name + "/" + QString::fromLatin1(keyOf(projectId)) + "/" +
           QString::number(revisions_.value(projectId));
}

QImage ProjectIconProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    // Only the part before the first slash matters: "YWI/3" looks up project "ab". The revision
    // just makes the URL differ.
    const QString key = QString::fromUtf8(QByteArray::fromBase64(id.section('/', 0, 0).toLatin1(), encoding));
    QImage icon;
    {
        // Held only for the copy, which is cheap because QImage shares its pixels; the drawing
        // runs unlocked.
        std::lock_guard lock(mutex_);
        icon = icons_.value(key);
    }
    if (icon.isNull()) return {};
    int side = std::max(requestedSize.width(), requestedSize.height());
    // Without a requested size the icon's shorter side is used, so 200 by 100 gives 100.
    if (side <= 0) side = std::min(icon.width(), icon.height());
    QImage out = rounded(icon, side);
    if (size) *size = out.size();
    return out;
}

QImage ProjectIconProvider::rounded(const QImage& icon, int side) {
    QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    if (icon.isNull() || side <= 0) return out;
    // Fill the square keeping the icon's proportions; the overflow is cut by the clip.
    const double scale = std::max(double(side) / icon.width(), double(side) / icon.height());
    const QSizeF drawn(icon.width() * scale, icon.height() * scale);
    const QRectF target((side - drawn.width()) / 2, (side - drawn.height()) / 2, drawn.width(), drawn.height());
    QPainter painter(&out);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, side, side), side * cornerRatio, side * cornerRatio);
    painter.setClipPath(clip);
    painter.drawImage(target, icon);
    return out;
}

}  // namespace pevra
