/*
 * Commands travel from the bus to the receivers as text in a single signal: post turns the enum
 * into its raw value, and each receiver in front turns it back and emits the matching signal of
 * its own.
 */
#include "shell/PevraCommand.h"

#include "shell/SetIfChanged.h"

namespace pevra {

namespace PevraCommands {

const QStringList& rawValues() {
    // The order must match the enum's, because rawValue indexes this list with the enum's number
    // and fromRaw casts the index back: "pick" is at 3, and PevraCommand::pick is 3. The two have
    // to be changed together.
    static const QStringList values{"files", "console", "screenshot", "pick", "composer", "consoleWindow"};
    return values;
}

QString rawValue(PevraCommand command) { return rawValues().at(int(command)); }

std::optional<PevraCommand> fromRaw(const QString& raw) {
    const auto index = rawValues().indexOf(raw);
    if (index < 0) return std::nullopt;
    return PevraCommand(index);
}

}  // namespace PevraCommands

CommandBus& CommandBus::shared() {
    static auto* bus = new CommandBus;
    return *bus;
}

void CommandBus::post(PevraCommand command) { emit posted(PevraCommands::rawValue(command)); }

bool CommandBus::post(const QString& raw) {
    auto command = PevraCommands::fromRaw(raw);
    if (!command) return false;
    post(*command);
    return true;
}

CommandReceiver::CommandReceiver(QObject* parent) : CommandReceiver(CommandBus::shared(), parent) {}

CommandReceiver::CommandReceiver(CommandBus& bus, QObject* parent) : QObject(parent) {
    connect(&bus, &CommandBus::posted, this, &CommandReceiver::receive);
}

void CommandReceiver::setFront(bool front) {
    setIfChanged(front_, front, this, &CommandReceiver::frontChanged);
}

void CommandReceiver::receive(const QString& raw) {
    if (!front_) return;
    // Text that names no command falls back to consoleWindow, the case that emits nothing.
    switch (PevraCommands::fromRaw(raw).value_or(PevraCommand::consoleWindow)) {
    case PevraCommand::files: emit files(); break;
    case PevraCommand::console: emit console(); break;
    case PevraCommand::screenshot: emit screenshot(); break;
    case PevraCommand::pick: emit pick(); break;
    case PevraCommand::composer: emit composer(); break;
    case PevraCommand::consoleWindow: break;
    }
}

}  // namespace pevra
