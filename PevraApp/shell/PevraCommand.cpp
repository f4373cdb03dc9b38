#include "PevraCommand.h"

namespace pevra {

namespace PevraCommands {

const QStringList& rawValues() {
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

}  // namespace pevra
