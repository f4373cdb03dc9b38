#pragma once
#include <QObject>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <optional>
#include <string>

namespace pevra {

/// The file the window's viewer shows and the line to reveal in it, as links, the phone's log and
/// control requests ask. GUI thread.
class ViewedFile : public QObject {
    Q_OBJECT
    Q_PROPERTY(QUrl file READ fileUrl WRITE setFileUrl NOTIFY fileChanged)
    Q_PROPERTY(QVariant line READ lineValue NOTIFY lineChanged)

public:
    /// `holdsOpen` says whether the open viewer must stay (unsaved edits); empty: never.
    explicit ViewedFile(std::function<bool()> holdsOpen, QObject* parent = nullptr);

    const std::optional<std::string>& file() const { return file_; }
    /// Every assignment runs the hook, an equal one too: a line survives only its own file.
    void setFile(const std::optional<std::string>& path);
    const std::optional<long long>& line() const { return line_; }
    /// Shows `file` at `line`, unless the viewer holds another file open.
    void open(const std::string& file, std::optional<long long> line);
    bool mayReplace(const std::string& file) const;

    QUrl fileUrl() const;
    void setFileUrl(const QUrl& url);
    QVariant lineValue() const { return line_ ? QVariant(qlonglong(*line_)) : QVariant(); }

signals:
    void fileChanged();
    void lineChanged();

private:
    void setLine(std::optional<long long> line);

    std::function<bool()> holdsOpen_;
    std::optional<std::string> file_;
    std::optional<long long> line_;
    std::optional<std::string> pendingLineFile_;
};

}  // namespace pevra
