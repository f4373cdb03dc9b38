/*
 * Runs one question at a time: `then_` is set while it is open and `question_` numbers it. `ask`
 * reads what git has off the GUI thread to fill the form, `save` writes the fields the same way
 * and calls the asker, and the asker reports the merge to `merged`, which closes the form or frees
 * it for another try. Closing leaves the number as it is, so late replies are checked against both
 * the number and `then_`.
 */
#include "tasks/GitIdentityVM.h"

#include "shell/GuiPost.h"
#include "shell/SetIfChanged.h"
#include "support/Files.h"
#include "support/SerialQueue.h"
#include "support/Text.h"

#include <QPointer>
#include <QRegularExpression>

namespace pevra {

GitIdentityVM::GitIdentityVM(Git git, QObject* parent) : QObject(parent), git_(std::move(git)), post_(GuiPost::of(this)) {}

GitIdentityVM::~GitIdentityVM() { post_->clear(); }

GitIdentityVM::Git GitIdentityVM::Git::real() { return {Worktrees::configuredIdentity, Worktrees::setIdentity}; }

GitIdentityVM& GitIdentityVM::shared() {
    static auto* vm = new GitIdentityVM(Git::real());  // lives as long as the app
    return *vm;
}

void GitIdentityVM::ask(const std::string& root, std::function<void(bool, Outcome)> then) {
    // An earlier asker that has heard nothing is answered false here, before its callback is
    // overwritten.
    if (then_) cancel();
    root_ = root;
    then_ = std::move(then);
    tried_ = false;
    error_.clear();
    saving_ = false;
    savePressed_ = false;
    const unsigned question = ++question_;
    emit changed();
    // What git already has (a name without an address, say) starts the form.
    post_->run([post = post_, configured = git_.configured, root, question, this] {
        Worktrees::Identity known;
        try {
            known = configured(root);
        } catch (const std::exception&) {
            // Nothing known: the form starts empty.
        }
        post->post([this, known, question] {
            if (question != question_ || !then_) return;
            // Only empty fields are filled, so text typed while git was being read, or kept from
            // an earlier question, stays.
            if (name_.isEmpty()) name_ = QString::fromStdString(known.name);
            if (email_.isEmpty()) email_ = QString::fromStdString(known.email);
            emit changed();
        });
    });
}

void GitIdentityVM::setName(const QString& v) {
    setIfChanged(name_, v, this, &GitIdentityVM::changed);
}

void GitIdentityVM::setEmail(const QString& v) {
    setIfChanged(email_, v, this, &GitIdentityVM::changed);
}

void GitIdentityVM::setEverywhere(bool v) {
    setIfChanged(everywhere_, v, this, &GitIdentityVM::changed);
}

QString GitIdentityVM::explanation() const {
    return "Git records a name and an e-mail address with every commit, and none is set for " +
           QString::fromStdString(Files::lastComponent(root_)) +
           ", so the merge can't be committed yet. Pevra sets them with git config and merges.";
}

namespace {

// A value as a shell takes it: bare when it is one plain word, else in single quotes; a field
// still empty shows what goes there.
QString shellWord(const QString& value, const QString& placeholder) {
    if (value.isEmpty()) return "<" + placeholder + ">";
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9@%+=:,./_-]+$"));
    if (plain.match(value).hasMatch()) return value;
    QString quoted = value;
    // A single quote can't stand inside single quotes, so each one ends the string, adds an
    // escaped quote and starts a new string: O'Brien becomes 'O'\''Brien'.
    return "'" + quoted.replace("'", "'\\''") + "'";
}

}  // namespace

QString GitIdentityVM::command() const {
    const QString scope = everywhere_ ? "git config --global " : "git config ";
    return scope + "user.name " + shellWord(name_.trimmed(), "your name") + "\n" + scope + "user.email " +
           shellWord(email_.trimmed(), "your e-mail address");
}

QString GitIdentityVM::missing() const {
    // The flag holds until the next `ask`, so the text follows the fields: both are named while
    // both are empty, then only the address once a name is typed.
    if (!savePressed_) return {};
    const bool noName = name_.trimmed().isEmpty(), noEmail = email_.trimmed().isEmpty();
    if (noName && noEmail) return "Type your name and e-mail address: git records both with the merge.";
    if (noName) return "Type your name: git records it with the merge.";
    if (noEmail) return "Type your e-mail address: git records it with the merge.";
    return {};
}

void GitIdentityVM::save() {
    if (!then_ || saving_) return;
    // `saving_` is ruled out above, so this fails only on a field that is empty after trimming.
    if (!canSave()) {
        savePressed_ = true;
        emit changed();
        return;
    }
    saving_ = true;
    error_.clear();
    emit changed();
    const unsigned question = question_;
    // The fields are copied now, so edits made while git runs don't reach the worker.
    post_->run([post = post_, set = git_.set, root = root_, name = name_.toStdString(),
                       email = email_.toStdString(), everywhere = everywhere_, question, this] {
        std::string failure;
        try {
            set(root, name, email, everywhere);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        post->post([this, failure, question] {
            if (question != question_ || !then_) return;
            if (!failure.empty()) {
                saving_ = false;
                error_ = QString::fromStdString(failure);
                emit changed();
                return;
            }
            // Still "Merging…" until the merge says how it went.
            tried_ = true;
            // A copy is called because the merge may report at once, and `close` would then empty
            // `then_` while it is still running. `then_` itself stays set, so saving again after a
            // refusal calls the asker again.
            auto then = then_;
            then(true, [self = QPointer<GitIdentityVM>(this), question](const std::optional<std::string>& refusal) {
                if (self) self->merged(question, refusal);
            });
        });
    });
}

void GitIdentityVM::merged(unsigned question, const std::optional<std::string>& refusal) {
    if (question != question_ || !then_) return;
    if (!refusal) return close();
    saving_ = false;
    error_ = QString::fromStdString(*refusal);
    emit changed();
}

void GitIdentityVM::cancel() {
    if (!then_) return;
    // After a try the asker has already been called with true and must not get false as well.
    // Before that, a git write under way is not stopped; its reply finds `then_` empty and is
    // dropped.
    if (tried_) close();
    else answer(false);
}

void GitIdentityVM::close() {
    then_ = nullptr;
    saving_ = false;
    emit changed();
}

void GitIdentityVM::answer(bool set) {
    // Taken out before `close` empties `then_`. The asker is called last, so it finds the question
    // closed and may ask a new one straight away.
    auto then = std::move(then_);
    close();
    if (then) then(set, {});
}

}  // namespace pevra
