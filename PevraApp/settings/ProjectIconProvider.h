#pragma once
#include "settings/ProjectIcons.h"

#include <QHash>
#include <QImage>
#include <QQuickImageProvider>
#include <QString>

#include <mutex>

namespace pevra {

/// Projects' app icons for the views, as "image://projecticon/<project id in base64url>/<n>"
/// (n changes with the icon so the view asks again). Each answer is the icon scaled to fill the
/// requested square, cropped to it and clipped to the rounded corners (0.245 of the side); an
/// unknown project or an icon that won't decode answers nothing, and the view draws its tile.
/// Any thread: the engine may ask from its image threads.
class ProjectIconProvider : public QQuickImageProvider, public ProjectIcons {
public:
    static constexpr const char* name = ProjectIcons::providerName;
    static constexpr double cornerRatio = 0.245;

    ProjectIconProvider();

    void setIcon(const QString& projectId, const QImage& icon) override;
    QString source(const QString& projectId) const override;

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    /// The icon filled into a `side` square with rounded corners.
    static QImage rounded(const QImage& icon, int side);

private:
    mutable std::mutex mutex_;
    QHash<QString, QImage> icons_;
    QHash<QString, int> revisions_;
};

}  // namespace pevra
