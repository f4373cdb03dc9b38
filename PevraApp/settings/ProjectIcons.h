#pragma once
#include <QImage>
#include <QString>

namespace pevra {

/// The projects' icons as the views' image provider keeps them, seen without Qt Quick: the window
/// hands each project's icon in and gets back the URL its views load.
class ProjectIcons {
public:
    /// The image provider's name in the engine.
    static constexpr const char* providerName = "projecticon";
    virtual ~ProjectIcons() = default;
    /// A null image removes the project's icon.
    virtual void setIcon(const QString& projectId, const QImage& icon) = 0;
    /// The URL the view loads for a project, or empty while it has no icon.
    virtual QString source(const QString& projectId) const = 0;
};

}  // namespace pevra
