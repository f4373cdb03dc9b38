#pragma once
#include <QObject>
#include <QString>

#include <functional>

namespace pevra {

/// The viewer's preview button: a Swift file with "#Preview" in its text shows its preview on the
/// task's phone while the task's app is ready or reloading. GUI thread.
class FilePreviewVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canPreview READ canPreview NOTIFY changed)

public:
    /// `text`: the viewer's text as it stands.
    FilePreviewVM(QString path, std::function<QString()> text, QObject* parent = nullptr)
        : QObject(parent), path_(std::move(path)), text_(std::move(text)) {}

    bool canPreview() const;
    /// Shows the file's #Preview on the task's phone.
    Q_INVOKABLE void showPreview();

    /// Whether the task's app is ready or reloading, and how to show a file's preview on it.
    std::function<bool()> ready;
    std::function<void(const QString& path)> show;

signals:
    /// The text or the task's app changed: the button may come or go.
    void changed();

private:
    QString path_;
    std::function<QString()> text_;
};

}  // namespace pevra
