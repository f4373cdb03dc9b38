#pragma once
#include <QHash>
#include <QImage>
#include <QQuickImageProvider>
#include <QString>

#include <mutex>

namespace pevra {

/// Projects' app icons for the views, as "image://projecticon/<percent-encoded project id>/<n>"
/// (n changes with the icon so the view asks again). Each answer is the icon scaled to fill the
/// requested square, cropped to it and clipped to the rounded corners (0.245 of the side); an
/// unknown project or an icon that won't decode answers nothing, and the view draws its tile.
/// Any thread: the engine may ask from its image threads.
class ProjectIconProvider : public QQuickImageProvider {
public:
    static constexpr const char* name = "projecticon";
    static constexpr double cornerRatio = 0.245;

    ProjectIconProvider();

    /// A null image removes the project's icon.
    void setIcon(const QString& projectId, const QImage& icon);
    /// The URL the view loads for a project, or empty while it has no icon.
    QString source(const QString& projectId) const;

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    /// The icon filled into a `side` square with rounded corners.
    static QImage rounded(const QImage& icon, int side);

private:
    mutable std::mutex mutex_;
    QHash<QString, QImage> icons_;
    QHash<QString, int> revisions_;
};

}  // namespace pevra
