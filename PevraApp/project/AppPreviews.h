#pragma once
#include "control/SessionRegistry.h"

#include <QObject>
#include <QVariant>

#include <vector>

namespace pevra {

class DeviceCommands;
class PhoneScreen;
class RunActivity;

/// The app's SwiftUI previews, as the device menu's picker shows them: the list the app gives,
/// whether it is loading, and which the screen shows (the app or its previews).
class AppPreviews : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList previews READ previewsList NOTIFY previewsChanged)
    Q_PROPERTY(bool previewsPickerShown READ previewsPickerShown WRITE setPreviewsPickerShown NOTIFY previewsPickerShownChanged)
    Q_PROPERTY(bool previewsLoading READ previewsLoading NOTIFY previewsLoadingChanged)
    Q_PROPERTY(QString previewMode READ previewMode WRITE setPreviewMode NOTIFY previewModeChanged)

public:
    struct PreviewItem {
        QString fileID, file, module, name, kind;
        int line = 0;
        int index = 0;
        QString id() const { return fileID + '#' + QString::number(index); }
        bool operator==(const PreviewItem&) const = default;
    };

    /// Asks through `commands`; failures go to `activity`'s log and the `screen` shows the preview.
    AppPreviews(DeviceCommands& commands, PhoneScreen& screen, RunActivity& activity, QObject* parent);

    static PreviewItem previewFrom(const JSONValue& entry);
    Q_INVOKABLE void loadPreviews();
    Q_INVOKABLE void showPreview(const QString& file, int index);
    const std::vector<PreviewItem>& previews() const { return previews_; }
    bool previewsPickerShown() const { return previewsPickerShown_; }
    void setPreviewsPickerShown(bool shown);
    bool previewsLoading() const { return previewsLoading_; }
    const QString& previewMode() const { return previewMode_; }
    void setPreviewMode(const QString& mode);

    static constexpr double previewShotDelay = 0.3;

signals:
    void previewsChanged();
    void previewsPickerShownChanged();
    void previewsLoadingChanged();
    void previewModeChanged();

private:
    QVariantList previewsList() const;

    DeviceCommands& commands_;
    PhoneScreen& screen_;
    RunActivity& activity_;
    std::vector<PreviewItem> previews_;
    bool previewsPickerShown_ = false;
    bool previewsLoading_ = false;
    QString previewMode_ = QStringLiteral("screenshots");
};

}  // namespace pevra
