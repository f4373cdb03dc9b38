#pragma once
#include <QObject>
#include <QString>

#include <optional>
#include <string>

namespace pevra {

/// What a task's git work is doing now, for its cards and buttons: a commit, a push, a merge or a
/// rename under way, commits not pushed yet, the pull request's address, and why the last merge
/// was refused. Each change is told once. GUI thread.
class TaskGitFlags : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool committing READ committing NOTIFY flagsChanged)
    Q_PROPERTY(bool pushing READ pushing NOTIFY flagsChanged)
    Q_PROPERTY(bool merging READ merging NOTIFY flagsChanged)
    Q_PROPERTY(bool naming READ naming NOTIFY flagsChanged)
    Q_PROPERTY(bool unpushed READ unpushed NOTIFY flagsChanged)
    Q_PROPERTY(QString prURL READ prURLText NOTIFY flagsChanged)
    /// Why the last merge was refused ("" once a merge starts again or goes through).
    Q_PROPERTY(QString mergeRefusal READ mergeRefusalText NOTIFY flagsChanged)

public:
    using QObject::QObject;

    bool committing() const { return committing_; }
    bool pushing() const { return pushing_; }
    bool merging() const { return merging_; }
    bool naming() const { return naming_; }
    bool unpushed() const { return unpushed_; }
    const std::optional<std::string>& prURL() const { return prURL_; }
    const std::optional<std::string>& mergeRefusal() const { return mergeRefusal_; }
    enum class Flag { committing, pushing, merging, naming, unpushed };
    void set(Flag flag, bool on);
    void setPrURL(const std::string& url);
    void setMergeRefusal(std::optional<std::string> why);

signals:
    void flagsChanged();

private:
    QString prURLText() const { return QString::fromStdString(prURL_.value_or("")); }
    QString mergeRefusalText() const { return QString::fromStdString(mergeRefusal_.value_or("")); }

    bool committing_ = false;
    bool pushing_ = false;
    bool merging_ = false;
    bool naming_ = false;
    bool unpushed_ = false;
    std::optional<std::string> prURL_;
    std::optional<std::string> mergeRefusal_;
};

}  // namespace pevra
