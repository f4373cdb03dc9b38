#pragma once
#include "git/Worktrees.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pevra {

class GuiPost;

/// Asks the person for the name and e-mail address git records with a commit, when git has none
/// for a repository (a merge would fail on it), and sets them through git itself: for that
/// repository or for every repository of theirs, as they choose; then it stays while the merge
/// runs, and a merge that is refused says why here, where "Save and merge" was clicked, for
/// another try. One question at a time; its answer goes to whoever asked. GUI thread; git runs on
/// the pool.
class GitIdentityVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool asking READ asking NOTIFY changed)
    Q_PROPERTY(QString repository READ repository NOTIFY changed)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY changed)
    /// The global settings rather than the repository's own.
    Q_PROPERTY(bool everywhere READ everywhere WRITE setEverywhere NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    /// What the form still needs, once Save was pressed without it; empty otherwise.
    Q_PROPERTY(QString missing READ missing NOTIFY changed)
    Q_PROPERTY(QString explanation READ explanation NOTIFY changed)
    Q_PROPERTY(QString command READ command NOTIFY changed)

public:
    /// What it asks of git: blocking calls, replaced in tests.
    struct Git {
        std::function<Worktrees::Identity(const std::string& root)> configured;
        std::function<void(const std::string&, const std::string&, const std::string&, bool)> set;
        /// The engine's own.
        static Git real();
    };

    explicit GitIdentityVM(Git git, QObject* parent = nullptr);
    ~GitIdentityVM() override;
    static GitIdentityVM& shared();

    /// How the merge went: its refusal, or none once it went through.
    using Outcome = std::function<void(const std::optional<std::string>& refusal)>;
    /// Asks for the repository at `root`; `then` gets true once git has them, with where to say
    /// how the merge went, or false when the person gave up before any merge. A question already
    /// open is given up first.
    void ask(const std::string& root, std::function<void(bool set, Outcome outcome)> then);

    bool asking() const { return then_ != nullptr; }
    QString repository() const { return QString::fromStdString(root_); }
    QString name() const { return name_; }
    void setName(const QString& v);
    QString email() const { return email_; }
    void setEmail(const QString& v);
    bool everywhere() const { return everywhere_; }
    void setEverywhere(bool v);
    bool saving() const { return saving_; }
    QString error() const { return error_; }
    bool canSave() const { return !saving_ && !name_.trimmed().isEmpty() && !email_.trimmed().isEmpty(); }
    QString missing() const;
    QString explanation() const;
    /// The git command the choice runs, as the person could type it.
    QString command() const;

    /// Sets them through git, then answers the one who asked; with a field empty, says which.
    Q_INVOKABLE void save();
    Q_INVOKABLE void cancel();

signals:
    void changed();

private:
    void answer(bool set);
    void close();
    void merged(unsigned question, const std::optional<std::string>& refusal);
    Git git_;
    std::shared_ptr<GuiPost> post_;
    std::string root_;
    std::function<void(bool, Outcome)> then_;
    /// A merge was tried for this question: the one who asked has heard, and a cancel only closes.
    bool tried_ = false;
    QString name_, email_, error_;
    bool everywhere_ = true;
    bool saving_ = false;
    bool savePressed_ = false;  // Save pressed in this question: what is missing is said
    unsigned question_ = 0;
};

}  // namespace pevra
