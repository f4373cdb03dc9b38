#pragma once
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace pevra {

/// Window-level commands that menus and controls send to the view owning the behaviour. A task
/// screen or simulator bar acts on one only while its deck card is in front, so one post acts on
/// one task.
enum class PevraCommand { files, console, screenshot, pick, composer, consoleWindow };

namespace PevraCommands {
/// The raw values, in declaration order.
const QStringList& rawValues();
QString rawValue(PevraCommand command);
/// The command of exactly this text (case-sensitive, unpadded); none for anything else.
std::optional<PevraCommand> fromRaw(const QString& raw);
}  // namespace PevraCommands

/// The app-wide channel of PevraCommand (main thread). Invalid text is dropped at the door, so
/// every receiver sees only raw values of real commands.
class CommandBus : public QObject {
    Q_OBJECT
public:
    static CommandBus& shared();
    using QObject::QObject;

    void post(PevraCommand command);
    /// From QML and controls: true when the text named a command.
    Q_INVOKABLE bool post(const QString& raw);

signals:
    void posted(const QString& command);
};

/// One deck card's side of the bus: a task screen or simulator bar makes one, binds `front` to
/// its card being in front, and hears a command only then, so one post acts on one task. The
/// commands arrive as their own signals; "consoleWindow" belongs to the window, not to a card.
class CommandReceiver : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool front READ front WRITE setFront NOTIFY frontChanged)
public:
    explicit CommandReceiver(QObject* parent = nullptr);
    /// Another bus than the app's (tests).
    CommandReceiver(CommandBus& bus, QObject* parent);

    bool front() const { return front_; }
    void setFront(bool front);

signals:
    void frontChanged();
    void files();
    void console();
    void screenshot();
    void pick();
    void composer();

private:
    void receive(const QString& raw);
    bool front_ = false;
};

}  // namespace pevra
