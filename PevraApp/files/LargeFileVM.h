#pragma once
#include <QObject>
#include <QString>

#include <memory>

namespace pevra {

class ReadOnlyLines;
class TextLines;

/// A file past the editor's limits: never in the editor; the viewer offers it read-only when it
/// is small enough to read into memory (`showable`), or in Xcode. GUI thread.
class LargeFileVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool large READ large NOTIFY changed)
    Q_PROPERTY(bool showable READ showable NOTIFY changed)
    Q_PROPERTY(QString largeTitle READ largeTitle NOTIFY changed)
    Q_PROPERTY(QString largeNote READ largeNote NOTIFY changed)
    /// The large file's lines, once the person chose to read it here (a ReadOnlyLines).
    Q_PROPERTY(QObject* lines READ lines NOTIFY readOnlyChanged)
    Q_PROPERTY(bool readOnly READ readOnly NOTIFY readOnlyChanged)

public:
    explicit LargeFileVM(QString path, QObject* parent = nullptr);
    ~LargeFileVM() override;

    /// What the read found: a picture is never large; `lines` of a text read (none otherwise).
    void measure(bool picture, qint64 size, bool showable, std::shared_ptr<const TextLines> lines);
    bool large() const { return large_; }
    bool showable() const { return showable_; }
    QString largeTitle() const;
    QString largeNote() const;
    QObject* lines() const;
    bool readOnly() const { return lines_ != nullptr; }
    /// A large file's lines, read-only (a file too large to show stays as it is).
    Q_INVOKABLE void openReadOnly();

signals:
    void changed();
    void readOnlyChanged();

private:
    QString path_;
    bool large_ = false;      // past the editor's limits: never in the editor
    bool showable_ = true;    // small enough to read into memory and show read-only
    qint64 size_ = 0;
    int lineCount_ = 0;
    int longestLine_ = 0;
    std::shared_ptr<const TextLines> textLines_;
    ReadOnlyLines* lines_ = nullptr;
};

}  // namespace pevra
