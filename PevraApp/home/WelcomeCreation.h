#pragma once
#include <QObject>
#include <QString>

#include <functional>
#include <string>

namespace pevra {

/// The welcome screen's creation: a description becomes a new SwiftUI project (written off the
/// GUI thread, with its first commit) and the first task's title and prompt. One at a time.
class WelcomeCreation : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool creating READ creating NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
public:
    struct Settings {
        std::function<std::string()> organizationID;  // as stored
        std::function<std::string()> parent;          // the folder for new projects, as stored
    };
    static Settings appSettings();
    explicit WelcomeCreation(Settings settings = appSettings(), QObject* parent = nullptr);

    bool creating() const { return creating_; }
    QString error() const { return error_; }
    /// Returns at once; `created` or a new `error` follows on the GUI thread.
    Q_INVOKABLE void create(const QString& text);

signals:
    void stateChanged();
    /// The project is written; the owner opens `folder` and starts the first task with `prompt`.
    void created(const QString& folder, const QString& name, const QString& prompt);

private:
    Settings settings_;
    bool creating_ = false;
    QString error_;
};

}  // namespace pevra
